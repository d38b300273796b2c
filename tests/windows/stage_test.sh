#!/usr/bin/env bash
# The Windows stage's own status (scripts/test-windows): a failed check of a build, or failed
# rows, fail the stage, and it passes only where neither failed; and which of Wine's loaders
# starts each build's programs, and which one WINELOADER names, on a host that runs 32-bit
# programs and on one that runs none.
# The script runs in a small tree of its own, with stand-ins on PATH for what it starts (cmake,
# ctest, Wine) and a scripted end-to-end binary; the rows' verdict is the real
# tests/windows/run_rows.py.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/tests/windows" "$tree/build/bin" "$tree/bin"
cp "$source_dir/scripts/test-windows" "$source_dir/scripts/wine-host" "$tree/scripts/"
cp "$source_dir/tests/windows/run_rows.py" "$tree/tests/windows/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
# cmake makes the folders and, for a build, the two tools; ctest fails in the build folder that
# FAKE_CHECKS_FAIL names; Wine and localedef do nothing.
cat >"$tree/bin/cmake" <<'EOF'
#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -B) mkdir -p "$2/bin" && touch "$2/bin/devcopy.exe" "$2/bin/devmkdir.exe" ;;
  esac
  shift
done
EOF
cat >"$tree/bin/ctest" <<'EOF'
#!/bin/sh
[ "$2" != "${FAKE_CHECKS_FAIL:-}" ]
EOF
# Wine's two loaders note each program they start, by their name, in $tree/started, and the
# WINELOADER it was started with, where one was set.
for loader in wine wine64; do
  printf '#!/bin/sh\necho "%s $*${WINELOADER:+ WINELOADER=$WINELOADER}" >>"%s/started"\n' \
    "$loader" "$tree" >"$tree/bin/$loader"
done
printf '#!/bin/sh\nexit 0\n' >"$tree/bin/wineserver"
printf '#!/bin/sh\nmkdir -p "$5"\n' >"$tree/bin/localedef"
# The end-to-end binary: it starts a tool as the kit does, with the loader it is given; its rows
# pass, or the test FAKE_ROWS_FAIL names fails; it writes its report where --gtest_output names
# it, as GoogleTest does.
cat >"$tree/build/bin/end_to_end_tests" <<'EOF'
#!/bin/sh
"$E2E_WINE" "$E2E_DEVCOPY" rows || exit 1
report=
for arg; do
  case "$arg" in --gtest_output=json:*) report=${arg#--gtest_output=json:} ;; esac
done
if [ -n "${FAKE_ROWS_FAIL:-}" ]; then
  printf '[  FAILED  ] %s (1 ms)\n' "$FAKE_ROWS_FAIL"
  printf '{"tests": 1, "failures": 1, "testsuites": [{"name": "%s", "testsuite": [{"name": "%s",
    "status": "RUN", "result": "COMPLETED", "failures": [{"failure": "x"}]}]}]}\n' \
    "${FAKE_ROWS_FAIL%%.*}" "${FAKE_ROWS_FAIL#*.}" >"$report"
  exit 1
fi
printf '[  PASSED  ] 1 test.\n'
printf '{"tests": 1, "failures": 0, "testsuites": [{"name": "EndToEnd", "testsuite": [{"name":
  "DevcopyRows", "status": "RUN", "result": "COMPLETED"}]}]}\n' >"$report"
EOF
chmod +x "$tree"/bin/* "$tree/build/bin/end_to_end_tests" "$tree/scripts/install-deps"

failures=0
# A case: what it is, the status the stage must end with, a line its output must hold, and
# the settings of the stand-ins.
check() {  # WHAT STATUS LINE [VAR=VALUE...]
  local what=$1 want=$2 line=$3 got=0 output
  shift 3
  rm -f "$tree/started"
  output=$(cd "$tree" && env -u DEVTOOLS_HOST_32BIT -u WINELOADER wine_host_32bit=yes ARCH=i686 \
    DEVTOOLS_WINE64="$tree/bin/wine64" PATH="$tree/bin:$PATH" "$@" bash scripts/test-windows 2>&1) ||
    got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $what: the stage ended with $got, not $want; it said:"
    printf '%s\n' "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  elif [ -n "$line" ] && ! grep -qxF -- "$line" <<<"$output"; then
    echo "FAILED: $what: no line '$line'; the stage said:"
    printf '%s\n' "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

check "checks and rows pass" 0 ""
check "a build's checks fail" 1 "error: the checks of the i686 build failed" \
  FAKE_CHECKS_FAIL=build-i686-w64-mingw32
check "a build's rows fail" 1 \
  "error: end-to-end rows of the i686 build failed under Wine: EndToEnd.DevcopyRows" \
  FAKE_ROWS_FAIL=EndToEnd.DevcopyRows
check "an ARCH that is no build" 1 \
  "error: ARCH is 'arm'; it may only be i686 or x86_64, or unset" ARCH=arm
# Which loader started each program of a stage that check ran, one "LOADER PROGRAM [ARGS]" a
# line: Wine's start, each build's runs before its rows, and its rows.
started_were() {  # WHAT LINE...
  local what=$1 wanted
  shift
  wanted=$(printf '%s\n' "$@")
  if [ "$(cat "$tree/started" 2>/dev/null)" != "$wanted" ]; then
    echo "FAILED: $what: the programs were started by these loaders:"
    sed 's/^/  /' "$tree/started" 2>/dev/null
    echo "  not:"
    printf '  %s\n' "$@"
    failures=$((failures + 1))
  fi
}

# The x86_64 build starts under Wine's 64-bit loader on every host, the i686 build under wine;
# a host that runs no 32-bit programs still runs the x86_64 rows, Wine's start too on that loader,
# which WINELOADER names there for the programs that Wine starts itself (and nowhere else).
for host in yes no; do
  for arch in i686 x86_64; do
    [ "$host$arch" != noi686 ] || continue
    tools="build-$arch-w64-mingw32/bin"
    loader=wine
    [ "$arch" = i686 ] || loader=wine64
    start=wine
    named=
    [ "$host" = yes ] || { start=wine64; named=" WINELOADER=$tree/bin/wine64"; }
    check "the $arch rows on a host that runs 32-bit programs: $host" 0 "" \
      ARCH=$arch wine_host_32bit=$host
    started_were "the $arch rows on a host that runs 32-bit programs: $host" \
      "$start cmd /c exit$named" "$loader $tools/devmkdir.exe$named" \
      "$loader $tools/devcopy.exe$named" "$loader $tree/$tools/devcopy.exe rows$named"
  done
done
[ "$failures" -eq 0 ]
