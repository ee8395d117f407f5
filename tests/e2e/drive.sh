#!/bin/sh
# Runs inside a private mount namespace: makes DRIVE a tmpfs of its own holding a copy of STAGE, so that
# the reporter's "\zoklog.txt" lands there, runs the reporter and copies the log out when it has ended.
# usage: drive.sh DRIVE STAGE OUT rw|ro
# A scenario may shape the run through files in OUT and the environment:
#   OUT/setup.sh   sourced in DRIVE before the reporter starts (fill the drive, set owners and modes)
#   OUT/beside.sh  run in the background next to the reporter and waited for after it (a second writer);
#                  the reporter starts once it has created OUT/beside.ready
#   OUT/after.sh   run in DRIVE after the reporter has ended, instead of copying the log out
#   ZOK_E2E_DRIVE_SIZE  the size of the tmpfs (32m: a sanitizer build's reporter alone takes 16 MB)
#   ZOK_E2E_RUN_AS      a user to run the reporter as, instead of root
#   ZOK_E2E_CLOSED_STD  when set, the reporter starts with standard input, output and error closed
#   ZOK_E2E_FSIZE       a file-size limit in bytes for the reporter (and so for what it starts)
#   ZOK_E2E_START       the program of DRIVE to start, with its arguments, instead of zokcrash
set -e
drive=$1 stage=$2 out=$3 mode=$4
mount -t tmpfs -o size="${ZOK_E2E_DRIVE_SIZE:-32m}" tmpfs "$drive"
cp -a "$stage/." "$drive/"
# The clock and the shims preloaded for the reporter are for the reporter alone, not for the wrapper's
# own tools or the hooks.
preload=${ZOK_E2E_PRELOAD:-}
unset ZOK_E2E_PRELOAD LD_PRELOAD
if [ -f "$out/setup.sh" ]; then (cd "$drive" && . "$out/setup.sh"); fi
if [ "$mode" = ro ]; then mount -o remount,ro "$drive"; fi
beside=
if [ -f "$out/beside.sh" ]; then
  sh "$out/beside.sh" "$drive" &
  beside=$!
  i=0
  while [ ! -e "$out/beside.ready" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
fi
user=${ZOK_E2E_RUN_AS:-}
closed_std=${ZOK_E2E_CLOSED_STD:-}
limit=
if [ -n "${ZOK_E2E_FSIZE:-}" ]; then limit="prlimit --fsize=$ZOK_E2E_FSIZE"; fi
start=${ZOK_E2E_START:-zokcrash}
unset ZOK_E2E_DRIVE_SIZE ZOK_E2E_RUN_AS ZOK_E2E_CLOSED_STD ZOK_E2E_FSIZE ZOK_E2E_START
set -- $start
program=$drive/$1
shift
set +e
cd /
if [ -n "$closed_std" ]; then
  LD_PRELOAD=$preload $limit "$program" "$@" 0<&- 1>&- 2>&- &
elif [ -n "$user" ]; then
  # setpriv and prlimit exec, so the pid recorded below is the reporter's own.
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups env LD_PRELOAD="$preload" $limit \
    "$program" "$@" &
else
  LD_PRELOAD=$preload $limit "$program" "$@" &
fi
pid=$!
echo "$pid" > "$out/reporter.pid"
wait "$pid"
rc=$?
echo "$rc" > "$out/reporter.rc"
if [ -n "$beside" ]; then wait "$beside"; fi
if [ -f "$out/after.sh" ]; then
  (cd "$drive" && . "$out/after.sh")
elif [ -e "$drive/zoklog.txt" ]; then
  cp "$drive/zoklog.txt" "$out/zoklog.txt"
fi
exit "$rc"
