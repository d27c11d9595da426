#!/usr/bin/env bash
# Installs the Debian packages that building and testing snapc need, when any is
# missing. "windows-build" asks for the cross compiler only, "windows" for the
# cross compiler and Wine, which the Windows tests run snapc.exe under,
# "notebook" for what building snapc and running its notebook kernel and the
# notebook server need, "notebook-screenshot" for that and what renders and
# photographs the executed tour.
set -euo pipefail
packages=(g++ gcc-multilib cmake ninja-build pkg-config libgtest-dev libsdl2-dev nasm binutils xvfb xdotool
          x11-apps libx11-dev python3 libedit-dev libpng-dev clang libclang-rt-14-dev
          python3-ipykernel python3-jupyter-client python3-nbclient python3-nbformat)
case "${1:-}" in
  windows-build) packages=(cmake ninja-build g++-mingw-w64-x86-64-posix) ;;
  windows) packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 xvfb xdotool x11-apps python3) ;;
  notebook) packages=(g++ cmake ninja-build pkg-config libsdl2-dev libedit-dev libpng-dev python3-ipykernel
                      python3-jupyter-client jupyter-notebook) ;;
  notebook-screenshot) packages=(g++ cmake ninja-build pkg-config libsdl2-dev libedit-dev libpng-dev
                                 python3-ipykernel python3-jupyter-client python3-nbconvert chromium) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
