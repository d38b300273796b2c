#!/usr/bin/env bash
# Times devcopy against dd with the same 2048-byte block, both ways between a PC folder and a
# device store, and reports each median, the ratio devcopy/dd and devcopy's peak resident size.
# Usage: bench/copy_bench.sh [BUILD_DIR] [RUNS]   (defaults: build, 5; the file is 256 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${2:-5}
devcopy="$build/bin/devcopy"
[ -x "$devcopy" ] || { echo "no $devcopy: build first (scripts/test or scripts/demo)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/pc" "$work/store"
export CE_DEVICE_ROOT="$work/store"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/pc/source.bin"

# Runs a command, discarding standard output, and prints "seconds peak_kib".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr"; exit 1; }
  cat "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A seconds
peak=0
for ((i = 0; i < runs; i++)); do
  for way in to_device from_device; do
    if [ $way = to_device ]; then
      copy=("$devcopy" "pc:$work/pc/source.bin" "ce:\\copy.bin")
      dd=(dd bs=2048 if="$work/pc/source.bin" of="$work/store/dd.bin")
    else
      copy=("$devcopy" 'ce:\copy.bin' "pc:$work/pc/back.bin")
      dd=(dd bs=2048 if="$work/store/copy.bin" of="$work/pc/dd.bin")
    fi
    read -r s kib < <(measure "${copy[@]}")
    seconds[$way.devcopy]+="$s "
    ((kib > peak)) && peak=$kib
    read -r s _ < <(measure "${dd[@]}")
    seconds[$way.dd]+="$s "
  done
done
cmp "$work/pc/source.bin" "$work/pc/back.bin"

for way in to_device from_device; do
  copy=$(tr ' ' '\n' <<<"${seconds[$way.devcopy]}" | grep . | median)
  dd=$(tr ' ' '\n' <<<"${seconds[$way.dd]}" | grep . | median)
  ratio=$(awk -v a="$copy" -v b="$dd" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  printf '%-12s devcopy %6.2f s   dd bs=2048 %6.2f s   ratio %s   (median of %d)\n' \
    "$way" "$copy" "$dd" "$ratio" "$runs"
done
echo "devcopy peak resident size: $peak KiB"
