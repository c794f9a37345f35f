#!/usr/bin/env bash
# Sets up, builds and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
exec build/kelTAV_artefacts/Release/Standalone/kelTAV "$@"
