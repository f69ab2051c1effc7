#!/usr/bin/env bash
# Builds the program and the benchmark kit in build/programm (the preset
# "programm"), runs it (relay against a direct connection and socat, on the
# loopback) and renders the delay plot to docs/verzoegerung.png. Prints the
# table. Usage: bash scripts/messe.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/einrichten.sh --messen
cmake --preset programm >/dev/null
cmake --build --preset programm --target lagomat relais_bench >/dev/null
daten=build/programm/verzoegerung.dat
build/programm/tests/relais_bench "${1:-3}" "$daten"
gnuplot -e "daten='$daten'; bild='docs/verzoegerung.png'" tests/bench/verzoegerung.gp
echo "Plot: docs/verzoegerung.png"
