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
  (cd "$ordner" && ctest --output-on-failure -j2 -LE wine)
}

baue_und_teste build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Windows: cross-build the program and leave it for players at dist/lagomat.exe
# with its SHA-256 beside it, check its header, then run the program tests
# against it and the Windows unit tests under Wine (headless, loopback only).
windows_unter_wine() {
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
  cmake --build build-win -j"$(nproc)" --target lagomat windows_tests falscher_browser
  mkdir -p dist
  cp build-win/lagomat.exe dist/lagomat.exe
  (cd dist && sha256sum lagomat.exe > lagomat.exe.sha256)
  bash scripts/pruefe_exe.sh dist/lagomat.exe
  cmake -S . -B build -DLAGOMAT_WINDOWS_BAU="$PWD/build-win"
  cmake --build build -j"$(nproc)" --target programm_tests
  (cd build && ctest --output-on-failure -j2 -L wine)
}
windows_unter_wine

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  baue_und_teste build-san -DCMAKE_BUILD_TYPE=Debug -DLAGOMAT_SANITIZE=ON
