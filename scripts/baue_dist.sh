#!/usr/bin/env bash
# Leaves what players get in dist/, from the Windows cross-build in
# build/windows: lagomat.exe with its SHA-256 beside it, the licence notices
# and the timer check; then checks the .exe's header.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p dist
cp build/windows/lagomat.exe dist/lagomat.exe
cp build/windows/LIZENZEN.txt dist/LIZENZEN.txt
cp build/windows/tests/windows/wecker_bench.exe dist/wecker_pruefung.exe
(cd dist && sha256sum lagomat.exe > lagomat.exe.sha256)
bash scripts/pruefe_exe.sh dist/lagomat.exe
