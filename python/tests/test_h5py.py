"""The HDF5 filter the package carries, through the real h5py: found by
importing blockpack.h5py alone, in fresh processes, with no setting."""

import os
import pathlib
import re
import subprocess
import sys

import h5py
import numpy
import pytest

import blockpack.h5py

HEADER = pathlib.Path(__file__).resolve().parents[2] / "hdf5" / "blockpack_hdf5.h"
DATA = numpy.arange(200000, dtype="<i4") % 1000
CHUNK_BYTES = 50000 * DATA.itemsize

WRITER = """
import sys, h5py, numpy, blockpack.h5py
with h5py.File(sys.argv[1], "w") as f:
    f.create_dataset("x", data=numpy.arange(200000, dtype="<i4") % 1000, chunks=(50000,),
                     **blockpack.h5py.Blockpack(level=5))
"""
READER = """
import sys, h5py, numpy
if sys.argv[2] == "import":
    import blockpack.h5py
with h5py.File(sys.argv[1], "r") as f:
    assert (f["x"][()] == numpy.arange(200000, dtype="<i4") % 1000).all()
    assert f["x"].id.get_storage_size() < f["x"].nbytes / 2
"""


def run(script: str, *args: str, plugin_path: str | None) -> subprocess.CompletedProcess:
    environment = {name: value for name, value in os.environ.items() if not name.startswith("HDF5_PLUGIN")}
    if plugin_path is not None:
        environment["HDF5_PLUGIN_PATH"] = plugin_path
    return subprocess.run([sys.executable, "-c", script, *args], env=environment, capture_output=True, text=True)


@pytest.mark.parametrize("setting", ["no HDF5_PLUGIN_PATH", "HDF5_PLUGIN_PATH naming other plugins"])
def test_written_and_read_in_fresh_processes(tmp_path: pathlib.Path, setting: str) -> None:
    others = None
    if setting != "no HDF5_PLUGIN_PATH":
        others = tmp_path / "other-plugins"
        others.mkdir()
        others = str(others)
    path = str(tmp_path / "data.h5")
    written = run(WRITER, path, plugin_path=others)
    assert written.returncode == 0, written.stderr
    read = run(READER, path, "import", plugin_path=others)
    assert read.returncode == 0, read.stderr
    if others is not None:
        # Where HDF5 alone cannot find the plugin, the import is what finds it.
        unregistered = run(READER, path, "no import", plugin_path=others)
        assert unregistered.returncode != 0 and "blockpack" in unregistered.stderr


def test_filter_id_is_the_plugins() -> None:
    declared = re.search(r"#define BLOCKPACK_HDF5_FILTER_ID (\d+)", HEADER.read_text())
    assert declared and blockpack.h5py.FILTER_ID == int(declared.group(1))
    assert h5py.h5z.filter_avail(blockpack.h5py.FILTER_ID)


# The filter's recorded parameters: block size, the chunk's size in bytes
# (which the filter records itself), level, and byte planes (recorded as the
# element's size), the later ones only when asked for.
@pytest.mark.parametrize(
    "arguments, recorded",
    [
        ({}, (0, CHUNK_BYTES)),
        ({"block_size": 65536}, (65536, CHUNK_BYTES)),
        ({"block_size": None, "level": 0, "planes": False}, (0, CHUNK_BYTES)),
        ({"level": 5}, (0, CHUNK_BYTES, 5)),
        ({"planes": True}, (0, CHUNK_BYTES, 0, DATA.itemsize)),
        ({"level": 9, "block_size": 65536, "planes": True}, (65536, CHUNK_BYTES, 9, DATA.itemsize)),
    ],
)
def test_parameters_recorded(tmp_path: pathlib.Path, arguments: dict, recorded: tuple) -> None:
    with h5py.File(tmp_path / "data.h5", "w") as f:
        for name, form in (("keywords", dict(blockpack.h5py.Blockpack(**arguments))),
                           ("compression", {"compression": blockpack.h5py.Blockpack(**arguments)})):
            dataset = f.create_dataset(name, data=DATA, chunks=(50000,), **form)
            assert dataset.id.get_create_plist().get_filter(0)[:3] == (blockpack.h5py.FILTER_ID, 1, recorded)
            assert (dataset[()] == DATA).all()


@pytest.mark.parametrize("arguments, message", [({"block_size": 1000}, "block size"), ({"level": 10}, "level")])
def test_bad_parameters_refused_at_creation(tmp_path: pathlib.Path, arguments: dict, message: str) -> None:
    with h5py.File(tmp_path / "data.h5", "w") as f:
        with pytest.raises(ValueError, match=message):
            f.create_dataset("x", data=DATA, chunks=(50000,), **blockpack.h5py.Blockpack(**arguments))
