#!/usr/bin/env bash
# Draws the Python benchmark's speeds, compress and decompress side by side
# for each codec, from the TSV that bench/python_bench.py writes (gnuplot,
# Debian's gnuplot-nox):
#   bench/plot-python.sh TSV PNG
set -euo pipefail
tsv=${1:?usage: bench/plot-python.sh TSV PNG}
png=${2:?usage: bench/plot-python.sh TSV PNG}
command -v gnuplot >/dev/null || { echo "plot-python.sh: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The codec rows (not the thread speed-ups, which have no compressed size),
# labelled with their thread count.
awk -F'\t' 'NR > 1 && $4 != "" {
    label = $2 ~ /buf/ ? ", one buffer" : ""
    printf "\"%s%s\"\t%s\t%s\n", $1, label, $5, $6
  }' \
  "$tsv" >"$work/rows.tsv"

gnuplot <<GNUPLOT
set terminal pngcairo size 1100,680 font "sans,10"
set output "$png"
set datafile separator "\t"
set title "blockpack from Python beside the peers' Python packages, on the corpus (best MB/s of input bytes)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set xtics rotate by -45 scale 0
set ylabel "MB/s"
set yrange [0:*]
set grid ytics
set key top left
set bmargin 14
set rmargin 14
# Labels from the decompress column, which every row has.
plot "$work/rows.tsv" using 2 title "compress", "" using 3:xticlabels(1) title "decompress"
GNUPLOT
echo "wrote $png"
