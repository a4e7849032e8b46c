#!/usr/bin/env bash
# The data engines' benchmark, into bench/results/engines.txt (or
# RESULTS_DIR/engines.txt):
#   bench/engines-bench.sh [RESULTS_DIR]
# Installs the Python package into a venv in the build tree with README's
# command and builds the frame library shared (for the C side of the
# per-chunk comparison), then, in one run on the corpus at /work/corpus (or
# $BLOCKPACK_CORPUS):
#   - Zarr writing and reading 16-bit values made of the corpus's bytes with
#     Blockpack() and numcodecs' LZ4, Zstd(1), Blosc(lz4), Blosc(zstd), on
#     one and four Dask threads;
#   - Blockpack() against the C library on the same chunks, one thread;
#   - Dask read_text of about 1 GB of the corpus's text (BLOCKPACK_TEXT_SIZE
#     bytes) on 4 worker processes: split through the blockpack:: filesystem,
#     one partition of the same .bpk file, and the same text as .gz.
# The machine may be shared: only ratios within one run mean much.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
results=${1:-bench/results}
corpus=${BLOCKPACK_CORPUS:-/work/corpus}
build=build/default
mkdir -p "$results"

bash scripts/need-packages.sh --packages python3-numcodecs python3-zarr python3-dask python3-distributed python3-fsspec
venv=$build/engines-bench-venv
bash python/tests/venv-install.sh /usr/bin/python3 "$venv"
shared=$build/engines-bench-shared
cmake -S . -B "$shared" -DBUILD_SHARED_LIBS=ON -DBLOCKPACK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$shared" --target blockpack_frame -j4 >/dev/null
library=$(find "$shared" -name 'libblockpack-frame.so*' -type f | head -1)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/engines-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files=$(find "$corpus" -maxdepth 1 -type f ! -name '*.sha256' | sort)
texts="$corpus/jargon.txt $corpus/american-english-insane $corpus/wordnet-data.noun $corpus/cldr-main.xml"
txt=$results/engines.txt
{
  echo "blockpack in the data engines: $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD), $(nproc) cores, $(cat /proc/loadavg | cut -d' ' -f1) load"
  echo "$(dpkg-query -W -f='${Package} ${Version}, ' python3-numcodecs python3-zarr python3-dask python3-distributed python3-fsspec | sed 's/, $//')"
  echo
} >"$txt"
"$venv/bin/python" bench/engines_bench.py --library "$library" --scratch "$scratch" \
  --text-size "${BLOCKPACK_TEXT_SIZE:-1000000000}" --files $files --text-files $texts | tee -a "$txt"
