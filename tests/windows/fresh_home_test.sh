#!/usr/bin/env bash
# The Windows stage leaves HOME and TMPDIR as it found them: a small stage, the x86_64 build and
# one table of rows (which starts Wine's server, its services, cmd and the tools), runs with a
# HOME and a TMPDIR of its own, empty, and both must be empty again when it ends. The XDG
# folders are unset, so that what would go into them goes into HOME. Run it when no other
# Windows stage of this clone runs: a server started under another TMPDIR would serve the same
# prefix at once.
# Usage: tests/windows/fresh_home_test.sh [FILTER]   (the rows; a GoogleTest filter)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-EndToEnd.PcNameEndingInASeparatorIsRefusedAsWindowsDoes}
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
mkdir "$fresh/home" "$fresh/tmp"

status=0
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
  HOME="$fresh/home" TMPDIR="$fresh/tmp" ARCH=x86_64 \
  "$source_dir/scripts/test-windows" "$rows" || status=$?
if [ "$status" -ne 0 ]; then
  echo "error: the stage ended with $status"
  exit 1
fi
left=$(cd "$fresh" && find home tmp -mindepth 1 | sort)
if [ -n "$left" ]; then
  echo "error: the stage left $(wc -l <<<"$left") entries in HOME and TMPDIR:"
  sed 's/^/  /' <<<"$left"
  exit 1
fi
echo "HOME and TMPDIR are as the stage found them"
