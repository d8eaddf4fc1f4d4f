#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test. One build serves the tests: it is
# compiled with AddressSanitizer + UndefinedBehaviorSanitizer, so every test runs under both
# (the optimised build, scripts/build.sh, is for the app and the benchmarks). The tests that
# need the Secret Service start their own gnome-keyring-daemon, so everything runs inside a
# private D-Bus session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

build_dir=build-test
started=$SECONDS
# The benchmarks are compiled here too, so they keep building, but not run: timings under the
# sanitizers mean nothing (scripts/build.sh build builds them optimised). A warning fails this
# build (on g++ 12, see CMakeLists.txt).
scripts/build.sh "$build_dir" -DMARROWQUILL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DMARROWQUILL_WARNINGS_AS_ERRORS=ON
echo "Build took $((SECONDS - started)) s"

# Every check runs even when an earlier one fails, so one run reports all that is broken; the
# command fails at the end when any did. A failed build stops it at once.
failed=()
run_step() {
  local name=$1
  shift
  local started=$SECONDS
  if "$@"; then
    echo "$name took $((SECONDS - started)) s"
  else
    echo "$name FAILED after $((SECONDS - started)) s" >&2
    failed+=("$name")
  fi
}

# The closing lines of a red run, on sample logs (a second or so).
run_step "Summary check" scripts/check-test-summary.sh

# A scratch HOME keeps the keyring and any settings files away from the user's own.
scratch_home=$(mktemp -d)
trap 'rm -rf "$scratch_home"' EXIT
# CTest's output goes to a log as well, from which the closing lines name the failed tests; the
# stamp tells this run's screenshots of failed window tests from older ones.
ctest_log=$build_dir/ctest.log
run_stamp=$build_dir/.test-run-started
rm -f "$ctest_log" || true
touch "$run_stamp" || true
# Two tests a core: the tests wait on sockets, files and the window far more than they compute
# (one a core left a two-core machine a quarter idle), and every deadline allows for the load.
run_step "C++ tests" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  HOME="$scratch_home" XDG_DATA_HOME="$scratch_home/.local/share" \
  dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure -j "$(($(nproc) * 2))" \
  --output-log "$ctest_log"

# The README's run command starts the application's window (on a virtual display). It reuses
# the test build, so CI compiles the program once.
run_step "App start check" env MARROWQUILL_BUILD_DIR=$build_dir \
  scripts/check-app-window.sh "$root/$build_dir/check-app-window.log"

# The page: type check, unit tests and browser tests of the production build the test build
# has just made and embedded.
# (A build folder configured to embed a page from elsewhere has none: the page is built then.)
built_page=$root/$build_dir/desktop/page-dist
if [[ ! -f "$built_page/index.html" ]]; then built_page=""; fi
# scripts/test-page.sh lists its failed tests there.
page_failures=build/page-reports/failures.txt
rm -f "$page_failures" || true
run_step "Page checks" env PAGE_DIST="$built_page" scripts/test-page.sh

# The closing lines of a red run: each failed test by name, and where its output and pictures
# are. They only read what the checks left; whatever goes wrong in them, the run's status stays
# the one the checks gave.
summarize_step() {
  case $1 in
  "C++ tests")
    echo "C++ tests that failed (CTest's list, then the tests each one names as failed):"
    mq_ctest_failures "$ctest_log"
    echo "  their output: $ctest_log; one test again: its executable (under $build_dir/tests/) --gtest_filter='Suite.Name'"
    local shots
    shots=$(find "$build_dir" -maxdepth 1 -name 'failed-*.png' -newer "$run_stamp" 2>/dev/null | sort)
    if [[ -n "$shots" ]]; then
      echo "  the window when a window test failed:"
      sed 's/^/    /' <<<"$shots"
    fi
    echo "  every window screenshot: $build_dir/*.png"
    ;;
  "App start check")
    echo "App start check failed (./scripts/run-app.sh showed no window): its log is $build_dir/check-app-window.log"
    ;;
  "Page checks")
    echo "Page checks that failed:"
    if [[ -s "$page_failures" ]]; then
      cat "$page_failures"
    else
      echo "  they stopped before their tests ended: see their output above, each step's log in build/page-reports/"
    fi
    ;;
  *) echo "$1 failed: see its output above" ;;
  esac
}
if ((${#failed[@]} > 0)); then
  # In a subshell of its own, so not even an unset name or a missing file can end the script
  # before the line below.
  (
    set +eu
    source scripts/test-summary.sh
    echo
    echo "== Summary"
    for step in "${failed[@]}"; do summarize_step "$step"; done
  ) >&2 || true
  printf -v failed_list '%s, ' "${failed[@]}"
  echo "Failed: ${failed_list%, }" >&2
  exit 1
fi
echo "Every check passed."
