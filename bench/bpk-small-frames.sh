#!/usr/bin/env bash
# What a stream of many small frames costs to decode: `bpk -t` and
# `blockunpack` (which decodes in the caller's thread) of COUNT frames of a
# few bytes each, written as bpk writes a file (content size stated) and as
# it writes a pipe (not stated), each the best elapsed time of RUNS runs.
# The cost a frame should be the frame's own, not a hand-off to a worker.
# Then, as a control that this costs frames of whole blocks nothing, 48
# frames of 4 MiB each, decoded by `bpk -t` with 4 threads.
#
# Usage: bench/bpk-small-frames.sh [BUILD_DIR [COUNT [RUNS]]]
#   BUILD_DIR  a build with tool/bpk and tool/blockunpack (default build/default)
#   COUNT      frames in the stream (default 100000)
#   RUNS       runs of each measurement, the best taken (default 3)
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
count=${2:-100000}
runs=${3:-3}
bpk=$build/tool/bpk
blockunpack=$build/tool/blockunpack
[ -x "$bpk" ] && [ -x "$blockunpack" ] || { echo "bpk-small-frames.sh: needs $bpk and $blockunpack" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bpk-frames-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ab >"$work/ab"
"$bpk" -q -c "$work/ab" >"$work/stated"
printf ab | "$bpk" -q -c >"$work/unstated"
# COUNT copies of a frame, by doubling: one cat a bit of COUNT.
repeat() {
  local one=$1 out=$2 n=$count
  : >"$out"
  cp "$one" "$work/piece"
  while [ "$n" -gt 0 ]; do
    if [ $((n % 2)) -eq 1 ]; then cat "$work/piece" >>"$out"; fi
    cat "$work/piece" "$work/piece" >"$work/twice" && mv "$work/twice" "$work/piece"
    n=$((n / 2))
  done
}
for kind in stated unstated; do repeat "$work/$kind" "$work/$kind.bpk"; done

# best COMMAND...: the best elapsed time of RUNS runs, in milliseconds.
best() {
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    echo $((($(date +%s%N) - start) / 1000000))
  done | sort -n | head -1
}

printf '%-10s %12s %18s\n' "frames" "bpk -t ms" "blockunpack ms"
for kind in stated unstated; do
  printf '%-10s %12s %18s\n' "$kind" "$(best "$bpk" -q -t "$work/$kind.bpk")" \
    "$(best "$blockunpack" "$work/$kind.bpk" -)"
done

# 48 frames of one 4 MiB block (digits, which compress about 4 to 1), as a
# file and from a pipe, and one frame holding them all.
seq 1 1000000 >"$work/piece"
truncate -s 4194304 "$work/piece"
: >"$work/blocks-stated.bpk"
: >"$work/blocks-unstated.bpk"
for _ in $(seq 48); do
  "$bpk" -q -c "$work/piece" >>"$work/blocks-stated.bpk"
  "$bpk" -q -c <"$work/piece" >>"$work/blocks-unstated.bpk"
done
for _ in $(seq 48); do cat "$work/piece"; done | "$bpk" -q -c >"$work/blocks-one.bpk"
printf '\n%-16s %14s\n' "4 MiB frames" "bpk -t -T4 ms"
for kind in stated unstated one; do
  printf '%-16s %14s\n' "$kind" "$(best "$bpk" -q -t -T4 "$work/blocks-$kind.bpk")"
done
