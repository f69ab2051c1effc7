#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and runs every test once, against
# the build where it finds faults: the browser and end-to-end tests against
# the program as it ships, the C++ tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer. Then the fuzzers run,
# the Windows program is cross-built and run under Wine, and the run command
# is tried on a fresh Debian 12 root. Each step is a preset of
# CMakePresets.json with its own folder under build/, and prints its time.
#
#   bash scripts/teste.sh                  # every step
#   bash scripts/teste.sh fuzzer dauerlast # only the steps named, in that order
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

schritte=(einrichten node_tests dauerlast cpp_tests_sanitizer cpp_tests_tsan fuzzer windows_unter_wine
          frischer_rechner)

# Runs one named step and prints how long it took.
schritt() {
  local name=$1 beginn=$SECONDS
  echo "=== $name"
  "$name"
  echo "=== $name: $((SECONDS - beginn)) s"
}

# Configures, builds and tests one preset (each of the three when named).
preset() {
  local konfiguration=$1 bau=$2 test=$3
  cmake --preset "$konfiguration"
  cmake --build --preset "$bau"
  ctest --preset "$test"
}

einrichten() {
  bash scripts/einrichten.sh --test
  local ordner
  for ordner in tests/e2e tests/browser; do
    (cd "$ordner" && npm ci --no-audit --no-fund --loglevel=error)
  done
  # The folders of the time before the presets, whose caches flipped.
  rm -rf build-san build-tsan build-win build-fuzz
  if [ -f build/CMakeCache.txt ]; then rm -rf build; fi
}

# The shipped program (no sanitizers), with the node suites against it.
node_tests() { preset programm programm node; }

# The churn soak against the shipped program: many relayed connections with
# random faults, bounded in count and time.
dauerlast() { preset programm dauerlast dauerlast; }

# The C++ unit and program tests, built with optimisation and sanitizers.
cpp_tests_sanitizer() { preset asan asan asan; }

# Data races: the C++ unit and program tests built with ThreadSanitizer.
cpp_tests_tsan() { preset tsan tsan tsan; }

# Fuzzers (libFuzzer, clang): a minute each from the committed seed corpus.
# A crash leaves its input in build/fuzz; it then belongs in the corpus for good.
fuzzer() { preset fuzz fuzz fuzz; }

# Windows: cross-build the program and leave it for players at dist/lagomat.exe
# with its SHA-256 beside it, check its header, then run the program tests
# against it and the Windows unit tests under Wine (headless, loopback only).
windows_unter_wine() {
  cmake --preset windows
  cmake --build --preset windows
  mkdir -p dist
  cp build/windows/lagomat.exe dist/lagomat.exe
  cp build/windows/LIZENZEN.txt dist/LIZENZEN.txt
  cp build/windows/tests/windows/wecker_bench.exe dist/wecker_pruefung.exe
  (cd dist && sha256sum lagomat.exe > lagomat.exe.sha256)
  bash scripts/pruefe_exe.sh dist/lagomat.exe
  preset wine wine wine
}

# The README's run command on a fresh Debian 12 root, from the commit under
# test; skipped when this run is itself the check in a fresh root.
frischer_rechner() {
  if [ -n "${FRISCH_INNEN:-}" ]; then echo "schon in einer frischen Wurzel"; return; fi
  bash scripts/frisch.sh
}

gewaehlt=("$@")
[ ${#gewaehlt[@]} -gt 0 ] || gewaehlt=("${schritte[@]}")
for name in "${gewaehlt[@]}"; do
  if [[ " ${schritte[*]} " != *" $name "* ]]; then
    echo "teste.sh: unbekannter Schritt \"$name\"; die Schritte: ${schritte[*]}" >&2
    exit 2
  fi
done
for name in "${gewaehlt[@]}"; do schritt "$name"; done
