#!/usr/bin/env bash
# Installs what is needed, builds Lagomat and runs every test once, against
# the build where it finds faults: the browser and end-to-end tests against
# the program as it ships, the C++ tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer. Then the fuzzers run,
# the Windows program is cross-built and run under Wine, the Debian package is
# built and checked, and the run command is tried on a fresh Debian 12 root
# (beside the other steps). Each step is a preset of
# CMakePresets.json with its own folder under build/.
#
# A failing step does not stop the others. Each step's whole output goes to
# build/logs/<step>.log; a failing step shows its last lines. At the end a
# table gives each step's result and time, and the exit code is not 0 when
# any step failed.
#
#   bash scripts/teste.sh                  # every step
#   bash scripts/teste.sh fuzzer dauerlast # only the steps named, in that order
#   bash scripts/teste.sh schnell          # the unit tests alone, sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
protokolle=build/logs

schritte=(einrichten frischer_rechner node_tests dauerlast cpp_tests_sanitizer cpp_tests_tsan fuzzer
          windows_unter_wine debian_paket)

# Starts one named step in a subshell of its own, with its output in its log
# file. The subshell is started apart from any test of its result: there -e
# holds, so its first failing command ends it (inside an "if" bash would
# ignore -e for the whole step).
# The subshell notes the time it ends, which for a step beside others comes
# before anyone waits for it.
declare -A pid beginn
beginne() {
  echo "=== $1 (log: $protokolle/$1.log)"
  beginn[$1]=$(date +%s)
  (trap "date +%s > $protokolle/$1.ende" EXIT; "$1") > "$protokolle/$1.log" 2>&1 &
  pid[$1]=$!
}

# Waits for a started step; notes its result and time for the table at the end.
ergebnisse=()
ende() {
  local name=$1 log=$protokolle/$1.log ergebnis=ok
  if ! wait "${pid[$name]}"; then
    ergebnis=FEHLER
    echo "--- the last lines of $log:"
    tail -n 40 "$log"
  fi
  # The test runners' own closing lines (CTest's), so the output says what ran.
  grep -E "tests passed, [0-9]+ tests? failed out of|^# (pass|fail) " "$log" || true
  local dauer=$(($(cat "$protokolle/$name.ende") - beginn[$name]))
  echo "=== $name: $ergebnis, $dauer s"
  ergebnisse+=("$name|$ergebnis|$dauer")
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
}

# The shipped program (no sanitizers), with the node suites against it.
node_tests() { preset programm programm node; }

# The churn soak against the shipped program: many relayed connections with
# random faults, bounded in count and time.
dauerlast() { preset programm dauerlast dauerlast; }

# The C++ unit and program tests, built with optimisation and sanitizers.
cpp_tests_sanitizer() { preset asan asan asan; }

# The unit tests alone, in the sanitizer build: the quick loop while working.
schnell() { preset asan schnell schnell; }

# Data races: the C++ unit and program tests built with ThreadSanitizer.
cpp_tests_tsan() { preset tsan tsan tsan; }

# Fuzzers (libFuzzer, clang): a minute each from the committed seed corpus,
# the three at once.
# A crash leaves its input in build/fuzz; it then belongs in the corpus for good.
fuzzer() { preset fuzz fuzz fuzz; }

# Windows: cross-build the program and leave it for players at dist/lagomat.exe
# with its SHA-256 beside it, check its header, then run the program tests
# against it and the Windows unit tests under Wine (headless, loopback only).
# The program tests are the sanitizer build's, already built by that step.
windows_unter_wine() {
  cmake --preset windows
  cmake --build --preset windows
  bash scripts/baue_dist.sh
  preset asan wine wine
}

# The Debian package: built from a release build of its own into dist/, then
# checked (lintian, the desktop entry, the app window's class under a virtual
# X display and its app id under headless Wayland, and install, run and purge
# in a fresh Debian 12 root; that last
# part is skipped when this run is itself the check in a fresh root).
debian_paket() {
  bash scripts/baue_paket.sh
  if [ -n "${FRISCH_INNEN:-}" ]; then
    bash scripts/pruefe_paket.sh statisch fenster wayland
  else
    bash scripts/pruefe_paket.sh
  fi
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
  if [[ " ${schritte[*]} schnell " != *" $name "* ]]; then
    echo "teste.sh: unbekannter Schritt \"$name\"; die Schritte: ${schritte[*]} (und schnell)" >&2
    exit 2
  fi
done
mkdir -p "$protokolle"
# In a run of every step the fresh root, which waits mostly on the network and
# the disk, goes on beside the steps after it and joins the table last.
nebenher=
for name in "${gewaehlt[@]}"; do
  beginne "$name"
  if [ "$name" = frischer_rechner ] && [ $# -eq 0 ]; then nebenher=$name; continue; fi
  ende "$name"
done
[ -z "$nebenher" ] || ende "$nebenher"

gut=0 schlecht=0
echo
printf '%-22s %-8s %8s\n' Schritt Ergebnis Sekunden
for zeile in "${ergebnisse[@]}"; do
  IFS='|' read -r name ergebnis sekunden <<< "$zeile"
  printf '%-22s %-8s %8s\n' "$name" "$ergebnis" "$sekunden"
  if [ "$ergebnis" = ok ]; then gut=$((gut + 1)); else schlecht=$((schlecht + 1)); fi
done
echo "Schritte: $gut passed, $schlecht failed, insgesamt $SECONDS s"
[ "$schlecht" -eq 0 ]
