#!/usr/bin/env bash
# The verdict of scripts/test (scripts/stages), driven by stages of its own: a stage that passed
# says every line it wrote that starts "warning: ", a failed one its last error line and its
# warnings too, and the count and the status follow from them.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && mkdir build-logs || exit 1
# shellcheck source=../scripts/stages
source "$source_dir/scripts/stages"

stage "Windows under Wine" printf '%s\n' \
  "warning: the i686 rows EndToEnd.A passed when run again, after Wine's own end" \
  "[  PASSED  ] 2 tests." \
  "warning: the x86_64 rows EndToEnd.B passed when run again, after Wine's own end" >/dev/null
# A compiler's warning is a line of the log, not one of the stage's own.
stage "fuzzing" printf '%s\n' "x.cpp:1:2: warning: unused variable 'x'" \
  'warning: a fuzz target ran 10 s' >/dev/null
stage "sanitizers" sh -c 'echo "error: the first"; echo "warning: one; with its own semicolon"
  echo "error: the last"; echo done; exit 1' >/dev/null
stage "format" true >/dev/null

status=0
said=$(print_verdict) || status=$?
wanted="
== verdict
Windows under Wine   passed (warning: the i686 rows EndToEnd.A passed when run again, after Wine's own end; the x86_64 rows EndToEnd.B passed when run again, after Wine's own end)
fuzzing              passed (warning: a fuzz target ran 10 s)
sanitizers           FAILED: error: the last (warning: one; with its own semicolon)
format               passed
3 passed, 1 failed"
if [ "$said" != "$wanted" ] || [ "$status" -ne 1 ]; then
  echo "FAILED: the verdict, with status $status, was:"
  printf '%s\n' "$said" | sed 's/^/  /'
  echo "not, with status 1:"
  printf '%s\n' "$wanted" | sed 's/^/  /'
  exit 1
fi
