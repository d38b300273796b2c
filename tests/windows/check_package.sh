#!/usr/bin/env bash
# Checks that the package holds the two tools, the users' README and the licence, and nothing
# else: above all no RAPI.dll, which would shadow the one the device connection software
# installs. The README must be the users' one and, like the licence, have a CR LF at the end of
# every line, and hold ASCII alone; SHA256SUMS beside the ZIP must hold its hash, and name it
# as it lies beside it, so that the two check in any folder they are put in.
# Usage: check_package.sh CMAKE BUILD_DIR ZIP   (makes the package in BUILD_DIR first)
set -euo pipefail
"$1" --build "$2" --target zip >/dev/null
shift 2
zip=$(realpath "$1")
listing=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' LICENSE.txt README.txt devcopy.exe devmkdir.exe | sort)
if [ "$listing" != "$expected" ]; then
  echo "$1 holds:"; echo "$listing"
  exit 1
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
for text_file in README.txt LICENSE.txt; do
  if grep -q -v $'\r$' "$unpacked/$text_file" ||
    [ "$(tail -c 2 "$unpacked/$text_file" | od -An -c | tr -d ' ')" != '\r\n' ]; then
    echo "$1: $text_file has a line without CR LF"
    exit 1
  fi
done
grep -q "MIT License" "$unpacked/LICENSE.txt" || { echo "$1: LICENSE.txt is not the licence"; exit 1; }
readme="$unpacked/README.txt"
# ASCII alone reads the same in Notepad and through "type" in every console code page; a
# byte-order mark would show as three odd characters there.
if LC_ALL=C grep -q -P '[^\x00-\x7F]' "$readme"; then
  echo "$1: README.txt holds a byte outside ASCII"
  exit 1
fi
(cd "$(dirname "$zip")" && sha256sum --quiet -c SHA256SUMS) ||
  { echo "$1: SHA256SUMS does not hold its hash"; exit 1; }
# As a user gets them: the two files alone in a folder of their own, the build's far away.
elsewhere="$unpacked/elsewhere"
mkdir "$elsewhere"
cp "$zip" "$(dirname "$zip")/SHA256SUMS" "$elsewhere/"
if grep -q '[/\\]' "$elsewhere/SHA256SUMS" ||
  ! (cd "$elsewhere" && sha256sum --quiet -c SHA256SUMS); then
  echo "$1: SHA256SUMS names the ZIP by a path, not as it lies beside it:"
  cat "$elsewhere/SHA256SUMS"
  exit 1
fi
for text in 'devcopy pc:report.txt "ce:\My Documents"' '"ce:\My Documents\\"' 'devmkdir --help' \
  'OSError <code>' '0xC0000135' '32-bit' 'Ctrl+C ends the wait'; do
  if ! grep -q -F -- "$text" "$readme"; then
    echo "$1: README.txt does not say: $text"
    exit 1
  fi
done
echo "$(basename "$1"): $(echo $listing), README.txt and LICENSE.txt with CR LF, SHA256SUMS"
