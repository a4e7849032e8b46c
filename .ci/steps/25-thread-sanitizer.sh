#!/usr/bin/env bash
# The tests that run worker threads (the frame library's and bpk's), built
# and run under ThreadSanitizer: any data race or lock-order problem fails
# the step. Only their executables (and bpk, which they run) are built: the
# rest of the suite has no threads for the sanitizer to watch.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOCKPACK_SANITIZE=thread -DBLOCKPACK_BUILD_BENCH=OFF >/dev/null
# The Frame* tests are in the frame_*_test executables, the Bpk* ones in
# bpk_test and bpk_*_test.
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(\(frame\|bpk\)_[a-z_]*test\)$/\1/p')
[ -n "$targets" ] || { echo "no frame or bpk test executables to build"; exit 1; }
cmake --build "$build" -j4 --target $targets
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" -R '(^|/)(Frame|Bpk)' -LE long -j4 --output-on-failure
