#!/usr/bin/env bash
# The browser suite of krw serve (serve_test.mjs), for ctest: skipped (exit 77, with the reason)
# where node or Chromium is missing; its one npm dependency is installed from the lockfile
# (npm ci) when it is not there yet.
#   tests/web/run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
chromium=${KRW_CHROMIUM:-/usr/bin/chromium}
command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
command -v npm >/dev/null || { echo "skipped: npm is not installed"; exit 77; }
[[ -x $chromium ]] || { echo "skipped: no Chromium at $chromium"; exit 77; }
command -v pdftotext >/dev/null || { echo "skipped: pdftotext is not installed"; exit 77; }
if [[ ! -f $here/node_modules/puppeteer-core/package.json ||
      $here/package-lock.json -nt $here/node_modules/.package-lock.json ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) ||
    { echo "skipped: npm ci could not install puppeteer-core"; exit 77; }
fi
exec node "$here/serve_test.mjs" "$build" "$source"
