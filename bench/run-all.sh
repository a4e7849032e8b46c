#!/usr/bin/env bash
# Reproduces bench/results/ from scratch: installs what the build needs, the
# peer codecs and the tools, builds the corpus and a Release build, runs the
# benchmark over the corpus and the size sweep, sums up how flat the sweep
# is, draws the charts, compares the compression levels with lz4's and
# zstd's (bench/levels.sh), measures the blockpack and bpk commands as whole
# processes (when the build has them) and records the machine it all ran on.
#
# Usage: bench/run-all.sh [RESULTS_DIR]   (default bench/results)
# Takes a few minutes; run it on an otherwise idle machine.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
results=${1:-bench/results}
build=build/default
mkdir -p "$results"

bash scripts/need-packages.sh build bench
bench/make-corpus.sh build/corpus
cmake --preset default >/dev/null
cmake --build --preset default --target codec_bench level_decode $( [ -d tool ] && echo blockpack bpk )

{
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
       "(family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
       "model $(grep -m1 '^model' /proc/cpuinfo | cut -d: -f2 | tr -d ' '))"
  lscpu | grep -E '^(Hypervisor vendor|L1d cache|L2 cache|L3 cache):' | sed 's/  */ /g'
  echo "cores online: $(nproc)"
  echo "memory: $(free -g | awk '/^Mem:/ { print $2 }') GiB"
  echo "kernel: $(uname -srm)"
  echo "os: Debian $(cat /etc/debian_version)"
  echo "compiler: $(c++ --version | head -1)"
  echo "build: CMake Release ($(grep -m1 CMAKE_CXX_FLAGS_RELEASE: $build/CMakeCache.txt | cut -d= -f2))"
  echo "peers: $(dpkg-query -W -f='${Package} ${Version}, ' liblz4-dev libsnappy-dev liblzo2-dev libzstd-dev | sed 's/, $//')"
  echo "commit: $(git rev-parse --short HEAD)"
  echo "date: $(date -u +%Y-%m-%dT%H:%MZ)"
} >"$results/machine.txt"
cat "$results/machine.txt"

$build/bench/codec_bench --tsv "$results/corpus.tsv" build/corpus/* | tee "$results/corpus.txt"
# The corpus totals as the Markdown table docs/performance.md shows.
awk -F'\t' 'BEGIN {
    print "| codec | compress MB/s, best (median) | decompress MB/s, best (median) | size |"
    print "|---|---:|---:|---:|"
  }
  $1 == "TOTAL" {
    c = ($5 == "-") ? "- (reads the blocks above)" : sprintf("%.0f (%.0f)", $5, $6)
    printf "| %s | %s | %.0f (%.0f) | %.1f%% |\n", $3, c, $7, $8, 100 * $4 / $2
  }' "$results/corpus.tsv" >"$results/corpus.md"
$build/bench/codec_bench --sweep --codecs blockpack,blockpack-safe,lz4,snappy \
  --tsv "$results/sweep.tsv" build/corpus/wordnet-data.noun |
  tee "$results/sweep.txt"
bench/flatness.sh "$results/sweep.tsv" | tee "$results/flatness.txt"
bench/plot.sh "$results/corpus.tsv" "$results/sweep.tsv" "$results"
bench/levels.sh $build build/corpus "$results"
if [ -x $build/tool/blockpack ]; then
  bench/whole-process.sh $build | tee "$results/whole-process.txt"
fi
if [ -x $build/tool/bpk ]; then
  bench/bpk-whole-process.sh $build build/bpk-whole-process-input 5 "$results/bpk-whole-process.tsv" |
    tee "$results/bpk-whole-process.txt"
  bench/plot-bpk-threads.sh "$results/bpk-whole-process.tsv" "$results"
fi
