#!/usr/bin/env bash
# Builds the web page into build/web/page and serves it on the loopback address until
# stopped (Ctrl-C). PORT chooses the port (8000 unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web

echo "== building the page"
cmake --preset web >/dev/null
cmake --build --preset web --target page

port=${PORT:-8000}
echo "== open http://127.0.0.1:$port/ (Ctrl-C stops the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web/page
