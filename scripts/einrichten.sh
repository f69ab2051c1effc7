#!/usr/bin/env bash
# Installs what building and testing Lagomat needs on Debian 12 (run as root, or
# with sudo available). With "--test" it adds what only the tests need, with
# "--messen" what the benchmark kit needs.
set -euo pipefail
cd "$(dirname "$0")/.."

als_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

pakete=(g++ cmake ninja-build libboost1.81-dev)
# Running needs no recommended extras; the browser for the tests keeps its
# (fonts among them).
extras=(--no-install-recommends)
if [ "${1:-}" = "--test" ]; then
  extras=()
  # Unit tests, a DNS server for the SRV tests, the Windows cross-compiler,
  # and a browser for the control page's tests.
  pakete+=(libgtest-dev dnsmasq-base g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 chromium)
  # The fresh-root check of the run command.
  pakete+=(debootstrap)
  # The Windows program's tests: Wine to run it, icoutils to make its icon
  # and read its version record; librsvg2-bin renders the icon.
  pakete+=(wine wine64 icoutils librsvg2-bin)
  # The Debian package: its tools, its checks, and a virtual X display and a
  # headless Wayland compositor on which the app window shows its window
  # class and its app id.
  pakete+=(dpkg-dev lintian desktop-file-utils xvfb x11-utils weston)
  # The server field's suggestions, a window of the browser's own: a
  # compositing manager on that X display, its keys and its pictures.
  pakete+=(xcompmgr xdotool imagemagick)
  # clang with its sanitizer and libFuzzer runtimes for the fuzzers.
  pakete+=(clang libclang-rt-14-dev)
  # A delayed path between network namespaces: the program test across it
  # and the round-trip rig (scripts/rundlauf_strecke.sh).
  pakete+=(vde-switch vde-wirefilter)
  command -v node >/dev/null && command -v npm >/dev/null || pakete+=(nodejs npm)
fi
if [ "${1:-}" = "--messen" ]; then
  # The peer relay, the plot, and GoogleTest, which the tests folder (where the
  # kit lives) is configured with.
  pakete+=(socat gnuplot-nox libgtest-dev)
fi

fehlt=()
for p in "${pakete[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || fehlt+=("$p"); done
if [ ${#fehlt[@]} -gt 0 ]; then
  als_root apt-get update -q
  als_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${extras[@]}" "${fehlt[@]}"
fi
