#!/usr/bin/env bash
# Installs everything the build, the tests and CI need on a fresh Debian 12 machine:
# the system packages (apt-get) and the npm packages pinned by package-lock.json.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    # compiler and build
    g++ cmake ninja-build pkg-config
    # JUCE 7 from Debian and what its modules compile against
    juce-modules-source juce-tools
    libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev libxrender-dev
    libpng-dev libjpeg-dev zlib1g-dev libasound2-dev
    libflac-dev libvorbis-dev libogg-dev
    # the editor's web view helper
    libwebkit2gtk-4.1-dev libgtk-3-dev libjson-glib-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev
    xvfb xauth x11-utils imagemagick chromium libxtst-dev
    # the page's serif (stands in for Garamond, see tools/fontconfig/)
    fonts-ebgaramond fontconfig
)
# Node.js for the page tests: the machine's own when it has one, Debian's otherwise.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "setup: installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Garamond, which the page asks for first, resolves to EB Garamond.
font_alias=/etc/fonts/conf.d/30-kvessik-garamond.conf
if ! cmp -s tools/fontconfig/30-kvessik-garamond.conf "$font_alias"; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" install -m 644 tools/fontconfig/30-kvessik-garamond.conf "$font_alias"
    fc-cache -f >/dev/null 2>&1 || true
fi

if [ -f package-lock.json ]; then
    if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        npm ci --no-audit --no-fund
    fi
fi
