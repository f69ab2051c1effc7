#!/usr/bin/env bash
# Builds the program and the benchmark kit, runs it (relay against a direct
# connection and socat, on the loopback) and renders the delay plot to
# docs/verzoegerung.png. Prints the table. Usage: bash scripts/messe.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh --messen
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAGOMAT_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target lagomat relais_bench >/dev/null
daten=build/verzoegerung.dat
build/tests/relais_bench "${1:-3}" "$daten"
gnuplot -e "daten='$daten'; bild='docs/verzoegerung.png'" tests/bench/verzoegerung.gp
echo "Plot: docs/verzoegerung.png"
