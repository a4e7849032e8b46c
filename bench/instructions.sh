#!/usr/bin/env bash
# Where a codec's time goes when its speed is not what its work suggests:
# counts, under valgrind's callgrind, the instructions each codec's entry
# point executes per input byte, and the conditional branches and those that
# a simple simulated predictor misses. Equal instruction counts at unequal
# speeds point at stalls (dependency chains, cache misses, mispredicts)
# rather than at work. The simulated predictor is cruder than a real core's:
# compare codecs with it, do not take its rates as the hardware's.
#
# Usage: bench/instructions.sh [BUILD_DIR] FILE   (BUILD_DIR default build/default)
# Needs valgrind (Debian's valgrind). Runs about 50 times slower than natively.
set -euo pipefail
export LC_ALL=C
if [ $# -ge 2 ]; then build=$1; shift; else build=build/default; fi
file=${1:?usage: bench/instructions.sh [BUILD_DIR] FILE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# With one timed call, every entry point runs twice: the checked round trip
# and the timed call. (zstd is left out: its two levels share entry points.)
valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file="$work/out" \
  "$build/bench/codec_bench" --reps 1 --codecs blockpack,blockpack-safe,lz4,snappy,lzo1x-1 \
  "$file" >/dev/null 2>"$work/log" ||
  { cat "$work/log" >&2; exit 1; }
n=$(stat -c %s "$file")
callgrind_annotate --inclusive=yes --show=Ir,Bc,Bcm "$work/out" 2>/dev/null |
  awk -v n="$n" '
    BEGIN {
      split("block_compress block_decompress block_decompress_safe LZ4_compress_default " \
            "LZ4_decompress_safe snappy_compress snappy_uncompress lzo1x_1_compress " \
            "lzo1x_decompress_safe", wanted, " ")
      for (i in wanted) entry[wanted[i]] = 1
      printf "%-24s %14s %14s %14s\n", "entry point", "instr/byte", "branches/byte", "missed/KiB"
    }
    match($0, /\?\?\?:[A-Za-z0-9_]+ \[/) {
      fn = substr($0, RSTART + 4, RLENGTH - 6)
      if (!(fn in entry) || (fn in seen)) next
      seen[fn] = 1
      line = $0
      gsub(/\( *[0-9.]+%\)/, "", line)
      gsub(/,/, "", line)
      split(line, count, " ")
      printf "%-24s %14.2f %14.2f %14.2f\n", fn, count[1] / (2 * n), count[2] / (2 * n),
             1024 * count[3] / (2 * n)
    }'
