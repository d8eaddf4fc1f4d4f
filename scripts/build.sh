#!/usr/bin/env bash
# Configures and builds into the given folder; extra arguments go to CMake (a later
# -DCMAKE_BUILD_TYPE overrides the default below). ccache is used when it is installed;
# MARROWQUILL_BUILD_JOBS caps the parallel compile jobs (default: one per core).
# Usage: scripts/build.sh BUILD_DIR [-DOPTION=VALUE ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Ninja for a new build folder (an existing one keeps the generator it was made with).
generator=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "${MARROWQUILL_BUILD_JOBS:-$(nproc)}"
