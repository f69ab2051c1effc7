#!/usr/bin/env bash
# Measures the page's "Server S" against a real Minecraft server and client
# (minecraft-protocol) on a delayed path, and prints the table (needs root).
#
# Three network namespaces: the player's (the program and the client), the
# server's, and between them one whose two tap devices are joined through
# vde_switch and wirefilter, which delays each way. The player's side walks
# the path through the phases (wirefilter's management socket changes the
# delay while the connection runs) and logs once a second what the page and
# the kernel say; the server logs the keep-alive latency it measures.
#
# Usage: bash scripts/rundlauf_strecke.sh [ping-ms] [phases]
#   phases: "name:seconds:delay,...", the delay as wirefilter takes it, each
#   way (20 is a 40 ms round trip; 20+15 varies each way by up to 15 ms).
# Environment: LAGOMAT_PROGRAMM (default build/programm/lagomat, built here
# when it is the default). Logs and the table go to build/rundlauf/.
set -euo pipefail
cd "$(dirname "$0")/.."
wurzel=$(pwd)

ping=${1:-100}
phasen=${2:-"anlauf:15:20,ruhig:60:20,sprung:60:60,zurueck:30:20,zittern:90:20+15"}

for p in vde_switch wirefilter node ss ip; do
  command -v "$p" >/dev/null || { echo "missing $p (scripts/einrichten.sh --test)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -d tests/e2e/node_modules/minecraft-protocol ] || (cd tests/e2e && npm ci --silent)
if [ -z "${LAGOMAT_PROGRAMM:-}" ]; then
  cmake --preset programm >/dev/null
  cmake --build --preset programm --target lagomat >/dev/null
  export LAGOMAT_PROGRAMM=$wurzel/build/programm/lagomat
fi

aus=$wurzel/build/rundlauf/$(date +%Y%m%d-%H%M%S)
mkdir -p "$aus"
vde=$(mktemp -d /tmp/lagomat-vde.XXXXXX)
ns_a=lgmr-spieler$$ ns_b=lgmr-server$$ ns_m=lgmr-mitte$$
pids=()

aufraeumen() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -f "$vde/filter.pgid" ] && kill -- -"$(cat "$vde/filter.pgid")" 2>/dev/null
  [ -f "$vde/switch.pid" ] && kill "$(cat "$vde/switch.pid")" 2>/dev/null
  sleep 0.3
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  [ -f "$vde/filter.pgid" ] && kill -9 -- -"$(cat "$vde/filter.pgid")" 2>/dev/null
  [ -f "$vde/switch.pid" ] && kill -9 "$(cat "$vde/switch.pid")" 2>/dev/null
  # What the player's node started (the program) is still in its namespace.
  for n in "$ns_a" "$ns_b" "$ns_m"; do
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$n" 2>/dev/null
  done
  rm -rf "$vde"
}
trap aufraeumen EXIT
trap 'exit 130' INT TERM

for n in "$ns_a" "$ns_b" "$ns_m"; do
  ip netns add "$n"
  ip -n "$n" link set lo up
done
# player -- va|vam -- bra -- tapa =vde= tapb -- brb -- vbm|vb -- server
ip -n "$ns_a" link add va type veth peer name vam netns "$ns_m"
ip -n "$ns_b" link add vb type veth peer name vbm netns "$ns_m"
ip -n "$ns_a" addr add 10.77.0.1/24 dev va
ip -n "$ns_b" addr add 10.77.0.2/24 dev vb
ip -n "$ns_a" link set va up
ip -n "$ns_b" link set vb up
for s in a b; do
  ip -n "$ns_m" tuntap add dev tap$s mode tap
  ip -n "$ns_m" link add br$s type bridge
  ip -n "$ns_m" link set tap$s master br$s
  ip -n "$ns_m" link set v${s}m master br$s
  for d in tap$s br$s v${s}m; do ip -n "$ns_m" link set $d up; done
done
ip netns exec "$ns_m" vde_switch --daemon --hub --tap tapa --sock "$vde/sw" --pidfile "$vde/switch.pid" \
  </dev/null >"$aus/vde_switch.log" 2>&1
for _ in $(seq 50); do [ -e "$vde/sw/ctl" ] && break; sleep 0.1; done
# The shell leads a session of its own: its id names the group that holds it,
# the sleep that keeps wirefilter's input open, and wirefilter.
ip netns exec "$ns_m" setsid -f sh -c "echo \$\$ >'$vde/filter.pgid'; sleep infinity | wirefilter -v '$vde/sw:tap://tapb' -d 20 -M '$vde/mgmt'" \
  </dev/null >"$aus/wirefilter.log" 2>&1
for _ in $(seq 50); do [ -S "$vde/mgmt" ] && break; sleep 0.1; done
[ -S "$vde/mgmt" ] || { echo "wirefilter did not start" >&2; cat "$aus/wirefilter.log" >&2; exit 1; }

ip netns exec "$ns_b" node tests/e2e/rundlauf_strecke.mjs server 10.77.0.2 25565 >"$aus/server.log" 2>"$aus/server.err" &
pids+=($!)
for _ in $(seq 100); do grep -q bereit "$aus/server.log" 2>/dev/null && break; sleep 0.1; done
grep -q bereit "$aus/server.log" || { echo "server did not start" >&2; cat "$aus/server.err" >&2; exit 1; }

summe=0
for p in ${phasen//,/ }; do s=${p#*:}; summe=$((summe + ${s%%:*})); done
ip netns exec "$ns_a" timeout $((summe + 60)) node tests/e2e/rundlauf_strecke.mjs spieler 10.77.0.2:25565 \
  "$vde/mgmt" "$ping" "$phasen" >"$aus/spieler.log" 2>"$aus/spieler.err" &
pids+=($!)
wait "${pids[-1]}" || { echo "player failed" >&2; tail -20 "$aus/spieler.err" >&2; exit 1; }

node tests/e2e/rundlauf_strecke.mjs auswertung "$aus/server.log" "$aus/spieler.log" | tee "$aus/tabelle.md"
echo "logs: $aus"
