#!/usr/bin/env bash
# Installs the dependencies, builds Marrowquill (the page with npm, then the program) and
# starts it. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
# The build folder: build/ unless MARROWQUILL_BUILD_DIR names another (CI reuses its test build,
# which keeps the settings it was made with).
build_dir=${MARROWQUILL_BUILD_DIR:-build}
options=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if command -v ninja >/dev/null 2>&1; then options+=(-G Ninja); fi
fi
if command -v ccache >/dev/null 2>&1; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build_dir" "${options[@]}" >/dev/null
# Only the program and what it needs; `scripts/build.sh build` builds the tests and benchmarks too.
cmake --build "$build_dir" --target marrowquill -j "$(nproc)"
exec "$build_dir/desktop/marrowquill" "$@"
