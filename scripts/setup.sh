#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the native toolchain and test
# libraries, mingw-w64 for the Windows programs, 32- and 64-bit Wine with a virtual
# display to run them, emscripten, Chromium and the web tests' driver (from npm, pinned
# by tests/web/package-lock.json), and GTK 3 with what its tests and the Debian package
# need. Quick and quiet when everything is already there. `setup.sh tovrik` installs only
# what building the native tovrik and running it in a virtual display need; `setup.sh web`
# only what building the web page and serving it (scripts/web.sh) need.
set -euo pipefail

# The native tovrik (levtool's headers-only libraries are part of every configuration), and the
# virtual display, keyboard, accessibility tree and screenshots that scripts/tovrik.sh drives
# and reads it through.
tovrik_packages=(
    cmake ninja-build g++ pkg-config libgtk-3-dev libcli11-dev nlohmann-json3-dev
    xvfb xdotool imagemagick python3 python3-pyatspi at-spi2-core dbus
)

# The web page: emscripten builds it and Python's static server serves it; configuring its
# preset also finds what its tests run (g++, node, Chromium).
web_packages=(cmake ninja-build emscripten python3 g++ nodejs chromium)

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine wine64 wine32:i386 xvfb xdotool x11-utils imagemagick icoutils
    python3 zip unzip time
    emscripten chromium nodejs
    "${tovrik_packages[@]}"
    desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl dpkg-dev
)
subset=${1:-}
case "$subset" in
    tovrik) packages=("${tovrik_packages[@]}") ;;
    web) packages=("${web_packages[@]}") ;;
esac

# The lock file that node_modules was installed from is kept beside it, so a changed lock file
# installs anew.
install_web_driver() {
    local web_tests
    [ -z "$subset" ] || return 0
    web_tests="$(dirname "$0")/../tests/web"
    if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
        echo "Installing the web tests' driver"
        npm ci --prefix "$web_tests" --no-audit --no-fund --silent
        cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
    fi
}

missing=()
for package in "${packages[@]}"; do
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
echo "Installing: ${missing[*]}"
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
    "${missing[@]}" >/dev/null
install_web_driver
