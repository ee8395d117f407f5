#!/bin/sh
# Runs inside a private mount namespace: makes DRIVE a tmpfs of its own holding a copy of STAGE, so that
# the reporter's "\zoklog.txt" lands there, runs the reporter and copies the log out when it has ended.
# usage: drive.sh DRIVE STAGE OUT rw|ro
set -e
drive=$1 stage=$2 out=$3 mode=$4
mount -t tmpfs -o size=16m tmpfs "$drive"
cp -a "$stage/." "$drive/"
if [ "$mode" = ro ]; then mount -o remount,ro "$drive"; fi
set +e
cd /
"$drive/zokcrash" &
pid=$!
echo "$pid" > "$out/reporter.pid"
wait "$pid"
rc=$?
echo "$rc" > "$out/reporter.rc"
if [ -e "$drive/zoklog.txt" ]; then cp "$drive/zoklog.txt" "$out/zoklog.txt"; fi
exit "$rc"
