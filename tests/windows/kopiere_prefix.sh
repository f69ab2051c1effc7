#!/bin/sh
# Copies a Wine prefix: kopiere_prefix.sh <template> <new prefix>. Files are
# hard-linked, which is fast, except the registry files "*.reg": Wine rewrites
# a registry file in place, which through a shared link would change the
# template and every other prefix.
set -eu
cp -al "$1" "$2"
find "$2" -name '*.reg' -type f | while IFS= read -r reg; do
  rm "$reg"
  cp "$1/${reg#"$2"/}" "$reg"
done
