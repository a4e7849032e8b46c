#!/usr/bin/env bash
# Dask's split read of a large CSV file against the plain file, into
# bench/results/dask-csv.txt (or RESULTS_DIR/dask-csv.txt):
#   bench/dask-csv-bench.sh [RESULTS_DIR]
# Installs the Python package into a venv in the build tree with README's
# command, generates an orders table of BLOCKPACK_CSV_SIZE bytes (1 GB by
# default) and its .bpk, then times dask.dataframe.read_csv over both on one
# LocalCluster of 4 worker processes. The run, cluster included, is pinned
# to BLOCKPACK_BENCH_CORES (10-13). The machine may be shared: only ratios
# within one run mean much.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
results=${1:-bench/results}
cores=${BLOCKPACK_BENCH_CORES:-10-13}
build=build/default
mkdir -p "$results"

bash scripts/need-packages.sh --packages python3-dask python3-distributed python3-fsspec python3-pandas
venv=$build/dask-csv-bench-venv
bash python/tests/venv-install.sh /usr/bin/python3 "$venv"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dask-csv-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
txt=$results/dask-csv.txt
{
  echo "Dask's split read: $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD), cores $cores of $(nproc), $(cut -d' ' -f1 /proc/loadavg) load"
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //') (family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' '), model $(grep -m1 '^model[[:space:]]' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')); $(dpkg-query -W -f='${Package} ${Version}, ' python3-dask python3-distributed python3-fsspec python3-pandas | sed 's/, $//')"
  echo
} >"$txt"
taskset -c "$cores" "$venv/bin/python" bench/dask_csv_bench.py --scratch "$scratch" \
  --size "${BLOCKPACK_CSV_SIZE:-1000000000}" | tee -a "$txt"
