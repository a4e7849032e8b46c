#!/usr/bin/env bash
# Draws the benchmark's charts from its TSV output (gnuplot, Debian's
# gnuplot-nox):
#   bench/plot.sh CORPUS_TSV [SWEEP_TSV] [OUTPUT_DIR]
# From CORPUS_TSV (a run over files) it plots each codec's total compress and
# decompress speed against the size it writes, one point per codec, into
# OUTPUT_DIR/speed-vs-size.png. From SWEEP_TSV (a --sweep run) it plots
# blockpack's speed against the input length into OUTPUT_DIR/sweep.png.
# OUTPUT_DIR defaults to bench/results.
set -euo pipefail
corpus=${1:?usage: bench/plot.sh CORPUS_TSV [SWEEP_TSV] [OUTPUT_DIR]}
sweep=${2:-}
out=${3:-$(dirname "$0")/results}
mkdir -p "$out"
command -v gnuplot >/dev/null || { echo "plot.sh: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The TOTAL rows but memcpy's, as: codec, size in % of the input, compress and
# decompress best MB/s ("-" where a codec has no compressor of its own).
# memcpy, the ceiling, is an order of magnitude off the scale: the title
# quotes it instead.
awk -F'\t' '$1 == "TOTAL" && $3 != "memcpy" { printf "%s\t%.2f\t%s\t%s\n", $3, 100 * $4 / $2, $5, $7 }' \
  "$corpus" >"$work/totals.tsv"
[ -s "$work/totals.tsv" ] || { echo "plot.sh: no TOTAL rows in $corpus" >&2; exit 2; }
ceiling=$(awk -F'\t' '$1 == "TOTAL" && $3 == "memcpy" { printf "; memcpy: %.0f MB/s", $7 }' "$corpus")
# One series a codec, so that each gets its own colour and legend entry.
series() {
  awk -F'\t' -v column="$1" -v file="$work/totals.tsv" '{
      printf "%s\"%s\" every ::%d::%d using 2:%d with points pointtype %d pointsize 1.8 linecolor %d title \"%s\"",
             (NR > 1 ? ", " : ""), file, NR - 1, NR - 1, column, 5 + 2 * ((NR - 1) % 6), NR, $1
    }' "$work/totals.tsv"
}

gnuplot <<GNUPLOT
set terminal pngcairo size 1200,560 font "sans,10"
set output "$out/speed-vs-size.png"
set datafile separator "\t"
set datafile missing "-"
set multiplot layout 1,2 title "Corpus total on one pinned core: best MB/s of input bytes${ceiling}"
set xlabel "compressed size, % of input (smaller is better)"
set ylabel "MB/s"
set yrange [0:*]
set grid
set key below horizontal
set offsets graph 0.05, graph 0.05, graph 0.1, 0
set title "compression"
plot $(series 3)
set title "decompression"
plot $(series 4)
unset multiplot
GNUPLOT
echo "wrote $out/speed-vs-size.png"

[ -n "$sweep" ] || exit 0
# blockpack's rows of the sweep, one file per input kind and direction.
awk -F'\t' -v dir="$work" 'NR > 1 && ($3 == "blockpack" || $3 == "blockpack-safe") {
    kind = ($1 == "pseudo-text") ? "text" : "slice"
    if ($5 != "-") print $2 "\t" $5 > (dir "/" kind "-compress.tsv")
    print $2 "\t" $7 > (dir "/" kind "-" $3 ".tsv")
  }' "$sweep"
slice=$(awk -F'\t' 'NR > 1 && $1 != "pseudo-text" { print substr($1, 7); exit }' "$sweep")
gnuplot <<GNUPLOT
set terminal pngcairo size 900,520 font "sans,10"
set output "$out/sweep.png"
set datafile separator "\t"
set title "blockpack against input length (best MB/s, one pinned core)"
set xlabel "input length, bytes"
set ylabel "MB/s (log scale)"
set logscale xy
set format x "%.0s%cB"
set grid
set key outside right
plot "$work/slice-compress.tsv" using 1:2 with linespoints title "compress, $slice", \
     "$work/slice-blockpack.tsv" using 1:2 with linespoints title "decompress, $slice", \
     "$work/slice-blockpack-safe.tsv" using 1:2 with linespoints title "decompress safe, $slice", \
     "$work/text-compress.tsv" using 1:2 with linespoints title "compress, pseudo-text", \
     "$work/text-blockpack.tsv" using 1:2 with linespoints title "decompress, pseudo-text", \
     "$work/text-blockpack-safe.tsv" using 1:2 with linespoints title "decompress safe, pseudo-text"
GNUPLOT
echo "wrote $out/sweep.png"
