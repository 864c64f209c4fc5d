#!/usr/bin/env bash
# The Windows x86-64 build, proved under Wine: cross-builds build-win/ with MinGW-w64 (the
# dependencies from scripts/windows-deps.sh), checks that the report DLL exports exactly Imprimir
# and ClassDll, prints the test fixture and the demo with krw.exe (trace, text, HTML, XLSX, and
# PDF) and compares each output with the Linux build's byte for byte (the PDF by its text,
# pdftotext plain and with its layout), signs the demo's PDF with test certificates (pdfsig
# finds the signature valid) and refuses a wrong password as Linux does, checks database paths and parameters with accents,
# prints from PostgreSQL (the private server of scripts/with-postgres.sh, which krw.exe reaches
# on loopback) against the Linux build's, and runs the GoogleTest suites built for Windows.
# Installs MinGW-w64 and Wine when missing. Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KRW_JOBS:-6}

# Everything below with a PostgreSQL server of its own, unless one is given.
if [[ -z "${KRW_TEST_PG_URL:-}" ]]; then
  exec scripts/with-postgres.sh "$root/scripts/test-windows.sh" "$@"
fi

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
          googletest sqlite3 bzip2 xz-utils tcl dpkg-dev postgresql poppler-utils fonts-dejavu-core
          openssl curl nsis)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "test-windows: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Linux build the outputs are compared with.
cmake -S . -B build -DKRW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target krw >/dev/null

scripts/windows-deps.sh build-win/deps
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DKRW_WERROR=ON -DKRW_BUILD_TESTS=ON -DKRW_WITH_POSTGRESQL=ON -DKRW_WITH_PDF=ON \
      -DKRW_WITH_XLSX=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j"$jobs" >/dev/null
# The installer and the portable ZIP (cmake/windows-package.cmake).
(cd build-win && cpack -G "NSIS;ZIP" >cpack.log 2>&1) || { tail -20 build-win/cpack.log >&2; exit 1; }

# A Wine prefix of the build's own, made once; no messages from Wine itself.
export WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver --wait
fi
# The Wine session (its server and service processes) starts here, away from any pipe: started
# by a program whose output ctest reads, it would hold that pipe open and ctest would wait.
wineserver --persistent </dev/null >/dev/null 2>&1 || true
wine build-win/krw.exe --version </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# One date of issue for every print, so that the pages of both builds carry the same one even
# when a second ticks between them.
export SOURCE_DATE_EPOCH=1735000000

failures=0
fail() {
  echo "test-windows: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "test-windows: ok: $*" >&2
}

# The report DLL exports the two entry points the host calls, and nothing else.
exports=$(x86_64-w64-mingw32-objdump -p build-win/kTribORDemonstracaoLucroPresumidoUnidImob.dll |
          sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[ *[0-9]+\]/ {print $NF}' |
          sort | tr '\n' ' ')
if [[ "$exports" == "ClassDll Imprimir " ]]; then
  pass "the report DLL exports exactly ClassDll and Imprimir"
else
  fail "the report DLL exports: $exports"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT

sqlite3 "$work/fixture.db" < db/schema.sql
sqlite3 "$work/fixture.db" < tests/report/fixtures/statement.sql
sqlite3 "$work/fixture.db" < tests/output/fixtures/names.sql
build/krw import --db "sqlite:$work/demo.db" db/efd/*.txt >/dev/null 2>&1

wine_krw() {
  wine build-win/krw.exe "$@"
}

# krw.exe for a print whose result is compared: through cmake/wine-run.sh, which runs once more
# a process Wine ends at its start without a word (named at the end of this run, as the suites'
# are); a print that fails says why, so it is never taken for such an end.
export KRW_WINE_RERUNS="$work/wine-reruns.log"
: >"$KRW_WINE_RERUNS"
wine_print() {
  "$root/cmake/wine-run.sh" "$root/build-win/krw.exe" print "$@"
}

# The same fixture and demo on the PostgreSQL server, each a database of its own.
pg_base=${KRW_TEST_PG_URL%/*}
pg_fixture="$pg_base/krw_windows_fixture"
pg_demo="$pg_base/krw_windows_demo"
for database in krw_windows_fixture krw_windows_demo; do
  psql -X -q -v ON_ERROR_STOP=1 -d "$KRW_TEST_PG_URL" \
    -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" -c "CREATE DATABASE $database"
done
psql -X -q -v ON_ERROR_STOP=1 -d "$pg_fixture" -f db/schema.sql \
  -f tests/report/fixtures/statement.sql -f tests/output/fixtures/names.sql >/dev/null
build/krw import --db "$pg_demo" db/efd/*.txt >/dev/null 2>&1

# Runs one print on both builds and compares stdout, stderr and the exit status byte for byte.
# Usage: compare NAME DB_FILE ARGS...   (DB_FILE relative to the work folder)
#        compare_db NAME --db-value ARGS...
compare() {
  local name=$1 db=$2
  shift 2
  compare_db "$name" "sqlite:$db" "$@"
}
compare_db() {
  local name=$1 db=$2
  shift 2
  local linux_rc=0 windows_rc=0
  # From the work folder with the same relative name, so that messages naming it are alike.
  (cd "$work" && "$root/build/krw" print --db "$db" "$@") \
    >"$work/$name.linux.out" 2>"$work/$name.linux.err" || linux_rc=$?
  (cd "$work" && wine_print --db "$db" "$@") \
    >"$work/$name.windows.out" 2>"$work/$name.windows.err" || windows_rc=$?
  if [[ $linux_rc -ne $windows_rc ]]; then
    fail "$name: exit $windows_rc on Windows, $linux_rc on Linux"
  elif ! cmp -s "$work/$name.linux.out" "$work/$name.windows.out"; then
    fail "$name: the output differs from the Linux build's"
    cmp "$work/$name.linux.out" "$work/$name.windows.out" >&2 || true
  elif ! cmp -s "$work/$name.linux.err" "$work/$name.windows.err"; then
    fail "$name: the messages differ from the Linux build's"
    diff "$work/$name.linux.err" "$work/$name.windows.err" >&2 || true
  elif [[ $linux_rc -eq 0 && ! -s "$work/$name.linux.out" ]]; then
    fail "$name: printed nothing"
  else
    pass "$name"
  fi
}

fixture_period=(--param pDataInicial=01/01/2024 --param pDataFinal=31/03/2024)
demo_period=(--param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024)
for format in trace text html xlsx; do
  compare "fixture-all-$format" fixture.db "${fixture_period[@]}" \
    --param 'pListarInfo=0;1;2' --format "$format"
  compare "demo-$format" demo.db "${demo_period[@]}" --param 'pListarInfo=0;1;2' \
    --format "$format"
done
# The PDF: krw.exe's file (with the fonts shipped beside it) reads back as the same text as the
# Linux build's, plain and with its layout (the glyphs at the same places).
compare_pdf() {
  local name=$1 db=$2 linux_rc=0 windows_rc=0 mode
  shift 2
  (cd "$work" && "$root/build/krw" print --db "sqlite:$db" "$@" --format pdf \
     --output "$name.linux.pdf") 2>"$work/$name.linux.err" || linux_rc=$?
  (cd "$work" && wine_print --db "sqlite:$db" "$@" --format pdf \
     --output "$name.windows.pdf") 2>"$work/$name.windows.err" || windows_rc=$?
  if [[ $linux_rc -ne 0 || $windows_rc -ne 0 ]]; then
    fail "$name: exit $windows_rc on Windows ($(cat "$work/$name.windows.err")), $linux_rc on Linux"
    return
  fi
  for mode in -raw -layout; do
    pdftotext "$mode" "$work/$name.linux.pdf" "$work/$name.linux$mode.txt"
    pdftotext "$mode" "$work/$name.windows.pdf" "$work/$name.windows$mode.txt"
    if ! cmp -s "$work/$name.linux$mode.txt" "$work/$name.windows$mode.txt"; then
      fail "$name: the PDF's text ($mode) differs from the Linux build's"
      diff "$work/$name.linux$mode.txt" "$work/$name.windows$mode.txt" | head -5 >&2 || true
      return
    elif [[ ! -s "$work/$name.linux$mode.txt" ]]; then
      fail "$name: the PDF holds no text"
      return
    fi
  done
  if ! pdffonts "$work/$name.windows.pdf" | grep -q '+DejaVuSans-Bold .* yes yes yes'; then
    fail "$name: the Windows PDF does not embed DejaVu Sans Bold as a subset"
    return
  fi
  pass "$name: the PDF's text is the Linux build's"
}
compare_pdf fixture-all-pdf fixture.db "${fixture_period[@]}" --param 'pListarInfo=0;1;2'
compare_pdf fixture-sold-pdf fixture.db "${fixture_period[@]}" --param 'pListarInfo=0'
compare_pdf demo-pdf demo.db "${demo_period[@]}" --param 'pListarInfo=0;1;2'
# Signing (--sign): krw.exe signs the demo's PDF with a certificate the openssl program makes
# here, as OpenSSL 3 exports it and as older certificates are (the legacy ciphers; its file named
# with accents), the password
# from a file written with CR LF; pdfsig, on the Linux side, finds the signature valid and made by
# the certificate's holder. A wrong password is refused in one line, as the Linux build does.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert.key" -out "$work/cert.pem" \
  -days 10 -subj "/C=BR/O=Teste/CN=MARIA DA SILVA:12345678909" >/dev/null 2>&1
openssl pkcs12 -export -inkey "$work/cert.key" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout pass:segredo
openssl pkcs12 -export -legacy -inkey "$work/cert.key" -in "$work/cert.pem" \
  -out "$work/antigo ção.p12" -passout pass:segredo
printf 'segredo\r\n' >"$work/senha.txt"
for certificate in cert "antigo ção"; do
  sign_rc=0
  (cd "$work" && wine_print --db sqlite:demo.db "${demo_period[@]}" \
     --param 'pListarInfo=0;1;2' --format pdf --sign "$certificate.p12" \
     --password-file senha.txt --output "signed-$certificate.pdf") \
    2>"$work/signed-$certificate.err" || sign_rc=$?
  if [[ $sign_rc -ne 0 ]]; then
    fail "signed by $certificate.p12: exit $sign_rc: $(cat "$work/signed-$certificate.err")"
    continue
  fi
  pdfsig "$work/signed-$certificate.pdf" >"$work/signed-$certificate.pdfsig" 2>&1 || true
  if ! grep -q 'Signature Validation: Signature is Valid\.' "$work/signed-$certificate.pdfsig" ||
     ! grep -q 'Signer Certificate Common Name: MARIA DA SILVA:12345678909' \
       "$work/signed-$certificate.pdfsig"; then
    fail "signed by $certificate.p12: pdfsig does not find it valid by its holder"
    cat "$work/signed-$certificate.pdfsig" >&2
  else
    pass "the demo's PDF signed by $certificate.p12: pdfsig finds the signature valid"
  fi
done
KRW_CERT_PASSWORD=errada compare "sign-wrong-password" demo.db "${demo_period[@]}" --format pdf \
  --sign cert.p12 --output recusado.pdf
if [[ $(wc -l <"$work/sign-wrong-password.windows.err") -ne 1 ||
      ! -s "$work/sign-wrong-password.windows.err" ]]; then
  fail "a wrong password: not one line: $(cat "$work/sign-wrong-password.windows.err")"
elif [[ -e "$work/recusado.pdf" ]]; then
  fail "a wrong password: a PDF was written"
fi
# The statement's selections, as trace.
while read -r name params; do
  read -ra args <<<"$params"
  compare "fixture-$name" fixture.db "${fixture_period[@]}" "${args[@]}" --format trace
done <<'CASES'
sold-only --param pListarInfo=0
costs-only --param pListarInfo=1;2
two-unit-types --param pListarInfo=0;1;2 --param pIndUnidImob=04;06
company-two --param pListarInfo=0;1;2 --param pCodigoEmpresa=2
estab-two --param pListarInfo=0;1;2 --param pCodigoEmpresa=1 --param pCodigoEstab=2
unit-range --param pListarInfo=0;1;2 --param pNumCadImob=101-102
csv --param pListarInfo=0;1;2 --format csv
CASES
# From PostgreSQL: the same statements, the same bytes.
for format in trace text; do
  compare_db "postgresql-fixture-$format" "$pg_fixture" "${fixture_period[@]}" \
    --param 'pListarInfo=0;1;2' --format "$format"
  compare_db "postgresql-demo-$format" "$pg_demo" "${demo_period[@]}" \
    --param 'pListarInfo=0;1;2' --format "$format"
done
compare_db "postgresql-refused-missing-db" "$pg_base/krw_nao_existe" "${fixture_period[@]}"
# Refusals: the same one line, the same exit status.
compare "refused-unknown-parameter" fixture.db "${fixture_period[@]}" \
  --param 'pCodigoEmpresá=1'
compare "refused-bad-date" fixture.db --param 'pDataInicial=31/02/2024' \
  --param pDataFinal=31/03/2024
compare "refused-missing-db" "não existe.db" "${fixture_period[@]}"

# A database in a folder and a file whose names have accents.
mkdir -p "$work/pasta ção"
cp "$work/fixture.db" "$work/pasta ção/démonstração.db"
compare "accented-db-path" "pasta ção/démonstração.db" "${fixture_period[@]}" \
  --param 'pListarInfo=0;1;2' --format trace

# An output file named with accents appears whole, and no temporary file stays beside it.
mkdir -p "$work/saída ç"
output_rc=0
(cd "$work" && wine_print --db sqlite:fixture.db "${fixture_period[@]}" \
   --param 'pListarInfo=0;1;2' --format text --output "saída ç/relatório.txt") \
  2>"$work/output.err" || output_rc=$?
left=$(find "$work/saída ç" -type f | wc -l)
if [[ $output_rc -ne 0 ]]; then
  fail "the output file named with accents: exit $output_rc: $(cat "$work/output.err")"
elif ! cmp -s "$work/saída ç/relatório.txt" "$work/fixture-all-text.linux.out"; then
  fail "the output file named with accents differs from the Linux text"
elif [[ $left -ne 1 ]]; then
  fail "the output file named with accents: $left files in its folder"
else
  pass "an output file named with accents is the Linux text, alone in its folder"
fi

# As a Windows user types it, from cmd (krw.exe found on the PATH): the README's import with
# efd\*.txt, which cmd leaves to the program, gives the demo's statement; a pattern that matches
# nothing is one line naming it.
export WINEPATH
WINEPATH=$(winepath -w "$root/build-win")
mkdir -p "$work/cmd/efd"
cp db/efd/*.txt "$work/cmd/efd/"
cmd_rc=0
(cd "$work/cmd" && wine cmd /c 'krw.exe import --db empresa.db efd\*.txt') \
  >"$work/cmd-import.out" 2>"$work/cmd-import.err" </dev/null || cmd_rc=$?
build/krw print --db "sqlite:$work/cmd/empresa.db" "${demo_period[@]}" --param 'pListarInfo=0;1;2' \
  --format trace >"$work/cmd-import.trace" 2>&1 || true
nomatch_rc=0
(cd "$work/cmd" && wine cmd /c 'krw.exe import --db outra.db efd\*.pdf') \
  >/dev/null 2>"$work/cmd-nomatch.err" </dev/null || nomatch_rc=$?
if [[ $cmd_rc -ne 0 ]]; then
  fail "import efd\\*.txt from cmd: exit $cmd_rc: $(head -3 "$work/cmd-import.err")"
elif [[ $(grep -c '^efd\\' "$work/cmd-import.out") -ne 24 ]] ||
     ! cmp -s "$work/cmd-import.trace" "$work/demo-trace.linux.out"; then
  fail "import efd\\*.txt from cmd: not the demo's 24 files and statement"
elif [[ $nomatch_rc -ne 1 || "$(tr -d '\r' <"$work/cmd-nomatch.err")" != "krw: nenhum arquivo corresponde a 'efd\\*.pdf'" ]]; then
  fail "import efd\\*.pdf from cmd: exit $nomatch_rc: $(cat "$work/cmd-nomatch.err")"
else
  pass "the README's import with efd\\*.txt from cmd gives the demo's statement"
fi

# The console at code pages 850 and 65001: Wine draws a console on a terminal (script(1) gives
# it one), and what the screen shows is read back from the terminal with its escapes taken out.
# krw.exe writes wide text to a console: the help, an error line and a statement printed as text
# read with their accents.
fixture_win=$(winepath -w "$work/fixture.db")
for cp in 850 65001; do
  LANG=C.UTF-8 script -qec "wine cmd /c \"chcp $cp >NUL & krw.exe --help & krw.exe print --db x.db & krw.exe print --db $fixture_win --param pDataInicial=01/01/2024 --param pDataFinal=31/03/2024\"" \
    "$work/console-$cp.typescript" </dev/null >/dev/null 2>&1 || true
  screen=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console-$cp.typescript" | tr -d '\r\n')
  if [[ $screen != *"uso: krw COMANDO [opções]"* ||
        $screen != *"krw: parâmetro pDataInicial (Data inicial): obrigatório"* ||
        $screen != *"Unidades Imobiliárias"* ]]; then
    fail "the console at code page $cp does not show the help, the error line and the statement as written"
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console-$cp.typescript" | head -5 >&2
  elif [[ $screen == *$'\xef\xbf\xbd'* ]]; then
    fail "the console at code page $cp shows replacement characters"
  else
    pass "the console at code page $cp shows the help, an error line and a statement with their accents"
  fi
done

# A password with accents in PGPASSWORD (the role that must give one on loopback): the server
# takes it as on Linux.
pg_place=${pg_base#*@}
psql -X -q -v ON_ERROR_STOP=1 -d "$pg_fixture" -c "GRANT SELECT ON ALL TABLES IN SCHEMA public TO krw_auth"
psql -X -q -v ON_ERROR_STOP=1 -d "$KRW_TEST_PG_URL" -c "ALTER ROLE krw_auth PASSWORD 'segredo-ção'"
password_rc=0
(cd "$work" && PGPASSWORD='segredo-ção' wine_print \
   --db "postgresql://krw_auth@$pg_place/krw_windows_fixture" "${fixture_period[@]}" \
   --param 'pListarInfo=0;1;2' --format trace) >"$work/password.out" 2>"$work/password.err" ||
  password_rc=$?
psql -X -q -v ON_ERROR_STOP=1 -d "$KRW_TEST_PG_URL" -c "ALTER ROLE krw_auth PASSWORD NULL"
if [[ $password_rc -ne 0 ]]; then
  fail "PGPASSWORD=segredo-ção: exit $password_rc: $(cat "$work/password.err")"
elif ! cmp -s "$work/password.out" "$work/postgresql-fixture-trace.linux.out"; then
  fail "PGPASSWORD=segredo-ção: not the Linux build's statement"
else
  pass "PGPASSWORD with accents connects"
fi

# TLS to a server that takes nothing else on loopback, its certificate made here by a CA of the
# test's own: sslmode=require, verify-full (the CA given by sslrootcert) and the default prefer
# print the Linux build's statement; verify-full against another CA and sslmode=disable are
# refused in one line.
tls="$work/tls"
mkdir -p "$tls"
(
  cd "$tls"
  for ca in ca other-ca; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca.key" -out "$ca.crt" -days 10 \
      -subj "/CN=krw teste $ca" >/dev/null 2>&1
  done
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" \
    >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 10 \
    -extfile server.ext -out server.crt >/dev/null 2>&1
)
export root work
tls_rc=0
KRW_TEST_PG_TLS="$tls" scripts/with-postgres.sh bash -c '
  set -u
  psql -X -q -v ON_ERROR_STOP=1 -d "$KRW_TEST_PG_URL" -f db/schema.sql \
    -f tests/report/fixtures/statement.sql -f tests/output/fixtures/names.sql >/dev/null || exit 1
  place=${KRW_TEST_PG_URL#*@}
  place=${place%%/*}
  base="host=localhost port=${place##*:} dbname=krw_test user=krw_test"
  cd "$work"
  run() {
    local name=$1
    shift
    "$root/cmake/wine-run.sh" "$root/build-win/krw.exe" print --db "$base $*" \
      --param pDataInicial=01/01/2024 \
      --param pDataFinal=31/03/2024 --param "pListarInfo=0;1;2" --format trace \
      >"tls-$name.out" 2>"tls-$name.err"
    echo $? >"tls-$name.rc"
  }
  run require sslmode=require
  run verify-full sslmode=verify-full sslrootcert=tls/ca.crt
  run prefer
  run other-ca sslmode=verify-full sslrootcert=tls/other-ca.crt
  run disable sslmode=disable
' >"$work/tls.log" 2>&1 || tls_rc=$?
tls_failures=$failures
[[ $tls_rc -eq 0 ]] || fail "the TLS server: exit $tls_rc: $(tail -3 "$work/tls.log")"
for mode in require verify-full prefer; do
  if [[ "$(cat "$work/tls-$mode.rc" 2>/dev/null)" != 0 ]]; then
    fail "TLS with $mode: $(cat "$work/tls-$mode.err" 2>/dev/null)"
  elif ! cmp -s "$work/tls-$mode.out" "$work/postgresql-fixture-trace.linux.out"; then
    fail "TLS with $mode: not the Linux build's statement"
  fi
done
if [[ "$(cat "$work/tls-other-ca.rc" 2>/dev/null)" != 1 ||
      "$(cat "$work/tls-other-ca.err")" != "krw: o certificado do servidor PostgreSQL em localhost:"* ||
      $(wc -l <"$work/tls-other-ca.err") -ne 1 ]]; then
  fail "TLS with another CA: $(cat "$work/tls-other-ca.err" 2>/dev/null)"
fi
if [[ "$(cat "$work/tls-disable.rc" 2>/dev/null)" != 1 ]]; then
  fail "sslmode=disable reached a server that takes only TLS"
fi
[[ $failures -eq $tls_failures ]] &&
  pass "TLS to PostgreSQL: require, verify-full and prefer print the statement; another CA is refused"

# krw.exe serve under Wine, asked from the Linux side: the gate, the pages the Linux build
# embeds, the book of the demo, and the year's PDF, whose text is the Linux build's.
(cd "$work" && exec wine "$root/build-win/krw.exe" serve --db sqlite:demo.db --port 0) \
  >"$work/serve.out" 2>"$work/serve.err" </dev/null &
serve_pid=$!
address=""
for _ in $(seq 1 240); do
  address=$(grep -ao 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$work/serve.out" | head -1 || true)
  [[ -n $address ]] && break
  sleep 0.5
done
if [[ -z $address ]]; then
  fail "krw.exe serve did not start: $(cat "$work/serve.err")"
else
  origin=${address%%/\?token=*}
  port=${origin##*:}
  cookie="krw_$port=${address##*token=}"
  code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
  serve_failures=$failures
  [[ $(code "$origin/api/book") == 403 ]] || fail "krw.exe serve: a request without the token is not refused"
  [[ $(code "$address") == 303 ]] || fail "krw.exe serve: the token does not give its cookie"
  [[ $(code -b "$cookie" -H "Host: evil.example:$port" "$origin/") == 421 ]] ||
    fail "krw.exe serve: another Host is not refused"
  [[ $(code -b "$cookie" -H "Origin: http://evil.example" -d '{}' "$origin/api/check") == 403 ]] ||
    fail "krw.exe serve: another Origin is not refused"
  for page in index.html app.js app.css; do
    path=$page
    [[ $page == index.html ]] && path=""
    curl -s -b "$cookie" "$origin/$path" >"$work/serve-$page"
    cmp -s "$work/serve-$page" "app/serve/pages/$page" || fail "krw.exe serve: $page is not the page"
  done
  months=$(curl -s -b "$cookie" "$origin/api/book" |
           python3 -c 'import json, sys; print(" ".join(str(len(c["meses"])) for c in json.load(sys.stdin)["empresas"]))')
  [[ $months == "12 12" ]] || fail "krw.exe serve: the book lists months '$months', not 12 and 12"
  job=$(curl -s -b "$cookie" -H "Origin: $origin" -H 'Content-Type: application/json' \
          -d '{"params":{"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024"},"format":"pdf"}' \
          "$origin/api/print" | python3 -c 'import json, sys; print(json.load(sys.stdin)["job"])')
  state=running
  for _ in $(seq 1 240); do
    state=$(curl -s -b "$cookie" "$origin/api/jobs/$job" |
            python3 -c 'import json, sys; print(json.load(sys.stdin)["state"])')
    [[ $state != running ]] && break
    sleep 0.5
  done
  curl -s -b "$cookie" -o "$work/serve.pdf" "$origin/api/jobs/$job/result?download=1"
  build/krw print --db "sqlite:$work/demo.db" "${demo_period[@]}" --output "$work/serve-linux.pdf"
  if [[ $state != done ]] ||
     ! cmp -s <(pdftotext -layout "$work/serve.pdf" -) <(pdftotext -layout "$work/serve-linux.pdf" -); then
    fail "krw.exe serve: the year's PDF ($state) is not the Linux build's"
  fi
  [[ $failures -eq $serve_failures ]] &&
    pass "krw.exe serve answers the Linux side: the gate, the pages, the book, the year's PDF"
fi
kill "$serve_pid" 2>/dev/null || true
wait "$serve_pid" 2>/dev/null || true

# The installer as a Windows user runs it, silently (/S): krw.exe and its DLLs, the definition
# and the fonts under Program Files, bin on the user's PATH (krw.exe found from cmd prints the
# demo's PDF, whose text is the Linux build's); the ZIP holds the same tree; the uninstaller
# takes all of it away again, the PATH and the registry's entries included.
package_failures=$failures
installed="$WINEPREFIX/drive_c/Program Files/krw"
# What the registry holds of krw: the user's PATH entries that name it, and each of its keys that
# exists (an empty key prints nothing, so its existence is asked by the exit status).
krw_registry() {
  { wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | grep -i 'krw' || true
    for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\krw' 'HKLM\Software\krw' \
               'HKCU\Software\krw'; do
      if wine reg query "$key" >/dev/null 2>&1; then echo "key $key"; fi
    done; } | tr -d '\r'
}
before=$(find "$WINEPREFIX/drive_c" -ipath '*krw*' 2>/dev/null | sort; krw_registry)
wine build-win/krw-*-win64.exe /S </dev/null >/dev/null 2>&1 || fail "the installer: exit $?"
if [[ ! -f "$installed/bin/krw.exe" || ! -f "$installed/share/krw/definitions/DemonstracaoLucroPresumidoUnidImob.toml" ||
      ! -f "$installed/share/krw/fonts/DejaVuSans.ttf" || ! -f "$installed/bin/libpq.dll" ]]; then
  fail "the installer did not install krw.exe, its DLLs, the definition and the fonts"
fi
(cd "$installed" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort) >"$work/installed.list"
unzip -Z1 build-win/krw-*-win64.zip | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/zip.list"
cmp -s "$work/installed.list" "$work/zip.list" || fail "the ZIP does not hold the installed tree"
[[ "$(wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r')" == *'C:\Program Files\krw\bin'* ]] ||
  fail "the installer did not put its bin on the user's PATH"
mkdir -p "$work/installed"
cp "$work/demo.db" "$work/installed/"
(cd "$work/installed" && env -u WINEPATH wine cmd /c "krw.exe print --db demo.db --param pDataInicial=01/01/2024 --param pDataFinal=31/12/2024 --param pListarInfo=0;1;2 --output demo.pdf") \
  </dev/null >"$work/installed.out" 2>&1 || fail "the installed krw.exe: $(cat "$work/installed.out")"
if ! cmp -s <(pdftotext -layout "$work/installed/demo.pdf" - 2>/dev/null) "$work/demo-pdf.linux-layout.txt"; then
  fail "the installed krw.exe's PDF is not the Linux build's"
fi
wine "C:\\Program Files\\krw\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
# The uninstaller goes on in a copy of itself after it returns.
for _ in $(seq 1 120); do
  [[ -e "$installed" ]] || break
  sleep 0.5
done
after=$(find "$WINEPREFIX/drive_c" -ipath '*krw*' 2>/dev/null | sort; krw_registry)
if [[ "$after" != "$before" ]]; then
  fail "the uninstaller left: $(diff <(echo "$before") <(echo "$after") | head -5)"
fi
[[ $failures -eq $package_failures ]] &&
  pass "the installer installs silently, the installed krw.exe prints the demo from PATH, the ZIP is the same tree, the uninstaller leaves nothing"

# The GoogleTest suites built for Windows, under Wine (ctest runs each through
# cmake/wine-run.sh). A test that Wine ends at its start without a word is run once more, and
# each such rerun is named here; a second silent end, as any other failure, fails the run.
print_reruns=$(wc -l <"$KRW_WINE_RERUNS")
while IFS= read -r line; do
  echo "test-windows: rerun: $line" >&2
done <"$KRW_WINE_RERUNS"
[[ $print_reruns -gt 0 ]] && pass "the prints compared above: $print_reruns reruns under Wine"
export KRW_WINE_RERUNS="$work/wine-reruns-suites.log"
: >"$KRW_WINE_RERUNS"
ctest_rc=0
ctest --test-dir build-win --output-on-failure -j"$jobs" >"$work/ctest.log" 2>&1 || ctest_rc=$?
reruns=$(wc -l <"$KRW_WINE_RERUNS")
while IFS= read -r line; do
  echo "test-windows: rerun: $line" >&2
done <"$KRW_WINE_RERUNS"
if [[ $ctest_rc -ne 0 ]]; then
  fail "the GoogleTest suites under Wine (the whole log: build-win/ctest-windows.log)"
  cp "$work/ctest.log" build-win/ctest-windows.log
  tail -40 "$work/ctest.log" >&2
else
  pass "the GoogleTest suites under Wine: $(grep 'tests passed' "$work/ctest.log"), $reruns reruns"
fi

if [[ $failures -gt 0 ]]; then
  echo "test-windows: $failures failures" >&2
  exit 1
fi
echo "test-windows: all passed" >&2
