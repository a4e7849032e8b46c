#!/usr/bin/env bash
# The benchmark must build and run: a short run on a small real file (the
# benchmark's own executable) and a tiny size sweep, with few repetitions.
# Every codec's round trip is checked before it is timed, so this also proves
# each one decodes what it wrote.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_one_at_a_time bash bench/install-peers.sh

build=build/bench-smoke
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBLOCKPACK_BUILD_TESTS=OFF -DBLOCKPACK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target codec_bench level_decode
bench=$build/bench/codec_bench

"$bench" --reps 3 --tsv "$build/smoke.tsv" "$bench"
"$bench" --sweep --reps 2 --max-size 64K "$bench"
# A header, the rows of the file and the same number of TOTAL rows.
rows=$(grep -c . "$build/smoke.tsv")
totals=$(grep -c '^TOTAL' "$build/smoke.tsv")
[ "$rows" -eq $((2 * totals + 1)) ] && [ "$totals" -gt 0 ]

# The levels and their peers by name, and every level's blocks decoded.
"$bench" --reps 1 --codecs blockpack,blockpack:3,blockpack:9,lz4hc:9,zstd:19 "$bench"
"$build/bench/level_decode" --rounds 1 "$bench"

# The A/B timer: the working tree against HEAD and a profile-guided build,
# which must all write the same blocks, for one round.
bash bench/ab.sh --rounds 1 --train "$bench" tree=. head=HEAD pgo=.:pgo -- "$bench"
