#!/usr/bin/env bash
# Checks the closing lines of a red test run (scripts/test-summary.sh) on sample logs: CTest's
# output log with failed, crashed and timed-out tests among passed ones, vitest's JSON report and
# the browser tests' log. Each must give exactly the lines below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mq_root=$root
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
# shellcheck source=scripts/test-summary.sh
source "$root/scripts/test-summary.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# expect NAME EXPECTED COMMAND...: the command's output must be EXPECTED.
expect() {
  local name=$1 expected=$2
  shift 2
  if ! diff -u <(printf '%s\n' "$expected") <("$@" 2>&1) >"$scratch/diff"; then
    echo "check-test-summary: $name differs (expected -, got +):" >&2
    cat "$scratch/diff" >&2
    status=1
  fi
}

# As `ctest --output-on-failure -j 4 --output-log` writes it (tabs in CTest's closing list).
# The sanitizer's stack is symbolised from line tables alone (-g1), as in the test build; the
# window tests' output is googletest's full one (without --gtest_brief), which names a failure
# twice; the time-out ended before its shard said anything.
cat >"$scratch/ctest.log" <<'EOF'
Test project /src/build-test
    Start 1: desktop_window_tests
    Start 2: domain_tests.shard0
1/6 Test #2: domain_tests.shard0 ..............***Failed    0.52 sec
Running main() from ./googletest/src/gtest_main.cc
/src/tests/domain/path_test.cpp:12: Failure
Expected equality of these values:
  a
  b
[  FAILED  ] PathTest.RefusesADotDotSegment (0 ms)
[  FAILED  ] Names/FoldedNameTest.FoldsCase/2, where GetParam() = "ß" (1 ms)
[==========] 30 tests from 5 test suites ran. (100 ms total)
[  PASSED  ] 28 tests.

    Start 3: domain_tests.shard1
2/6 Test #3: domain_tests.shard1 ..............   Passed    0.40 sec
    Start 4: service_tests.shard2
3/6 Test #4: service_tests.shard2 .............Subprocess aborted***Exception:   2.10 sec
=================================================================
==1234==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x55d0 bp 0x7ffd sp 0x7ffd
READ of size 4 at 0x602000000010 thread T0
    #0 0x55d0 in run /src/core/service/sync/sync_pass.cpp:88
    #1 0x55d1 in TestBody /src/tests/service/sync_pass_test.cpp:40
    #2 0x55d2 in void testing::internal::HandleExceptionsInMethodIfSupported<testing::Test, void>(testing::Test*, void (testing::Test::*)(), char const*) (/src/build-test/tests/service_tests+0x3db11e6)

freed by thread T0 here:
    #0 0x7fa2 in operator delete(void*, unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:164
    #1 0x55d3 in TestBody /src/tests/service/sync_pass_test.cpp:38

SUMMARY: AddressSanitizer: heap-use-after-free /src/core/service/sync/sync_pass.cpp:88 in run
    Start 5: storage_tests.shard0

4/6 Test #5: storage_tests.shard0 .............   Passed    0.30 sec
5/6 Test #6: desktop_tests.shard1 .............***Timeout 1500.01 sec

6/6 Test #1: desktop_window_tests .............***Failed  80.20 sec
[==========] Running 2 tests from 1 test suite.
[ RUN      ] AppWindowTest.ShowsTheWindow
[       OK ] AppWindowTest.ShowsTheWindow (900 ms)
[ RUN      ] AppWindowTest.ClosesToTheTray
/src/tests/desktop/window/app_window_e2e.cpp:99: Failure
Value of: hidden
  Actual: false
Expected: true
[  FAILED  ] AppWindowTest.ClosesToTheTray (61000 ms)
[==========] 2 tests from 1 test suite ran. (61900 ms total)
[  PASSED  ] 1 test.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] AppWindowTest.ClosesToTheTray

 1 FAILED TEST

33% tests passed, 4 tests failed out of 6

Total Test time (real) = 600.02 sec

The following tests FAILED:
	  1 - desktop_window_tests (Failed)
	  2 - domain_tests.shard0 (Failed)
	  4 - service_tests.shard2 (Subprocess aborted)
	  6 - desktop_tests.shard1 (Timeout)
Errors while running CTest
EOF
expect "the failed C++ tests" "$(printf '%s\n' \
  '  desktop_window_tests (Failed)' \
  '    AppWindowTest.ClosesToTheTray' \
  '  domain_tests.shard0 (Failed)' \
  '    PathTest.RefusesADotDotSegment' \
  '    Names/FoldedNameTest.FoldsCase/2' \
  '  service_tests.shard2 (Subprocess aborted)' \
  '    it ended in AddressSanitizer: heap-use-after-free /src/core/service/sync/sync_pass.cpp:88 in run' \
  '    in the test body at /src/tests/service/sync_pass_test.cpp:40' \
  '  desktop_tests.shard1 (Timeout)' \
  '    no test named as failed (a crash or a time-out ends a shard before it names one)')" \
  mq_ctest_failures "$scratch/ctest.log"

# A run that stopped before CTest's list, and one that left no log at all.
head -5 "$scratch/ctest.log" >"$scratch/cut.log"
expect "a CTest log without its list" \
  "  (CTest's log lists no failed test: it may have stopped early; see the log)" \
  mq_ctest_failures "$scratch/cut.log"
expect "no CTest log" "  (CTest wrote no log to $scratch/none.log)" mq_ctest_failures "$scratch/none.log"

# More failures in one shard than are named.
{
  echo "1/1 Test #1: many_tests.shard0 ...***Failed 1.00 sec"
  for i in $(seq 1 $((mq_summary_limit + 3))); do echo "[  FAILED  ] ManyTest.Case$i (0 ms)"; done
  printf 'The following tests FAILED:\n\t  1 - many_tests.shard0 (Failed)\n'
} >"$scratch/many.log"
last_named() { mq_ctest_failures "$1" | sed -n "$((mq_summary_limit + 1)),\$p"; }
expect "a shard with many failures" "$(printf '%s\n' "    ManyTest.Case$mq_summary_limit" "    ... and 3 more")" \
  last_named "$scratch/many.log"

# As vitest's JSON reporter writes it: a file with failed tests, one that failed before its
# tests ran, and one that passed.
cat >"$scratch/vitest.json" <<'EOF'
{"numPassedTests": 3, "numFailedTests": 2, "testResults": [
  {"name": "/src/page/src/lib/sizes.test.ts", "status": "failed", "message": "", "assertionResults": [
    {"fullName": "formatSize rounds to one decimal", "status": "failed"},
    {"fullName": "formatSize names bytes", "status": "passed"},
    {"fullName": "formatSize > units switches at 1024", "status": "failed"}]},
  {"name": "/src/page/src/views/explorer/Explorer.test.tsx", "status": "failed",
   "message": "Failed to resolve import \"./Missing\"\nat line 3", "assertionResults": []},
  {"name": "/src/page/src/shell/App.test.tsx", "status": "passed", "assertionResults": [
    {"fullName": "App paints", "status": "passed"}]}]}
EOF
expect "the failed unit test files" "$(printf '%s\n' \
  '    src/lib/sizes.test.ts' \
  '        formatSize rounds to one decimal' \
  '        formatSize > units switches at 1024' \
  '    src/views/explorer/Explorer.test.tsx' \
  '        Failed to resolve import "./Missing"')" \
  mq_vitest_failures "$scratch/vitest.json" /src/page
expect "no unit test report" \
  "    (no readable report in $scratch/none.json; see the unit tests' output)" \
  mq_vitest_failures "$scratch/none.json" /src/page

# As e2e/run.mjs writes it.
cat >"$scratch/e2e.log" <<'EOF'
  ok   opens the dashboard (1.2 s)
  FAIL shows short labels at 1000 pixels wide
       version badge should be hidden
  ok   renders every layout (8.0 s)
Screenshots: /src/build/page-screenshots (12.0 s)
page-e2e: 2 passed, 1 failed
EOF
expect "the failed browser tests" "    shows short labels at 1000 pixels wide" mq_e2e_failures "$scratch/e2e.log"

if ((status == 0)); then echo "check-test-summary: every sample gives its lines"; fi
exit "$status"
