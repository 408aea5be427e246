#!/usr/bin/env bash
# Builds every release artifact into one folder (build/release unless given): the Windows
# archive and its SHA256SUMS, the two Debian packages, and the web page's folder; then prints
# what it made. Installs what that needs first. The archive's entries carry the time of the
# last commit, so a release of one commit always has the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/release}")
scripts/setup.sh release
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi
rm -rf "$folder"
mkdir -p "$folder"

echo "== the Windows archive (the windows-i686 preset)"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target release_archive
cp build/windows-i686/quor-tools-*.zip build/windows-i686/SHA256SUMS "$folder/"

echo "== the Debian packages"
scripts/package.sh "$folder"

echo "== the web page (the web preset)"
cmake --preset web >/dev/null
cmake --build --preset web --target page
cp -r build/web/page "$folder/web"

echo "== the release, in $folder:"
(cd "$folder" && find . -type f | sort | sed 's|^\./|  |')
