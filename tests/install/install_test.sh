#!/usr/bin/env bash
# The installed tree runs from wherever it is copied: it prints the demo statement, byte for
# byte as the build folder's program does, and finds its library and definition by itself. The
# .deb holds exactly the files of that tree. Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cp -a "$tmp/prefix" "$tmp/moved"
rm -rf "$tmp/prefix"

cat "$source/db/schema.sql" "$source/db/demo_data.sql" | sqlite3 -bail "$tmp/demo.db"
params=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024)
export SOURCE_DATE_EPOCH=1714642200
# From another folder, with an English environment: nothing depends on where it is run from.
(cd / && LANG=en_US.UTF-8 "$tmp/moved/bin/krw" print --db "sqlite:$tmp/demo.db" "${params[@]}" \
    --output "$tmp/moved.txt") || fail "the moved tree does not print"
"$build/krw" print --db "sqlite:$tmp/demo.db" "${params[@]}" --output "$tmp/build.txt"
cmp -s "$tmp/moved.txt" "$tmp/build.txt" || fail "the moved tree prints another statement"
grep -q "Total Geral F200:" "$tmp/moved.txt" || fail "no grand total in the moved tree's print"
"$tmp/moved/bin/krw" print --db "sqlite:$tmp/demo.db" "${params[@]}" --output "$tmp/moved.pdf"
[[ "$(head -c 5 "$tmp/moved.pdf")" == "%PDF-" ]] || fail "the moved tree's PDF is no PDF"
"$tmp/moved/bin/krw" --version | grep -q "^biblioteca do relatório: \[versao: " ||
  fail "the moved tree does not find its statement library"

# cpack's DEB generator finds the libraries the program needs with dpkg-shlibdeps, which runs file.
for program in file dpkg-shlibdeps; do
  command -v "$program" >/dev/null ||
    fail "no $program for cpack -G DEB (packages file, dpkg-dev: scripts/setup.sh --test)"
done
mkdir "$tmp/pack"
(cd "$tmp/pack" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) ||
  fail "cpack -G DEB failed"
deb=$(ls "$tmp/pack"/*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort >"$tmp/deb.txt"
(cd "$tmp/moved" && find . -type f | sed 's|^\./||' | sort) >"$tmp/tree.txt"
diff "$tmp/deb.txt" "$tmp/tree.txt" >&2 || fail "the .deb does not hold the install tree"
dpkg-deb -f "$deb" Depends | grep -q "libsqlite3-0" || fail "the .deb does not depend on SQLite"
dpkg-deb -f "$deb" Depends | grep -q "fonts-dejavu-core" ||
  fail "the .deb does not depend on the fonts its PDF embeds"
echo "install_test: the moved tree prints and the .deb holds it"
