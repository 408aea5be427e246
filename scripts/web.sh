#!/usr/bin/env bash
# Builds the web page into build/web-page/page and serves it on the loopback address until
# stopped (Ctrl-C). PORT chooses the first port tried (8000 unless set); a port that is taken
# is passed over for the next free one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web

echo "== building the page"
cmake --preset web-page >/dev/null
cmake --build --preset web-page --target page

wanted=${PORT:-8000}
# The first port from the wanted one on that can be listened on.
port=$(python3 - "$wanted" <<'PYTHON'
import socket
import sys

first = int(sys.argv[1])
for port in range(first, min(first + 100, 65536)):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
PYTHON
)
if [ -z "$port" ]; then
    echo "web.sh: ports $wanted to $((wanted + 99)) are all taken; choose another with PORT=N scripts/web.sh" >&2
    exit 1
fi
[ "$port" = "$wanted" ] || echo "== port $wanted is taken; using $port (PORT=N chooses another)"
echo "== open http://127.0.0.1:$port/ (Ctrl-C stops the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web-page/page
