#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once as a normal build and once
# under AddressSanitizer + UndefinedBehaviorSanitizer. The tests that need the Secret
# Service start their own gnome-keyring-daemon, so everything runs inside a private D-Bus
# session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

run_suite() {
  local build_dir=$1
  shift
  scripts/build.sh "$build_dir" "$@"
  # A scratch HOME keeps the keyring and any settings files away from the user's own.
  local scratch_home
  scratch_home=$(mktemp -d)
  HOME="$scratch_home" XDG_DATA_HOME="$scratch_home/.local/share" \
    dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
  rm -rf "$scratch_home"
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DMARROWQUILL_SANITIZE=ON -DMARROWQUILL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
