#!/usr/bin/env bash
# An editable install (pip install -e) must give a package that imports,
# its extension module and its HDF5 filter included:
#   editable-install.sh PYTHON WORK_DIR
# An editable install puts the built libraries beside the sources, so it is
# made from a copy of the tree in WORK_DIR (remade each run), never from the
# tree itself, into a venv there that sees PYTHON's packages.
set -euo pipefail
python=$1
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$work"
mkdir -p "$work/tree"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/tree" -xf -
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index -e "$work/tree/python"
cd "$work"
"$work/venv/bin/python" - "$work/tree/python/blockpack" <<'PYTHON'
import pathlib, sys
import h5py, numpy
import blockpack.frame, blockpack.h5py

assert pathlib.Path(blockpack.__file__).parent == pathlib.Path(sys.argv[1]), blockpack.__file__
data = bytes(range(256)) * 1000
assert blockpack.frame.decompress(blockpack.frame.compress(data)) == data
with h5py.File("data.h5", "w") as f:
    f.create_dataset("x", data=numpy.arange(100000) % 100, chunks=True, **blockpack.h5py.Blockpack())
    assert (f["x"][()] == numpy.arange(100000) % 100).all()
PYTHON
rm -rf "$work"
