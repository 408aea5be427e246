#!/usr/bin/env bash
# Builds every release artifact into one folder (build/release unless given): the Windows
# archive, the Debian source package and the two binary packages, and the web page's folder as
# one archive; then SHA256SUMS of them all, and prints what it made. Installs what that needs
# first. Every file inside carries the time of the latest entry in debian/changelog, so a
# release of one commit always has the same bytes, whatever builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/release}")
scripts/setup.sh release
rm -rf "$folder"
mkdir -p "$folder"

echo "== the Windows archive (the windows-i686 preset)"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target release_archive
cp build/windows-i686/quor-tools-*.zip "$folder/"

echo "== the Debian packages"
scripts/package.sh "$folder"

echo "== the web page's archive (the web-page preset)"
cmake --preset web-page >/dev/null
cmake --build --preset web-page --target page_archive
cp build/web-page/quor-tools-web-*.zip "$folder/"

echo "== SHA256SUMS"
(cd "$folder" && files=(*) && sha256sum -- "${files[@]}" >SHA256SUMS)

echo "== the release, in $folder (sha256sum -c SHA256SUMS checks it):"
(cd "$folder" && ls -l)
