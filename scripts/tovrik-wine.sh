#!/usr/bin/env bash
# Builds tovrik.exe (the 32-bit Windows build) and starts it under Wine in a scratch folder
# holding the sample levels, so that its open dialog shows them; exits with tovrik's status.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
scripts/setup.sh wine

echo "== building tovrik.exe"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target tovrik
program=$repository/build/windows-i686/converter/win32/tovrik.exe

if [ -z "${DISPLAY:-}" ]; then
    echo "There is no display here (DISPLAY is not set), so tovrik's dialogs cannot be shown."
    echo "To watch a conversion in a virtual display instead, run: scripts/demo.sh"
    echo "(it converts a sample level through the real dialogs and saves a screenshot of each)."
    exit 0
fi

levels=$(mktemp -d "${TMPDIR:-/tmp}/tovrik-levels.XXXXXX")
trap 'rm -rf "$levels"' EXIT
cp samples/*.lev samples/*.leb "$levels"
echo "== sample levels in $levels (removed when tovrik ends)"

echo "== starting $program under Wine"
cd "$levels"
status=0
WINEDEBUG=${WINEDEBUG:--all} wine "$program" || status=$?
echo "tovrik exited with $status; the folder held:"
ls -l "$levels"
exit "$status"
