#!/usr/bin/env bash
# The browser suite of krw serve (serve_test.mjs), for ctest: skipped (exit 77, with the reason)
# where node, npm or both browsers (Chromium, Firefox ESR) are missing, or where npm cannot fetch
# its one dependency from the registry (no network, a proxy whose certificate the machine does not
# trust). That dependency,
# puppeteer-core, is installed from the lockfile (npm ci) into BUILD_DIR/web, once per build
# folder, so that two builds' suites running at once never share one node_modules, and nothing is
# written to the source tree.
#   tests/web/run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
chromium=${KRW_CHROMIUM:-/usr/bin/chromium}
firefox=${KRW_FIREFOX:-/usr/bin/firefox-esr}
command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
command -v npm >/dev/null || { echo "skipped: npm is not installed"; exit 77; }
# Each browser that is there runs every case; the one that is not is skipped with its reason.
[[ -x $chromium || -x $firefox ]] ||
  { echo "skipped: neither Chromium at $chromium nor Firefox at $firefox"; exit 77; }
command -v pdftotext >/dev/null || { echo "skipped: pdftotext is not installed"; exit 77; }

web=$build/web
mkdir -p "$web"
cp -p "$here/package.json" "$here/package-lock.json" "$here/serve_test.mjs" "$web/"
if [[ ! -f $web/node_modules/puppeteer-core/package.json ||
      $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
  log=$web/npm-ci.log
  # A registry that cannot be reached fails in seconds, not after npm's minutes of retries.
  if ! (cd "$web" && timeout 240 npm ci --no-audit --no-fund --loglevel=error \
          --fetch-retries=1 --fetch-timeout=60000 >"$log" 2>&1); then
    reason=$(grep -m1 -E 'npm (ERR!|error) (code|errno|request|network)|ERR!|error' "$log" || true)
    echo "skipped: npm ci could not install puppeteer-core from the registry${reason:+ ($reason)}"
    exit 77
  fi
fi
exec node "$web/serve_test.mjs" "$build" "$source"
