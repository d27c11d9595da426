#!/usr/bin/env bash
# Installs the Debian packages that building and testing snapc need, when any is missing.
set -euo pipefail
packages=(g++ gcc-multilib cmake ninja-build pkg-config libgtest-dev libsdl2-dev nasm binutils xvfb xdotool
          x11-apps libx11-dev python3 libedit-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
