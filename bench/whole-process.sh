#!/usr/bin/env bash
# Whole-process cost of the blockpack command on one large file, against the
# work it cannot avoid: the in-process compression (measured by codec_bench
# on the same bytes, same core, warm buffers) plus reading the input into a
# fresh buffer and writing the block from one, as dd does with a block size
# of the whole file (the page faults of fresh memory are part of reading and
# writing a file whole). Prints both, their ratio, and the peak resident
# memory against input + output + 1 MiB, also less what the same command
# holds for an empty file (the program's own code and libraries).
#
# Usage: bench/whole-process.sh [BUILD_DIR [INPUT [RUNS]]]
#   BUILD_DIR  a build with tool/blockpack and bench/codec_bench (default build/default)
#   INPUT      the file (default: the first 200,000,000 bytes of the corpus in
#              build/corpus, concatenated in name order, made on first use)
#   RUNS       runs of each measurement, the best counted (default 5)
# Uses /usr/bin/time (Debian's `time`) and taskset.
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
input=${2:-build/whole-process-input}
runs=${3:-5}
blockpack=$build/tool/blockpack
codec_bench=$build/bench/codec_bench
for program in "$blockpack" "$codec_bench" /usr/bin/time; do
  [ -x "$program" ] || { echo "whole-process.sh: $program is missing" >&2; exit 2; }
done
if [ ! -e "$input" ]; then
  { cat build/corpus/* || true; } | head -c 200000000 >"$input.part"
  [ "$(stat -c %s "$input.part")" -eq 200000000 ] || { echo "whole-process.sh: build/corpus is short" >&2; exit 2; }
  mv "$input.part" "$input"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu=$(taskset -cp $$ | sed 's/.*[,:-] *\([0-9]*\)$/\1/')  # the highest CPU allowed
cat "$input" >/dev/null  # into the page cache

# timed COMMAND...: one run's elapsed seconds and peak RSS (KiB), "SECONDS KIB".
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cpu" "$@"
  cat "$work/time"
}

"$blockpack" "$input" "$work/block"
n=$(stat -c %s "$input")
m=$(stat -c %s "$work/block")
: >"$work/empty"

# The measurements take turns, run after run, so that a machine whose speed
# drifts meets each of them alike; the best of each is kept.
for _ in $(seq "$runs"); do
  timed "$blockpack" "$input" "$work/block" >>"$work/whole"
  timed "$blockpack" "$work/empty" "$work/empty-block" >>"$work/empty-run"
  timed dd if="$input" of=/dev/null bs="$n" iflag=fullblock status=none >>"$work/read"
  timed dd if="$work/block" of="$work/copy" bs="$m" iflag=fullblock status=none >>"$work/write"
  "$codec_bench" --cpu "$cpu" --codecs blockpack --reps 1 --tsv "$work/bench.tsv" "$input" >/dev/null
  awk -F'\t' '$1 != "TOTAL" && $3 == "blockpack" { printf "%.3f\n", $2 / 1e6 / $5 }' \
    "$work/bench.tsv" >>"$work/compress"
done
least() { sort -n "$1" | awk 'NR == 1 { print $1 }'; }
most_memory() { awk '$2 > m { m = $2 } END { print m }' "$1"; }
whole=$(least "$work/whole")
rss=$(most_memory "$work/whole")
rss_empty=$(most_memory "$work/empty-run")
copy_in=$(least "$work/read")
copy_out=$(least "$work/write")
compress=$(least "$work/compress")

awk -v n="$n" -v m="$m" -v whole="$whole" -v rss="$rss" -v rss_empty="$rss_empty" -v compress="$compress" \
    -v copy_in="$copy_in" -v copy_out="$copy_out" -v runs="$runs" -v cpu="$cpu" 'BEGIN {
  floor = compress + copy_in + copy_out
  limit = (n + m) / 1024 + 1024
  printf "input %d bytes, block %d bytes; best of %d runs on CPU %d\n", n, m, runs, cpu
  printf "in-process compress %.3f s + read input %.2f s + write block %.2f s = %.3f s\n",
         compress, copy_in, copy_out, floor
  printf "whole process %.2f s: %.3f x that (target at most 1.15)\n", whole, whole / floor
  printf "peak RSS %d KiB; input + output + 1 MiB = %d KiB: %.4f x that (target at most 1)\n",
         rss, limit, rss / limit
  printf "peak RSS less the %d KiB of an empty input: %d KiB, %.4f x input + output + 1 MiB\n",
         rss_empty, rss - rss_empty, (rss - rss_empty) / limit
}'
