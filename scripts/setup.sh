#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when any is missing.
# Usage: scripts/setup.sh [--test]   (--test adds what only the tests use: the PostgreSQL server,
# python3-openpyxl and unzip to read workbooks back, Chromium to lay the HTML out, clang and its
# fuzzer runtime, qpdf to check the PDF's structure, MinGW-w64 and its zlib, Wine, GoogleTest's
# sources and bzip2 for the Windows build, node and npm for the browser tests of krw serve)
set -euo pipefail

packages=(build-essential cmake pkg-config sqlite3 libsqlite3-dev libpq-dev zlib1g-dev libcpp-httplib-dev
          fonts-dejavu-core libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev poppler-utils dpkg-dev time)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(postgresql python3-openpyxl chromium clang libclang-rt-14-dev qpdf unzip
             g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
             googletest bzip2 nodejs)
  # npm comes with some builds of node (NodeSource's); Debian packages it apart.
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
