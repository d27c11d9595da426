#!/usr/bin/env bash
# snapc in a notebook. Installs what is missing (Debian packages), builds snapc, installs the kernelspec
# "snapc" for the user, then starts the notebook server on localhost, in examples/, with the token the
# server makes itself (it prints the address to open, token and all):
#   bash tools/notebook.sh [server options]
#   bash tools/notebook.sh --install      only the installing
set -euo pipefail
cd "$(dirname "$0")/.."
install_only=false
if [ "${1:-}" = "--install" ]; then
  install_only=true
  shift
fi
for arg in "$@"; do
  case "$arg" in
    *token* | *password* | --ip*)
      echo "notebook.sh: the server listens on localhost with its own token; $arg is not taken" >&2
      exit 2 ;;
  esac
done
bash tools/deps.sh notebook
cmake -S . -B build -G Ninja >/dev/null
ninja -C build snapc >/dev/null
/usr/bin/python3 kernel/snapc-kernel --install --snapc build/snapc
if $install_only; then
  exit 0
fi
root=()
if [ "$(id -u)" = 0 ]; then
  root=(--allow-root)  # the server refuses to run as root without it
fi
exec /usr/bin/python3 -m notebook --ip=127.0.0.1 --notebook-dir=examples "${root[@]}" "$@"
