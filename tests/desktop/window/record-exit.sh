#!/usr/bin/env bash
# Runs the application as WebKitWebDriver's browser and writes its exit status to
# $MQ_EXIT_STATUS_FILE once it ends, so the window tests can see how it ended.
"$@"
status=$?
if [[ -n "${MQ_EXIT_STATUS_FILE:-}" ]]; then { echo "$status" >"$MQ_EXIT_STATUS_FILE.part" && mv "$MQ_EXIT_STATUS_FILE.part" "$MQ_EXIT_STATUS_FILE"; } 2>/dev/null || true; fi
exit "$status"
