#!/usr/bin/env bash
# Checks that the package holds the two tools and the README, and nothing else: above all no
# RAPI.dll, which would shadow the one the device connection software installs.
# Usage: check_package.sh ZIP
set -euo pipefail
listing=$(cmake -E tar tf "$1" | sort)
expected=$(printf '%s\n' README.md devcopy.exe devmkdir.exe | sort)
if [ "$listing" != "$expected" ]; then
  echo "$1 holds:"; echo "$listing"
  exit 1
fi
echo "$(basename "$1"): $(echo $listing)"
