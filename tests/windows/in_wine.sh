#!/bin/sh
# Runs a Windows program under Wine in a private copy of the template prefix,
# then ends everything in that prefix: in_wine.sh <template> <program> [args].
set -eu
vorlage=$1; shift
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix/p" wineserver -k 2>/dev/null || true; WINEPREFIX="$prefix/p" wineserver -w || true; rm -rf "$prefix"' EXIT
# Hard links are fast; the registry files must be real copies, since Wine
# rewrites them in place.
cp -al "$vorlage" "$prefix/p"
for reg in "$prefix"/p/*.reg; do rm "$reg"; cp "$vorlage/${reg##*/}" "$reg"; done
WINEPREFIX="$prefix/p" WINEDEBUG=-all DISPLAY= wine "$@"
