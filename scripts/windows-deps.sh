#!/usr/bin/env bash
# Prepares what the Windows x86-64 cross-build needs, in DEPS (default build-win/deps), once:
# SQLite's amalgamation made from Debian's sqlite3 source package, the version Debian's libsqlite3 is;
# GoogleTest built from the sources Debian's googletest package installs; toml++, CLI11 and
# nlohmann-json as headers from Debian's packages; libpq and OpenSSL's libcrypto and libssl
# cross-built from Debian's source packages; the single header of cpp-httplib from Debian's
# cpp-httplib source (krw serve); libdeflate cross-built from Debian's source; checks that MinGW's zlib and the DejaVu fonts are installed.
# Each step is skipped when its result is there,
# so later runs need no network.
# Usage: scripts/windows-deps.sh [DEPS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${1:-build-win/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=${KRW_JOBS:-6}

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
# apt-get source needs a deb-src entry; one for Debian's archive is added when the system's sources
# have none.
ensure_source_archive() {
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "windows-deps: adding Debian's source archive ($codename) for apt-get source" >&2
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
      "Suites: $codename $codename-updates" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${sudo[@]}" tee /etc/apt/sources.list.d/krw-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update -qq
  fi
}

# SQLite's amalgamation made from Debian's own sqlite3 source (its patches applied), so that krw.exe
# runs the very SQLite that Debian's libsqlite3 is and REAL values print the same digits.
sqlite_version=$(dpkg-query -W -f='${source:Upstream-Version}' libsqlite3-dev 2>/dev/null || true)
if [[ ! -f "$deps/sqlite/sqlite3.c" ]]; then
  [[ -n "$sqlite_version" ]] ||
    { echo "windows-deps: libsqlite3-dev is not installed (scripts/setup.sh)" >&2; exit 1; }
  ensure_source_archive
  mkdir -p "$deps/downloads/sqlite3"
  if ! ls "$deps/downloads/sqlite3"/sqlite3_*.dsc >/dev/null 2>&1; then
    echo "windows-deps: fetching Debian's sqlite3 source" >&2
    (cd "$deps/downloads/sqlite3" &&
       apt-get source --download-only -qq "sqlite3=$(dpkg-query -W -f='${Version}' libsqlite3-dev)" \
         >/dev/null 2>&1 ||
       apt-get source --download-only -qq sqlite3 >/dev/null)
  fi
  dsc=$(ls "$deps/downloads/sqlite3"/sqlite3_*.dsc | head -1)
  echo "windows-deps: making SQLite's amalgamation from $(basename "$dsc")" >&2
  rm -rf "$deps/sqlite-build" "$deps/sqlite.tmp"
  mkdir -p "$deps/sqlite-build"
  dpkg-source --no-check -x "$dsc" "$deps/sqlite-build/src" >/dev/null
  (
    mkdir -p "$deps/sqlite-build/out" && cd "$deps/sqlite-build/out"
    ../src/configure --disable-tcl >configure.log 2>&1 || { tail -20 configure.log >&2; exit 1; }
    make sqlite3.c >make.log 2>&1 || { tail -20 make.log >&2; exit 1; }
  )
  if ! grep -q "#define SQLITE_VERSION *\"$sqlite_version\"" "$deps/sqlite-build/out/sqlite3.h"; then
    echo "windows-deps: the source does not hold SQLite $sqlite_version" >&2
    exit 1
  fi
  mkdir -p "$deps/sqlite.tmp"
  cp "$deps/sqlite-build/out/sqlite3.c" "$deps/sqlite-build/out/sqlite3.h" "$deps/sqlite.tmp/"
  rm -rf "$deps/sqlite" "$deps/sqlite-build"
  mv "$deps/sqlite.tmp" "$deps/sqlite"
fi

if [[ ! -f "$deps/include/CLI/CLI.hpp" || ! -f "$deps/include/toml++/toml.h" ||
      ! -f "$deps/include/nlohmann/json.hpp" ]]; then
  for header in /usr/include/CLI/CLI.hpp /usr/include/toml++/toml.h \
                /usr/include/nlohmann/json.hpp; do
    [[ -f "$header" ]] || { echo "windows-deps: $header is missing (scripts/setup.sh)" >&2; exit 1; }
  done
  rm -rf "$deps/include"
  mkdir -p "$deps/include"
  cp -r /usr/include/CLI /usr/include/toml++ /usr/include/nlohmann "$deps/include/"
fi

# libdeflate (the PDF's page contents), cross-built from Debian's source with its own Makefile as
# the static library it makes for a MinGW compiler.
if [[ ! -f "$deps/libdeflate/lib/libdeflatestatic.lib" ]]; then
  ensure_source_archive
  mkdir -p "$deps/downloads/libdeflate"
  if ! ls "$deps/downloads/libdeflate"/libdeflate_*.dsc >/dev/null 2>&1; then
    echo "windows-deps: fetching Debian's libdeflate source" >&2
    (cd "$deps/downloads/libdeflate" &&
       apt-get source --download-only -qq "libdeflate=$(dpkg-query -W -f='${Version}' libdeflate-dev)" \
         >/dev/null 2>&1 ||
       apt-get source --download-only -qq libdeflate >/dev/null)
  fi
  dsc=$(ls "$deps/downloads/libdeflate"/libdeflate_*.dsc | head -1)
  echo "windows-deps: building libdeflate for Windows from $(basename "$dsc")" >&2
  rm -rf "$deps/libdeflate-build" "$deps/libdeflate"
  mkdir -p "$deps/libdeflate-build"
  dpkg-source --no-check -x "$dsc" "$deps/libdeflate-build/src" >/dev/null
  make -C "$deps/libdeflate-build/src" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix \
       AR=x86_64-w64-mingw32-ar libdeflatestatic.lib >"$deps/libdeflate-build/make.log" 2>&1 ||
    { tail -20 "$deps/libdeflate-build/make.log" >&2; exit 1; }
  mkdir -p "$deps/libdeflate/lib" "$deps/libdeflate/include"
  cp "$deps/libdeflate-build/src/libdeflatestatic.lib" "$deps/libdeflate/lib/"
  cp "$deps/libdeflate-build/src/libdeflate.h" "$deps/libdeflate/include/"
fi

# The PDF's zlib (MinGW's static library) and the fonts shipped beside krw.exe come from Debian's
# packages as they are; only their presence is checked here.
for file in /usr/x86_64-w64-mingw32/lib/libz.a /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
            /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
  [[ -f "$file" ]] || { echo "windows-deps: $file is missing (libz-mingw-w64-dev, fonts-dejavu-core)" >&2; exit 1; }
done

if [[ ! -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]]; then
  [[ -f /usr/src/googletest/CMakeLists.txt ]] ||
    { echo "windows-deps: /usr/src/googletest is missing (apt-get install googletest)" >&2; exit 1; }
  echo "windows-deps: building GoogleTest for Windows" >&2
  cmake -S /usr/src/googletest -B "$deps/googletest-build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DKRW_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$deps/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
fi

# krw serve's HTTP server: Debian's cpp-httplib source holds the library as one header (Debian's
# binary package splits it into a header and a Linux shared library), put in DEPS/include.
if [[ ! -f "$deps/include/httplib.h" ]]; then
  ensure_source_archive
  mkdir -p "$deps/downloads/cpp-httplib"
  if ! ls "$deps/downloads/cpp-httplib"/cpp-httplib_*.orig.tar.* >/dev/null 2>&1; then
    echo "windows-deps: fetching Debian's cpp-httplib source" >&2
    (cd "$deps/downloads/cpp-httplib" && apt-get source --download-only -qq cpp-httplib >/dev/null 2>&1)
  fi
  tarball=$(ls "$deps/downloads/cpp-httplib"/cpp-httplib_*.orig.tar.* | head -1)
  tar -xOf "$tarball" --wildcards '*/httplib.h' >"$deps/include/httplib.h.tmp"
  mv "$deps/include/httplib.h.tmp" "$deps/include/httplib.h"
fi

# OpenSSL for signing the PDF (--sign) and for libpq's TLS: libcrypto and libssl cross-built as static libraries from
# Debian's openssl source (the version libssl-dev is when the archive still has it, else the one
# it has), installed in DEPS/openssl; linked into krw.exe, so no DLL of its own to ship. No
# loadable modules: the legacy provider (the older ciphers of PKCS#12 files) is built into
# libcrypto. Neither engines nor programs nor tests are built.
if [[ ! -f "$deps/openssl/lib/libcrypto.a" ]]; then
  ensure_source_archive
  started=$SECONDS
  mkdir -p "$deps/downloads/openssl"
  if ! ls "$deps/downloads/openssl"/openssl_*.orig.tar.* >/dev/null 2>&1; then
    echo "windows-deps: fetching Debian's openssl source" >&2
    (cd "$deps/downloads/openssl" &&
       apt-get source --download-only -qq "openssl=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null)" \
         >/dev/null 2>&1 ||
       apt-get source --download-only -qq openssl >/dev/null)
  fi
  tarball=$(ls "$deps/downloads/openssl"/openssl_*.orig.tar.* | grep -v '\.asc$' | head -1)
  echo "windows-deps: building OpenSSL for Windows from $(basename "$tarball")" >&2
  rm -rf "$deps/openssl-build" "$deps/openssl"
  mkdir -p "$deps/openssl-build"
  tar -xf "$tarball" -C "$deps/openssl-build" --strip-components=1
  (
    cd "$deps/openssl-build"
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
      --prefix="$deps/openssl" --libdir=lib no-shared no-module no-tests no-engine no-dso \
      no-srp no-comp >configure.log 2>&1 || { tail -20 configure.log >&2; exit 1; }
    make -j"$jobs" build_libs >make.log 2>&1 || { tail -20 make.log >&2; exit 1; }
    make install_dev >>make.log 2>&1 || { tail -20 make.log >&2; exit 1; }
  )
  rm -rf "$deps/openssl-build"
  echo "windows-deps: OpenSSL built in $((SECONDS - started)) s" >&2
fi

# libpq for the PostgreSQL backend, cross-built from Debian's PostgreSQL 15 source (the library
# and what it needs: src/port, src/common, src/interfaces/libpq) with the OpenSSL above, so that
# sslmode=prefer encrypts as on Linux and require/verify-full work; installed in DEPS/libpq with
# libpq.dll, which holds its own static copy of libssl and libcrypto. DEPS/libpq/krw-build names
# how it was built: a libpq of an older recipe (without OpenSSL) is built again.
libpq_recipe="postgresql-15 with-openssl 1"
if [[ ! -f "$deps/libpq/bin/libpq.dll" || "$(cat "$deps/libpq/krw-build" 2>/dev/null)" != "$libpq_recipe" ]]; then
  ensure_source_archive
  started=$SECONDS
  mkdir -p "$deps/downloads/postgresql"
  if ! ls "$deps/downloads/postgresql"/postgresql-15_*.orig.tar.* >/dev/null 2>&1; then
    echo "windows-deps: fetching Debian's postgresql-15 source" >&2
    (cd "$deps/downloads/postgresql" && apt-get source --download-only -qq postgresql-15 >/dev/null)
  fi
  tarball=$(ls "$deps/downloads/postgresql"/postgresql-15_*.orig.tar.* | head -1)
  echo "windows-deps: building libpq for Windows from $(basename "$tarball"), with OpenSSL" >&2
  rm -rf "$deps/postgresql-build" "$deps/libpq"
  mkdir -p "$deps/postgresql-build"
  tar -xf "$tarball" -C "$deps/postgresql-build" --strip-components=1
  (
    cd "$deps/postgresql-build"
    ./configure --host=x86_64-w64-mingw32 --prefix="$deps/libpq" --without-readline \
      --without-icu --without-zlib --with-ssl=openssl --without-gssapi --without-ldap \
      CC=x86_64-w64-mingw32-gcc-posix CPPFLAGS="-I$deps/openssl/include" \
      LDFLAGS="-L$deps/openssl/lib" LIBS="-lws2_32 -lcrypt32 -lgdi32" >configure.log 2>&1 ||
      { tail -20 configure.log >&2; exit 1; }
    make -C src/interfaces/libpq -j"$jobs" >make.log 2>&1 || { tail -20 make.log >&2; exit 1; }
    make -C src/interfaces/libpq install >>make.log 2>&1
    make -C src/include install >>make.log 2>&1
  )
  rm -rf "$deps/postgresql-build"
  echo "$libpq_recipe" >"$deps/libpq/krw-build"
  echo "windows-deps: libpq built in $((SECONDS - started)) s" >&2
fi
