#!/usr/bin/env bash
# Checks the Debian package that scripts/baue_paket.sh left in dist/:
#   pruefe_paket.sh              every check below
#   pruefe_paket.sh statisch wurzel   some of the parts below, in that order
#                                     (statisch, fenster, wayland, wurzel)
# 1. lintian finds no error (its warnings are printed), desktop-file-validate
#    says nothing, the package holds what a player needs and its control
#    fields are the intended ones.
# 2. The program from the package, started under a virtual X display by an
#    ordinary user with Chromium installed, opens the app window at the
#    launcher's size, and the window class is the desktop entry's
#    StartupWMClass.
# 3. The same on a Wayland display (headless Weston) alone: Chromium runs
#    there natively, and the app id that its window gets is StartupWMClass.
# 4. In a fresh Debian 12 root it installs with only what Depends names,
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
    # found by the profile folder, which only this check uses, and the
    # folders go once they have ended (they write into it until then).
    sleep 1
    for d in "${ordner[@]}"; do
      for pid in $(pgrep -f -- "--user-data-dir=$d/" || true); do kill "$pid" 2>/dev/null || true; done
    done
    for _ in $(seq 20); do
      browser_weg && break
      sleep 0.5
    done
  fi
  [ ${#ordner[@]} -eq 0 ] || rm -rf "${ordner[@]}"
  ordner=() prozesse=()
}
# Whether no browser with a profile in one of the folders runs any more.
browser_weg() {
  local d
  for d in "${ordner[@]}"; do
    ! pgrep -f -- "--user-data-dir=$d/" >/dev/null || return 1
  done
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

# Unpacks the package into a new folder for a run as user nobody: sets
# `arbeit` (the folder, with the package's tree in wurzel/ and a home in
# heim/), `erwartet` (the desktop entry's StartupWMClass) and `als_nobody`,
# the command line that runs what follows it as nobody with a clean
# environment (that home, PATH with the package's programs first, and the
# variables given before the command). It is a command line and no function,
# so that `$!` of a started program is the program itself.
auspacken() {
  arbeit=$(mktemp -d); ordner+=("$arbeit")
  chmod 755 "$arbeit"
  dpkg-deb -x "$paket" "$arbeit/wurzel"
  erwartet=$(sed -n 's/^StartupWMClass=//p' "$arbeit/wurzel/usr/share/applications/lagomat.desktop")
  [ -n "$erwartet" ] || fehler "no StartupWMClass in the desktop entry"
  mkdir -m 700 "$arbeit/heim"
  chown nobody:nogroup "$arbeit/heim"
  als_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env -i HOME="$arbeit/heim" XDG_CACHE_HOME="$arbeit/heim/cache" XDG_CONFIG_HOME="$arbeit/heim/config"
    PATH="$arbeit/wurzel/usr/bin:/usr/bin:/bin")
}

# The window size that the launcher gives the browser, from its source.
fenstermass() { sed -n "s/.*constexpr int $1 = \([0-9]*\);.*/\1/p" src/steuerung/fenster.hpp; }

# The window class the program gives the browser and the desktop entry's
# StartupWMClass, shown by xprop on the real app window; its size as
# xwininfo reads it (Xvfb has no window manager, so no frame around it).
fenster() {
  local arbeit erwartet als_nobody anzeige klasse mass
  auspacken
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$arbeit/xvfb.log" 2>&1 &
  prozesse+=($!)
  read -r -t 20 -u "$fd" anzeige || fehler "Xvfb did not start"
  exec {fd}<&-
  echo "Xvfb on :$anzeige; as user nobody: lagomat (from the package)"
  "${als_nobody[@]}" DISPLAY=":$anzeige" lagomat >"$arbeit/lagomat.log" 2>&1 &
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
  mass=$(DISPLAY=":$anzeige" xwininfo -id "$id" | grep -E 'Width|Height')
  echo "$mass"
  [[ $klasse == *", \"$erwartet\"" ]] || fehler "the window's class is not StartupWMClass=$erwartet"
  echo "the app window's class is the desktop entry's StartupWMClass=$erwartet"
  [ "$(awk '{ printf "%s ", $2 }' <<<"$mass")" = "$(fenstermass FensterBreite) $(fenstermass FensterHoehe) " ] ||
    fehler "the window is not $(fenstermass FensterBreite) x $(fenstermass FensterHoehe), the launcher's size"
}

# The app id of the app window on a Wayland display, where Chromium ignores
# --class: headless Weston, with no X display at all, as user nobody too.
# Weston logs every request of its clients (scope "proto"); the app window is
# the toplevel that the page's title names, and its app id must be
# StartupWMClass. XDG_SESSION_TYPE says wayland, as in a Wayland session,
# where Chromium then takes Wayland over X.
wayland() {
  local arbeit erwartet als_nobody fenster appid log
  auspacken
  mkdir -m 700 "$arbeit/laufzeit"
  chown nobody:nogroup "$arbeit/laufzeit"
  # Weston runs as nobody too, so its log lies in nobody's home.
  log=$arbeit/heim/weston.log
  "${als_nobody[@]}" XDG_RUNTIME_DIR="$arbeit/laufzeit" weston --backend=headless-backend.so --socket=wayland-lagomat \
    --width=1280 --height=800 --idle-time=0 --log="$log" --logger-scopes=log,proto \
    >"$arbeit/weston.aus" 2>&1 &
  prozesse+=($!)
  for _ in $(seq 40); do
    [ ! -S "$arbeit/laufzeit/wayland-lagomat" ] || break
    sleep 0.5
  done
  [ -S "$arbeit/laufzeit/wayland-lagomat" ] || { cat "$arbeit/weston.aus" "$log"; fehler "Weston did not start"; }
  echo "headless Weston (no X display); as user nobody: lagomat (from the package)"
  "${als_nobody[@]}" XDG_RUNTIME_DIR="$arbeit/laufzeit" WAYLAND_DISPLAY=wayland-lagomat XDG_SESSION_TYPE=wayland \
    lagomat >"$arbeit/lagomat.log" 2>&1 &
  prozesse+=($!)

  # "client 0x… rq xdg_toplevel@N" of the window titled as the page is.
  fenster=
  for _ in $(seq 60); do
    fenster=$(sed -n 's/.*\] \(client [0-9a-fx]* rq xdg_toplevel@[0-9]*\)\.set_title("Lagomat")$/\1/p' \
      "$log" | head -n 1)
    [ -z "$fenster" ] || break
    sleep 0.5
  done
  [ -n "$fenster" ] || {
    cat "$arbeit/lagomat.log"; grep -v '\[proto\]' "$log"
    fehler "no Wayland window titled Lagomat within 30 s"
  }
  sed -n 's/^Oberflaeche: /the page: /p' "$arbeit/lagomat.log"
  appid=$(grep -F "$fenster.set_app_id(" "$log" | sed -n 's/.*set_app_id("\(.*\)")$/\1/p' | head -n 1)
  echo "xdg_toplevel.set_app_id(\"$appid\")"
  grep -F "${fenster%% rq *} rq xdg_surface@" "$log" | grep -o 'set_window_geometry(.*)' | tail -n 1
  [ "$appid" = "$erwartet" ] || fehler "the window's app id is not StartupWMClass=$erwartet"
  echo "the app window's app id is the desktop entry's StartupWMClass=$erwartet"
}

wurzel() {
  FRISCH_DATEIEN="$paket" FRISCH_MINUTEN=15 FRISCH_ZEILEN=12 bash scripts/frisch.sh "bash scripts/paket_probe.sh $paket"
}

teile=("$@")
[ ${#teile[@]} -gt 0 ] || teile=(statisch fenster wayland wurzel)
for teil in "${teile[@]}"; do
  case "$teil" in
    statisch | fenster | wayland | wurzel) echo "=== $teil"; "$teil"; aufraeumen ;;
    *) fehler "unknown part \"$teil\"; the parts: statisch fenster wayland wurzel" ;;
  esac
done
echo "pruefe_paket: alles gut"
