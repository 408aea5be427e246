#!/usr/bin/env bash
# Builds the two Debian packages from the lean gtk preset: levtool (the command-line program
# alone) and tovrik (the desktop program, its menu entry, icons and MIME types). Installs
# what that needs first, checks both with lintian, and puts them into FOLDER (build/packages
# unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/packages}
scripts/setup.sh package

echo "== building levtool and tovrik (the gtk preset)"
cmake --preset gtk >/dev/null
cmake --build --preset gtk

echo "== making the packages"
rm -rf build/gtk/packages
cpack --config build/gtk/CPackConfig.cmake -B build/gtk/packages >/dev/null
mkdir -p "$folder"
packages=()
for package in build/gtk/packages/*.deb; do
    cp "$package" "$folder/"
    packages+=("$folder/$(basename "$package")")
done

echo "== checking them with lintian"
lintian --fail-on error,warning "${packages[@]}"

echo "== the packages, to install with sudo apt install ./FILE (sudo apt remove levtool tovrik uninstalls them):"
ls -l "${packages[@]}"
