#!/usr/bin/env bash
# Installs the dependencies, builds Marrowquill and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build
# The desktop window is not part of the build yet; until it is, this builds the core library.
if [[ -x build/desktop/marrowquill ]]; then
  exec build/desktop/marrowquill "$@"
fi
echo "Built the Marrowquill core library (build/core/libmarrowquill_core.a)."
