#!/usr/bin/env bash
# The data engines' benchmark, into bench/results/engines.txt (or
# RESULTS_DIR/engines.txt):
#   bench/engines-bench.sh [--only-arrays] [RESULTS_DIR]
# Installs the Python package into a venv in the build tree with README's
# command and builds the frame library shared (for the C side of the
# per-chunk comparison), then, in one run on the corpus at /work/corpus (or
# $BLOCKPACK_CORPUS):
#   - Zarr writing and reading 16-bit values made of the corpus's bytes with
#     Blockpack() and numcodecs' LZ4, Zstd(1), Blosc(lz4), Blosc(zstd), on
#     one and four Dask threads;
#   - Blockpack() and Blockpack(element_size=2) against the C library's
#     calls on the same chunks, one thread;
#   - numeric arrays of three kinds (a float32 random walk, an int16 image
#     stack, uint8 text; BLOCKPACK_ARRAY_SIZE bytes each, 256 MiB by
#     default) in Zarr, with Blockpack() beside its byte planes, LZ4(),
#     Zstd(1) and Blosc lz4+shuffle, and in HDF5 through blockpack's filter
#     and Debian's LZ4 filter with and without HDF5's shuffle, and
#     blockpack's byte planes; one thread, reads in fresh processes;
#   - Dask read_text of about 1 GB of the corpus's text (BLOCKPACK_TEXT_SIZE
#     bytes) on 4 worker processes: split through the blockpack:: filesystem,
#     one partition of the same .bpk file, and the same text as .gz.
# Then the per-chunk calls again with glibc keeping freed memory, to show
# what the first touch of each result's fresh pages costs the codec.
# With --only-arrays, only the numeric arrays and the per-chunk calls, into
# RESULTS_DIR/engines-arrays.txt. Everything runs pinned to the cores
# BLOCKPACK_BENCH_CORES (10-13).
# The machine may be shared: only ratios within one run mean much.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
only=()
if [ "${1:-}" = --only-arrays ]; then
  only=(--only-arrays)
  shift
fi
results=${1:-bench/results}
cores=${BLOCKPACK_BENCH_CORES:-10-13}
corpus=${BLOCKPACK_CORPUS:-/work/corpus}
build=build/default
mkdir -p "$results"

bash scripts/need-packages.sh --packages python3-numcodecs python3-zarr python3-dask python3-distributed python3-fsspec \
  python3-h5py libhdf5-dev hdf5-filter-plugin
venv=$build/engines-bench-venv
bash python/tests/venv-install.sh /usr/bin/python3 "$venv"
shared=$build/engines-bench-shared
cmake -S . -B "$shared" -DBUILD_SHARED_LIBS=ON -DBLOCKPACK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$shared" --target blockpack_frame -j4 >/dev/null
library=$(find "$shared" -name 'libblockpack-frame.so*' -type f | head -1)
cmake --preset default >/dev/null
cmake --build --preset default --target blockpack_hdf5 >/dev/null
# HDF5_PLUGIN_PATH replaces HDF5's own folder, so that folder is named too.
export HDF5_PLUGIN_PATH=$(pwd)/$build/hdf5:/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins

# In memory where there is room, so that the stores' files cost no disk.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/engines-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files=$(find "$corpus" -maxdepth 1 -type f ! -name '*.sha256' | sort)
texts="$corpus/jargon.txt $corpus/american-english-insane $corpus/wordnet-data.noun $corpus/cldr-main.xml"
txt=$results/engines${only:+-arrays}.txt
{
  echo "blockpack in the data engines: $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD), $(nproc) cores, $(cat /proc/loadavg | cut -d' ' -f1) load"
  echo "$(dpkg-query -W -f='${Package} ${Version}, ' python3-numcodecs python3-zarr python3-dask python3-distributed python3-fsspec | sed 's/, $//')"
  echo
} >"$txt"
taskset -c "$cores" "$venv/bin/python" bench/engines_bench.py "${only[@]}" --library "$library" --scratch "$scratch" \
  --text-size "${BLOCKPACK_TEXT_SIZE:-1000000000}" --array-size "${BLOCKPACK_ARRAY_SIZE:-268435456}" \
  --files $files --text-files $texts | tee -a "$txt"
# Each encoded chunk is new memory, which glibc takes from the kernel anew
# for every chunk of a few MiB: pages never touched before, a fault each
# 4 KiB, where the C side writes into one buffer again and again. The same
# calls with glibc told to keep freed memory show what that costs.
{
  echo
  echo "The same calls, with glibc keeping freed memory (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ at 1 GB):"
  MALLOC_MMAP_THRESHOLD_=1000000000 MALLOC_TRIM_THRESHOLD_=1000000000 taskset -c "$cores" "$venv/bin/python" \
    bench/engines_bench.py --only-chunks --library "$library" --scratch "$scratch" --files $files --text-files $texts
} | tee -a "$txt"
