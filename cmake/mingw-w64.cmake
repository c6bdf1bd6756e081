# Cross build for 64-bit Windows with Debian's mingw-w64, POSIX thread model (std::thread,
# std::mutex and std::jthread need it). scripts/build-windows.sh passes this file; the libraries
# Debian ships only for Linux are built first into VELMOR_WINDOWS_DEPS (build-windows/deps/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMOR_MINGW_TRIPLE}-windres)

if(NOT VELMOR_WINDOWS_DEPS AND DEFINED ENV{VELMOR_WINDOWS_DEPS})
  set(VELMOR_WINDOWS_DEPS $ENV{VELMOR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VELMOR_MINGW_TRIPLE} ${VELMOR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the Windows libraries, never at the build machine's.
if(VELMOR_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${VELMOR_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The libraries' headers are third-party code: included as system headers, so that our warnings
# (and -Werror) apply to our own code only, as with the build machine's /usr/include.
if(VELMOR_WINDOWS_DEPS)
  set(CMAKE_C_FLAGS_INIT "-isystem ${VELMOR_WINDOWS_DEPS}/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${VELMOR_WINDOWS_DEPS}/include")
endif()
# Windows 10 and later; programs carry the C++ and thread runtimes in themselves, so that the
# program folder needs nothing but the programs and crondel.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
