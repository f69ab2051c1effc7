#!/bin/sh
# Makes the Wine prefix that every Wine test copies: wine_vorlage.sh <folder>.
set -eu
rm -rf "$1"
WINEPREFIX="$1" WINEDEBUG=-all DISPLAY= wineboot -i
WINEPREFIX="$1" wineserver -w
