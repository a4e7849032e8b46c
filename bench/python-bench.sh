#!/usr/bin/env bash
# The Python package's benchmark, into bench/results/ (or RESULTS_DIR):
#   bench/python-bench.sh [RESULTS_DIR]
# BLOCKPACK_BENCH_CPU picks the CPU of the one-thread runs (default: the
# highest allowed); on a shared machine pick one that others leave alone,
# and run the whole script under taskset (e.g. taskset -c 10-13): the
# "all cores" rows use every CPU it allows.
# Installs the package into a venv in the build tree with README's command,
# then, in one run on the corpus at /work/corpus (or $BLOCKPACK_CORPUS):
#   - the C library in process (codec_bench: blockpack, blockpack-safe) and
#     the same files through blockpack from Python, both pinned to one CPU,
#     beside the peers' Python packages (python_bench.py), then all cores;
#   - the peak memory of frame.open() reading a 2 GiB frame file;
#   - the targets, as ratios of figures of this run;
#   - the chart python.png.
# The machine may be shared: only ratios within one run mean much.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
results=${1:-bench/results}
corpus=${BLOCKPACK_CORPUS:-/work/corpus}
build=build/default
mkdir -p "$results"

source .ci/apt.sh
apt_install python3-lz4 python3-zstandard python3-snappy gnuplot-nox time
cmake --preset default >/dev/null
cmake --build --preset default --target codec_bench >/dev/null
venv=$build/python-bench-venv
bash python/tests/venv-install.sh /usr/bin/python3 "$venv"
python=$venv/bin/python

files=$(find "$corpus" -maxdepth 1 -type f ! -name '*.sha256' | sort)
cpu=${BLOCKPACK_BENCH_CPU:-$($python -c 'import os; print(max(os.sched_getaffinity(0)))')}
reps=5
txt=$results/python.txt
{
  echo "blockpack from Python: $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD), $(nproc) cores"
  echo "peers: $(dpkg-query -W -f='${Package} ${Version}, ' python3-lz4 python3-zstandard python3-snappy | sed 's/, $//')"
  echo
  echo "The C library in process, pinned to CPU $cpu (codec_bench --reps $reps):"
} >"$txt"
$build/bench/codec_bench --reps $reps --cpu "$cpu" --codecs blockpack,blockpack-safe \
  --tsv "$results/python-c.tsv" $files >/dev/null
awk -F'\t' '$1 == "TOTAL" { printf "  %-16s compress %7s MB/s, decompress %7s MB/s (best, all files)\n", $3, $5, $7 }' \
  "$results/python-c.tsv" >>"$txt"
echo >>"$txt"
$python bench/python_bench.py --reps $reps --cpu "$cpu" --tsv "$results/python.tsv" $files | tee -a "$txt"

# Streaming memory: a 2 GiB frame file, read through frame.open 1 MiB at a time.
big=$build/python-bench-2GiB.bpk
$python - "$big" $files <<'PY'
import sys
from blockpack import frame
target, names = 2 << 30, sys.argv[2:]
with frame.open(sys.argv[1], "wb", threads=-1) as out:
    written = 0
    while written < target:
        for name in names:
            data = open(name, "rb").read()[: target - written]
            out.write(data)
            written += len(data)
PY
peak=$(/usr/bin/time -f %M $python -c '
import sys
from blockpack import frame
buffer = bytearray(1 << 20)
with frame.open(sys.argv[1]) as f:
    total = 0
    while n := f.readinto(buffer):
        total += n
assert total == 2 << 30, total
' "$big" 2>&1 >/dev/null | tail -1)
rm -f "$big"
{
  echo
  echo "frame.open reading a 2 GiB frame file, 1 MiB at a time: peak resident memory $((peak / 1024)) MiB"
  echo
  echo "Targets (ratios of figures of this run):"
  awk -F'\t' -v peak="$peak" '
    FILENAME ~ /python-c/ && $1 == "TOTAL" && $3 == "blockpack" { c_compress = $5 }
    FILENAME ~ /python-c/ && $1 == "TOTAL" && $3 == "blockpack-safe" { c_decompress = $7 }
    FILENAME !~ /python-c/ { key = $1 ($2 ~ /buf/ ? " 1 buf" : ""); compress[key] = $5; decompress[key] = $6 }
    END {
      printf "  block.compress / C compress:                      %.2f (target 0.95)\n", compress["blockpack block"] / c_compress
      printf "  block.decompress(out=) / C checked decoder:       %.2f (target 0.95)\n", decompress["blockpack block"] / c_decompress
      printf "  frame.decompress / lz4.frame.decompress:          %.2f (target 1)\n", decompress["blockpack frame"] / decompress["lz4.frame 4 MiB"]
      printf "  frame.compress(threads=-1) / zstandard 1 threads=-1, file by file: %.2f (target 2)\n", compress["blockpack frame threads=-1"] / compress["zstandard 1 threads=-1"]
      printf "  the same on the corpus as one buffer:              %.2f (target 2)\n", compress["blockpack frame threads=-1 1 buf"] / compress["zstandard 1 threads=-1 1 buf"]
      printf "  frame.open(threads=4).read() / threads=0:          %.2f (target 2.5)\n", compress["frame.open().read() threads=4 / 0"]
      printf "  frame.open streaming 2 GiB, peak memory:          %d MiB (target under 64)\n", peak / 1024
    }' "$results/python-c.tsv" "$results/python.tsv"
} | tee -a "$txt"

bash bench/plot-python.sh "$results/python.tsv" "$results/python.png"
