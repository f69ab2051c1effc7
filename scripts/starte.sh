#!/usr/bin/env bash
# Installs what running needs, builds the program alone in build/programm
# (the preset "programm") and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/einrichten.sh
cmake --preset programm
cmake --build --preset programm
exec ./build/programm/lagomat "$@"
