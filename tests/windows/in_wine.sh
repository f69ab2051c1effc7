#!/bin/sh
# Runs a Windows program under Wine in a private copy of the template prefix,
# then ends everything in that prefix: in_wine.sh <template> <program> [args].
set -eu
vorlage=$1; shift
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix/p" wineserver -k 2>/dev/null || true; WINEPREFIX="$prefix/p" wineserver -w || true; rm -rf "$prefix"' EXIT
"$(dirname "$0")/kopiere_prefix.sh" "$vorlage" "$prefix/p"
WINEPREFIX="$prefix/p" WINEDEBUG=-all DISPLAY= wine "$@"
