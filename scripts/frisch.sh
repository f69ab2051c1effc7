#!/usr/bin/env bash
# Tries a command as a new user would: in a fresh, minimal Debian 12 root with
# the committed state (HEAD) of this repository, run as root in a chroot.
#
#   bash scripts/frisch.sh                        # the run command
#   FRISCH_MINUTEN=120 bash scripts/frisch.sh 'bash scripts/teste.sh'  # any other
#   bash scripts/frisch.sh 'bash scripts/teste.sh einrichten node_tests'  # some steps
#
# The command builds in the root's own copy (its build/<preset> folders), so
# nothing of this checkout's build folders is used or changed.
#
# When the command prints the "Oberflaeche:" line, /status is asked from
# outside (the loopback is shared) with the printed address as Host; the
# check passes when it answers 200, and the program is then ended. A command
# that ends first passes or fails with its own exit code. The whole wait is
# bounded by FRISCH_MINUTEN (default 25). A command that ends shows its last
# FRISCH_ZEILEN lines of output (default 5).
#
# The base root comes from debootstrap (minbase, bookworm) from the mirror
# that apt on this machine uses; it is kept as a tarball in a cache folder
# under /tmp, so a second run skips the download. Mounts and the root are
# removed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

befehl=${1:-bash scripts/starte.sh -keinfenster}
minuten=${FRISCH_MINUTEN:-25}
cache=${FRISCH_CACHE:-/tmp/lagomat-frisch-cache}
basis=$cache/bookworm-minbase.tar

if [ "$(id -u)" -ne 0 ]; then exec sudo -E bash "$0" "$@"; fi

# The Debian mirror from apt's own sources: deb822 files first, then the
# one-line format. Security and backports archives do not carry bookworm.
spiegel() {
  local datei
  for datei in /etc/apt/sources.list.d/*.sources; do
    [ -f "$datei" ] || continue
    awk '/^URIs:/ { u = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") print u }
         /^$/ { u = "" }' "$datei"
  done
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i+1) == "bookworm") print $i; break } }' \
      /etc/apt/sources.list
  fi
}

wurzel=
kind=
aufraeumen() {
  local code=$?
  set +e
  if [ -n "$kind" ] && kill -0 "$kind" 2>/dev/null; then
    kill -TERM -- "-$kind" 2>/dev/null; sleep 1; kill -KILL -- "-$kind" 2>/dev/null
    wait "$kind" 2>/dev/null
  fi
  if [ -n "$wurzel" ]; then
    # Innermost mounts first; only an unmounted root is removed.
    awk -v w="$wurzel" '$2 == w || index($2, w "/") == 1 { print $2 }' /proc/mounts | sort -r |
      while read -r punkt; do umount "$punkt" || umount -l "$punkt"; done
    if awk -v w="$wurzel" '$2 == w || index($2, w "/") == 1 { f = 1 } END { exit !f }' /proc/mounts; then
      echo "frisch: $wurzel ist noch eingehängt, nicht gelöscht" >&2
    else
      rm -rf --one-file-system "$wurzel"
    fi
  fi
  exit "$code"
}
trap aufraeumen EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$SECONDS
wurzel=$(mktemp -d /tmp/lagomat-frisch.XXXXXX)

if [ -f "$basis" ]; then
  echo "frisch: Grundsystem aus $basis"
  tar -xpf "$basis" -C "$wurzel"
else
  url=$(spiegel | awk 'NR == 1')
  [ -n "$url" ] || { echo "frisch: kein Debian-Spiegel in den apt-Quellen gefunden" >&2; exit 1; }
  echo "frisch: debootstrap von $url"
  timeout 20m debootstrap --variant=minbase bookworm "$wurzel" "$url" >"$wurzel.log" 2>&1 ||
    { tail -n 30 "$wurzel.log" >&2; rm -f "$wurzel.log"; exit 1; }
  rm -f "$wurzel.log"
  mkdir -p "$cache"
  tar -cpf "$basis.neu" -C "$wurzel" . && mv "$basis.neu" "$basis"
fi
echo "frisch: Grundsystem nach $((SECONDS - start)) s"
# mktemp made it 0700 (and the cached tarball keeps that); as the root's "/"
# it must let every user (and apt's _apt) through, as on a real system.
chmod 755 "$wurzel"

# What the machine's apt needs to reach the mirror (a proxy), the name
# server, no service starts inside the chroot, and the commit under test.
for datei in /etc/apt/apt.conf.d/*; do
  if grep -qis 'proxy' "$datei"; then cp "$datei" "$wurzel/etc/apt/apt.conf.d/"; fi
done
cp -L /etc/resolv.conf "$wurzel/etc/resolv.conf"
# The machine's own certificate authorities (e.g. of a TLS proxy): the
# ca-certificates package adds them when a command installs it, and node
# reads them from the system store.
umgebung=()
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$wurzel/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$wurzel/usr/local/share/ca-certificates/"
  umgebung+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi
printf '#!/bin/sh\nexit 101\n' >"$wurzel/usr/sbin/policy-rc.d"
chmod +x "$wurzel/usr/sbin/policy-rc.d"
mkdir -p "$wurzel/lagomat"
git archive HEAD | tar -x -C "$wurzel/lagomat"
# Files the command needs beyond the commit (FRISCH_DATEIEN: paths in this
# checkout, blank-separated), e.g. a package just built, at the same paths.
for datei in ${FRISCH_DATEIEN:-}; do install -D -m 644 "$datei" "$wurzel/lagomat/$datei"; done

# /dev and /sys with their submounts (/dev/shm for a browser), as slaves so
# that undoing them here never reaches the machine's own mounts.
mount -t proc proc "$wurzel/proc"
for ort in dev sys; do
  mount --rbind "/$ort" "$wurzel/$ort"
  mount --make-rslave "$wurzel/$ort"
done

echo "frisch: $befehl"
protokoll=$wurzel/lagomat.log
# FRISCH_INNEN tells the test command that it already runs in a fresh root.
setsid chroot "$wurzel" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb FRISCH_INNEN=1 "${umgebung[@]}" bash -c "cd /lagomat && $befehl" </dev/null >"$protokoll" 2>&1 &
kind=$!

# Answers the HTTP status code of GET /status at host:port, with that Host.
status_code() {
  local host=$1 port=$2 zeile
  exec 3<>"/dev/tcp/$host/$port" || return 1
  printf 'GET /status HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n' "$host" "$port" >&3
  IFS= read -r -t 10 zeile <&3 || true
  exec 3<&-
  echo "$zeile" | awk '{ print $2 }'
}

frist=$((SECONDS + minuten * 60))
ergebnis=
while [ -z "$ergebnis" ]; do
  if ! kill -0 "$kind" 2>/dev/null; then
    code=0; wait "$kind" || code=$?; kind=
    ergebnis="Befehl endete mit $code"
    [ "$code" -eq 0 ] || { tail -n 40 "$protokoll"; echo "frisch: $ergebnis nach $((SECONDS - start)) s" >&2; exit 1; }
    tail -n "${FRISCH_ZEILEN:-5}" "$protokoll"
  elif adresse=$(grep -aom1 '^Oberflaeche: http://127\.0\.0\.1:[0-9]*/' "$protokoll"); then
    hostport=${adresse#Oberflaeche: http://}; hostport=${hostport%/}
    code=$(status_code "${hostport%:*}" "${hostport#*:}") || code=
    [ "$code" = 200 ] || { tail -n 40 "$protokoll"; echo "frisch: /status antwortete '$code'" >&2; exit 1; }
    ergebnis="$adresse, /status 200"
  elif [ "$SECONDS" -ge "$frist" ]; then
    tail -n 40 "$protokoll"
    echo "frisch: nach $minuten min weder \"Oberflaeche:\" noch Ende" >&2
    exit 1
  else
    sleep 2
  fi
done
echo "frisch: $ergebnis, nach $((SECONDS - start)) s"
