#!/usr/bin/env bash
# Builds the program and the benchmark kit in build/programm (the preset
# "programm"), runs it (relay against a direct connection and socat, on the
# loopback) and renders the delay plot to docs/verzoegerung.png. Prints the
# table. Usage: bash scripts/messe.sh [rounds]
#
# With --vergleich it builds the program of an earlier commit as well (its
# sources from git, in build/vorher/<commit>, never committed) and sets it
# against the working tree's build instead, round by round; prints that table
# and what the built program's /messung reports beside the delay error.
# Usage: bash scripts/messe.sh --vergleich <commit> [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/einrichten.sh --messen
cmake --preset programm >/dev/null
cmake --build --preset programm --target lagomat relais_bench >/dev/null

if [ "${1:-}" = "--vergleich" ]; then
  commit=$(git rev-parse --verify "${2:?which commit to compare with}^{commit}")
  vorher=build/vorher/$commit
  if [ ! -d "$vorher/quelle" ]; then
    rm -rf "$vorher"
    mkdir -p "$vorher/quelle"
    git archive "$commit" | tar -x -C "$vorher/quelle"
  fi
  cmake -S "$vorher/quelle" -B "$vorher/bau" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$vorher/bau" --target lagomat >/dev/null
  build/programm/tests/relais_bench vergleich "$vorher/bau/lagomat" "${3:-3}"
  exit
fi

daten=build/programm/verzoegerung.dat
build/programm/tests/relais_bench "${1:-3}" "$daten"
gnuplot -e "daten='$daten'; bild='docs/verzoegerung.png'" tests/bench/verzoegerung.gp
echo "Plot: docs/verzoegerung.png"
