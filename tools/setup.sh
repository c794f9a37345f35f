#!/usr/bin/env bash
# Installs what building kelTAV needs on Debian 12: compilers, JUCE 7.0.5 sources,
# the system libraries JUCE links, test tools and the embedded fonts.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config git python3
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev llvm-14 lld-14
    xvfb xauth x11-utils x11-apps openbox xdotool imagemagick
    libjack-jackd2-dev jackd2
)
# A machine may carry Node.js from elsewhere (with npm bundled, which conflicts with
# Debian's npm package): only a missing npm command asks for Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f tools/fonts/node_modules/@expo-google-fonts/jost/900Black/Jost_900Black.ttf ] \
   || [ ! -f tools/fonts/node_modules/@expo-google-fonts/montserrat/500Medium/Montserrat_500Medium.ttf ]; then
    (cd tools/fonts && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
fi
