#!/usr/bin/env bash
# Checks the Debian package that scripts/baue_paket.sh left in dist/:
#   pruefe_paket.sh              every check below
#   pruefe_paket.sh statisch wurzel   some of the parts below, in that order
#                                     (statisch, fenster, wurzel)
# 1. lintian finds no error (its warnings are printed), desktop-file-validate
#    says nothing, the package holds what a player needs and its control
#    fields are the intended ones.
# 2. The program from the package, started under a virtual display by an
#    ordinary user with Chromium installed, opens the app window, whose
#    window class is the desktop entry's StartupWMClass.
# 3. In a fresh Debian 12 root it installs with only what Depends names,
#    runs, ends on /ende and purges without a trace (scripts/paket_probe.sh
#    through scripts/frisch.sh).
# The page's site icon must be symbol/lagomat.svg, as scripts/symbole.sh writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=lagomat_1.0.0-1_amd64.deb
paket=dist/$deb
fehler() { echo "pruefe_paket: FEHLER: $*" >&2; exit 1; }
[ -f "$paket" ] || fehler "no $paket; bash scripts/baue_paket.sh"

# What the checks leave behind, removed on every way out (and after each part).
ordner=() prozesse=()
aufraeumen() {
  local pid d
  if [ ${#prozesse[@]} -gt 0 ]; then
    for pid in "${prozesse[@]}"; do kill "$pid" 2>/dev/null || true; done
    # The browser ends with its display; any of its processes still there are
    # found by the profile folder, which only this check uses.
    sleep 1
    for d in "${ordner[@]}"; do
      for pid in $(pgrep -f -- "--user-data-dir=$d/" || true); do kill "$pid" 2>/dev/null || true; done
    done
  fi
  [ ${#ordner[@]} -eq 0 ] || rm -rf "${ordner[@]}"
  ordner=() prozesse=()
}
trap aufraeumen EXIT

statisch() {
  bash scripts/symbole.sh seite
  (cd dist && sha256sum -c "$deb.sha256")

  echo "--- lintian"
  lintian --fail-on error --display-info "$paket" || fehler "lintian reports an error"
  echo "--- desktop-file-validate"
  local arbeit
  arbeit=$(mktemp -d); ordner+=("$arbeit")
  dpkg-deb -x "$paket" "$arbeit"
  meldung=$(desktop-file-validate "$arbeit/usr/share/applications/lagomat.desktop" 2>&1) || true
  [ -z "$meldung" ] || { echo "$meldung"; fehler "desktop-file-validate has something to say"; }
  echo "(nothing)"

  for pfad in usr/bin/lagomat usr/share/applications/lagomat.desktop \
      usr/share/icons/hicolor/scalable/apps/lagomat.svg usr/share/icons/hicolor/48x48/apps/lagomat.png \
      usr/share/icons/hicolor/128x128/apps/lagomat.png usr/share/icons/hicolor/256x256/apps/lagomat.png \
      usr/share/man/man1/lagomat.1.gz usr/share/man/de/man1/lagomat.1.gz \
      usr/share/doc/lagomat/changelog.Debian.gz usr/share/doc/lagomat/copyright; do
    [ -s "$arbeit/$pfad" ] || fehler "the package lacks /$pfad"
  done
  # Stripped, and the hardening that dpkg-buildflags asks for: a
  # position-independent program, read-only relocations bound at start,
  # fortified calls. (The outputs are read whole: grep -q ending a pipe
  # early would fail it under pipefail.)
  local kopf
  kopf=$(readelf -W --file-header --sections --segments --dynamic --dyn-syms "$arbeit/usr/bin/lagomat")
  ! grep -q ' \.symtab \| \.debug_' <<<"$kopf" || fehler "the program is not stripped"
  grep -q 'Type:.*DYN' <<<"$kopf" || fehler "not position-independent"
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$kopf" || fehler "relocations not bound at start"
  grep -q GNU_RELRO <<<"$kopf" || fehler "no read-only relocations"
  grep -q '__[a-z_]*_chk' <<<"$kopf" || fehler "no fortified calls"

  feld() { dpkg-deb -f "$paket" "$1"; }
  [ "$(feld Section)" = net ] || fehler "Section is $(feld Section)"
  [ "$(feld Recommends)" = "chromium | google-chrome-stable | microsoft-edge-stable, xdg-utils" ] ||
    fehler "Recommends is $(feld Recommends)"
  [[ $(feld Depends) == *libc6* ]] || fehler "Depends ($(feld Depends)) does not come from dpkg-shlibdeps"
  echo "Depends: $(feld Depends)"
  echo "Maintainer: $(feld Maintainer)"
}

# The window class the program gives the browser and the desktop entry's
# StartupWMClass, shown by xprop on the real app window.
fenster() {
  local arbeit anzeige klasse erwartet
  arbeit=$(mktemp -d); ordner+=("$arbeit")
  chmod 755 "$arbeit"
  dpkg-deb -x "$paket" "$arbeit/wurzel"
  erwartet=$(sed -n 's/^StartupWMClass=//p' "$arbeit/wurzel/usr/share/applications/lagomat.desktop")
  [ -n "$erwartet" ] || fehler "no StartupWMClass in the desktop entry"
  mkdir -m 700 "$arbeit/heim"
  chown nobody:nogroup "$arbeit/heim"

  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$arbeit/xvfb.log" 2>&1 &
  prozesse+=($!)
  read -r -t 20 -u "$fd" anzeige || fehler "Xvfb did not start"
  exec {fd}<&-
  echo "Xvfb on :$anzeige; as user nobody: lagomat (from the package)"
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i HOME="$arbeit/heim" XDG_CACHE_HOME="$arbeit/heim/cache" XDG_CONFIG_HOME="$arbeit/heim/config" \
    DISPLAY=":$anzeige" PATH="$arbeit/wurzel/usr/bin:/usr/bin:/bin" lagomat >"$arbeit/lagomat.log" 2>&1 &
  prozesse+=($!)

  # The app window: the top-level window titled as the page is.
  local id=
  for _ in $(seq 60); do
    id=$(DISPLAY=":$anzeige" xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Lagomat\":" { print $1; exit }')
    [ -z "$id" ] || break
    sleep 0.5
  done
  [ -n "$id" ] || { cat "$arbeit/lagomat.log"; fehler "no window titled Lagomat within 30 s"; }
  klasse=$(DISPLAY=":$anzeige" xprop -id "$id" WM_CLASS)
  echo "$klasse"
  DISPLAY=":$anzeige" xwininfo -id "$id" | grep -E 'Width|Height'
  [[ $klasse == *", \"$erwartet\"" ]] || fehler "the window's class is not StartupWMClass=$erwartet"
  echo "the app window's class is the desktop entry's StartupWMClass=$erwartet"
}

wurzel() {
  FRISCH_DATEIEN="$paket" FRISCH_MINUTEN=15 FRISCH_ZEILEN=12 bash scripts/frisch.sh "bash scripts/paket_probe.sh $paket"
}

teile=("$@")
[ ${#teile[@]} -gt 0 ] || teile=(statisch fenster wurzel)
for teil in "${teile[@]}"; do
  case "$teil" in
    statisch | fenster | wurzel) echo "=== $teil"; "$teil"; aufraeumen ;;
    *) fehler "unknown part \"$teil\"; the parts: statisch fenster wurzel" ;;
  esac
done
echo "pruefe_paket: alles gut"
