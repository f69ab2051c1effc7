#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target lagomat
exec ./build/lagomat "$@"
