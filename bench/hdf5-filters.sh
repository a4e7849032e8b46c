#!/usr/bin/env bash
# HDF5 datasets through blockpack's filter plugin beside HDF5's usual fast
# filters, on one pinned CPU: builds the plugin, installs the peers (Debian's
# LZ4 filter plugin, h5py with its LZF filter) and runs
# bench/hdf5_filters.py on the files given.
#
# Usage: bench/hdf5-filters.sh [--rounds N] [--chunk BYTES] FILE...
# Example: bench/hdf5-filters.sh /work/corpus/*
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source .ci/apt.sh
apt_install libhdf5-dev python3-h5py python3-numpy hdf5-filter-plugin
cmake --preset default >/dev/null
cmake --build --preset default --target blockpack_hdf5 >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# HDF5_PLUGIN_PATH replaces HDF5's own folder, so that folder is named too.
HDF5_PLUGIN_PATH=$(pwd)/build/default/hdf5:/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins \
  taskset -c "$(($(nproc) - 1))" /usr/bin/python3 bench/hdf5_filters.py --scratch "$scratch" "$@"
