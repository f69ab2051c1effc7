#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and runs every test once, against
# the build where it finds faults: the browser and end-to-end tests against
# the program as it ships, the C++ tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then the Windows program is cross-built and run
# under Wine, and the run command is tried on a fresh Debian 12 root. Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs one named step and prints how long it took.
schritt() {
  local name=$1 beginn=$SECONDS; shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - beginn)) s"
}

einrichten() {
  bash scripts/einrichten.sh --test
  local ordner
  for ordner in tests/e2e tests/browser; do
    (cd "$ordner" && npm ci --no-audit --no-fund --loglevel=error)
  done
}

# The shipped program (no sanitizers), with the node suites against it.
node_tests() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_TESTS=ON
  cmake --build build -j"$(nproc)" --target lagomat
  (cd build && ctest -L node --output-on-failure -j2)
}

# The churn soak against the shipped program: many relayed connections with
# random faults, bounded in count and time.
dauerlast() {
  cmake --build build -j"$(nproc)" --target dauerlast
  (cd build && ctest -L soak --output-on-failure)
}

# The C++ unit and program tests, built with optimisation and sanitizers.
cpp_tests_sanitizer() {
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_SANITIZE=ON -DLAGOMAT_TESTS=ON
  cmake --build build-san -j"$(nproc)"
  (cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -L cpp --output-on-failure -j2)
}

# Data races: the C++ unit and program tests built with ThreadSanitizer.
cpp_tests_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLAGOMAT_TSAN=ON
  cmake --build build-tsan -j"$(nproc)" --target einheit_tests programm_tests lagomat
  local unterdrueckt="$PWD/tests/tsan.supp"
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$unterdrueckt" \
    ctest --output-on-failure -j2 -L cpp --no-tests=error)
}

# Fuzzers (libFuzzer, clang): about a minute each from the committed seed corpus.
# A crash leaves its input in build-fuzz; it then belongs in the corpus for good.
fuzzer() {
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_FUZZ=ON -DLAGOMAT_TESTS=OFF
  cmake --build build-fuzz -j"$(nproc)" --target erstes_paket_fuzz json_fuzz http_fuzz
  local ziel
  for ziel in erstes_paket json http; do
    mkdir -p "build-fuzz/korpus/$ziel"
    (cd build-fuzz && "./tests/fuzz/${ziel}_fuzz" -max_total_time=60 -print_final_stats=1 \
       "korpus/$ziel" "../tests/fuzz/korpus/$ziel")
  done
}

# Windows: cross-build the program and leave it for players at dist/lagomat.exe
# with its SHA-256 beside it, check its header, then run the program tests
# against it and the Windows unit tests under Wine (headless, loopback only).
windows_unter_wine() {
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
  cmake --build build-win -j"$(nproc)" --target lagomat windows_tests falscher_browser halte_datei wecker_bench
  mkdir -p dist
  cp build-win/lagomat.exe dist/lagomat.exe
  cp build-win/LIZENZEN.txt dist/LIZENZEN.txt
  cp build-win/tests/windows/wecker_bench.exe dist/wecker_pruefung.exe
  (cd dist && sha256sum lagomat.exe > lagomat.exe.sha256)
  bash scripts/pruefe_exe.sh dist/lagomat.exe
  cmake -S . -B build -DLAGOMAT_WINDOWS_BAU="$PWD/build-win"
  cmake --build build -j"$(nproc)" --target programm_tests
  (cd build && ctest --output-on-failure -j2 -L wine)
}

# The README's run command on a fresh Debian 12 root, from the commit under
# test; skipped when this run is itself the check in a fresh root.
frischer_rechner() {
  if [ -n "${FRISCH_INNEN:-}" ]; then echo "schon in einer frischen Wurzel"; return; fi
  bash scripts/frisch.sh
}

schritt einrichten einrichten
schritt node_tests node_tests
schritt dauerlast dauerlast
schritt cpp_tests_sanitizer cpp_tests_sanitizer
schritt cpp_tests_tsan cpp_tests_tsan
schritt fuzzer fuzzer
schritt windows_unter_wine windows_unter_wine
schritt frischer_rechner frischer_rechner
