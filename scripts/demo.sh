#!/usr/bin/env bash
# Converts a sample level with tovrik.exe under Wine in a virtual display, going through the
# real open and save dialogs, and saves a PNG screenshot of each dialog.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh wine

echo "== building tovrik.exe"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target tovrik

echo "== converting meadow.lev in a virtual display (setting up Wine takes a few seconds)"
exec /usr/bin/python3 scripts/demo.py build/windows-i686/converter/win32/tovrik.exe build/demo
