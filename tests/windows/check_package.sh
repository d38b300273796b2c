#!/usr/bin/env bash
# Checks that the package holds the two tools and the users' README, and nothing else: above
# all no RAPI.dll, which would shadow the one the device connection software installs. The
# README must be the users' one, with a CR LF at the end of every line.
# Usage: check_package.sh CPACK BUILD_DIR ZIP   (makes the package with CPACK in BUILD_DIR first)
set -euo pipefail
(cd "$2" && "$1" >/dev/null)
shift 2
zip=$(realpath "$1")
listing=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' README.txt devcopy.exe devmkdir.exe | sort)
if [ "$listing" != "$expected" ]; then
  echo "$1 holds:"; echo "$listing"
  exit 1
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
readme="$unpacked/README.txt"
if grep -q -v $'\r$' "$readme" || [ "$(tail -c 2 "$readme" | od -An -c | tr -d ' ')" != '\r\n' ]; then
  echo "$1: README.txt has a line without CR LF"
  exit 1
fi
for text in 'devcopy pc:report.txt "ce:\My Documents"' '"ce:\My Documents\\"' 'devmkdir --help' \
  'OSError <code>' '0xC0000135' '32-bit' 'Ctrl+C ends the wait'; do
  if ! grep -q -F -- "$text" "$readme"; then
    echo "$1: README.txt does not say: $text"
    exit 1
  fi
done
echo "$(basename "$1"): $(echo $listing), README.txt with CR LF"
