#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the native toolchain and test
# libraries, mingw-w64 for the Windows programs, 32- and 64-bit Wine with a virtual
# display to run them, emscripten, Chromium and the web tests' driver (from npm, pinned
# by tests/web/package-lock.json), and GTK 3 with what its tests and the Debian package
# need. Quick and quiet when everything is already there; otherwise one line per step and
# apt's own progress. A subset installs only what one script needs: `setup.sh tovrik` building
# the native tovrik and running it in a virtual display (scripts/tovrik.sh); `setup.sh wine`
# building tovrik.exe and running it under Wine (scripts/tovrik-wine.sh, scripts/demo.sh);
# `setup.sh web` building the web page and serving it (scripts/web.sh); `setup.sh package`
# building the Debian packages and checking them (scripts/package.sh); `setup.sh release`
# building every release artifact (scripts/release.sh).
set -euo pipefail

# The native tovrik (levtool's headers-only library is part of every configuration), and the
# virtual display, keyboard, accessibility tree and screenshots that scripts/tovrik.sh drives
# and reads it through.
tovrik_packages=(
    cmake ninja-build g++ pkg-config libgtk-3-dev nlohmann-json3-dev
    xvfb xdotool x11-utils openbox imagemagick python3 python3-pyatspi at-spi2-core dbus
)

# The web page: emscripten builds it (its web-page preset leaves the tests out, and with them
# the browser and node they run in) and Python's static server serves it.
web_packages=(cmake ninja-build emscripten python3)

# tovrik.exe: mingw-w64 builds it (configuring the preset takes levtool's headers too), Wine
# runs it in a virtual display, with the fonts that draw its title bar's symbols.
wine_packages=(
    cmake ninja-build g++-mingw-w64-i686 binutils-mingw-w64-i686 nlohmann-json3-dev
    wine wine64 wine32:i386 fonts-wine xvfb xdotool imagemagick python3
)

# The Debian packages: dpkg-buildpackage over debhelper and the build's own needs, and lintian.
package_packages=(
    cmake ninja-build g++ pkg-config libgtk-3-dev nlohmann-json3-dev
    dpkg-dev debhelper lintian
)

# Every release artifact: the Windows archive, the Debian packages and the web page.
release_packages=(
    g++-mingw-w64-i686 binutils-mingw-w64-i686 python3 "${package_packages[@]}" "${web_packages[@]}"
)

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 wine32:i386 xvfb xdotool x11-utils imagemagick icoutils
    python3 zip unzip p7zip-full libarchive-tools strace time acl
    zsh fish  # the shells levtool's completion is tried in, beside bash
    emscripten chromium nodejs
    "${tovrik_packages[@]}" "${wine_packages[@]}" "${package_packages[@]}"
    desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl appstream
)
subset=${1:-}
case "$subset" in
    tovrik) packages=("${tovrik_packages[@]}") ;;
    web) packages=("${web_packages[@]}") ;;
    wine) packages=("${wine_packages[@]}") ;;
    package) packages=("${package_packages[@]}") ;;
    release) packages=("${release_packages[@]}") ;;
    "") ;;
    *) echo "setup.sh: unknown subset '$subset' (tovrik, wine, web, package or release)" >&2
       exit 2 ;;
esac

# The lock file that node_modules was installed from is kept beside it, so a changed lock file
# installs anew.
install_web_driver() {
    local web_tests
    [ -z "$subset" ] || return 0
    web_tests="$(dirname "$0")/../tests/web"
    if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
        echo "== setup: installing the web tests' driver with npm"
        npm ci --prefix "$web_tests" --no-audit --no-fund
        cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
    fi
}

missing=()
declare -A listed
for package in "${packages[@]}"; do
    [ -z "${listed[$package]:-}" ] || continue
    listed[$package]=1
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    install_web_driver
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "== setup: ${#missing[@]} packages to install: ${missing[*]}"
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "== setup: adding the i386 architecture for 32-bit Wine"
    $sudo dpkg --add-architecture i386
fi
echo "== setup: updating the package lists"
$sudo apt-get update
echo "== setup: installing the packages (apt shows its progress)"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
echo "== setup: done"
install_web_driver
