"""blockpack.block: round trips through every buffer kind, and refusals."""

import numpy
import pytest

import blockpack
from blockpack import block

from conftest import INPUTS, KINDS, OUT_KINDS, as_kind, writable

NONEMPTY = {name: data for name, data in INPUTS.items() if data}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", NONEMPTY)
def test_round_trip_through_every_buffer_kind(name, kind):
    data = NONEMPTY[name]
    packed = block.compress(as_kind(data, kind))
    assert packed == block.compress(data)
    assert block.total_length(packed) == len(packed)
    assert block.data_length(as_kind(packed, kind)) == len(data)
    assert block.header_length(packed) == (3 if len(data) <= 215 else 9)
    assert block.decompress(as_kind(packed, kind)) == data


@pytest.mark.parametrize("kind", OUT_KINDS)
@pytest.mark.parametrize("name", ["1 byte", "216 bytes", "many blocks"])
def test_decompress_into_out(name, kind):
    data = NONEMPTY[name]
    out = writable(len(data) + 3, kind)
    assert block.decompress(block.compress(data), out=out) == len(data)
    assert bytes(memoryview(out).cast("B")[: len(data)]) == data


def test_multidimensional_arrays_are_taken_as_their_bytes():
    values = numpy.arange(4096, dtype=numpy.int64).reshape(64, 64)
    out = numpy.empty_like(values)
    assert block.decompress(block.compress(values), out=out) == values.nbytes
    assert (out == values).all()


@pytest.mark.parametrize(
    "call",
    [
        lambda: block.compress(b""),
        lambda: block.decompress(b""),
        lambda: block.decompress(block.compress(b"x" * 300)[:-1]),
        lambda: block.decompress(block.compress(b"x" * 300)[:5]),
        lambda: block.decompress(block.compress(b"x" * 300), max_size=299),
        lambda: block.decompress(block.compress(b"x" * 300), out=bytearray(299)),
        lambda: block.data_length(b"\x02\0"),
    ],
    ids=["empty input", "empty block", "cut body", "cut header", "over max_size", "out too small", "short header"],
)
def test_refusals_raise_error(call):
    with pytest.raises(blockpack.Error):
        call()


def test_every_damaged_byte_is_refused_or_decodes_to_its_length():
    # A block carries no checksum: what the checked decoder promises is that
    # a damaged block never decodes past its stated length or crashes.
    packed = block.compress(NONEMPTY["text"][:3000])
    for at in range(len(packed)):
        for bit in (1, 0x80):
            damaged = bytearray(packed)
            damaged[at] ^= bit
            try:
                decoded = block.decompress(damaged, max_size=1 << 20)
            except blockpack.Error:
                continue
            assert len(decoded) == block.data_length(damaged)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: block.compress("text"), TypeError),
        (lambda: block.decompress(block.compress(b"abc"), out=b"read-only"), BufferError),
        (lambda: block.compress(numpy.zeros((8, 8), dtype=numpy.uint8)[:, ::2]), (BufferError, ValueError)),
        (lambda: block.decompress(block.compress(b"abc"), max_size=-1), ValueError),
        (
            lambda: block.decompress(block.compress(b"abc"), out=numpy.zeros((8, 8), dtype=numpy.uint8)[:, ::2]),
            (BufferError, ValueError),
        ),
        (lambda: block.compress(b"abc", level=10), ValueError),
    ],
    ids=["str", "read-only out", "strided input", "negative max_size", "strided out", "level 10"],
)
def test_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("level", [0, 1, 2, 5, 9])
def test_every_level_round_trips(level):
    for name in ("1 byte", "216 bytes", "many blocks", "incompressible"):
        data = NONEMPTY[name]
        assert block.decompress(block.compress(data, level=level)) == data
    text = NONEMPTY["many blocks"]
    assert len(block.compress(text, level=9)) < len(block.compress(text, level=1)) == len(block.compress(text))


def test_a_limit_of_exactly_the_decoded_size_is_met_and_out_is_let_go():
    data = NONEMPTY["many blocks"]
    packed = block.compress(data)
    assert block.decompress(packed, max_size=len(data)) == data
    out = bytearray(len(data))
    assert block.decompress(packed, out=out, max_size=len(data)) == len(data)
    out += b"more"  # a bytearray whose buffer is still held cannot grow
