#!/usr/bin/env bash
# The tests labelled `long` (a file over 2 GiB through blockpack and
# blockunpack, 5 GiB streamed through bpk in bounded memory, a 5 GiB
# sparse file restored sparse), which the presets leave out; they run in
# the release build that the default workflow made. They run side by side,
# which on two cores about halves the step: the sparse one mostly waits on
# the disk, and the others leave a core free much of the time.
set -euo pipefail
cd "$(dirname "$0")/../.."
ctest --test-dir build/default -L long -j3 --output-on-failure
