#!/usr/bin/env bash
# The emulator of the Windows build (cmake/mingw-w64-x86_64.cmake): runs PROGRAM ARGS... under
# Wine for ctest, the listing of a suite's tests included, and exits with its status.
#
# Wine now and then ends a process at its start, before a line of the program has run: a
# failed status with no output at all, within a tenth of a second (a suite's run prints at least
# GoogleTest's heading, and krw says why it failed). Such an end is run once more, and the rerun
# is appended to the file KRW_WINE_RERUNS names, when it is set (scripts/test-windows.sh puts
# those lines in its log), else said on stderr. A second such end fails; any other result, a
# failure included, is the program's own.
# Usage: cmake/wine-run.sh PROGRAM [ARG...]
set -uo pipefail

wine=$(command -v wine || command -v wine64) || { echo "wine-run: no wine" >&2; exit 127; }
out=$(mktemp) || exit 125
trap 'rm -f "$out" "$out.err"' EXIT

# Microseconds since the epoch (EPOCHREALTIME's decimal point follows the locale).
now() { local t=$EPOCHREALTIME; echo "${t//[.,]/}"; }

what="$(basename "$1")${2:+ $2}"
for attempt in 1 2; do
  started=$(now)
  # stdout reaches ctest as it comes (it shows what a test had printed when it hangs); stderr
  # follows at the end.
  "$wine" "$@" 2>"$out.err" | tee "$out"
  status=${PIPESTATUS[0]}
  elapsed=$(( $(now) - started ))
  if [[ $status -eq 0 || -s $out || -s $out.err ]] || (( elapsed >= 100000 )); then
    cat "$out.err" >&2
    exit "$status"
  fi
  seconds=$(printf '%d.%03d' $((elapsed / 1000000)) $(((elapsed % 1000000) / 1000)))
  if [[ $attempt -eq 1 ]]; then
    line="$what ended under Wine in $seconds s with no output (exit $status); run once more"
  else
    line="$what ended under Wine again in $seconds s with no output (exit $status): a failure"
  fi
  if [[ -n "${KRW_WINE_RERUNS:-}" ]]; then
    echo "$line" >>"$KRW_WINE_RERUNS"
  else
    echo "wine-run: $line" >&2
  fi
done
exit $((status == 0 ? 1 : status))
