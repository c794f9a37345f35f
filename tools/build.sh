#!/usr/bin/env bash
# Configures and builds into build/ (Release, tests included). Extra arguments go to CMake;
# KELTAV_JOBS sets the number of parallel jobs (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Several checkouts share one compiler cache for the JUCE modules.
    # The tests' precompiled header is cached only with this sloppiness (its content is
    # still part of the key).
    export CCACHE_BASEDIR="$(dirname "$PWD")" CCACHE_NOHASHDIR=1 \
        CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
cmake --build build --parallel "${KELTAV_JOBS:-$(nproc)}"
