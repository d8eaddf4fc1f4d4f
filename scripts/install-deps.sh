#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build and test Marrowquill.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libicu-dev libre2-dev libspdlog-dev libfmt-dev libasio-dev libbrotli-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-bin libcpp-httplib-dev libsodium-dev
  xdg-utils curl
  chromium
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
