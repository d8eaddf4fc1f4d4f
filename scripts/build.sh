#!/usr/bin/env bash
# Configures and builds into the given folder; extra arguments go to CMake.
# Usage: scripts/build.sh BUILD_DIR [-DOPTION=VALUE ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
