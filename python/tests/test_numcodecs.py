"""The numcodecs codec: numcodecs' own checks, chunks stored for good, Zarr."""

import os
import pathlib
import shutil
import subprocess
import sys

import numcodecs
import numpy
import pytest
import zarr
from numcodecs.tests.common import check_backwards_compatibility, check_config, check_encode_decode

import blockpack
from blockpack.numcodecs import Blockpack

HERE = pathlib.Path(__file__).resolve().parent

# Kinds and layouts of chunks: an empty one, one under and one over a
# 64 KiB block, Fortran order, a structured dtype.
ARRAYS = [
    numpy.arange(1000, dtype="<i4"),
    numpy.linspace(0, 1, 5000, dtype="<f8").reshape(100, 50, order="F"),
    numpy.random.RandomState(7).randint(0, 3, 70000).astype("u1"),
    numpy.zeros(0, dtype="<u2"),
    numpy.array([(1, 2.5), (3, -1.0)] * 300, dtype=[("a", "<i8"), ("b", "<f4")]),
]

# One of each frame option: each gives other stored bytes. The byte-plane
# ones take element sizes that match some arrays' dtypes and not others'.
# Level 1 is named rather than a higher one, whose bytes the compressor may
# still improve: stored bytes here are for good.
CODECS = [
    Blockpack(),
    Blockpack(block_size=1 << 16, content_checksum=False),
    Blockpack(block_size=1 << 16, block_checksums=False, threads=2),
    Blockpack(block_size=1 << 16, element_size=4, threads=2),
    Blockpack(element_size=8, level=1, content_checksum=False),
]


@pytest.mark.parametrize("codec", CODECS, ids=repr)
@pytest.mark.parametrize("arr", ARRAYS, ids=lambda a: f"{a.dtype}{a.shape}")
def test_encode_decode(arr, codec):
    check_encode_decode(arr, codec)


def test_config_holds_what_changes_the_bytes():
    for codec in CODECS:
        check_config(codec)
    assert CODECS[2].get_config() == {
        "id": "blockpack",
        "block_size": 65536,
        "content_checksum": True,
        "block_checksums": False,
    }
    assert CODECS[4].get_config() == {
        "id": "blockpack",
        "block_size": 1 << 22,
        "content_checksum": False,
        "block_checksums": True,
        "level": 1,
        "element_size": 8,
    }
    assert numcodecs.get_codec({"id": "blockpack"}) == Blockpack()


@pytest.mark.parametrize("bad", [
    {"block_size": 1000},
    {"block_size": 1 << 31},
    {"level": 10},
    {"level": -1},
    {"element_size": 0},
    {"element_size": 256},
    {"threads": -2},
    {"max_memory": 0},
], ids=repr)
def test_bad_parameter_refused_when_the_codec_is_made(bad):
    with pytest.raises(ValueError, match=next(iter(bad))):
        Blockpack(**bad)
    with pytest.raises(ValueError):
        numcodecs.get_codec({"id": "blockpack", **bad})


def test_byte_planes_compress_numbers_that_plain_frames_store():
    # A float32 random walk: the low bytes of its values are noise, which
    # spoils every block of the interleaved chunk but only its own planes.
    walk = numpy.cumsum(numpy.random.RandomState(3).normal(size=1 << 19)).astype("<f4")
    plain = len(Blockpack().encode(walk))
    planes = len(Blockpack(element_size=4).encode(walk))
    assert plain > 0.99 * walk.nbytes
    assert planes < 0.7 * walk.nbytes


@pytest.mark.parametrize("element_size", [1, 4])
def test_max_memory_refuses_a_chunk_at_its_headers(element_size):
    # 64 KiB blocks, each plane longer than one: a block's buffers, about
    # 128 KiB, are what each frame needs; the result is 512 KiB.
    values = numpy.arange(1 << 17, dtype="<i4")
    stored = Blockpack(block_size=1 << 16, element_size=element_size).encode(values)
    # 7: the library's status for a frame needing more memory than allowed.
    for out in (None, numpy.empty_like(values)):
        with pytest.raises(blockpack.FrameError) as refused:
            Blockpack(max_memory=100_000).decode(stored, out=out)
        assert refused.value.status == 7
    # Without out, the result counts too: its size is what the chunk claims.
    with pytest.raises(blockpack.FrameError) as refused:
        Blockpack(max_memory=400_000).decode(stored)
    assert refused.value.status == 7
    assert numpy.array_equal(Blockpack(max_memory=400_000).decode(stored, out=numpy.empty_like(values)), values)
    assert Blockpack(max_memory=600_000).decode(stored) == values.tobytes()


def test_stored_chunks_stay_readable_and_unchanged(monkeypatch, tmp_path):
    # The fixtures were written once; a change to what the codec stores
    # fails here, whether it breaks reading old chunks or writes new bytes.
    # Debian's numcodecs removes the fixture folder after the check: it
    # gets a copy.
    shutil.copytree(HERE / "fixture", tmp_path / "fixture")
    monkeypatch.chdir(tmp_path)
    check_backwards_compatibility(Blockpack.codec_id, ARRAYS, CODECS)
    for i, arr in enumerate(ARRAYS):
        for j, codec in enumerate(CODECS):
            stored = (HERE / "fixture" / "blockpack" / f"codec.{j:02d}" / f"encoded.{i:02d}.dat").read_bytes()
            assert codec.encode(arr) == stored, (i, j)


def test_decode_into_out_without_copy():
    arr = ARRAYS[2]
    out = numpy.empty_like(arr)
    result = Blockpack().decode(Blockpack().encode(arr), out=out)
    assert result is out and numpy.array_equal(out, arr)
    for size in (arr.nbytes - 1, arr.nbytes + 1):
        with pytest.raises(blockpack.Error):
            Blockpack().decode(Blockpack().encode(arr), out=numpy.empty(size, dtype="u1"))


@pytest.mark.parametrize("codec", [Blockpack(), Blockpack(element_size=4)], ids=repr)
@pytest.mark.parametrize("where", ["magic", "descriptor", "block body", "block checksum", "end"])
def test_damaged_chunk_raises(where, codec):
    stored = bytearray(codec.encode(ARRAYS[0]))
    position = {"magic": 0, "descriptor": 6, "block body": 40, "block checksum": -13, "end": -1}[where]
    stored[position] ^= 0x10
    with pytest.raises(blockpack.FrameError):
        codec.decode(stored)
    with pytest.raises(blockpack.FrameError):
        codec.decode(stored[:-1] if where != "end" else stored[:-9])


def test_zarr_array_read_by_a_process_that_never_imported_blockpack(tmp_path, entry_points):
    data = numpy.arange(200_000, dtype="<i8").reshape(400, 500) % 977
    array = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=data.shape, chunks=(100, 128), dtype=data.dtype,
                      compressor=Blockpack(block_size=1 << 16, element_size=8))
    array[:] = data
    numpy.save(tmp_path / "expected.npy", data)
    reader = """
import sys, numpy, zarr
array = zarr.open(sys.argv[1], mode="r")
assert numpy.array_equal(array[:], numpy.load(sys.argv[2])), "decoded values differ"
print(type(array.compressor).__module__, array.compressor.get_config()["element_size"])
"""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run([sys.executable, "-c", reader, str(tmp_path / "a.zarr"), str(tmp_path / "expected.npy")],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["blockpack.numcodecs", "8"]
