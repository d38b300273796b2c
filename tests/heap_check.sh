#!/usr/bin/env bash
# Runs real copies of two sizes and a real devmkdir under valgrind and checks that the tools
# allocate nothing on the heap: the count of allocations of every run is that of a run that
# ends right after start-up, so it neither grows with the size of the copy nor comes from the
# tools' own code.
# Usage: heap_check.sh VALGRIND DEVCOPY DEVMKDIR
set -euo pipefail
valgrind=$1 devcopy=$2 devmkdir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/store"
export CE_DEVICE_ROOT="$work/store"
head -c 100000 /dev/urandom >"$work/small.bin"
head -c 20000000 /dev/urandom >"$work/large.bin"

allocations() {
  local log="$work/valgrind.log"
  "$valgrind" --log-file="$log" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$log" | tr -d ,
}

baseline=$(allocations "$devmkdir")
[ -n "$baseline" ] || { echo "valgrind gave no heap summary"; exit 1; }
echo "allocations of a run that ends at its usage text: $baseline"

failed=0
check() {
  local count
  count=$(allocations "$@")
  echo "allocations of '$*': $count"
  [ "$count" = "$baseline" ] || failed=1
}
check "$devcopy" "pc:$work/small.bin" 'ce:\'
check "$devcopy" "pc:$work/large.bin" 'ce:\'
check "$devcopy" 'ce:\large.bin' "pc:$work/large.back"
check "$devmkdir" '\made'
cmp -s "$work/large.bin" "$work/large.back" || { echo "the copies were not made"; failed=1; }
[ -d "$work/store/made" ] || { echo "the directory was not made"; failed=1; }
exit $failed
