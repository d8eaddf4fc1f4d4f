#!/usr/bin/env bash
# Builds the production page into the given folder (the CMake build embeds it from there):
# npm ci when node_modules does not match package-lock.json, then Vite's production build.
# Usage: scripts/build-page.sh OUTPUT_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out_dir=$1
mq_root=$root
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
if ! mq_node_is_recent; then
  "$root/scripts/install-deps.sh"
  source "$root/scripts/node-env.sh"
fi
cd "$root/page"
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.marrowquill-lock-sha256
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$stamp"
fi
npx --no-install vite build --logLevel warn --outDir "$out_dir" --emptyOutDir
