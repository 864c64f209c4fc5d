#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when any is missing, then
# checks that every program the scripts and the tests run is there.
# Usage: scripts/setup.sh [--test]   (--test adds what only the tests use: the PostgreSQL server,
# python3-openpyxl and unzip to read workbooks back, Chromium to lay the HTML out, clang and its
# fuzzer runtime, qpdf to check the PDF's structure, file for the .deb's library dependencies
# (dpkg-shlibdeps under cpack), MinGW-w64 and its zlib, Wine, GoogleTest's sources, bzip2, xz-utils
# and tcl for the Windows build's libpq and SQLite, made from Debian's sources, LibreOffice Calc to
# open the CSV as a spreadsheet does, DejaVu's other faces for the PDF/A fallback fonts, NSIS for
# the Windows installer; and, when they can be had, node, npm and Firefox ESR for the browser tests
# of krw serve, which are skipped without them)
# A package that cannot be installed, or a program missing after the install, is one line naming
# it, and exit 1 (node, npm and Firefox ESR only warn).
set -euo pipefail

packages=(build-essential cmake pkg-config sqlite3 libsqlite3-dev libpq-dev zlib1g-dev libdeflate-dev libcpp-httplib-dev
          fonts-dejavu-core libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev poppler-utils dpkg-dev time libssl-dev)
# Each program the scripts and the tests start, with the package that holds it.
programs=(cmake:cmake make:make g++:g++ pkg-config:pkg-config sqlite3:sqlite3
          pdftotext:poppler-utils dpkg-deb:dpkg)
optional=()
if [[ "${1:-}" == "--test" ]]; then
  packages+=(postgresql python3-openpyxl chromium clang libclang-rt-14-dev qpdf unzip file openssl
             g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
             googletest bzip2 libreoffice-calc-nogui fonts-dejavu-extra curl nsis)
  programs+=(ctest:cmake cpack:cmake file:file dpkg-shlibdeps:dpkg-dev psql:postgresql-client
             /usr/bin/python3:python3 /usr/bin/pdffonts:poppler-utils
             /usr/bin/pdfinfo:poppler-utils /usr/bin/pdftoppm:poppler-utils /usr/bin/qpdf:qpdf
             /usr/bin/unzip:unzip /usr/bin/chromium:chromium /usr/bin/script:bsdutils
             runuser:util-linux clang++:clang
             x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix
             x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64 wine:wine wineserver:wine
             wineboot:wine bzip2:bzip2 sha256sum:coreutils openssl:openssl curl:curl
             makensis:nsis)
  # The Windows build's SQLite amalgamation is made from Debian's sqlite3 source (tclsh runs its
  # generator; the source is xz-compressed).
  packages+=(tcl xz-utils)
  programs+=(tclsh:tcl xz:xz-utils dpkg-source:dpkg-dev)
  # The browser tests of krw serve only: their absence skips those tests, never fails the setup.
  # Firefox ESR is their second browser (Chromium, above, the first).
  optional+=(nodejs firefox-esr)
  # npm comes with some builds of node (NodeSource's); Debian packages it apart.
  command -v npm >/dev/null || optional+=(npm)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null ||
      { echo "setup: run as root or install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  "${sudo[@]}" apt-get update -qq >"$log" 2>&1 || true
  if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
       >>"$log" 2>&1; then
    left=()
    for package in "${missing[@]}"; do
      installed "$package" || left+=("$package")
    done
    reason=$(grep -m1 -E '^E: ' "$log" || tail -n 1 "$log")
    echo "setup: apt-get could not install ${left[*]:-${missing[*]}} ($reason)" >&2
    exit 1
  fi
fi

# Every program is there: a package that no longer holds it is named here, not in a test.
absent=()
for entry in "${programs[@]}"; do
  program=${entry%:*}
  if [[ $program == /* ]]; then
    [[ -x $program ]] || absent+=("$program (package ${entry##*:})")
  else
    command -v "$program" >/dev/null || absent+=("$program (package ${entry##*:})")
  fi
done
if [[ ${#absent[@]} -gt 0 ]]; then
  echo "setup: missing after the install: ${absent[*]}" >&2
  exit 1
fi

# node, npm and Firefox ESR: each installed when apt-get can (one that cannot does not keep the
# others out), else one line, and the browser tests skip what needs it.
left=()
for package in ${optional[@]+"${optional[@]}"}; do
  installed "$package" || left+=("$package")
done
if [[ ${#left[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq >/dev/null 2>&1 || true
  failed=()
  for package in "${left[@]}"; do
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "$package" >/dev/null 2>&1 || failed+=("$package")
  done
  if [[ ${#failed[@]} -gt 0 ]]; then
    echo "setup: warning: could not install ${failed[*]}; the browser tests of krw serve will be skipped" >&2
  fi
fi
