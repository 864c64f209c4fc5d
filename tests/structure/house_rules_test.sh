#!/usr/bin/env bash
# The house's rules, read from the sources: every file of host/src and app small enough to read
# whole (the two database backends apart), no stage below the print's owner reaching back into
# the data layer, UTF-8 taken apart only by its codec in host/src/text, and the message of a
# failed write made in one place.
#
# usage: house_rules_test.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: house_rules_test.sh SOURCE_DIR}" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Lines per file: at most 650, but the SQLite and PostgreSQL backends.
while IFS= read -r file; do
  case "$file" in
    host/src/data/sqlite/sqlite_connection.cpp | host/src/data/postgresql/postgresql_connection.cpp) continue ;;
  esac
  lines=$(wc -l <"$file")
  ((lines > 650)) && fail "$file has $lines lines (at most 650)"
done < <(find host/src app -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# The output and the report services are given their rows; they do not include the data layer.
while IFS= read -r hit; do
  fail "a data header included below the print's owner: $hit"
done < <(grep -rn --include='*.cpp' --include='*.h' '#include "data/' host/src/output host/src/services)

# UTF-8's bit patterns (a continuation byte's test, its six payload bits) stand only in the codec.
while IFS= read -r hit; do
  fail "UTF-8 taken apart outside host/src/text: $hit"
done < <(grep -rnE --include='*.cpp' --include='*.h' '& 0x[cC]0\)|& 0x3[fF]u?\)|0x80 \| \(' host/src app |
           grep -v '^host/src/text/')

# The message of a failed write is made in one place, so that every format says it alike.
while IFS= read -r hit; do
  fail "the failed write's message written again: $hit"
done < <(grep -rn --include='*.cpp' --include='*.h' 'erro ao gravar a saída' host/src app |
           grep -v '^host/src/text/write_error.cpp:')

if ((failures > 0)); then
  echo "$failures rule(s) broken"
  exit 1
fi
echo "the house's rules hold"
