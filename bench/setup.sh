#!/usr/bin/env bash
# Installs the yardsticks the benchmarks run beside the program (Debian packages): unison for
# the sync rows (sync_round_bench), inotifywait for the watcher (watcher_flood_bench). The
# benchmarks skip the yardstick with a message when it is absent.
# Usage: bench/setup.sh   (as root, or through sudo)
set -euo pipefail
packages=(unison inotify-tools)
run=()
if [[ $(id -u) -ne 0 ]]; then run=(sudo); fi
"${run[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"
