#!/usr/bin/env bash
# What building the libraries position-independent costs. The HDF5 filter
# plugin needs the static codec and frame libraries built with -fPIC, and a
# build that makes the plugin builds them so for every program that links
# them. This builds both libraries with and without it (Release, the same
# compiler) and compares their objects: an object that comes out byte for
# byte the same runs the same, so for those no timing is needed, and for the
# others it counts the instructions that differ.
#
# Usage: bench/pic-cost.sh
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

work=build/pic-cost
for pic in ON OFF; do
  cmake -S . -B "$work/pic-$pic" -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=$pic \
    -DBLOCKPACK_BUILD_HDF5=OFF -DBLOCKPACK_BUILD_TESTS=OFF -DBLOCKPACK_BUILD_TOOLS=OFF -DBLOCKPACK_BUILD_BENCH=OFF \
    -DBLOCKPACK_INSTALL=OFF >/dev/null
  cmake --build "$work/pic-$pic" -j4 --target blockpack_codec blockpack_frame >/dev/null
done

echo "compiler: $(${CXX:-c++} --version | head -n1)"
instructions() { objdump -d --no-show-raw-insn "$1" | tail -n +4 | sed 's/^ *[0-9a-f]*:\t//'; }
for library in codec frame; do
  for with in "$work"/pic-ON/$library/CMakeFiles/blockpack_$library.dir/*.o; do
    without=$work/pic-OFF/${with#"$work"/pic-ON/}
    name=$library/$(basename "$with" .cpp.o)
    if cmp -s "$with" "$without"; then
      echo "$name: identical"
    else
      total=$(instructions "$with" | grep -c .)
      changed=$(diff <(instructions "$with") <(instructions "$without") | grep -c '^<' || true)
      echo "$name: differs in $changed of $total instructions"
    fi
  done
done
