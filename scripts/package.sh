#!/usr/bin/env bash
# Builds the Debian source package and, from it, the two binary packages with
# dpkg-buildpackage: levtool (the command-line program alone) and tovrik (the desktop program,
# its menu entry, icons and MIME types). Installs what that needs first, checks all three with
# lintian, and puts them into FOLDER (build/packages unless given). Every file carries the time
# of the latest entry in debian/changelog, so one commit always gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/packages}")
scripts/setup.sh package

name=$(dpkg-parsechangelog -SSource)
version=$(dpkg-parsechangelog -SVersion)
upstream=${version%-*}
# dpkg-buildpackage would take an earlier SOURCE_DATE_EPOCH from the environment instead.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH

echo "== copying the sources to build/debian"
work=build/debian
sources=$work/$name-$upstream
rm -rf "$work"
mkdir -p "$sources"
tar -c --exclude=./build --exclude=./.git --exclude=node_modules --exclude=__pycache__ . |
    tar -x -C "$sources"
# What a checkout's umask gave the files is no part of the sources.
chmod -R u+rwX,go=rX "$sources"
tar -c -C "$work" --exclude="$name-$upstream/debian" --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner "$name-$upstream" | gzip -9 -n >"$work/${name}_$upstream.orig.tar.gz"

echo "== building the packages with dpkg-buildpackage"
(cd "$sources" && dpkg-buildpackage -us -uc)

built=(
    "$work/${name}_$version.dsc" "$work/${name}_$upstream.orig.tar.gz"
    "$work/${name}_$version.debian.tar.xz"
    "$work"/levtool_"$version"_*.deb "$work"/tovrik_"$version"_*.deb
)
echo "== checking them with lintian"
lintian --pedantic --fail-on error,warning,pedantic "$work"/*.changes

mkdir -p "$folder"
cp "${built[@]}" "$folder/"
echo "== the source package and the packages, in $folder (sudo apt install ./FILE installs one, sudo apt remove levtool tovrik uninstalls them):"
(cd "$folder" && ls -l "${built[@]##*/}")
