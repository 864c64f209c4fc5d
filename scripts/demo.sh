#!/usr/bin/env bash
# The demo: installs what is missing, builds, creates out/demo.db from db/ and prints the 2024
# statement of the demo companies as out/demonstrativo.pdf and, as text, to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target krw >/dev/null

mkdir -p out
rm -f out/demo.db
cat db/schema.sql db/demo_data.sql | sqlite3 -bail out/demo.db

params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024 --param 'pListarInfo=0;1;2')
build/krw print --db sqlite:out/demo.db "${params[@]}" --format pdf --output out/demonstrativo.pdf
echo "demo: out/demonstrativo.pdf written" >&2
build/krw print --db sqlite:out/demo.db "${params[@]}" --format text
