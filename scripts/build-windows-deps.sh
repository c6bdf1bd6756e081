#!/usr/bin/env bash
# Cross-builds the third-party libraries for 64-bit Windows as static libraries into
# build-windows/deps/prefix (VELMOR_WINDOWS_DEPS for cmake/mingw-w64.cmake), from the Debian
# source packages that scripts/setup-windows.sh fetched into build-windows/deps/src, plus
# googletest from /usr/src/googletest and the header-only asio and CLI11 (cpp-httplib, also used
# header-only, comes from its source package).
# Each library leaves a stamp in build-windows/deps/stamps; a second run skips what is built.
# A newer source tree or package version rebuilds that library; delete a stamp to force it.
# With --check, a small program using them all is then built and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DEPS=$ROOT/build-windows/deps
SRC=$DEPS/src
PREFIX=$DEPS/prefix
WORK=$DEPS/build
STAMPS=$DEPS/stamps
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake

TRIPLE=x86_64-w64-mingw32
CC=$TRIPLE-gcc-posix
CXX=$TRIPLE-g++-posix
AR=$TRIPLE-ar
RANLIB=$TRIPLE-ranlib
OPT="-O2"

mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig" "$WORK" "$STAMPS"

# Nothing from the build machine's pkg-config search path may leak into the Windows libraries.
unset PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig

# The unpacked Debian source tree of a source package: <package>-<upstream version>/.
source_tree() {
  local dirs=("$SRC/$1"-[0-9]*/)
  if [ ! -d "${dirs[0]}" ] || [ ! -d "${dirs[0]}debian" ]; then
    echo "no $1 source in $SRC; run scripts/setup-windows.sh first" >&2
    exit 1
  fi
  echo "${dirs[0]%/}"
}

CMAKE_COMMON=(
  -G "Unix Makefiles"
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
  -DVELMOR_WINDOWS_DEPS="$PREFIX"
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="$OPT -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELEASE="$OPT -DNDEBUG"
  -DBUILD_SHARED_LIBS=OFF
)

cmake_configure() { # <source dir> <build dir> <cmake options...>
  local src=$1 bld=$2
  shift 2
  rm -rf "$bld"
  cmake -S "$src" -B "$bld" "${CMAKE_COMMON[@]}" "$@"
}

cmake_build_install() { # <source dir> <build dir> <cmake options...>
  cmake_configure "$@"
  cmake --build "$2" -j 1
  cmake --install "$2"
}

# sqlite3: Debian's tree is the full source, so generate the amalgamation natively (this needs
# tclsh), then compile it with the options Debian builds libsqlite3 with. SQLiteCpp relies on
# SQLITE_ENABLE_COLUMN_METADATA (it defines it for its users and calls the column origin API).
SQLITE_DEFS=(
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1
  -DSQLITE_ENABLE_MATH_FUNCTIONS
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK
  -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
)

build_sqlite3() {
  local src bld version
  src=$(source_tree sqlite3)
  bld=$WORK/sqlite3
  rm -rf "$bld"
  mkdir -p "$bld"
  (cd "$bld" && "$src/configure" --disable-tcl && make -j1 sqlite3.c)
  "$CC" $OPT -fno-strict-aliasing "${SQLITE_DEFS[@]}" -I"$bld" -c "$bld/sqlite3.c" \
    -o "$bld/sqlite3.o"
  rm -f "$PREFIX/lib/libsqlite3.a"
  "$AR" rcs "$PREFIX/lib/libsqlite3.a" "$bld/sqlite3.o"
  install -m 644 "$bld/sqlite3.h" "$src/src/sqlite3ext.h" "$PREFIX/include/"
  version=$(cat "$src/VERSION")
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

# libsodium: the Debian tree has no configure script (Debian runs autoreconf too).
build_libsodium() {
  local src bld
  src=$(source_tree libsodium)
  bld=$WORK/libsodium
  if [ ! -x "$src/configure" ]; then
    (cd "$src" && autoreconf -fi)
  fi
  rm -rf "$bld"
  mkdir -p "$bld"
  (cd "$bld" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" --libdir="$PREFIX/lib" \
     --disable-shared --enable-static CC="$CC" CFLAGS="$OPT" \
   && make -j1 && make install)
}

build_expat() {
  local src
  src=$(source_tree expat)
  # The expat library sits in the expat/ subdirectory of the Debian tree.
  cmake_configure "$src/expat" "$WORK/expat" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
  # Debian's security fixes for 2.5.0 test "#if XML_DTD == 1", as the autotools build defines
  # it; the CMake build defines XML_DTD and XML_NS empty. Give them the autotools value.
  sed -i -E 's/^#define (XML_DTD|XML_NS)$/#define \1 1/' "$WORK/expat/expat_config.h"
  grep -qx '#define XML_DTD 1' "$WORK/expat/expat_config.h"
  cmake --build "$WORK/expat" -j 1
  cmake --install "$WORK/expat"
}

build_sqlitecpp() {
  local src
  src=$(source_tree sqlitecpp)
  cmake_build_install "$src" "$WORK/sqlitecpp" \
    -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITE_ENABLE_COLUMN_METADATA=ON \
    -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
    -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_DOXYGEN=OFF
}

build_googletest() {
  cmake_build_install /usr/src/googletest "$WORK/googletest" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Header-only libraries, copied so that /usr/include never enters the Windows include path.
build_headers() {
  rm -rf "$PREFIX/include/asio" "$PREFIX/include/CLI" "$PREFIX/share/cmake/CLI11"
  cp /usr/include/asio.hpp "$PREFIX/include/"
  cp -r /usr/include/asio "$PREFIX/include/"
  cp -r /usr/include/CLI "$PREFIX/include/"
  # CLI11's package files locate the include directory relative to themselves (three levels up
  # from share/cmake/CLI11), so a copy in the prefix points at the prefix's headers.
  mkdir -p "$PREFIX/share/cmake"
  cp -r /usr/share/cmake/CLI11 "$PREFIX/share/cmake/"
  sed "s|^prefix=.*|prefix=$PREFIX|" /usr/share/pkgconfig/CLI11.pc \
    >"$PREFIX/lib/pkgconfig/CLI11.pc"
}

# cpp-httplib: the single header of its source tree, Debian's security fixes applied. (Debian's
# own package splits it into a header and a shared library built with OpenSSL, zlib and brotli;
# the Windows build takes plain HTTP only, so the header alone serves.)
build_cpp_httplib() {
  local src
  src=$(source_tree cpp-httplib)
  install -m 644 "$src/httplib.h" "$PREFIX/include/httplib.h"
}

# libpq, the PostgreSQL client library, for the shared record store: from Debian's postgresql-15
# source, the client library alone (src/port, src/common, src/interfaces/libpq), as static libraries.
# No TLS: built without OpenSSL (nor GSSAPI, zlib, ICU, readline or LLVM), so a Database setting
# must not ask for sslmode=require (or verify-*), which such a libpq refuses; its default is
# sslmode=disable, plain TCP.
# libpq's Windows makefiles make a DLL and its import library; the static libpq.a is archived here
# from the same objects instead. libpq brings a tiny pthread emulation of its own for Windows whose
# names (pthread_mutex_lock…) are those of winpthreads, which the -posix toolchain links into every
# program; its functions take another mutex type, so they are renamed (pq_pthread_*) throughout
# libpq.a, definitions and calls alike.
LIBPQ_PTHREAD_SYMS=(pthread_self pthread_getspecific pthread_setspecific pthread_mutex_init
  pthread_mutex_lock pthread_mutex_unlock)

build_libpq() {
  local src bld objs version sym
  src=$(source_tree postgresql-15)
  bld=$WORK/libpq
  rm -rf "$bld"
  mkdir -p "$bld"
  (cd "$bld" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" CC="$CC" CFLAGS="$OPT" \
     --without-readline --without-zlib --without-icu --without-openssl --without-gssapi \
     --without-llvm --without-ldap --without-libxml --without-libxslt --without-lz4 \
     --without-zstd)
  # The headers the build generates (error codes, catalog headers) with perl; nothing compiled.
  make -C "$bld/src/backend" -j"${JOBS:-2}" generated-headers
  make -C "$bld/src/port" -j"${JOBS:-2}" libpgport.a
  make -C "$bld/src/common" -j"${JOBS:-2}" libpgcommon.a
  # libpq's objects as its Makefile lists them, less the DLL's version resource.
  objs=$(make -s -C "$bld/src/interfaces/libpq" -f Makefile -f - print-objs \
    <<<'print-objs: ; @echo $(filter-out $(WIN32RES),$(OBJS))')
  # shellcheck disable=SC2086 # one word per object
  make -C "$bld/src/interfaces/libpq" -j"${JOBS:-2}" $objs
  rm -f "$bld/libpq.a" "$bld/pthread-syms"
  # shellcheck disable=SC2086
  (cd "$bld/src/interfaces/libpq" && "$AR" rcs "$bld/libpq.a" $objs)
  for sym in "${LIBPQ_PTHREAD_SYMS[@]}"; do echo "$sym pq_$sym" >>"$bld/pthread-syms"; done
  $TRIPLE-objcopy --redefine-syms="$bld/pthread-syms" "$bld/libpq.a"
  "$RANLIB" "$bld/libpq.a"
  if $TRIPLE-nm "$bld/libpq.a" | grep -E ' [TU] pthread_'; then
    echo "libpq.a still defines or calls pthread_* names" >&2
    exit 1
  fi
  install -m 644 "$bld/libpq.a" "$bld/src/port/libpgport.a" "$bld/src/common/libpgcommon.a" \
    "$PREFIX/lib/"
  install -m 644 "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
    "$src/src/include/postgres_ext.h" "$bld/src/include/pg_config_ext.h" "$PREFIX/include/"
  version=$(sed -n 's/^#define PG_VERSION "\(.*\)"$/\1/p' "$bld/src/include/pg_config.h")
  # The plain Libs carry the whole static link (CMake's pkg_check_modules reads no Libs.private):
  # SSPI authentication (secur32), the home folder (shell32), sockets (ws2_32), the random
  # numbers of SCRAM (advapi32).
  cat >"$PREFIX/lib/pkgconfig/libpq.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: libpq
Description: PostgreSQL client library (static, without TLS)
Version: $version
Libs: -L\${libdir} -lpq -lpgcommon -lpgport -lsecur32 -lshell32 -lws2_32 -ladvapi32
Cflags: -I\${includedir}
EOF
}

# What a library is built from: the Debian source tree's name, or the installed package's version.
source_key() { # <name>
  case $1 in
    googletest) dpkg-query -W -f='googletest ${Version}' googletest ;;
    headers) dpkg-query -W -f='${Package} ${Version}\n' libasio-dev libcli11-dev | paste -sd' ' ;;
    libpq) basename "$(source_tree postgresql-15)" ;;
    *) basename "$(source_tree "$1")" ;;
  esac
}

step() { # <name> <function>
  local name=$1 fn=$2 start rc key
  key=$(source_key "$name")
  if [ -f "$STAMPS/$name" ] && [ "$(head -n 1 "$STAMPS/$name")" = "$key" ]; then
    echo "$name: already built ($(tail -n 1 "$STAMPS/$name"))"
    return
  fi
  rm -f "$STAMPS/$name"
  start=$(date +%s)
  # Run the build in a subshell outside any condition, so that set -e stops it at the first
  # failing command.
  set +e
  (set -e; "$fn") >"$WORK/$name.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "$name: FAILED, see $WORK/$name.log" >&2
    tail -n 30 "$WORK/$name.log" >&2
    exit 1
  fi
  printf '%s\n%s\n' "$key" \
    "$key, built in $(($(date +%s) - start)) s on $(date -u +%Y-%m-%dT%H:%MZ)" >"$STAMPS/$name"
  echo "$name: built in $(($(date +%s) - start)) s ($key)"
}

# --check: a throwaway project finds every library the way the Velmor build does, links one
# static .exe against them all and runs it under Wine.
check_prefix() {
  local dir rc=0
  dir=$(mktemp -d /tmp/velmor-windeps-check.XXXXXX)
  [ -n "$dir" ] && [ -d "$dir" ]
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(windeps_check CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(SQLiteCpp REQUIRED)
find_package(EXPAT REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
add_executable(check main.cpp)
target_link_libraries(check PRIVATE SQLiteCpp EXPAT::EXPAT PkgConfig::SODIUM CLI11::CLI11
  GTest::gtest ws2_32 mswsock)
target_compile_definitions(check PRIVATE _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_options(check PRIVATE -static)
CMAKE
  cat >"$dir/main.cpp" <<'CPP'
#include <CLI/CLI.hpp>
#include <SQLiteCpp/SQLiteCpp.h>
#include <asio.hpp>
#include <expat.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sqlite3.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

static int rooms = 0;
static void XMLCALL on_start(void *, const XML_Char *name, const XML_Char **) {
  if (std::strcmp(name, "room") == 0) ++rooms;
}

TEST(WindowsDeps, SQLite) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE room(number INTEGER)");
  db.exec("INSERT INTO room VALUES(101)");
  SQLite::Statement q(db, "SELECT number FROM room");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 101);
  EXPECT_STREQ(q.getColumnOriginName(0), "number");
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(WindowsDeps, Expat) {
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetStartElementHandler(p, on_start);
  const char xml[] = "<room number=\"101\"/>";
  EXPECT_EQ(XML_Parse(p, xml, int(sizeof xml - 1), 1), XML_STATUS_OK);
  XML_ParserFree(p);
  EXPECT_EQ(rooms, 1);
}

TEST(WindowsDeps, Sodium) {
  ASSERT_GE(sodium_init(), 0);
  char hash[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(hash, "secret", 6, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
  EXPECT_EQ(crypto_pwhash_str_verify(hash, "secret", 6), 0);
  EXPECT_NE(crypto_pwhash_str_verify(hash, "Secret", 6), 0);
}

TEST(WindowsDeps, AsioAndThreads) {
  asio::io_context io;
  int posted = 0;
  asio::post(io, [&] { ++posted; });
  std::thread t([&] { io.run(); });
  t.join();
  EXPECT_EQ(posted, 1);
}

// The server listens from bind_to_any_port on, so the client's request waits in the backlog until
// listen_after_bind takes it; once the answer is back the server runs, and stop() ends it.
TEST(WindowsDeps, HttpServerAndClient) {
  httplib::Server server;
  server.Get("/room", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("101", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  const auto res = client.Get("/room");
  const bool answered = res && res->status == 200;
  server.stop();
  listener.join();
  ASSERT_TRUE(answered) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "101");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
}

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  CLI::App app{"check"};
  CLI11_PARSE(app, argc, argv);
  if (RUN_ALL_TESTS() != 0) return 1;
  std::puts("OK");
  return 0;
}
CPP
  cmake -S "$dir" -B "$dir/build" "${CMAKE_COMMON[@]}" >"$dir/cmake.log" 2>&1 \
    || { cat "$dir/cmake.log"; return 1; }
  cmake --build "$dir/build" -j 1 >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; return 1; }
  WINEPREFIX=$dir/wine WINEDEBUG=-all wine "$dir/build/check.exe" || rc=$?
  WINEPREFIX=$dir/wine wineserver -k || true
  if [ "$rc" -ne 0 ]; then
    echo "check: FAILED under Wine (rc $rc), project left in $dir" >&2
    return 1
  fi
  rm -rf "$dir"
  echo "check: a static .exe using every library runs under Wine"
}

step sqlite3 build_sqlite3
step libsodium build_libsodium
step expat build_expat
step sqlitecpp build_sqlitecpp
step googletest build_googletest
step headers build_headers
step cpp-httplib build_cpp_httplib
step libpq build_libpq

if [ "${1:-}" = "--check" ]; then
  check_prefix
fi
