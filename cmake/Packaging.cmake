# Install rules of the files that belong to no target, and the five Debian packages CPack makes
# from the install components:
#   crondel_runtime -> libcrondel1     the card-encoder library, by its soname
#   crondel_dev     -> libcrondel-dev  crondel.h, the unversioned link, crondel.pc, find_package(Crondel)
#   console         -> velmor          the operator's console and Tamsit, with their menu entries and icon
#   service         -> velmord         the headless host as a systemd service
#   tools           -> velmor-tools    the encoder simulator q518sim, without Qt
# scripts/package.sh configures with CMAKE_INSTALL_PREFIX=/usr and runs cpack.

set(VELMOR_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(VELMOR_PACKAGES crondel_runtime libcrondel1 crondel_dev libcrondel-dev console velmor service velmord
                    tools velmor-tools)

# Every package carries its copyright and changelog in /usr/share/doc/<package>/.
set(VELMOR_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${VELMOR_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${VELMOR_PACKAGING_DIR}/changelog > ${VELMOR_CHANGELOG_GZ}
  DEPENDS ${VELMOR_PACKAGING_DIR}/changelog
  VERBATIM)
while(VELMOR_PACKAGES)
  list(POP_FRONT VELMOR_PACKAGES component package)
  install(FILES ${VELMOR_PACKAGING_DIR}/copyright ${VELMOR_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

# A manual page for each program, compressed as Debian keeps them. The pages carry the version, and
# those of velmor and velmord share their options (options.inc) and settings (settings.inc), put in
# at configure time with what differs between the two.
file(READ ${VELMOR_PACKAGING_DIR}/man/settings.inc VELMOR_MAN_SETTINGS)
set(VELMOR_MAN_DATA_DIR_velmor.1
    "Default: the program's folder; for the installed program (in /usr/bin), \\fI$XDG_DATA_HOME/velmor\\fR\n(\\fI~/.local/share/velmor\\fR), created when missing.")
set(VELMOR_MAN_HEADLESS_velmor.1 "Without it, the console opens, on a display.")
set(VELMOR_MAN_DATA_DIR_velmord.8
    "Default: \\fI$STATE_DIRECTORY\\fR (which systemd sets), else \\fI/var/lib/velmor\\fR.")
set(VELMOR_MAN_HEADLESS_velmord.8 "velmord always runs so: the option is accepted and changes nothing.")
set(VELMOR_MAN_PAGES velmor.1 console velmord.8 service q518sim.1 tools tamsit.1 console)
while(VELMOR_MAN_PAGES)
  list(POP_FRONT VELMOR_MAN_PAGES page component)
  string(REGEX REPLACE ".*\\." "" section ${page})
  if(DEFINED VELMOR_MAN_DATA_DIR_${page})
    set(VELMOR_MAN_DATA_DIR "${VELMOR_MAN_DATA_DIR_${page}}")
    set(VELMOR_MAN_HEADLESS "${VELMOR_MAN_HEADLESS_${page}}")
    configure_file(${VELMOR_PACKAGING_DIR}/man/options.inc ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${page}.options
      @ONLY)
    file(READ ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${page}.options VELMOR_MAN_OPTIONS)
  endif()
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${page})
  configure_file(${VELMOR_PACKAGING_DIR}/man/${page} ${configured} @ONLY)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9 -n -c ${configured} > ${compressed}
    DEPENDS ${configured}
    VERBATIM)
  list(APPEND VELMOR_COMPRESSED ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endwhile()

add_custom_target(velmor_compressed_docs ALL DEPENDS ${VELMOR_CHANGELOG_GZ} ${VELMOR_COMPRESSED})

# The service: unit, account, the settings it starts from, and the README as its documentation.
install(FILES ${VELMOR_PACKAGING_DIR}/velmord.service DESTINATION lib/systemd/system COMPONENT service)
install(FILES ${VELMOR_PACKAGING_DIR}/velmor.sysusers DESTINATION lib/sysusers.d RENAME velmor.conf
  COMPONENT service)
install(FILES ${VELMOR_PACKAGING_DIR}/Option.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/velmord COMPONENT service)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmord
  COMPONENT service)

# The menu entries of the console and of Tamsit, and their icon.
install(FILES ${VELMOR_PACKAGING_DIR}/velmor.desktop ${VELMOR_PACKAGING_DIR}/tamsit.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT console)
install(FILES ${VELMOR_PACKAGING_DIR}/velmor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  COMPONENT console)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmor developers")
set(CPACK_PACKAGE_CONTACT "The Velmor developers <developers@velmor.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL crondel_runtime crondel_dev console service tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on Debian's libraries come from dpkg-shlibdeps; the one on libcrondel1, which is
# not installed while the packages are made, is declared below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR}/encoder)
set(VELMOR_CRONDEL_DEPENDS "libcrondel1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_CRONDEL_RUNTIME_PACKAGE_NAME libcrondel1)
set(CPACK_DEBIAN_CRONDEL_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file lets programs built against the library depend on it; only this package holds a
# shared library. The trigger runs ldconfig once for the whole installation.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_CRONDEL_RUNTIME_PACKAGE_CONTROL_EXTRA ${VELMOR_PACKAGING_DIR}/libcrondel1/triggers)
# Lintian's one false positive (the file says why).
install(FILES ${VELMOR_PACKAGING_DIR}/libcrondel1/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME libcrondel1 COMPONENT crondel_runtime)
set(CPACK_COMPONENT_CRONDEL_RUNTIME_DESCRIPTION
    "door-lock card encoder library\nCrondel issues, reads and erases hotel guest cards on a card encoder\nconnected to a serial port. It exports five C functions.")

set(CPACK_DEBIAN_CRONDEL_DEV_PACKAGE_NAME libcrondel-dev)
set(CPACK_DEBIAN_CRONDEL_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CRONDEL_DEV_PACKAGE_DEPENDS ${VELMOR_CRONDEL_DEPENDS})
set(CPACK_COMPONENT_CRONDEL_DEV_DESCRIPTION
    "door-lock card encoder library (development files)\nThe header crondel.h, a pkg-config file (crondel.pc) and a CMake package\n(find_package(Crondel), target Crondel::crondel) for building programs\nagainst Crondel.")

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME velmor)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION misc)
# Qt finds its platform plugins at run time: the shared-library scan cannot see them.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "${VELMOR_CRONDEL_DEPENDS}, qt6-qpa-plugins")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# Tamsit was in velmor-tools before 1.1.0: the console takes the file over from an older
# velmor-tools, which must then be upgraded as well.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_REPLACES "velmor-tools (<< 1.1.0~)")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_BREAKS "velmor-tools (<< 1.1.0~)")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
    "hotel door-lock card interface (operator console)\nVelmor takes the front-desk software's requests over TCP to issue, read\nand erase guest cards, and drives the card encoder through Crondel. This\npackage holds its Qt console, with the settings and the encoder test\nbehind the administrator password, and Tamsit, a small window for\ninstallers to issue, read and erase cards by hand.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME velmord)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
    "${VELMOR_CRONDEL_DEPENDS}, systemd | systemd-standalone-sysusers | systemd-sysusers")
# The sqlite3 shell takes backups of Client.db while the service runs (see the README).
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "sqlite3")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${VELMOR_PACKAGING_DIR}/velmord/postinst ${VELMOR_PACKAGING_DIR}/velmord/prerm
    ${VELMOR_PACKAGING_DIR}/velmord/postrm)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "hotel door-lock card interface (systemd service)\nVelmor takes the front-desk software's requests over TCP to issue, read\nand erase guest cards, and drives the card encoder through Crondel. This\npackage runs it headless as the systemd service velmord, under its own\naccount, with its settings, daily logs and card records in /var/lib/velmor.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velmor-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# q518sim links neither Qt nor the library: its dependencies are those dpkg-shlibdeps finds alone.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "door-lock card encoder simulator\nq518sim plays a card encoder on a pseudo-terminal, for trying Velmor and\nTamsit without hardware, on a server without a display as well.")

include(CPack)
