#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, the engines' invariants checked,
# and runs each for a bounded time, starting from the committed seeds. A
# crash or a failed invariant fails the step and its reproducer is printed
# here, in the log.
#
# Each target is one process on one core, so as many run at once as there
# are cores (BLOCKPACK_FUZZ_JOBS to choose): on CI's two cores the four
# targets get their full time in half the wall time. Each target's log is
# kept apart and printed once it has ended, so that two runs never mix; the
# summary says how far into the run the last new coverage came, the measure
# for whether a target's time is well spent.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install clang-14 libclang-rt-14-dev xxd

seconds=${BLOCKPACK_FUZZ_SECONDS:-60}
jobs=${BLOCKPACK_FUZZ_JOBS:-$(nproc)}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBLOCKPACK_BUILD_FUZZERS=ON -DBLOCKPACK_SANITIZE=address,undefined -DBLOCKPACK_ASSERTIONS=ON \
  -DBLOCKPACK_BUILD_TESTS=OFF -DBLOCKPACK_BUILD_TOOLS=OFF -DBLOCKPACK_BUILD_BENCH=OFF -DBLOCKPACK_BUILD_HDF5=OFF
cmake --build "$build" -j4

work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/fuzz.XXXXXX")

# fuzz_target NAME: runs NAME's fuzzer into $work/NAME.log and writes what
# the step prints for it to $work/NAME.report; fails as the fuzzer does.
fuzz_target() {
  local name=$1 log=$work/$1.log report=$work/$1.report status=0
  mkdir -p "$work/$name"
  "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$name-" "$work/$name" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  {
    echo "--- ${name}_fuzzer, ${seconds} s"
    if [ "$status" -eq 0 ]; then
      # libFuzzer numbers its runs: the run of the last NEW line against
      # the run count of the Done line.
      awk '/^#[0-9]+\tNEW / { last = substr($1, 2) }
           /^Done [0-9]+ runs/ { runs = $2 }
           END { if (runs) printf "last new coverage at run %d of %d (%d%%)\n", last, runs, 100 * last / runs }' "$log"
      grep -E '^#[0-9]+[[:space:]]INITED|^Done [0-9]+ runs|^stat::' "$log"
    else
      # The report without libFuzzer's progress lines: the error, its stack
      # and the reproducer's name.
      grep -vE '^#[0-9]+[[:space:]](NEW|REDUCE|pulse) ' "$log"
      for artifact in "$work/$name"-*; do
        [ -e "$artifact" ] || continue
        echo "--- reproducer $artifact"
        xxd "$artifact"
      done
    fi
  } >"$report"
  return "$status"
}
export -f fuzz_target
export build work seconds

targets=(round_trip decompress_safe decompress_differential frame_decoder)
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -n 1 bash -c 'fuzz_target "$1"' fuzz || status=1
for name in "${targets[@]}"; do
  cat "$work/$name.report"
done
exit "$status"
