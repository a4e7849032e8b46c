#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, the engines' invariants checked,
# and runs each for a bounded time, starting from the committed seeds. A
# crash or a failed invariant fails the step and its reproducer is printed
# here, in the log.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install clang-14 libclang-rt-14-dev xxd

seconds=${BLOCKPACK_FUZZ_SECONDS:-60}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBLOCKPACK_BUILD_FUZZERS=ON -DBLOCKPACK_SANITIZE=address,undefined -DBLOCKPACK_ASSERTIONS=ON \
  -DBLOCKPACK_BUILD_TESTS=OFF -DBLOCKPACK_BUILD_TOOLS=OFF -DBLOCKPACK_BUILD_BENCH=OFF -DBLOCKPACK_BUILD_HDF5=OFF
cmake --build "$build" -j4

work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/fuzz.XXXXXX")
for name in round_trip decompress_safe decompress_differential frame_decoder; do
  mkdir -p "$work/$name"
  echo "--- ${name}_fuzzer, ${seconds} s"
  if ! "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$name-" "$work/$name" "fuzz/corpus/$name"; then
    for artifact in "$work/$name"-*; do
      [ -e "$artifact" ] || continue
      echo "--- reproducer $artifact"
      xxd "$artifact"
    done
    exit 1
  fi
done
