#!/usr/bin/env bash
# Regenerates the demo's EFD-Contribuições returns in db/efd/: two companies with two
# establishments each, two developments per establishment of six units each, the twelve months
# of 2024 (one file per company and month). The same options always give the same bytes, so a
# rerun changes nothing unless the generator changed.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target krw_efd_gen >/dev/null

rm -f db/efd/*.txt
build/krw_efd_gen --dir db/efd --companies 2 --establishments 2 --developments 2 --units 6 \
    --year 2024 --months 12 --seed 2024 >/dev/null
ls db/efd/*.txt | wc -l | xargs printf 'make-demo-efd: %s files in db/efd\n' >&2
