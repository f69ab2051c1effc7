#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and runs every test: once as built,
# once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh --test
for ordner in tests/e2e tests/browser; do
  (cd "$ordner" && npm ci --no-audit --no-fund --loglevel=error)
done

baue_und_teste() {
  local ordner=$1; shift
  cmake -S . -B "$ordner" "$@"
  cmake --build "$ordner" -j"$(nproc)"
  (cd "$ordner" && ctest --output-on-failure -j2)
}

baue_und_teste build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The Windows program must keep building: cross-compile it (not run here).
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$(nproc)" --target lagomat

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  baue_und_teste build-san -DCMAKE_BUILD_TYPE=Debug -DLAGOMAT_SANITIZE=ON
