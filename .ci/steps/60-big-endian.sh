#!/usr/bin/env bash
# Cross-builds the codec, the frame library and their tests for s390x, a
# 64-bit big-endian host, and runs them there through qemu-user. The tests
# pin blocks and frames byte for byte (small ones directly, larger ones by
# digest, all made on x86-64), so a pass means this host writes the very
# same blocks and frames. GoogleTest is built for the
# target from the sources Debian's googletest package ships.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install g++-s390x-linux-gnu qemu-user googletest

toolchain=$(pwd)/cmake/s390x-linux-gnu.cmake
work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/s390x.XXXXXX")

cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/gtest" >/dev/null
cmake --build "$work/gtest-build" -j4 >/dev/null
cmake --install "$work/gtest-build" >/dev/null

# xxHash's header is the same on every host; the frame library compiles it
# in from a folder of its own, which keeps the host's other headers out.
mkdir -p "$work/xxhash"
cp /usr/include/xxhash.h "$work/xxhash/"

cmake -S . -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGTest_DIR="$work/gtest/lib/cmake/GTest" \
  -DBLOCKPACK_XXHASH_INCLUDE_DIR="$work/xxhash" \
  -DBLOCKPACK_BUILD_TOOLS=OFF -DBLOCKPACK_BUILD_BENCH=OFF -DBLOCKPACK_INSTALL=OFF >/dev/null
cmake --build "$work/build" -j4 >/dev/null
ctest --test-dir "$work/build" -j4 --output-on-failure
