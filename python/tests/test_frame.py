"""blockpack.frame: one-shot calls, streaming objects, damaged frames, bpk."""

import io
import subprocess

import numpy
import pytest

import blockpack
from blockpack import frame
from blockpack.frame import Status

from conftest import BLOCK, INPUTS, KINDS, OUT_KINDS, as_kind, writable

THREADS = [0, 1, 3, -1]


def pack(data, **options):
    return frame.compress(data, block_size=BLOCK, **options)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", INPUTS)
def test_round_trip_through_every_buffer_kind(name, kind):
    data = INPUTS[name]
    packed = pack(as_kind(data, kind))
    assert packed == pack(data)
    assert frame.decompress(as_kind(packed, kind)) == data
    assert frame.get_frame_info(packed)["content_size"] == len(data)


@pytest.mark.parametrize("kind", OUT_KINDS)
@pytest.mark.parametrize("name", ["1 byte", "block", "many blocks"])
def test_decompress_into_out(name, kind):
    data = INPUTS[name]
    out = writable(len(data) + 5, kind)
    assert frame.decompress(pack(data), out=out) == len(data)
    assert bytes(memoryview(out).cast("B")[: len(data)]) == data


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize(
    "options",
    [
        {},
        {"content_checksum": False},
        {"block_checksums": False},
        {"content_checksum": False, "block_checksums": False},
    ],
)
def test_threads_change_no_byte(options, threads):
    data = INPUTS["many blocks"] + INPUTS["incompressible"]
    packed = pack(data, threads=threads, **options)
    assert packed == pack(data, **options)
    assert frame.decompress(packed, threads=threads) == data
    info = frame.get_frame_info(packed)
    assert (info["content_checksum"], info["block_checksums"]) == (
        options.get("content_checksum", True),
        options.get("block_checksums", True),
    )


def skippable(payload: bytes) -> bytes:
    return b"BPKP" + len(payload).to_bytes(4, "little") + payload


def test_concatenated_and_skippable_frames():
    a, b = INPUTS["text"], INPUTS["block + 1"]
    stream = skippable(b"first") + pack(a) + skippable(b"") + pack(b"") + pack(b) + skippable(b"x" * 100)
    assert frame.decompress(stream) == a + b
    assert frame.decompress(stream, threads=2) == a + b
    assert frame.get_frame_info(stream)["content_size"] == len(a)
    decoder = frame.FrameDecoder()
    assert decoder.decompress(stream) == a
    # The frame ends at its end mark: its seek index is the next thing.
    frame_end = len(skippable(b"first")) + len(pack(a, seek_index=False))
    assert decoder.eof and decoder.unused_data == stream[frame_end:]


def test_frames_without_a_content_size_decode_at_their_size():
    data = INPUTS["many blocks"]
    encoder = frame.FrameEncoder(block_size=BLOCK)
    packed = encoder.compress(data) + encoder.flush()
    assert frame.get_frame_info(packed)["content_size"] is None
    assert frame.decompress(packed + packed) == data + data


CONTENT = b"blockpack " * 30000 + bytes(range(256)) * 300


def small_frame() -> bytes:
    # No seek index: the decoders pass over its skippable frame unread.
    return frame.compress(CONTENT, block_size=BLOCK, seek_index=False)


def damaged_frames():
    packed = small_frame()
    for cut in range(len(packed)):
        yield f"cut at {cut}", packed[:cut]
    for at in range(len(packed)):
        for bit in (0x01, 0x80):
            damaged = bytearray(packed)
            damaged[at] ^= bit
            yield f"bit {bit:#x} at {at}", bytes(damaged)


def test_every_damaged_frame_raises_frame_error_with_its_status():
    # Cuts at every offset and flipped bits in every byte: with both
    # checksums there is nothing a fault can hide in.
    for name, damaged in damaged_frames():
        for threads in (0, 2):
            with pytest.raises(blockpack.FrameError) as caught:
                frame.decompress(damaged, threads=threads)
            assert caught.value.status in set(Status), name
            assert str(caught.value) != "unknown status"
        decoder = frame.FrameDecoder()
        try:
            decoded = decoder.decompress(damaged)
        except blockpack.FrameError:
            continue
        # Until the input ends the decoder cannot tell a cut (or a length
        # made longer) from input still to come: it waits, having handed
        # out only checked bytes.
        assert not decoder.eof and CONTENT.startswith(decoded), name


@pytest.mark.parametrize(
    "data, status",
    [
        (b"", Status.TRUNCATED),
        (b"not a frame at all", Status.NOT_A_FRAME),
        (skippable(b"only"), Status.TRUNCATED),
        (pack(b"data") + b"junk", Status.TRAILING_DATA),
        (pack(b"data") + skippable(b"cut")[:-1], Status.TRUNCATED),
    ],
)
def test_statuses_of_non_frames(data, status):
    with pytest.raises(blockpack.FrameError) as caught:
        frame.decompress(data)
    assert caught.value.status == status
    assert isinstance(caught.value, blockpack.Error) and isinstance(caught.value, ValueError)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: frame.decompress(pack(b"x" * 1000), max_size=999), blockpack.Error),
        (lambda: frame.decompress(pack(b"x" * 1000), out=bytearray(999)), blockpack.Error),
        (lambda: frame.compress(b"x", block_size=3 << 16), ValueError),
        (lambda: frame.compress(b"x", block_size=1 << 15), ValueError),
        (lambda: frame.compress(b"x", threads=-2), ValueError),
        (lambda: frame.FrameEncoder(block_size=1 << 31), ValueError),
        (lambda: frame.FrameDecoder(threads=-5), ValueError),
        (lambda: frame.get_frame_info(b"\x50\x2a"), blockpack.FrameError),
    ],
    ids=["max_size", "small out", "block size not a power of two", "block size too small", "threads", "encoder",
         "decoder", "short info"],
)
def test_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("piece", [1, 777, BLOCK, 5 * BLOCK + 3])
def test_streaming_in_pieces_matches_one_shot(piece, threads):
    data = INPUTS["many blocks"] + INPUTS["block + 1"]
    encoder = frame.FrameEncoder(block_size=BLOCK, threads=threads, seek_index=False)
    parts = [encoder.compress(data[i : i + piece]) for i in range(0, len(data), piece)]
    packed = b"".join(parts) + encoder.flush()
    # The one-shot frame differs only in stating the content size.
    assert frame.decompress(packed) == data
    decoder = frame.FrameDecoder(threads=threads)
    out = b"".join(decoder.decompress(packed[i : i + piece]) for i in range(0, len(packed), piece))
    assert out == data and decoder.eof and decoder.unused_data == b""
    with pytest.raises(EOFError):
        decoder.decompress(b"more")


@pytest.mark.parametrize("threads", [0, 2])
def test_encoder_starts_a_new_frame_after_flush(threads):
    # One encoder, its workers kept, writes each frame as a fresh one would.
    data = INPUTS["many blocks"]
    encoder = frame.FrameEncoder(block_size=BLOCK, threads=threads)
    first = encoder.compress(b"one") + encoder.flush()
    second = encoder.compress(data) + encoder.flush()
    fresh = frame.FrameEncoder(block_size=BLOCK)
    assert second == fresh.compress(data) + fresh.flush()
    assert frame.decompress(first + second) == b"one" + data
    assert encoder.flush() == frame.FrameEncoder(block_size=BLOCK).flush()


@pytest.mark.parametrize("limit", [1, 1000, BLOCK, 3 * BLOCK + 1])
def test_max_length_bounds_every_call(limit):
    data = INPUTS["many blocks"]
    packed = pack(data, seek_index=False) + b"after"
    decoder = frame.FrameDecoder()
    # A bytearray: the pieces are appended in place (bytes would copy all
    # so far for each one-byte piece).
    got = bytearray(decoder.decompress(packed, max_length=limit))
    while not decoder.eof:
        assert len(got) <= len(data)
        assert decoder.needs_input is False
        piece = decoder.decompress(b"", max_length=limit)
        assert 0 < len(piece) <= limit
        got += piece
    assert got == data and decoder.unused_data == b"after"


def test_decompress_into_the_caller_buffer():
    data = INPUTS["many blocks"]
    decoder = frame.FrameDecoder()
    out = bytearray(len(data))
    view = memoryview(out)
    done = decoder.decompress_into(pack(data), view)
    while not decoder.eof:
        done += decoder.decompress_into(b"", view[done:])
    assert out == data


@pytest.mark.parametrize("threads", [0, 1, 4])
@pytest.mark.parametrize("name", ["empty", "1 byte", "block", "many blocks", "incompressible"])
def test_bpk_reads_python_frames_and_python_reads_bpk_frames(bpk, tmp_path, name, threads):
    data = INPUTS[name]
    source = tmp_path / "data"
    source.write_bytes(data)
    # bpk states the content size of a regular file and writes a seek index,
    # as frame.compress does: the same bytes.
    subprocess.run([bpk, f"-T{max(threads, 1)}", "-B64K", str(source)], check=True)
    from_bpk = (tmp_path / "data.bpk").read_bytes()
    assert from_bpk == pack(data, threads=threads)
    assert frame.decompress(from_bpk, threads=threads) == data
    # From standard input bpk cannot know the size: a frame without one.
    piped = subprocess.run([bpk, "-c", "-B64K"], input=data, stdout=subprocess.PIPE, check=True).stdout
    assert frame.decompress(piped, threads=threads) == data
    (tmp_path / "python.bpk").write_bytes(pack(data, threads=threads) + piped)
    subprocess.run([bpk, "-d", f"-T{max(threads, 1)}", str(tmp_path / "python.bpk")], check=True)
    assert (tmp_path / "python").read_bytes() == data + data


def real_file(bpk) -> bytes:
    """A real file's bytes, text and machine code: the bpk command itself,
    cut to a size that every level compresses quickly, after some text."""
    with open(bpk, "rb") as f:
        return INPUTS["text"] + f.read(600_000)


BPK_CASES = {
    "default": ({}, []),
    "level 5": ({"level": 5}, ["-5"]),
    "level 9, 64K blocks": ({"level": 9, "block_size": BLOCK}, ["-9", "-B", "64K"]),
    "no index": ({"seek_index": False}, ["--no-index"]),
    "no checksums": ({"content_checksum": False, "block_checksums": False}, ["--no-check"]),
}


@pytest.mark.parametrize("case", BPK_CASES)
def test_every_writer_gives_the_bytes_bpk_writes(tmp_path, bpk, case):
    options, flags = BPK_CASES[case]
    data = real_file(bpk)
    source = tmp_path / "source"
    source.write_bytes(data)
    expected = subprocess.run([bpk, "-q", "-c", *flags, str(source)], check=True, capture_output=True).stdout
    assert frame.compress(data, **options) == expected
    assert frame.compress(data, threads=3, **options) == expected
    # The streaming writers, told the size as bpk knows a file's.
    out = io.BytesIO()
    with open(source, "rb") as f:
        assert frame.copy_stream(f, out, content_size=len(data), threads=2, **options) == (len(data), len(expected))
    assert out.getvalue() == expected
    with frame.open(tmp_path / "written.bpk", "wb", content_size=len(data), **options) as f:
        f.write(data[:1000])
        f.flush()  # a stated size keeps the one frame
        f.write(data[1000:])
    assert (tmp_path / "written.bpk").read_bytes() == expected


def test_a_stated_content_size_is_enforced(tmp_path):
    with pytest.raises(blockpack.FrameError) as caught:
        with frame.open(tmp_path / "short.bpk", "wb", content_size=10) as f:
            f.write(b"123456789")
    assert caught.value.status == Status.CONTENT_SIZE_WRONG


@pytest.mark.parametrize("level", [0, 1, 2, 4, 9])
def test_levels_round_trip_and_higher_is_smaller(level):
    data = INPUTS["many blocks"]
    packed = frame.compress(data, level=level, block_size=BLOCK)
    assert frame.decompress(packed) == data
    encoder = frame.FrameEncoder(level=level, block_size=BLOCK, seek_index=False)
    streamed = encoder.compress(data) + encoder.flush()
    assert frame.decompress(streamed) == data
    assert len(frame.compress(data, level=9)) < len(frame.compress(data, level=1))


@pytest.mark.parametrize(
    "call",
    [
        lambda: frame.compress(b"x", level=10),
        lambda: frame.compress(b"x", level=-1),
        lambda: frame.FrameEncoder(level=99),
        lambda: frame.compress(b"x", block_size=-1),
        lambda: frame.compress(b"x", threads=100000),
        lambda: frame.FrameDecoder(threads=100000),
        lambda: frame.decompress(frame.compress(b"x"), threads=257),
        lambda: frame.FrameEncoder(content_size=-1),
    ],
)
def test_bad_options_are_refused_at_once(call):
    with pytest.raises(ValueError) as caught:
        call()
    assert "18446744073709551615" not in str(caught.value)


def test_a_limit_of_exactly_the_decoded_size_is_met_and_out_is_let_go():
    data = INPUTS["many blocks"]
    packed = pack(data)
    for threads in (0, 2):
        assert frame.decompress(packed, max_size=len(data), threads=threads) == data
        out = bytearray(len(data))
        assert frame.decompress(packed, out=out, max_size=len(data), threads=threads) == len(data)
        out += b"more"  # a bytearray whose buffer is still held cannot grow
    decoder = frame.FrameDecoder()
    out = bytearray(len(data))
    assert decoder.decompress_into(packed, out) == len(data)
    out += b"more"
    strided = numpy.zeros((8, 8), dtype=numpy.uint8)[:, ::2]
    for call in (lambda: frame.decompress(packed, out=strided), lambda: frame.FrameDecoder().decompress_into(packed, strided)):
        with pytest.raises((BufferError, ValueError)):
            call()


def test_a_decoder_made_without_init_raises_rather_than_crashes():
    bare = frame.FrameDecoder.__new__(frame.FrameDecoder)
    assert bare.unused_data == b"" and not bare.eof
    with pytest.raises(ValueError):
        bare.decompress(pack(b"data"))


def test_draining_a_long_input_in_short_calls_keeps_one_copy_of_it():
    import tracemalloc

    data = INPUTS["incompressible"] * 40  # stored blocks: the input is as long as the output
    packed = pack(data, seek_index=False)
    decoder = frame.FrameDecoder()
    done = 0
    tracemalloc.start()
    try:
        piece = decoder.decompress(packed, max_length=BLOCK)
        while True:
            assert piece == data[done : done + len(piece)]
            done += len(piece)
            if decoder.eof:
                break
            piece = decoder.decompress(b"", max_length=BLOCK)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert done == len(data)
    # The rest of the input kept once and a piece at a time: a copy of the
    # rest made in each call doubles it.
    assert peak < 1.4 * len(packed)


def test_bytes_after_a_frame_are_trailing_data_on_every_path():
    for seek_index in (False, True):
        packed = pack(b"content", seek_index=seek_index) + bytes(16)
        with pytest.raises(blockpack.FrameError) as one_shot:
            frame.decompress(packed)
        with pytest.raises(blockpack.FrameError) as read:
            frame.open(io.BytesIO(packed)).read()
        assert one_shot.value.status == read.value.status == Status.TRAILING_DATA
