#!/usr/bin/env bash
# The tests that run worker threads (the frame library's and bpk's), built
# and run under ThreadSanitizer: any data race or lock-order problem fails
# the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOCKPACK_SANITIZE=thread -DBLOCKPACK_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j4
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" -R '(^|/)(Frame|Bpk)' -LE long -j4 --output-on-failure
