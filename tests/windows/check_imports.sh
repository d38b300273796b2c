#!/usr/bin/env bash
# Checks that an executable imports from RAPI.dll exactly the named functions, by their plain
# names, and nothing else from it.
# Usage: check_imports.sh OBJDUMP EXE FUNCTION...
set -euo pipefail
objdump=$1 exe=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
imported=$("$objdump" -p "$exe" |
  awk '/DLL Name:/ { in_rapi = ($3 == "RAPI.dll") } in_rapi && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort)
if [ "$imported" != "$expected" ]; then
  echo "$exe imports from RAPI.dll:"; echo "$imported"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "$(basename "$exe"): imports from RAPI.dll exactly $*"
