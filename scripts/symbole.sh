#!/usr/bin/env bash
# Makes every form of Lagomat's icon from its one source, symbol/lagomat.svg,
# with rsvg-convert (librsvg2-bin) and icotool (icoutils):
#
#   symbole.sh ico <file.ico>     the .exe's icon: 16 to 256 px
#   symbole.sh hicolor <folder>   <folder>/hicolor/{scalable,48x48,128x128,256x256}/apps/lagomat.*
#   symbole.sh seite              checks that the page's site icon is the source as a data: URL
#   symbole.sh seite --schreibe   writes it there
#   symbole.sh bild <file.png>    the picture in docs/: 16, 32 and 256 px on light and dark
#
# The renderers' output bytes differ between versions, so the derived images
# are made when they are needed, never committed; the site icon is text and
# is compared as such.
set -euo pipefail
cd "$(dirname "$0")/.."
quelle=symbol/lagomat.svg
fehler() { echo "symbole: $*" >&2; exit 1; }

# One PNG of the source at <size> px.
png() { rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$quelle" --output "$2"; }

# The source as one line for a data: URL: whitespace between tags dropped,
# double quotes made single (the URL stands in a double-quoted attribute),
# "%" and "#" percent-encoded (a "#" would start the URL's fragment).
data_url() {
  local svg
  svg=$(tr '\n' ' ' <"$quelle" | sed -E 's/>[[:space:]]+</></g; s/[[:space:]]+$//; s/<title>[^<]*<\/title>//')
  svg=${svg//\"/\'}
  svg=${svg//%/%25}
  svg=${svg//#/%23}
  printf 'data:image/svg+xml,%s' "$svg"
}

was=${1:-}
case "$was" in
  ico)
    [ $# -eq 2 ] || fehler "usage: symbole.sh ico <file.ico>"
    arbeit=$(mktemp -d); trap 'rm -rf "$arbeit"' EXIT
    klein=()
    # Explorer and the taskbar pick by size and display scale: 16 and 32 at
    # 100 %, 20, 24, 40 and 48 at larger scales and views, 256 (stored as
    # PNG, as Windows reads it from Vista on) for the large views.
    for s in 16 20 24 32 40 48 64; do png "$s" "$arbeit/$s.png"; klein+=("$arbeit/$s.png"); done
    png 256 "$arbeit/256.png"
    icotool --create --output="$2" "${klein[@]}" --raw="$arbeit/256.png"
    ;;
  hicolor)
    [ $# -eq 2 ] || fehler "usage: symbole.sh hicolor <folder>"
    install -D -m 644 "$quelle" "$2/hicolor/scalable/apps/lagomat.svg"
    for s in 48 128 256; do
      mkdir -p "$2/hicolor/${s}x$s/apps"
      png "$s" "$2/hicolor/${s}x$s/apps/lagomat.png"
      chmod 644 "$2/hicolor/${s}x$s/apps/lagomat.png"
    done
    ;;
  seite)
    zeile="<link rel=\"icon\" href=\"$(data_url)\">"
    if [ "${2:-}" = --schreibe ]; then
      grep -q '^<link rel="icon" ' seite/index.html || fehler "no site icon line in seite/index.html"
      awk -v z="$zeile" '/^<link rel="icon" / { print z; next } { print }' seite/index.html >seite/index.html.neu
      mv seite/index.html.neu seite/index.html
    elif ! grep -qxF "$zeile" seite/index.html; then
      fehler "the site icon in seite/index.html is not $quelle; bash scripts/symbole.sh seite --schreibe"
    fi
    ;;
  bild)
    [ $# -eq 2 ] || fehler "usage: symbole.sh bild <file.png>"
    arbeit=$(mktemp -d); trap 'rm -rf "$arbeit"' EXIT
    for s in 16 32 256; do png "$s" "$arbeit/$s.png"; done
    b() { base64 -w0 "$arbeit/$1.png"; }
    # Each size as it is shown, on a light and on a dark ground; 16 and 32
    # once more beside them, scaled up eightfold and fourfold (smoothed).
    {
      echo '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="640" height="560">'
      echo '<rect width="640" height="280" fill="#f3f3f3"/><rect y="280" width="640" height="280" fill="#202020"/>'
      for y in 12 292; do
        echo "<image x='12' y='$((y + 120))' width='16' height='16' xlink:href='data:image/png;base64,$(b 16)'/>"
        echo "<image x='40' y='$((y + 112))' width='32' height='32' xlink:href='data:image/png;base64,$(b 32)'/>"
        echo "<image x='84' y='$y' width='256' height='256' xlink:href='data:image/png;base64,$(b 256)'/>"
        echo "<image x='352' y='$((y + 64))' width='128' height='128' xlink:href='data:image/png;base64,$(b 16)'/>"
        echo "<image x='496' y='$((y + 64))' width='128' height='128' xlink:href='data:image/png;base64,$(b 32)'/>"
      done
      echo '</svg>'
    } >"$arbeit/bild.svg"
    rsvg-convert "$arbeit/bild.svg" --output "$2"
    ;;
  *) fehler "usage: symbole.sh ico|hicolor|seite|bild ..." ;;
esac
