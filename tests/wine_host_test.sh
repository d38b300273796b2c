#!/usr/bin/env bash
# The 32-bit question of scripts/wine-host, which decides whether the Windows stage runs the
# i686 rows: a misread answer passes the stage either way, with rows left out or with Wine's
# 32-bit loader where it cannot start.
#
#   wine_host_test.sh readings FOLDER   host_runs_32bit, and wine_host_probes_say alone, driven
#                                       by fake probes of each status, in FOLDER.
#   wine_host_test.sh kernel FOLDER     the real probes, in FOLDER, against what the kernel's
#                                       configuration and command line say; skipped (77) where
#                                       those cannot be read or something else may decide.
#   wine_host_test.sh layout FOLDER     wine_laid_out: its command runs, with its addresses laid
#                                       out alike each time where the host allows that.
#   wine_host_test.sh cleanup FOLDER    wine_server_folder_removed, in a TMPDIR in FOLDER that
#                                       holds another prefix's server folder too.
set -uo pipefail
mode=$1 folder=$2
# shellcheck source=../scripts/wine-host
source "$(dirname "$0")/../scripts/wine-host"
# The answer of the run that started this one is not taken: the question is asked again.
unset wine_host_32bit DEVTOOLS_HOST_32BIT
rm -rf "$folder" && mkdir -p "$folder" || exit 1
wine_host_folder=$folder

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Each fake probe says something on standard error, as a refused program does through bash,
# and notes that it was started.
fake_probe() {  # FILE STATUS
  printf '#!/bin/sh\necho "%s: cannot execute binary file" >&2\necho >"%s.started"\nexit %s\n' \
    "$1" "$1" "$2" >"$1" && chmod +x "$1"
}

readings() {
  local status_64 status_32 answer said wanted_said started_32
  # The 64-bit and the 32-bit probe's statuses, and the answer they give; a misreading takes
  # a host for one that it is not.
  local rows=(
    "42 42 yes"   # a host that runs both: taken for one that runs none, no i686 row would run
    "42 126 no"   # the 32-bit one refused (bash's 126 for ENOEXEC): taken for one that runs them
    "42 0 no"     # a 32-bit one that exits, but not as the probe does
    "42 1 no"
    "42 159 no"   # killed by a signal (SIGSYS of a filter on 32-bit calls)
    "126 42 error"  # nothing starts from the folder (noexec), whatever the 32-bit one would say
    "0 42 error"
    "127 126 error"
  )
  # The probes that host_runs_32bit writes, as fakes of the row's statuses.
  write_exit_program() {  # FILE 32|64
    if [ "$2" = 64 ]; then fake_probe "$1" "$status_64"; else fake_probe "$1" "$status_32"; fi
  }
  for row in "${rows[@]}"; do
    read -r status_64 status_32 answer <<<"$row"
    wanted_said=
    if [ "$answer" = error ]; then
      wanted_said="error: no program starts from $folder (status $status_64)"
    fi

    # wine_host_probes_say, given the fakes as its probes.
    fake_probe "$folder/fake-64" "$status_64" && fake_probe "$folder/fake-32" "$status_32" ||
      exit 1
    rm -f "$folder"/*.started
    local printed status=0
    printed=$(wine_host_probes_say "$folder/fake-64" "$folder/fake-32" 2>"$folder/said") ||
      status=$?
    said=$(cat "$folder/said")
    started_32=no
    [ ! -e "$folder/fake-32.started" ] || started_32=yes
    if [ "$answer" = error ]; then
      [ "$printed$status$said$started_32" = "1${wanted_said}no" ] ||
        fail "probes $status_64 and $status_32: wine_host_probes_say printed '$printed'," \
          "status $status, said '$said', started the 32-bit one: $started_32;" \
          "wanted the error '$wanted_said', status 1, the 32-bit one not started"
    else
      [ "$printed$status$said$started_32" = "${answer}0yes" ] ||
        fail "probes $status_64 and $status_32: wine_host_probes_say printed '$printed'," \
          "status $status, said '$said', started the 32-bit one: $started_32; wanted '$answer'"
    fi

    # host_runs_32bit, which the stages ask, with the same fakes written as its probes.
    printed=$( (
      host_runs_32bit
      echo "status $? answer $wine_host_32bit"
    ) 2>"$folder/said")
    status=$?
    said=$(cat "$folder/said")
    local wanted="status 0 answer yes"
    [ "$answer" != no ] || wanted="status 1 answer no"
    if [ "$answer" = error ]; then
      [ "$printed$status$said" = "1$wanted_said" ] ||
        fail "probes $status_64 and $status_32: host_runs_32bit printed '$printed'," \
          "ended with $status, said '$said'; wanted it to end with 1 and say '$wanted_said'"
    else
      [ "$printed$status$said" = "${wanted}0" ] ||
        fail "probes $status_64 and $status_32: host_runs_32bit printed '$printed'," \
          "ended with $status, said '$said'; wanted '$wanted'"
    fi
    echo "probes $status_64 and $status_32: wanted $answer"
  done
}

# What the kernel says of 32-bit programs on x86-64: whether it was built with their emulation
# and whether its command line (ia32_emulation=, from Linux 6.7) turns it on or off. Prints yes
# or no, or nothing where that cannot be read.
kernel_says() {
  [ "$(uname -m)" = x86_64 ] || return 0
  local config
  config=$({ zcat /proc/config.gz || cat "/boot/config-$(uname -r)"; } 2>/dev/null)
  [ -n "$config" ] || return 0
  if ! grep -qx 'CONFIG_IA32_EMULATION=y' <<<"$config"; then
    echo no
    return 0
  fi
  local enabled=yes
  ! grep -qx 'CONFIG_IA32_EMULATION_DEFAULT_DISABLED=y' <<<"$config" || enabled=no
  local release major minor
  release=$(uname -r)
  major=${release%%.*} minor=${release#*.} minor=${minor%%[!0-9]*}
  if [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -ge 7 ]; }; then
    # The kernel's parameters end at " -- "; the rest is the first program's. The last one
    # counts; a value that is no boolean leaves the default.
    local word
    for word in $(sed 's/ -- .*//' /proc/cmdline); do
      case $word in
        ia32_emulation=[yYtT1]* | ia32_emulation=[oO][nN]*) enabled=yes ;;
        ia32_emulation=[nNfF0]* | ia32_emulation=[oO][fF]*) enabled=no ;;
      esac
    done
  fi
  echo "$enabled"
}

kernel() {
  local probes status=0 kernel_word
  probes=$( (
    host_runs_32bit && echo yes || echo no
  ) 2>&1) || status=$?
  [ "$status" -eq 0 ] || { fail "the probes answered nothing: $probes"; return; }
  kernel_word=$(kernel_says)
  if [ -z "$kernel_word" ]; then
    echo "the probes say '$probes'; the kernel's configuration cannot be read here"
    exit 77
  fi
  echo "the probes say '$probes', the kernel's configuration and command line '$kernel_word'"
  [ "$probes" != "$kernel_word" ] || return 0
  # What may decide besides the kernel: a filter on this process's system calls, or a
  # handler that starts 32-bit x86 programs under an emulator.
  if [ "$kernel_word" = yes ] && grep -q '^Seccomp:[[:space:]]*[12]' /proc/self/status; then
    echo "a seccomp filter is on this process and may refuse 32-bit calls"
    exit 77
  fi
  if [ "$kernel_word" = no ] &&
    grep -qs '^magic 7f454c4601' /proc/sys/fs/binfmt_misc/* 2>/dev/null; then
    echo "binfmt_misc has a handler for 32-bit ELF programs"
    exit 77
  fi
  fail "the probes say '$probes' of 32-bit programs, the kernel '$kernel_word'"
}

# The stage's own Wine runs go through wine_laid_out: laid out at random, one start in some
# 4000 of a 64-bit Wine program ends at once with status 1, saying nothing.
layout() {
  local said status=0 wanted=1
  said=$(wine_laid_out sh -c 'cat /proc/self/personality; exit 3') || status=$?
  [ "$status" -eq 3 ] || fail "wine_laid_out gave its command's status 3 as $status"
  # ADDR_NO_RANDOMIZE, 0x0040000, where this host lets a process set it.
  setarch -R true 2>/dev/null || wanted=0
  [ $(((0x$said >> 18) & 1)) -eq "$wanted" ] ||
    fail "wine_laid_out ran its command with the personality '$said'; wanted its bit 18 $wanted"
}

# Wine's server of one prefix keeps its folder in wine-XXXXXX/ beside another prefix's, which
# must stay, as must the wine-XXXXXX folder that still holds it; one that held only this prefix's
# goes. Each server folder holds its lock, as Debian's server leaves it.
cleanup() {
  local tmp=$folder/tmp ours left wanted
  mkdir -p "$folder/prefix" || exit 1
  ours="server-$(stat -c %D "$folder/prefix")-$(printf '%x' "$(stat -c %i "$folder/prefix")")"
  mkdir -p "$tmp/wine-shared/$ours" "$tmp/wine-shared/server-other" "$tmp/wine-alone/$ours" ||
    exit 1
  touch "$tmp/wine-shared/$ours/lock" "$tmp/wine-shared/server-other/lock" \
    "$tmp/wine-alone/$ours/lock"
  # The server has ended already: its stand-in only notes how it was asked to wait.
  (
    wineserver() { echo "wineserver $*" >>"$folder/asked"; }
    TMPDIR=$tmp WINEPREFIX=$folder/prefix wine_server_folder_removed
  )
  left=$(cd "$tmp" && find . -mindepth 1 | sort)
  wanted=$(printf '%s\n' ./wine-shared ./wine-shared/server-other ./wine-shared/server-other/lock)
  [ "$left" = "$wanted" ] ||
    fail "wine_server_folder_removed left in TMPDIR: ${left//$'\n'/ }; wanted: ${wanted//$'\n'/ }"
  [ "$(cat "$folder/asked" 2>/dev/null)" = "wineserver -w" ] ||
    fail "wine_server_folder_removed did not wait for the server (wineserver -w)"
}

case $mode in
  readings) readings ;;
  kernel) kernel ;;
  layout) layout ;;
  cleanup) cleanup ;;
  *) echo "usage: $0 readings|kernel|layout|cleanup FOLDER" >&2 && exit 2 ;;
esac
rm -rf "$folder"
exit $failed
