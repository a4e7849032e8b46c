#!/usr/bin/env bash
# What restoring with holes costs and saves: bpk -d into a file on disk, by
# default (whole blocks of zeros become holes) and with --no-sparse, beside
# `zstd -d` (which makes holes too) and `cat` of the decoded bytes (the
# writing alone), on two inputs:
#   - dense: the benchmark corpus, with hardly a block of zeros, where
#     looking for them is pure cost;
#   - image: the corpus with a run of zeros twice its size after each file,
#     as a disk image has, where the holes save the writing.
# Times are elapsed seconds, the best of RUNS runs taken in turns, each
# output removed before the next run; "disk" is what the last output took
# on disk (st_blocks).
#
# Usage: bench/bpk-sparse.sh [BUILD_DIR [CORPUS [RUNS]]]
#   BUILD_DIR  a build with tool/bpk (default build/default)
#   CORPUS     the folder of the benchmark corpus (default build/corpus)
#   RUNS       runs of each measurement (default 5)
# Needs zstd. The outputs go to TMPDIR (default /tmp), which must keep holes.
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
corpus=${2:-build/corpus}
runs=${3:-5}
bpk=$build/tool/bpk
for program in "$bpk" "$(command -v zstd)"; do
  [ -x "$program" ] || { echo "bpk-sparse.sh: $program is missing" >&2; exit 2; }
done
[ -n "$(ls "$corpus" 2>/dev/null)" ] || { echo "bpk-sparse.sh: no corpus in $corpus" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bpk-sparse-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$corpus"/* >"$work/dense"
for file in "$corpus"/*; do
  cat "$file"
  head -c $((2 * $(stat -c %s "$file"))) /dev/zero
done >"$work/image"

now() { date +%s.%N; }
printf '%-6s %-16s %8s %8s %10s\n' input command seconds MB/s disk_MiB
for input in dense image; do
  n=$(stat -c %s "$work/$input")
  "$bpk" -q -f -o "$work/$input.bpk" "$work/$input"
  zstd -q -1 -f "$work/$input" -o "$work/$input.zst"
  declare -A best=() disk=()
  commands=(bpk bpk--no-sparse zstd cat)
  for _ in $(seq "$runs"); do
    for command in "${commands[@]}"; do
      rm -f "$work/out"
      start=$(now)
      case $command in
        bpk) "$bpk" -q -d -T1 -o "$work/out" "$work/$input.bpk" ;;
        bpk--no-sparse) "$bpk" -q -d -T1 --no-sparse -o "$work/out" "$work/$input.bpk" ;;
        zstd) zstd -q -d -o "$work/out" "$work/$input.zst" ;;
        cat) cat "$work/$input" >"$work/out" ;;
      esac
      seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
      best[$command]=$(awk -v s="$seconds" -v b="${best[$command]:-}" 'BEGIN { print (b == "" || s < b) ? s : b }')
      disk[$command]=$(($(stat -c %b "$work/out") * 512 / 1048576))
    done
  done
  for command in "${commands[@]}"; do
    printf '%-6s %-16s %8.3f %8.0f %10s\n' "$input" "$command" "${best[$command]}" \
      "$(awk -v n="$n" -v s="${best[$command]}" 'BEGIN { print n / s / 1e6 }')" "${disk[$command]}"
  done
  unset best disk
done
