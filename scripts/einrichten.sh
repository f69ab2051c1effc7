#!/usr/bin/env bash
# Installs what building and testing Lagomat needs on Debian 12 (run as root, or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

als_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

pakete=(g++ cmake make libboost1.81-dev libgtest-dev dnsmasq-base)
command -v node >/dev/null && command -v npm >/dev/null || pakete+=(nodejs npm)

fehlt=()
for p in "${pakete[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || fehlt+=("$p"); done
if [ ${#fehlt[@]} -gt 0 ]; then
  als_root apt-get update -q
  als_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${fehlt[@]}"
fi
