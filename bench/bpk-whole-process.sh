#!/usr/bin/env bash
# bpk as whole processes on one file of about 1 GB (the benchmark corpus four
# times over), to /dev/null and to a file, against the work it stands on and
# against the peers' commands:
#   - bpk -T1 and bpk -d -T1 against in-process block_compress and
#     block_decompress_safe on the same bytes (codec_bench, one block for the
#     whole file, warm buffers), the codec pinned to one CPU: the frame, its
#     checksums, reading and writing may cost at most 5%. bpk -T1 runs its
#     codec on one worker thread while its main thread reads, writes and
#     keeps the content checksum, so it is pinned to that CPU and the one
#     below it;
#   - bpk at 1, 2, 4, 8 and all threads; at all of them against
#     `zstd -1 -T0` and `lz4 -1` compressing and `lz4 -d` decompressing (and,
#     for the same core count, `zstd -1 -T1` and lz4 against bpk -T1);
#   - each bpk run's peak resident memory against threads x 3 x block size
#     + 16 MiB;
#   - the size at the default block size against one block for the file;
#   - `cat` reading the file to /dev/null and writing it to a file, the
#     limit of reading and writing the bytes at all: bpk -T0 compressing to
#     /dev/null against the first, bpk -d -T0 decoding to a file against the
#     second (it writes the same bytes).
# Times are elapsed seconds, the best of RUNS runs taken in turns, with the
# CPU that best run used (user + system time over elapsed, in percent of one
# core); MB/s counts 10^6 input (decoded) bytes per second in both
# directions.
#
# Usage: bench/bpk-whole-process.sh [BUILD_DIR [INPUT [RUNS [TSV]]]]
#   BUILD_DIR  a build with tool/bpk and bench/codec_bench (default build/default)
#   INPUT      the file (default build/bpk-whole-process-input: build/corpus,
#              concatenated four times in name order, made on first use)
#   RUNS       runs of each measurement (default 3)
#   TSV        also write the rows there, for bench/plot-bpk-threads.sh
# Needs /usr/bin/time (Debian's `time`), taskset, zstd and lz4.
set -euo pipefail
export LC_ALL=C
build=${1:-build/default}
input=${2:-build/bpk-whole-process-input}
runs=${3:-3}
tsv=${4:-}
bpk=$build/tool/bpk
codec_bench=$build/bench/codec_bench
for program in "$bpk" "$codec_bench" /usr/bin/time "$(command -v taskset)" "$(command -v zstd)" \
               "$(command -v lz4)"; do
  [ -x "$program" ] || { echo "bpk-whole-process.sh: $program is missing" >&2; exit 2; }
done
if [ ! -e "$input" ]; then
  [ -n "$(ls build/corpus 2>/dev/null)" ] || { echo "bpk-whole-process.sh: run bench/make-corpus.sh" >&2; exit 2; }
  for _ in 1 2 3 4; do cat build/corpus/*; done >"$input.part"
  mv "$input.part" "$input"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bpk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
cpu=$(taskset -cp $$ | sed 's/.*[,:-] *\([0-9]*\)$/\1/')  # the highest CPU allowed
pair=$cpu
if [ "$cpu" -gt 0 ]; then pair="$((cpu - 1)),$cpu"; fi
threads=$(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -nu | tr '\n' ' ')
block_kib=4096  # bpk's default block size

n=$(stat -c %s "$input")
"$bpk" -q -f -o "$work/in.bpk" "$input"
lz4 -q -1 -f "$input" "$work/in.lz4"
cat "$input" "$work/in.bpk" "$work/in.lz4" >/dev/null  # into the page cache

# timed NAME THREADS COMMAND...: one run, appending "NAME THREADS SECONDS KIB
# CPU%"
# to $work/rows; single-threaded commands are pinned to $cpu, bpk's with its
# reading thread beside it.
timed() {
  local name=$1 count=$2
  shift 2
  if [ "$count" = 1 ] && [ "$1" = "$bpk" ]; then
    set -- taskset -c "$pair" "$@"
  elif [ "$count" = 1 ]; then
    set -- taskset -c "$cpu" "$@"
  fi
  /usr/bin/time -f '%e %M %P' -o "$work/time" "$@"
  echo "$name $count $(cat "$work/time")" >>"$work/rows"
}
# to_file NAME THREADS OUTPUT COMMAND...: the same, writing OUTPUT afresh, its
# dirty pages flushed before the next measurement.
to_file() {
  local name=$1 count=$2 output=$3
  shift 3
  rm -f "$output"
  timed "$name" "$count" "$@"
  rm -f "$output"
  sync
}

for _ in $(seq "$runs"); do
  for t in $threads; do
    timed "bpk-T$t:null" "$t" "$bpk" -q -T"$t" -c "$input" >/dev/null
    to_file "bpk-T$t:file" "$t" "$work/out.bpk" "$bpk" -q -T"$t" -o "$work/out.bpk" "$input"
    timed "bpk-d-T$t:null" "$t" "$bpk" -q -d -T"$t" -c "$work/in.bpk" >/dev/null
    to_file "bpk-d-T$t:file" "$t" "$work/out" "$bpk" -q -d -T"$t" -o "$work/out" "$work/in.bpk"
  done
  timed "zstd-1-T0:null" "$cores" zstd -q -1 -T0 -c "$input" >/dev/null
  to_file "zstd-1-T0:file" "$cores" "$work/out.zst" zstd -q -1 -T0 -o "$work/out.zst" "$input"
  timed "zstd-1-T1:null" 1 zstd -q -1 -T1 -c "$input" >/dev/null
  to_file "zstd-1-T1:file" 1 "$work/out.zst" zstd -q -1 -T1 -o "$work/out.zst" "$input"
  timed "lz4-1:null" 1 lz4 -q -1 -c "$input" >/dev/null
  to_file "lz4-1:file" 1 "$work/out.lz4" lz4 -q -1 "$input" "$work/out.lz4"
  timed "lz4-d:null" 1 lz4 -q -d -c "$work/in.lz4" >/dev/null
  to_file "lz4-d:file" 1 "$work/out" lz4 -q -d "$work/in.lz4" "$work/out"
  timed "cat:null" 1 cat "$input" >/dev/null
  # shellcheck disable=SC2016  # the inner shell expands its own arguments
  to_file "cat:file" 1 "$work/out" sh -c 'cat "$1" >"$2"' sh "$input" "$work/out"
  "$codec_bench" --cpu "$cpu" --codecs blockpack,blockpack-safe --reps 1 --tsv "$work/bench.tsv" "$input" >/dev/null
  # In-process rows: one core's worth of CPU, and the block's size last.
  awk -F'\t' '$1 != "TOTAL" && $3 == "blockpack" { print "block_compress 1", $2 / 1e6 / $5, 0, "100%", $4 }
              $1 != "TOTAL" && $3 == "blockpack-safe" { print "block_decompress_safe 1", $2 / 1e6 / $7, 0, "100%", $4 }' \
    "$work/bench.tsv" >>"$work/rows"
done

echo "input $n bytes ($input); $cores cores online; best of $runs runs; single-threaded runs on CPU $cpu" \
  "(bpk -T1 on CPUs $pair)"
echo "bpk at the default 4 MiB blocks: $(stat -c %s "$work/in.bpk") bytes"
# The best time and the largest peak of each measurement, in first-seen order.
awk -v n="$n" -v block_kib="$block_kib" -v tsv="$tsv" '
  !($1 in best) { order[++count] = $1; best[$1] = $3; threads[$1] = $2; cpu[$1] = $5 + 0 }
  $3 < best[$1] { best[$1] = $3; cpu[$1] = $5 + 0 }
  $4 > peak[$1] { peak[$1] = $4 }
  END {
    printf "\n%-24s %8s %8s %9s %6s %12s %12s\n", "measurement", "threads", "seconds", "MB/s", "CPU", "peak KiB",
           "limit KiB"
    if (tsv != "") print "measurement\tthreads\tseconds\tmbps\tpeak_kib\tcpu_percent" > tsv
    for (i = 1; i <= count; ++i) {
      m = order[i]
      mbps[m] = n / 1e6 / best[m]
      limit = ""
      if (m ~ /^bpk/) {
        limit = threads[m] * 3 * block_kib + 16384
        over[m] = peak[m] / limit
      }
      printf "%-24s %8d %8.3f %9.0f %5d%% %12s %12s\n", m, threads[m], best[m], mbps[m], cpu[m],
             (peak[m] ? peak[m] : "-"), limit
      if (tsv != "") printf "%s\t%d\t%.4f\t%.1f\t%d\t%d\n", m, threads[m], best[m], mbps[m], peak[m], cpu[m] > tsv
    }
    print ""
    for (i = 1; i <= count; ++i) if (order[i] ~ /^bpk-T[0-9]+:null$/) top = order[i]
    sub(/:null$/, "", top)
    for (d = 0; d < 2; ++d) {
      to = d ? "file" : "null"
      printf "to %s:\n", (d ? "a file" : "/dev/null")
      printf "  bpk -T1 / in-process block_compress:           %.3f (target at least 0.95)\n",
             mbps["bpk-T1:" to] / mbps["block_compress"]
      printf "  bpk -d -T1 / in-process block_decompress_safe: %.3f (target at least 0.95)\n",
             mbps["bpk-d-T1:" to] / mbps["block_decompress_safe"]
      d_top = top; sub(/^bpk-/, "bpk-d-", d_top)
      printf "  %s / zstd -1 -T0 compressing: %.2f (target at least 2)\n", top, mbps[top ":" to] / mbps["zstd-1-T0:" to]
      printf "  %s / lz4 -1 compressing:      %.2f (target at least 5)\n", top, mbps[top ":" to] / mbps["lz4-1:" to]
      printf "  %s / lz4 -d decompressing:  %.2f (target at least 2)\n", d_top, mbps[d_top ":" to] / mbps["lz4-d:" to]
      if (d) printf "  %s time / cat writing the same bytes: %.2f (target at most 1.1)\n", d_top,
                    best[d_top ":file"] / best["cat:file"]
      else printf "  %s time / cat reading the file:       %.2f (target at most 1.2)\n", top,
                  best[top ":null"] / best["cat:null"]
      printf "  one codec thread: bpk -T1 / zstd -1 -T1 %.2f, / lz4 -1 %.2f; bpk -d -T1 / lz4 -d %.2f (target above 1)\n",
             mbps["bpk-T1:" to] / mbps["zstd-1-T1:" to], mbps["bpk-T1:" to] / mbps["lz4-1:" to],
             mbps["bpk-d-T1:" to] / mbps["lz4-d:" to]
    }
    worst = 0
    for (m in over) if (over[m] > worst) { worst = over[m]; worst_name = m }
    printf "peak memory: at most %.3f x threads x 3 x block size + 16 MiB (%s; target at most 1)\n", worst, worst_name
  }' "$work/rows" | tee "$work/report"
whole=$(awk '$1 == "block_compress" { print $6; exit }' "$work/rows")
awk -v n="$n" -v framed="$(stat -c %s "$work/in.bpk")" -v whole="$whole" 'BEGIN {
  printf "size: bpk %.3f%% of the input, one whole-file block %.3f%%: %.3f percentage points more (target at most 0.1)\n",
         100 * framed / n, 100 * whole / n, 100 * (framed - whole) / n
}'
