#!/usr/bin/env bash
# Installs what running needs, builds the program alone (no tests) and starts
# it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_TESTS=OFF
cmake --build build -j"$(nproc)" --target lagomat
exec ./build/lagomat "$@"
