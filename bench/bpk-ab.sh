#!/usr/bin/env bash
# A/B timing of two bpk commands (two builds, say before and after a change
# to the frame layer or the tool) as whole processes on the same files, runs
# taken in turns so that the machine's noise falls on both alike: each file
# compressed and its frames decoded, to /dev/null, at each thread count. It
# also checks that both write the very same frames. Prints the best elapsed
# time of RUNS for each and the ratio B/A (above 1: B is slower).
#
# Usage: bench/bpk-ab.sh BPK_A BPK_B [RUNS [THREADS...]] -- FILE...
#   THREADS  values for -T (default: 1 4)
set -euo pipefail
export LC_ALL=C
[ $# -ge 4 ] || { echo "usage: bench/bpk-ab.sh BPK_A BPK_B [RUNS [THREADS...]] -- FILE..." >&2; exit 2; }
a=$(realpath "$1")
b=$(realpath "$2")
shift 2
runs=5
threads=()
if [ "$1" != -- ]; then runs=$1; shift; fi
while [ "$1" != -- ]; do threads+=("$1"); shift; done
shift
[ ${#threads[@]} -gt 0 ] || threads=(1 4)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# elapsed COMMAND...: the command's elapsed seconds, its output dropped.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

printf "%-28s %-4s %3s %10s %10s %8s\n" file dir T "A s" "B s" "B/A"
for file in "$@"; do
  name=$(basename "$file")
  for t in "${threads[@]}"; do
    "$a" -c -T"$t" "$file" >"$work/a.bpk"
    "$b" -c -T"$t" "$file" >"$work/b.bpk"
    cmp -s "$work/a.bpk" "$work/b.bpk" || { echo "$name -T$t: the two write different frames" >&2; exit 1; }
    for dir in comp dec; do
      best_a=
      best_b=
      for _ in $(seq "$runs"); do
        if [ $dir = comp ]; then
          ta=$(elapsed "$a" -c -T"$t" "$file")
          tb=$(elapsed "$b" -c -T"$t" "$file")
        else
          ta=$(elapsed "$a" -d -c -T"$t" "$work/a.bpk")
          tb=$(elapsed "$b" -d -c -T"$t" "$work/a.bpk")
        fi
        if [ -z "$best_a" ] || [ "$ta" -lt "$best_a" ]; then best_a=$ta; fi
        if [ -z "$best_b" ] || [ "$tb" -lt "$best_b" ]; then best_b=$tb; fi
      done
      awk -v f="$name" -v d=$dir -v t="$t" -v a="$best_a" -v b="$best_b" \
        'BEGIN { printf "%-28s %-4s %3s %10.3f %10.3f %8.3f\n", f, d, t, a / 1e9, b / 1e9, b / a }'
    done
  done
done
