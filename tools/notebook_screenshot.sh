#!/usr/bin/env bash
# Executes examples/tour.ipynb with the snapc kernel, renders it to HTML with nbconvert and photographs the
# page in headless Chromium: its first cell, then the drawing and what follows it (the cells between are
# taken out of the page, as a headless window cannot be scrolled for the picture):
#   bash tools/notebook_screenshot.sh [docs/notebook.png]
# The kernelspec goes into a scratch folder of its own; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/notebook.png}
bash tools/deps.sh notebook-screenshot
cmake -S . -B build -G Ninja >/dev/null
ninja -C build snapc >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 kernel/snapc-kernel --install --prefix "$work" --snapc build/snapc >/dev/null
export JUPYTER_PATH=$work/share/jupyter JUPYTER_RUNTIME_DIR=$work/runtime IPYTHONDIR=$work/ipython
/usr/bin/python3 -m nbconvert --to html --execute --ExecutePreprocessor.kernel_name=snapc \
  --output-dir "$work" --output tour examples/tour.ipynb >/dev/null 2>&1
/usr/bin/python3 - "$work/tour.html" <<'PY'
import sys
cut = """<style>#MathJax_Message { display: none; }</style><script>
for (let c = document.getElementById("A-drawing").closest(".jp-Cell"); c.previousElementSibling.previousElementSibling;)
  c.previousElementSibling.remove();
</script>"""
page = open(sys.argv[1]).read()
open(sys.argv[1], "w").write(page.replace("</body>", cut + "</body>"))
PY
sandbox=()
if [ "$(id -u)" = 0 ]; then
  sandbox=(--no-sandbox)  # Chromium's sandbox cannot start as root
fi
chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" --hide-scrollbars --window-size=1000,900 \
  --screenshot="$work/shot.png" "file://$work/tour.html" >/dev/null 2>&1
cp "$work/shot.png" "$out"
echo "wrote $out"
