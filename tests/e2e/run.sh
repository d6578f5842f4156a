#!/usr/bin/env bash
# Runs the end-to-end suites (every tests/e2e/*.test.mjs) headless: each test file starts its own
# Xvfb display, D-Bus session, WebKitWebDriver and the real application. Called by `make test`.
#
#   tests/e2e/run.sh [FILE.test.mjs...]       VANTRI_BUILD_DIR selects the build (default build/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export VANTRI_BUILD_DIR="${VANTRI_BUILD_DIR:-$root/${BUILD_DIR:-build}}"

for binary in vantri vantri-screen-shot vantri-sandbox vantri-drag-source; do
  [[ -x "$VANTRI_BUILD_DIR/$binary" ]] || {
    echo "e2e: $VANTRI_BUILD_DIR/$binary is missing; run 'make build' first" >&2
    exit 1
  }
done
for tool in Xvfb dbus-daemon WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing; run scripts/bootstrap" >&2; exit 1; }
done
[[ -d "$here/node_modules/selenium-webdriver" && -d "$here/node_modules/axe-core" ]] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)

cd "$here"
if [[ $# -gt 0 ]]; then
  files=("$@")
else
  files=(*.test.mjs)
fi
exec node --test --test-concurrency=1 "${files[@]}"
