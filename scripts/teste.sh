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

# Data races: the C++ unit and program tests built with ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLAGOMAT_TSAN=ON
cmake --build build-tsan -j"$(nproc)" --target einheit_tests programm_tests lagomat
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../tests/tsan.supp" ctest --output-on-failure -j2 -L cpp --no-tests=error)

# Fuzzers (libFuzzer, clang): about a minute each from the committed seed corpus.
# A crash leaves its input in build-fuzz; it then belongs in the corpus for good.
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_FUZZ=ON -DLAGOMAT_TESTS=OFF
cmake --build build-fuzz -j"$(nproc)" --target erstes_paket_fuzz json_fuzz http_fuzz
for ziel in erstes_paket json http; do
  mkdir -p "build-fuzz/korpus/$ziel"
  (cd build-fuzz && "./tests/fuzz/${ziel}_fuzz" -max_total_time=60 -print_final_stats=1 \
     "korpus/$ziel" "../tests/fuzz/korpus/$ziel")
done
