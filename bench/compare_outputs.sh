#!/usr/bin/env bash
# Compares what two builds of krw print, byte for byte, on one database: the trace, the text,
# the HTML and the PDF (read back with pdftotext -layout), for every combination of listed
# blocks, a few filters and both locales. Used to check that a change of structure or speed left
# every output alone. The date of issue is pinned (SOURCE_DATE_EPOCH) so that two runs agree.
#
# Usage: bench/compare_outputs.sh [--formats "trace text html pdf"] OLD_BUILD_DIR NEW_BUILD_DIR DB [YEAR]
#   DB: a SQLite file, or a postgresql:// URL
set -euo pipefail
formats=(trace text html pdf)
if [[ "${1:-}" == --formats ]]; then
  read -r -a formats <<< "$2"
  shift 2
fi
[[ $# -ge 3 ]] || { sed -n '2,8p' "$0"; exit 2; }
old="$1/krw"; new="$2/krw"; db="$3"; year="${4:-2024}"
[[ "$db" == postgres* ]] || db="sqlite:$db"
command -v pdftotext >/dev/null || { echo "compare_outputs.sh: pdftotext is missing (poppler-utils)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1735689600
lists=("" "0" "1" "2" "0;1" "0;2" "1;2" "0;1;2" "2;1;0")
filters=("" "pCodigoEmpresa=2" "pCodigoEstab=1-2;4" "pNumCadImob=5-900" "pIndOper=01;03"
         "pIndUnidImob=02")
failed=0
# Prints with one build into FILE; a PDF is kept as its text. A failing print leaves its message
# (and exit code) as the output, so that two builds that fail alike compare equal. A print killed
# by a signal is run again (twice at most) and said so on stderr: the PDF library's clean-up at
# exit has been seen to abort now and then, after the document was complete.
print_to() {
  local krw=$1 format=$2 file=$3 rc=0 try; shift 3
  for try in 1 2 3; do
    rc=0
    "$krw" "$@" --format "$format" --output "$file.raw" 2> "$file.err" || rc=$?
    [[ $rc -lt 128 ]] && break
    echo "compare_outputs.sh: $krw ended by signal $((rc - 128)) (try $try): $(head -c 200 "$file.err")" >&2
  done
  if [[ $rc -eq 0 ]]; then
    if [[ "$format" == pdf ]]; then pdftotext -layout "$file.raw" "$file"; else mv "$file.raw" "$file"; fi
  else
    { echo "exit $rc"; cat "$file.err"; } > "$file"
  fi
  rm -f "$file.raw" "$file.err"
}
for format in "${formats[@]}"; do
  for locale in pt_BR en_US; do
    if [[ "$locale" == pt_BR ]]; then from="01/01/$year"; to="31/12/$year"; else from="1/1/$year"; to="12/31/$year"; fi
    for list in "${lists[@]}"; do
      for filter in "${filters[@]}"; do
        # The rendered formats take longer: every list with the first filters, one list with the rest.
        if [[ "$format" != trace && "$list" != "0;1;2" && "$filter" != "" && "$filter" != "pCodigoEmpresa=2" ]]; then
          continue
        fi
        [[ "$locale" == en_US && "$list" != "0;1;2" && "$list" != "1" ]] && continue
        args=(print --db "$db" --locale "$locale" --param "pDataInicial=$from"
              --param "pDataFinal=$to" --param "pListarInfo=$list")
        [[ -n "$filter" ]] && args+=(--param "$filter")
        print_to "$old" "$format" "$work/old" "${args[@]}"
        print_to "$new" "$format" "$work/new" "${args[@]}"
        if cmp -s "$work/old" "$work/new"; then
          echo "same     $format $locale list='$list' filter='$filter' ($(wc -c < "$work/new") bytes)"
        else
          echo "DIFFERS  $format $locale list='$list' filter='$filter'"
          diff "$work/old" "$work/new" | head -n 6 | sed 's/^/         /'
          failed=1
        fi
      done
    done
  done
done
exit "$failed"
