#!/usr/bin/env bash
# The codec's compression levels beside lz4's and zstd's levels, over the
# corpus, in one run of codec_bench on one pinned core:
#   bench/levels.sh BUILD_DIR CORPUS_DIR [RESULTS_DIR]
# Writes into RESULTS_DIR (default bench/results):
#   levels.txt, levels.tsv  codec_bench's report and rows;
#   levels.md               the corpus totals, each level against level 1;
#   levels-decode.txt       each file's decoding speed at every level against
#                           level 1's, measured in interleaved rounds, a star
#                           where a level falls more than 5% behind;
#   levels.png              size against speed, one point per codec.
set -euo pipefail
export LC_ALL=C
build=${1:?usage: bench/levels.sh BUILD_DIR CORPUS_DIR [RESULTS_DIR]}
corpus=${2:?usage: bench/levels.sh BUILD_DIR CORPUS_DIR [RESULTS_DIR]}
results=${3:-$(dirname "$0")/results}
mkdir -p "$results"

codecs=blockpack
for level in 2 3 4 5 6 7 8 9; do codecs+=",blockpack:$level"; done
codecs+=",lz4,lz4hc:9,lz4hc:12,zstd:1,zstd:3,zstd:19"
"$build/bench/codec_bench" --codecs "$codecs" --tsv "$results/levels.tsv" "$corpus"/* | tee "$results/levels.txt"

# The totals, with blockpack's levels measured against level 1 ("blockpack").
awk -F'\t' '
  $1 == "TOTAL" && $3 == "blockpack" { size1 = $4; decode1 = $7 }
  $1 == "TOTAL" { row[++rows] = $0 }
  END {
    print "| codec | size | smaller than level 1 | compress MB/s, best (median) | decompress MB/s, best (median) | decoding against level 1 |"
    print "|---|---:|---:|---:|---:|---:|"
    for (r = 1; r <= rows; ++r) {
      split(row[r], f, "\t")
      ours = f[3] ~ /^blockpack/
      printf "| %s | %.2f%% | %s | %.1f (%.1f) | %.0f (%.0f) | %s |\n", f[3], 100 * f[4] / f[2],
             ours ? sprintf("%.2f%%", 100 * (1 - f[4] / size1)) : "",
             f[5], f[6], f[7], f[8], ours ? sprintf("%.1f%%", 100 * f[7] / decode1) : ""
    }
  }' "$results/levels.tsv" >"$results/levels.md"
cat "$results/levels.md"

# Decoding speed per file, every level against level 1, rounds interleaved.
"$build/bench/level_decode" "$corpus"/* | tee "$results/levels-decode.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/plot.sh" "$results/levels.tsv" "" "$work" >/dev/null
mv "$work/speed-vs-size.png" "$results/levels.png"
echo "wrote $results/levels.png"
