#!/usr/bin/env bash
# Tries the package as a player on a fresh Debian 12 would, run as root inside
# a fresh root (scripts/frisch.sh, see scripts/pruefe_paket.sh):
#   paket_probe.sh <package.deb>
# 1. apt-get installs it without recommended packages; everything it pulls in
#    must follow from the package's Depends.
# 2. An ordinary user starts it as the desktop entry's Exec line does, with
#    -keinfenster added: it prints its address line, /status answers 200, and
#    /ende ends it with 0.
# 3. apt-get purges it; no file of the package may be left.
# Each finding is printed as "probe: ..."; the exit code is 0 only if all hold.
set -euo pipefail
deb=$(realpath "$1")
fehler() { echo "probe: FEHLER: $*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
pakete() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | LC_ALL=C sort; }
pakete >/tmp/vorher
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fehler "install failed"; }
pakete >/tmp/nachher
neu=$(LC_ALL=C comm -13 /tmp/vorher /tmp/nachher | tr '\n' ' ')
echo "probe: apt-get install --no-install-recommends ./$(basename "$deb") installed: $neu"
echo "probe: Depends: $(dpkg-query -W -f='${Depends}' lagomat)"
# What Depends allows: the package's dependencies, followed through theirs.
erlaubt=" lagomat $(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances lagomat | awk '/^[a-z0-9]/ { print $1 }' | tr '\n' ' ') "
for p in $neu; do
  [[ $erlaubt == *" ${p%%:*} "* ]] || fehler "$p was installed but does not follow from Depends"
done
dateien=$(dpkg -L lagomat)

# The Exec line of the installed desktop entry, run by an ordinary user.
exec_zeile=$(sed -n 's/^Exec=//p' /usr/share/applications/lagomat.desktop)
[ -n "$exec_zeile" ] || fehler "no Exec line in the desktop entry"
id spieler >/dev/null 2>&1 || useradd --create-home spieler
echo "probe: as user spieler: $exec_zeile -keinfenster"
ausgabe=$(mktemp); chmod 666 "$ausgabe"
setpriv --reuid=spieler --regid=spieler --init-groups env -i HOME=/home/spieler PATH=/usr/bin:/bin \
  $exec_zeile -keinfenster >"$ausgabe" 2>&1 &
programm=$!
adresse=
for _ in $(seq 100); do
  adresse=$(grep -aom1 '^Oberflaeche: http://127\.0\.0\.1:[0-9]*/$' "$ausgabe" || true)
  [ -z "$adresse" ] || break
  sleep 0.1
done
[ -n "$adresse" ] || { cat "$ausgabe"; kill "$programm" 2>/dev/null; fehler "no address line within 10 s"; }
echo "probe: the program printed: $adresse"
hostport=${adresse#Oberflaeche: http://}; hostport=${hostport%/}

# One HTTP request to the program; prints its status line and body.
anfrage() {
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
  printf '%s %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' "$1" "$2" "$hostport" >&3
  timeout 10 cat <&3 | tr -d '\r' | awk 'NR == 1 || k { print } /^$/ { k = 1 }'
  exec 3<&-
}
status=$(anfrage POST /status)
echo "probe: /status: $(echo "$status" | tr '\n' ' ')"
[[ $(echo "$status" | head -n1) == "HTTP/1.1 200 "* ]] || fehler "/status did not answer 200"
ende=$(anfrage POST /ende | head -n1)
echo "probe: /ende: $ende"
code=
for _ in $(seq 200); do
  if ! kill -0 "$programm" 2>/dev/null; then code=0; wait "$programm" || code=$?; break; fi
  sleep 0.1
done
[ -n "$code" ] || { kill "$programm"; fehler "still running 20 s after /ende"; }
echo "probe: the program ended with $code"
[ "$code" -eq 0 ] || fehler "exit code $code after /ende"

apt-get purge -y -q lagomat >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fehler "purge failed"; }
zustand=$(dpkg-query -W -f='${db:Status-Abbrev}' lagomat 2>/dev/null || true)
case $zustand in "" | un* | pn*) ;; *) fehler "dpkg still has lagomat as \"$zustand\" after the purge" ;; esac
uebrig=0
while IFS= read -r pfad; do
  # A folder may stay when another package owns it or something else lies in it.
  if [ -e "$pfad" ] && [ ! -d "$pfad" ]; then echo "probe: left behind: $pfad" >&2; uebrig=1; fi
  if [ -d "$pfad" ] && ! dpkg -S "$pfad" >/dev/null 2>&1 && [ -z "$(ls -A "$pfad")" ]; then
    echo "probe: left behind, empty: $pfad" >&2; uebrig=1
  fi
done <<<"$dateien"
[ "$uebrig" -eq 0 ] || fehler "the purge left files of the package"
echo "probe: apt-get purge lagomat left none of its $(grep -c . <<<"$dateien") paths"
echo "probe: alles gut"
