#!/usr/bin/env bash
# Times devcopy both ways between a PC folder and a device store against two others that copy
# the same 256 MiB file in 2048-byte blocks: dd bs=2048, and minimal_copy, the least a copy
# under devcopy's rules can do (its reads, writes and dots, nothing else). Reports each median,
# devcopy's ratio to each, devcopy's peak resident size and, where strace is present, its
# system calls per block.
# Usage: bench/copy_bench.sh [BUILD_DIR] [RUNS]   (defaults: build, 5; BUILD_DIR is taken from
#        the folder the script is started in)
set -euo pipefail

build=$(realpath -m "${1:-$(dirname "$0")/../build}")
runs=${2:-5}
devcopy="$build/bin/devcopy"
minimal="$build/bin/minimal_copy"
for tool in "$devcopy" "$minimal"; do
  [ -x "$tool" ] || { echo "no $tool: build first (scripts/test or scripts/demo)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/pc" "$work/store"
export CE_DEVICE_ROOT="$work/store"
size=$((256 * 1024 * 1024))
head -c $size /dev/urandom >"$work/pc/source.bin"

# Runs a command, discarding standard output, and prints "seconds peak_kib".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

declare -A seconds
peak=0
for ((i = 0; i < runs; i++)); do
  for way in to_device from_device; do
    if [ $way = to_device ]; then
      from="$work/pc/source.bin" to="$work/store"
      copy=("$devcopy" "pc:$from" "ce:\\copy.bin")
    else
      from="$work/store/copy.bin" to="$work/pc"
      copy=("$devcopy" 'ce:\copy.bin' "pc:$work/pc/back.bin")
    fi
    read -r s kib < <(measure "${copy[@]}")
    seconds[$way.devcopy]+="$s "
    ((kib > peak)) && peak=$kib
    read -r s _ < <(measure dd bs=2048 if="$from" of="$to/dd.bin")
    seconds[$way.dd]+="$s "
    read -r s _ < <(measure "$minimal" "$from" "$to/minimal.bin")
    seconds[$way.minimal]+="$s "
  done
done
cmp "$work/pc/source.bin" "$work/pc/back.bin"

for way in to_device from_device; do
  copy=$(tr ' ' '\n' <<<"${seconds[$way.devcopy]}" | grep . | median)
  dd=$(tr ' ' '\n' <<<"${seconds[$way.dd]}" | grep . | median)
  least=$(tr ' ' '\n' <<<"${seconds[$way.minimal]}" | grep . | median)
  printf '%-12s devcopy %6.2f s   dd bs=2048 %6.2f s   minimal %6.2f s   devcopy/dd %s   devcopy/minimal %s   (median of %d)\n' \
    "$way" "$copy" "$dd" "$least" "$(ratio "$copy" "$dd")" "$(ratio "$copy" "$least")" "$runs"
done
echo "devcopy peak resident size: $peak KiB"

if command -v strace >/dev/null; then
  blocks=$((size / 2048))
  for way in to_device from_device; do
    if [ $way = to_device ]; then
      copy=("$devcopy" "pc:$work/pc/source.bin" "ce:\\copy.bin")
    else
      copy=("$devcopy" 'ce:\copy.bin' "pc:$work/pc/back.bin")
    fi
    calls=$(strace -c -o "$work/calls" "${copy[@]}" >/dev/null 2>&1; awk '$NF == "total" { print $4 }' "$work/calls")
    echo "$way: devcopy makes $(awk -v c="$calls" -v b="$blocks" 'BEGIN { printf "%.3f", c / b }') system calls per block (minimal_copy: 3, a read, a write and a dot)"
  done
fi
