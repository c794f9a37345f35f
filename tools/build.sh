#!/usr/bin/env bash
# Configures and builds into build/ (Release, tests included). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Several checkouts share one compiler cache for the JUCE modules.
    export CCACHE_BASEDIR="$(dirname "$PWD")" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
cmake --build build --parallel "$(nproc)"
