#!/usr/bin/env bash
# Installs the dependencies, builds Marrowquill (the page with npm, then the program) and
# starts it. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
generator=()
if [[ ! -f build/CMakeCache.txt ]] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# Only the program and what it needs; `scripts/build.sh build` builds the tests and benchmarks too.
cmake --build build --target marrowquill -j "$(nproc)"
exec build/desktop/marrowquill "$@"
