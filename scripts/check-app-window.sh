#!/usr/bin/env bash
# Checks that the README's run command starts the application: runs ./scripts/run-app.sh on a
# virtual display inside a private session bus and waits until a window titled
# "Marrowquill" is shown, then ends the application. Fails when the build fails, the program
# ends, or no window shows in time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=${1:-"$root/build/check-app-window.log"}
mkdir -p "$(dirname "$log")"
# The build may take minutes on a fresh machine: the build and the window together have 30
# minutes, after which the check fails.
timeout 1800 "$root/tests/desktop/window/run-headless.sh" bash -c '
  root=$1 log=$2
  "$root/scripts/run-app.sh" >"$log" 2>&1 &
  app=$!
  shown=""
  while kill -0 "$app" 2>/dev/null; do
    shown=$(xdotool search --onlyvisible --name "^Marrowquill$" 2>/dev/null | head -1 || true)
    [[ -n "$shown" ]] && break
    sleep 0.2
  done
  if [[ -z "$shown" ]]; then
    echo "check-app-window: no window titled Marrowquill (log: $log)" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  title=$(xdotool getwindowname "$shown")
  echo "check-app-window: window $shown is shown, titled \"$title\""
  kill "$app"
  wait "$app" 2>/dev/null || true
  [[ "$title" == "Marrowquill" ]]
' check "$root" "$log"
