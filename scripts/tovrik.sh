#!/usr/bin/env bash
# Builds the native tovrik (GTK 3) and starts it in a scratch folder holding the sample levels,
# exiting with its status.
# Without a display it converts a sample level through the real dialogs in a virtual display
# instead, saves a screenshot of each dialog, and exits 0 only when the converted level holds
# exactly the expected bytes. The Windows program under Wine: scripts/tovrik-wine.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
scripts/setup.sh tovrik

echo "== building tovrik"
cmake --preset gtk >/dev/null
cmake --build --preset gtk --target tovrik
program=$repository/build/gtk/converter/gtk/tovrik

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "== no display here: converting meadow.lev in a virtual display"
    exec /usr/bin/python3 scripts/native_demo.py "$program" build/tovrik-demo
fi

levels=$(mktemp -d "${TMPDIR:-/tmp}/tovrik-levels.XXXXXX")
trap 'rm -rf "$levels"' EXIT
cp samples/*.lev samples/*.leb "$levels"
echo "== sample levels in $levels (removed when tovrik ends)"

echo "== starting $program"
cd "$levels"
status=0
"$program" || status=$?
echo "tovrik exited with $status; the folder held:"
ls -l "$levels"
exit "$status"
