#!/usr/bin/env bash
# The page's checks: install (npm ci, skipped while node_modules matches the lock), type check,
# unit tests, production build, and browser tests of the built page in headless Chromium.
# Steps that do not need each other run side by side (the type check and the unit tests beside
# the build and the browser tests, which mostly wait on the browser); each one's output is shown
# when it ends. Screenshots go to build/page-screenshots (or $PAGE_SCREENSHOT_DIR). PAGE_DIST
# names a page already built from these sources, tested instead of a new build. Ends with the
# failed steps and tests, if any (also in build/page-reports/failures.txt, which scripts/test.sh
# repeats in its closing lines), then one line "page: N passed, M failed" over the unit and
# browser tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page_dir="$root/page"
shot_dir=${PAGE_SCREENSHOT_DIR:-"$root/build/page-screenshots"}
report_dir="$root/build/page-reports"
mkdir -p "$report_dir" "$shot_dir"
failures=$report_dir/failures.txt
rm -f "$failures"

step_started=0
step() {
  step_started=$SECONDS
  echo "== page: $1"
}
step_done() { echo "   ($((SECONDS - step_started)) s)"; }

# begin NAME LABEL COMMAND...: runs the command in the background, its output into
# $report_dir/NAME.log. finish NAME: waits for it, shows its label, output and time, and
# returns its status.
declare -A job_pid job_label job_started
# A run that stops early takes its background steps with it.
trap 'for pid in "${job_pid[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
begin() {
  local name=$1 label=$2
  shift 2
  job_label[$name]=$label
  job_started[$name]=$SECONDS
  "$@" >"$report_dir/$name.log" 2>&1 &
  job_pid[$name]=$!
}
finish() {
  local name=$1 status=0
  wait "${job_pid[$name]}" || status=$?
  echo "== page: ${job_label[$name]}"
  cat "$report_dir/$name.log"
  echo "   ($((SECONDS - job_started[$name])) s)"
  return "$status"
}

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

# Screenshots of an earlier run would mix with this one's in the default folder.
if [[ -z "${PAGE_SCREENSHOT_DIR:-}" ]]; then rm -f "$shot_dir"/*.png; fi

# The build and then the browser tests are the longest road, and the browser tests mostly wait
# on the browser: they run at the usual priority, the type check and the unit tests beside
# them from the start at a lower one, on the processor time the road leaves.
rm -f "$report_dir/vitest.json"
# A production build made moments before from these same sources (the test build embeds one:
# PAGE_DIST names its folder) is tested as it is rather than built a second time.
if [[ -n "${PAGE_DIST:-}" ]]; then
  if [[ ! -f "$PAGE_DIST/index.html" ]]; then
    echo "page: PAGE_DIST=$PAGE_DIST holds no built page" >&2
    exit 1
  fi
  dist_dir=$(cd "$PAGE_DIST" && pwd)
  begin build "production build (the one in $dist_dir)" true
else
  dist_dir=$page_dir/dist
  begin build "production build" npx --no-install vite build --logLevel warn
fi
begin typecheck "type check" nice -n 10 npx --no-install tsc --noEmit -p tsconfig.json
begin unit "unit tests" nice -n 10 npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$report_dir/vitest.json"
build_status=0
finish build || build_status=$?
if ((build_status != 0)); then
  echo "  production build failed: $report_dir/build.log" >"$failures" || true
  exit 1
fi
begin e2e "browser tests" env SCREENSHOT_DIR="$shot_dir" CHROMIUM_PATH="$chromium_bin" PAGE_DIST="$dist_dir" node e2e/run.mjs
typecheck_status=0
unit_status=0
e2e_status=0
finish typecheck || typecheck_status=$?
finish unit || unit_status=$?
finish e2e || e2e_status=$?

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
# What failed, by name. A subshell, so that nothing in it can change this script's status.
(
  set +eu
  source "$root/scripts/test-summary.sh"
  if ((typecheck_status != 0)); then
    echo "  type check ($report_dir/typecheck.log):"
    grep -m "$mq_summary_limit" 'error TS' "$report_dir/typecheck.log" | sed 's/^/    /'
  fi
  if ((unit_status != 0 || unit_failed > 0)); then
    echo "  unit test files ($report_dir/unit.log):"
    mq_vitest_failures "$report_dir/vitest.json" "$page_dir"
  fi
  if ((e2e_status != 0 || e2e_failed > 0)); then
    echo "  browser tests ($report_dir/e2e.log, the page when one failed: $shot_dir/failed-N.png):"
    mq_e2e_failures "$report_dir/e2e.log"
  fi
) >"$failures" 2>&1 || true
if [[ -s "$failures" ]]; then cat "$failures" || true; fi
echo "page: $((unit_passed + e2e_passed)) passed, $((unit_failed + e2e_failed)) failed"
if ((typecheck_status != 0 || unit_status != 0 || e2e_status != 0 || unit_failed + e2e_failed > 0)); then exit 1; fi
