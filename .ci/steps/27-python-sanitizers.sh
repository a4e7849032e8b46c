#!/usr/bin/env bash
# The Python package's tests with its extension module (and the libraries in
# it) built under AddressSanitizer and UndefinedBehaviorSanitizer. The
# interpreter is not instrumented, so the runtimes are preloaded into it and
# leak checking is off (the interpreter keeps memory to its exit). The
# instrumented runs are slow, about ten times the plain ones, and mostly on
# one core, so pytest spreads them over every core.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install $(awk '$1 ~ /^python3-/ { print $1 }' scripts/debian-packages.txt)

build=build/python-sanitize
cmake -S python -B "$build/module" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOCKPACK_SANITIZE=address,undefined \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build/module" -j4
rm -rf "$build/site"
mkdir -p "$build/site"
cp -r python/blockpack "$build/site/"
# The module and the HDF5 plugin's folder, where the package looks for them.
cmake --install "$build/module" --prefix "$build/site" >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target bpk
PYTHONPATH=$build/site PYTHONDONTWRITEBYTECODE=1 BPK=build/default/tool/bpk \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" --durations=5 python/tests
