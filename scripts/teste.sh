#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and runs every test: once as built,
# once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)

baue_und_teste() {
  local ordner=$1; shift
  cmake -S . -B "$ordner" "$@"
  cmake --build "$ordner" -j"$(nproc)"
  (cd "$ordner" && ctest --output-on-failure -j2)
}

baue_und_teste build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  baue_und_teste build-san -DCMAKE_BUILD_TYPE=Debug -DLAGOMAT_SANITIZE=ON
