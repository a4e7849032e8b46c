"""Inputs and buffer kinds shared by the Python package's tests."""

import array
import mmap
import os
import pathlib
import random
from importlib.metadata import entry_points as installed_entry_points

import numpy
import pytest
from hypothesis import settings

# No example database: runs must not write into the tree or the build folder.
settings.register_profile("blockpack", database=None)
settings.load_profile("blockpack")

# Under AddressSanitizer (its runtime preloaded into the interpreter) a
# process's peak memory holds the sanitizer's shadow and quarantine, so a
# bound on it says nothing of the package's own use: such bounds are checked
# in the plain runs only.
MEASURES_MEMORY = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""), reason="peak memory under AddressSanitizer is the sanitizer's"
)

# Small frames keep the block-boundary cases cheap.
BLOCK = 1 << 16

_TEXT = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "frame-format.md").read_bytes()


def _incompressible(size: int) -> bytes:
    return random.Random(size).randbytes(size)


# The sizes where a codec or a frame changes form: the short and long block
# headers (215/216), a whole block and one byte either side, many blocks.
INPUTS = {
    "empty": b"",
    "1 byte": b"a",
    "2 bytes": b"ab",
    "3 bytes": b"abc",
    "4 bytes": b"abcd",
    "215 bytes": bytes(range(215)),
    "216 bytes": bytes(range(216)),
    "block - 1": (b"0123456789abcdef" * (BLOCK // 16))[:-1],
    "block": b"\0" * BLOCK,
    "block + 1": _incompressible(BLOCK + 1),
    "many blocks": _TEXT * (9 * BLOCK // len(_TEXT) + 1),
    "incompressible": _incompressible(3 * BLOCK + 7),
    "text": _TEXT,
}


def as_kind(data: bytes, kind: str):
    """``data`` exported by another kind of buffer, the same bytes."""
    if kind == "bytes":
        return data
    if kind == "bytearray":
        return bytearray(data)
    if kind == "memoryview slice":
        return memoryview(b"xx" + data + b"yy")[2 : 2 + len(data)]
    if kind == "array":
        return array.array("B", data)
    if kind == "numpy":
        return numpy.frombuffer(data, dtype=numpy.uint8).copy()
    if kind == "mmap":
        if not data:
            return data  # a map cannot be empty
        area = mmap.mmap(-1, len(data))
        area.write(data)
        return area
    raise AssertionError(kind)


KINDS = ["bytes", "bytearray", "memoryview slice", "array", "numpy", "mmap"]


def writable(size: int, kind: str):
    """A zeroed writable buffer of ``size`` bytes of the given kind."""
    if kind == "bytearray":
        return bytearray(size)
    if kind == "numpy":
        return numpy.zeros(size, dtype=numpy.uint8)
    if kind == "memoryview slice":
        return memoryview(bytearray(size + 4))[2 : 2 + size]
    if kind == "mmap":
        return mmap.mmap(-1, max(size, 1))
    raise AssertionError(kind)


OUT_KINDS = ["bytearray", "numpy", "memoryview slice", "mmap"]


@pytest.fixture(scope="session")
def bpk() -> str:
    path = os.environ.get("BPK")
    if not path:
        pytest.skip("BPK names the bpk command to test against")
    return path


@pytest.fixture(scope="session")
def entry_points() -> None:
    """For the tests of processes that import nothing of blockpack: they
    find it only in an installed copy's entry points, not on a bare path."""
    if not any(point.name == "blockpack" for point in installed_entry_points(group="numcodecs.codecs")):
        pytest.skip("blockpack is not installed with its entry points")
