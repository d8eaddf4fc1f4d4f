#!/usr/bin/env bash
# The page's checks: install (npm ci, skipped while node_modules matches the lock), type check,
# unit tests, production build, and browser tests of the built page in headless Chromium.
# Screenshots go to build/page-screenshots (or $PAGE_SCREENSHOT_DIR). Ends with one line
# "page: N passed, M failed" over the unit and browser tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page_dir="$root/page"
shot_dir=${PAGE_SCREENSHOT_DIR:-"$root/build/page-screenshots"}
report_dir="$root/build/page-reports"
mkdir -p "$report_dir" "$shot_dir"

step_started=0
step() {
  step_started=$SECONDS
  echo "== page: $1"
}
step_done() { echo "   ($((SECONDS - step_started)) s)"; }

# The build tools need Node 20.19 or newer: the machine's own, or the one install-deps.sh
# puts into .tools/node when the machine has none.
mq_root=$root
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
if ! mq_node_is_recent; then
  "$root/scripts/install-deps.sh"
  source "$root/scripts/node-env.sh"
fi
if ! mq_node_is_recent; then
  echo "page: no Node 20.19 or newer (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
chromium_bin=${CHROMIUM_PATH:-/usr/bin/chromium}
if [[ ! -x "$chromium_bin" ]]; then
  "$root/scripts/install-deps.sh"
fi

total_started=$SECONDS
cd "$page_dir"

step "install"
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.marrowquill-lock-sha256
if [[ -f "$stamp" && "$(cat "$stamp")" == "$lock_sum" ]]; then
  echo "   node_modules matches package-lock.json; npm ci skipped"
else
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$stamp"
fi
step_done

step "type check"
npx --no-install tsc --noEmit -p tsconfig.json
step_done

step "unit tests"
unit_status=0
npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$report_dir/vitest.json" || unit_status=$?
step_done

step "production build"
npx --no-install vite build --logLevel warn
step_done

step "browser tests"
e2e_status=0
SCREENSHOT_DIR="$shot_dir" CHROMIUM_PATH="$chromium_bin" node e2e/run.mjs | tee "$report_dir/e2e.log" || e2e_status=$?
step_done

# One closing line over both kinds of test.
read -r unit_passed unit_failed < <(node -e '
  const fs = require("fs");
  try {
    const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0));
  } catch { console.log(0, 1); }' "$report_dir/vitest.json")
read -r e2e_passed e2e_failed < <(sed -n 's/^page-e2e: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$report_dir/e2e.log" | tail -1 || true)
e2e_passed=${e2e_passed:-0}
e2e_failed=${e2e_failed:-1}
echo "page steps took $((SECONDS - total_started)) s; screenshots in $shot_dir"
echo "page: $((unit_passed + e2e_passed)) passed, $((unit_failed + e2e_failed)) failed"
if ((unit_status != 0 || e2e_status != 0 || unit_failed + e2e_failed > 0)); then exit 1; fi
