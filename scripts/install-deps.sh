#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build and test Marrowquill.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build mold pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libicu-dev libre2-dev libspdlog-dev libfmt-dev libasio-dev libbrotli-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-bin libcpp-httplib-dev libsodium-dev
  xdg-utils curl ca-certificates
  chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  xvfb xauth xdotool webkit2gtk-driver
  libayatana-appindicator3-1
  exfat-fuse exfatprogs
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node 20.19 or newer and npm; Debian 12's own nodejs is 18. When
# the machine has no such Node, or no npm, a Node 22 with its npm goes into .tools/node of the
# project, straight from the npm registry (scripts/node-env.sh fetches the tarballs with curl and
# checks them against their pinned integrity before unpacking: a new machine has curl, and needs
# no Node or npm of its own for it). scripts/node-env.sh puts it first on PATH for the page
# scripts and the CMake page build. MARROWQUILL_FETCH_NODE=always fetches it even beside a recent
# Node, into MARROWQUILL_NODE_DIR when that is set (a check of the fetch itself).
root=$(cd "$(dirname "$0")/.." && pwd)
mq_root=$root
# shellcheck source=scripts/node-env.sh
source "$root/scripts/node-env.sh"
if [[ "${MARROWQUILL_FETCH_NODE:-}" == always ]] || ! mq_node_is_recent || ! command -v npm >/dev/null 2>&1; then
  mq_fetch_node "${MARROWQUILL_NODE_DIR:-$root/.tools/node}"
fi
