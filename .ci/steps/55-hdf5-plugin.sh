#!/usr/bin/env bash
# Installs the HDF5 filter plugin into a temporary prefix, once against the
# static libraries and once against the shared ones, and uses it from there
# as a user would: h5py in a fresh process, finding it through
# HDF5_PLUGIN_PATH, writes a dataset through it and another process reads
# the dataset back. The plugin must export exactly the two functions HDF5
# looks up, and need no library outside the system's and the prefix's.
# Installed with the system's prefix into a staging root (DESTDIR), as a
# package build does, the plugin lands in the folder the system's libhdf5
# searches, whatever prefix the tree was configured with.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install libhdf5-dev python3-h5py python3-numpy binutils

work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/hdf5-plugin.XXXXXX")
# Where libhdf5 looks when no setting says otherwise, as it says itself.
system_plugins=$(env -u HDF5_PLUGIN_PATH /usr/bin/python3 -c 'import h5py.h5pl; print(h5py.h5pl.get(0).decode())')
filter_id=$(sed -n 's/^#define BLOCKPACK_HDF5_FILTER_ID \([0-9]*\)$/\1/p' hdf5/blockpack_hdf5.h)

for shared in OFF ON; do
  prefix=$work/prefix-$shared
  cmake -S . -B "$work/build-$shared" -DBUILD_SHARED_LIBS=$shared -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBLOCKPACK_BUILD_TESTS=OFF -DBLOCKPACK_BUILD_TOOLS=OFF -DBLOCKPACK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/build-$shared" -j4 >/dev/null
  cmake --install "$work/build-$shared" >/dev/null
  DESTDIR=$work/root-$shared cmake --install "$work/build-$shared" --prefix /usr >/dev/null
  # The build tree is gone before the plugin is used, so nothing finds it.
  rm -rf "$work/build-$shared"

  plugins=$(dirname "$(find "$prefix" -name libh5blockpack.so)")
  exported=$(nm -D --defined-only "$plugins/libh5blockpack.so" | awk '{print $NF}' | sort | tr '\n' ' ')
  [ "$exported" = "H5PLget_plugin_info H5PLget_plugin_type " ] ||
    { echo "the plugin exports: $exported"; exit 1; }
  ! ldd "$plugins/libh5blockpack.so" | grep 'not found'
  [ -e "$prefix/include/blockpack_hdf5.h" ]

  HDF5_PLUGIN_PATH=$plugins /usr/bin/python3 -c '
import sys, h5py, numpy as np
with h5py.File(sys.argv[1], "w") as f:
    f.create_dataset("x", data=np.arange(300000) % 1000, chunks=(65536,), compression=int(sys.argv[2]))
' "$work/data.h5" "$filter_id"
  HDF5_PLUGIN_PATH=$plugins /usr/bin/python3 -c '
import sys, h5py, numpy as np
with h5py.File(sys.argv[1], "r") as f:
    assert (f["x"][()] == np.arange(300000) % 1000).all()
    assert f["x"].id.get_storage_size() < f["x"].nbytes / 2
' "$work/data.h5"
  [ -e "$work/root-$shared$system_plugins/libh5blockpack.so" ] ||
    { echo "installed with the prefix /usr, the plugin is not in $system_plugins but:"; find "$work/root-$shared" -name libh5blockpack.so; exit 1; }
  echo "plugin installed with shared libraries $shared: used from $plugins"
done
rm -rf "$work"
