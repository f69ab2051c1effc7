#!/bin/sh
# Makes the Wine prefix that every Wine test copies: wine_vorlage.sh <folder>.
# The copy script goes beside it as <folder>-kopiere.sh, where the C++ tests,
# which know the template's path but not the source folder, find it.
set -eu
rm -rf "$1"
WINEPREFIX="$1" WINEDEBUG=-all DISPLAY= wineboot -i
WINEPREFIX="$1" wineserver -w
cp "$(dirname "$0")/kopiere_prefix.sh" "$1-kopiere.sh"
