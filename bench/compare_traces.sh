#!/usr/bin/env bash
# Compares the traces of two builds of krw byte for byte on one database, for every combination
# of listed blocks and a few filters. Used to check that a speed change left the output alone.
#
# Usage: bench/compare_traces.sh OLD_BUILD_DIR NEW_BUILD_DIR DB [YEAR]
set -euo pipefail
[[ $# -ge 3 ]] || { sed -n '2,6p' "$0"; exit 2; }
old="$1/krw"; new="$2/krw"; db="$3"; year="${4:-2024}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lists=("" "0" "1" "2" "0;1" "0;2" "1;2" "0;1;2" "2;1;0")
filters=("" "pCodigoEmpresa=2" "pCodigoEstab=1-2;4" "pNumCadImob=5-900" "pIndOper=01;03"
         "pIndUnidImob=02")
failed=0
for list in "${lists[@]}"; do
  for filter in "${filters[@]}"; do
    args=(print --db "sqlite:$db" --format trace --param "pDataInicial=01/01/$year"
          --param "pDataFinal=31/12/$year" --param "pListarInfo=$list")
    [[ -n "$filter" ]] && args+=(--param "$filter")
    "$old" "${args[@]}" --output "$work/old.jsonl"
    "$new" "${args[@]}" --output "$work/new.jsonl"
    if cmp -s "$work/old.jsonl" "$work/new.jsonl"; then
      echo "same     list='$list' filter='$filter' ($(wc -l < "$work/new.jsonl") lines)"
    else
      echo "DIFFERS  list='$list' filter='$filter'"
      failed=1
    fi
  done
done
exit "$failed"
