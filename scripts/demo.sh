#!/usr/bin/env bash
# The demo, the whole flow a user follows: installs what is missing, builds, imports the demo
# companies' EFD-Contribuições returns of 2024 (db/efd/*.txt, one file per company and month) into
# a new out/demo.db, and prints their 2024 statement as out/demonstrativo.pdf and, as text, to
# stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target krw >/dev/null

mkdir -p out
rm -f out/demo.db
build/krw import --db sqlite:out/demo.db db/efd/*.txt >&2

params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024 --param 'pListarInfo=0;1;2')
build/krw print --db sqlite:out/demo.db "${params[@]}" --format pdf --output out/demonstrativo.pdf
echo "demo: out/demonstrativo.pdf written" >&2
build/krw print --db sqlite:out/demo.db "${params[@]}" --format text
