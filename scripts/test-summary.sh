# Sourced by scripts/test.sh and scripts/test-page.sh: turns what a run of the checks left behind
# (CTest's output log, the unit tests' JSON report, the browser tests' log) into a few lines that
# name each failed test, so the closing lines of a red run say what to look at. They only read and
# print: whether the run failed is decided by the checks' own exit statuses, never here.

# At most this many failed tests are named per shard or per test file; the log holds the rest.
mq_summary_limit=20

# mq_ctest_failures LOG: CTest's list of failed tests (from its output log, ctest -O), each
# followed by the googletest tests its output names as failed. A shard that ended without naming
# one (a crash, a sanitizer's report, a time-out) is followed by the sanitizer's closing line and
# the test body in its stack, when its output has them.
mq_ctest_failures() {
  local log=$1
  if [[ ! -s "$log" ]]; then
    echo "  (CTest wrote no log to $log)"
    return 0
  fi
  awk -v limit="$mq_summary_limit" '
    # "12/60 Test #7: domain_tests.shard3 .....***Failed  1.2 sec" begins that test'"'"'s output.
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      current = $0
      sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", current)
      sub(/ .*$/, "", current)
      next
    }
    /^The following tests FAILED:/ { listing = 1; current = ""; next }
    # "	 12 - domain_tests.shard3 (Failed)"
    listing && /^\t *[0-9]+ - / {
      entry = $0
      sub(/^\t *[0-9]+ - /, "", entry)
      name = entry
      sub(/ .*$/, "", name)
      order[++listed] = name
      reason[name] = substr(entry, length(name) + 2)
      next
    }
    listing { listing = 0 }
    # "[  FAILED  ] Suite.Name (12 ms)" or "[  FAILED  ] Group/Suite.Name/2, where GetParam() = 2 (3 ms)";
    # googletest'"'"'s own closing list repeats them without the time.
    current != "" && /^\[  FAILED  \] [A-Za-z_]/ {
      test = substr($0, 14)
      sub(/, where .*$/, "", test)
      sub(/ \([0-9]+ ms\)$/, "", test)
      if (!((current, test) in seen)) {
        seen[current, test] = 1
        count[current]++
        if (count[current] <= limit) tests[current] = tests[current] "\n    " test
      }
      next
    }
    # A sanitizer'"'"'s closing line, "SUMMARY: AddressSanitizer: heap-use-after-free /src/x.cpp:12 in f",
    # and the test body in its stack, "#1 0x55d0 in TestBody /src/tests/x_test.cpp:40".
    current != "" && !(current in report) && /^SUMMARY: [A-Za-z]+Sanitizer: / {
      report[current] = substr($0, 10)
    }
    current != "" && !(current in body) && /^ *#[0-9]+ / && (at = index($0, "TestBody")) > 0 {
      where = substr($0, at + 8)
      sub(/^\(\)/, "", where)
      sub(/^ +/, "", where)
      sub(/ .*$/, "", where)
      if (where != "") body[current] = where
    }
    END {
      if (listed == 0) {
        print "  (CTest'"'"'s log lists no failed test: it may have stopped early; see the log)"
        exit
      }
      for (i = 1; i <= listed; i++) {
        name = order[i]
        print "  " name " " reason[name] tests[name]
        if (count[name] > limit) print "    ... and " count[name] - limit " more"
        if (name in report) print "    it ended in " report[name]
        else if (count[name] == 0) print "    no test named as failed (a crash or a time-out ends a shard before it names one)"
        if ((name in body) && index(report[name], body[name]) == 0) print "    in the test body at " body[name]
      }
    }' "$log"
}

# mq_vitest_failures JSON PAGE_DIR: the unit test files that failed in vitest's JSON report
# (paths below PAGE_DIR), each with its failed tests, indented to stand under a heading. Needs
# node on PATH.
mq_vitest_failures() {
  node -e '
    const fs = require("fs");
    const path = require("path");
    const [file, pageDir, limit] = process.argv.slice(1);
    let report;
    try {
      report = JSON.parse(fs.readFileSync(file, "utf8"));
    } catch {
      console.log(`    (no readable report in ${file}; see the unit tests'"'"' output)`);
      process.exit(0);
    }
    for (const result of report.testResults ?? []) {
      if (result.status !== "failed") continue;
      console.log(`    ${path.relative(pageDir, result.name)}`);
      const failed = (result.assertionResults ?? []).filter((test) => test.status === "failed");
      for (const test of failed.slice(0, Number(limit))) console.log(`        ${test.fullName}`);
      if (failed.length > limit) console.log(`        ... and ${failed.length - limit} more`);
      // A file that fails before its tests run (an import, a syntax error) says why in its message.
      if (failed.length === 0 && result.message) console.log(`        ${result.message.split("\n")[0]}`);
    }' "$1" "$2" "$mq_summary_limit"
}

# mq_e2e_failures LOG: the browser test scenarios that failed, from the browser tests' log,
# indented alike.
mq_e2e_failures() {
  sed -n 's/^  FAIL /    /p' "$1"
}
