#!/usr/bin/env bash
# Draws bpk's whole-process throughput against its thread count, with the
# peers' commands as points at the thread counts they ran with and cat's
# reading and writing of the file as the limit, each of bpk's points labelled
# with the CPU its run used, from the TSV that bench/bpk-whole-process.sh writes
# (gnuplot, Debian's gnuplot-nox):
#   bench/plot-bpk-threads.sh TSV [OUTPUT_DIR]   (default bench/results)
# into OUTPUT_DIR/bpk-threads.png.
set -euo pipefail
tsv=${1:?usage: bench/plot-bpk-threads.sh TSV [OUTPUT_DIR]}
out=${2:-$(dirname "$0")/results}
mkdir -p "$out"
command -v gnuplot >/dev/null || { echo "plot-bpk-threads.sh: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One file a series: threads, MB/s and CPU percent.
awk -F'\t' -v dir="$work" 'NR > 1 {
    name = $1
    if (name ~ /^bpk-/) { sub(/T[0-9]+/, "", name) }
    name = tolower(name)
    gsub(/[^a-z0-9]+/, "_", name)
    print $2 "\t" $4 "\t" $6 > (dir "/" name ".tsv")
  }' "$tsv"
cores=$(awk -F'\t' 'NR > 1 && $1 ~ /^bpk-T/ && $2 > m { m = $2 } END { print m }' "$tsv")

gnuplot <<GNUPLOT
set terminal pngcairo size 900,520 font "sans,10"
set output "$out/bpk-threads.png"
set datafile separator "\t"
set title "bpk on a 1 GB file as a whole process, $cores cores (best MB/s of decoded bytes)"
set xlabel "threads (-T)"
set ylabel "MB/s"
set logscale x 2
set xtics (1, 2, 4, 8, $cores)
set yrange [0:*]
set grid
set key outside right
# The CPU a run used, in percent of one core, beside its point.
cpu(column) = sprintf("%d%%", column)
plot "$work/bpk_null.tsv" using 1:2 with linespoints linecolor 1 pointtype 7 title "bpk, to /dev/null", \
     "$work/bpk_file.tsv" using 1:2 with linespoints linecolor 1 dashtype 2 pointtype 6 title "bpk, to a file", \
     "$work/bpk_d_null.tsv" using 1:2 with linespoints linecolor 2 pointtype 5 title "bpk -d, to /dev/null", \
     "$work/bpk_d_file.tsv" using 1:2 with linespoints linecolor 2 dashtype 2 pointtype 4 title "bpk -d, to a file", \
     "$work/zstd_1_t0_null.tsv" using 1:2 with points linecolor 3 pointtype 9 pointsize 1.6 title "zstd -1 -T0", \
     "$work/zstd_1_t1_null.tsv" using 1:2 with points linecolor 3 pointtype 8 pointsize 1.6 title "zstd -1 -T1", \
     "$work/lz4_1_null.tsv" using 1:2 with points linecolor 4 pointtype 11 pointsize 1.6 title "lz4 -1", \
     "$work/lz4_d_null.tsv" using 1:2 with points linecolor 4 pointtype 13 pointsize 1.6 title "lz4 -d", \
     "$work/cat_null.tsv" using 1:2 with points linecolor 7 pointtype 3 pointsize 1.6 title "cat, reading the file", \
     "$work/cat_file.tsv" using 1:2 with points linecolor 7 pointtype 1 pointsize 1.6 title "cat, writing it", \
     for [series in "bpk_null bpk_d_null"] \
       "$work/".series.".tsv" using 1:2:(cpu(\$3)) with labels offset 0,0.9 font ",8" notitle, \
     for [series in "bpk_file bpk_d_file"] \
       "$work/".series.".tsv" using 1:2:(cpu(\$3)) with labels offset 0,-0.9 font ",8" notitle
GNUPLOT
echo "wrote $out/bpk-threads.png"
