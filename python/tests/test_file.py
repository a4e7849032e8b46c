"""blockpack.frame.open: the file object, held against io.BytesIO and gzip."""

import gzip
import io
import os
import subprocess

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import blockpack
from blockpack import _layout, frame
from blockpack.frame import Status

from conftest import BLOCK, INPUTS

DATA = INPUTS["many blocks"][: 3 * BLOCK] + b"\n".join(b"line %d" % i for i in range(3000))

# Operations the three file objects must agree on, and their arguments.
operation = st.one_of(
    st.tuples(st.just("read"), st.integers(-1, 2 * BLOCK)),
    st.tuples(st.just("read1"), st.integers(-1, 2 * BLOCK)),
    st.tuples(st.just("readinto"), st.integers(0, 2 * BLOCK)),
    st.tuples(st.just("readline"), st.integers(-1, 300)),
    st.tuples(st.just("peek"), st.integers(0, 100)),
    st.tuples(st.just("seek"), st.integers(0, len(DATA)), st.sampled_from([0, 1])),
    st.tuples(st.just("tell")),
)


def apply(file, step):
    """The step's result on ``file``, in a form all three must agree on."""
    name, *args = step
    if name == "readinto":
        buffer = bytearray(args[0])
        return buffer[: file.readinto(buffer)]
    if name in ("peek", "read1"):
        # How much these return is up to the buffering; what they return
        # must be the next bytes, and something unless at the end.
        at = file.tell()
        got = getattr(file, name)(*args)
        if name == "read1" and args[0] == 0:
            return got == b""
        return DATA[at : at + len(got)] == got and (len(got) > 0 or at >= len(DATA))
    if name == "seek":
        offset, whence = args
        # Past the end BytesIO goes on where the others stop: stay within it.
        return file.seek(offset if whence == 0 else min(offset % 100, len(DATA) - file.tell()), whence)
    return getattr(file, name)(*args)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    with frame.open(folder / "data.bpk", "wb", block_size=BLOCK) as out:
        out.write(DATA)
    with gzip.open(folder / "data.gz", "wb") as out:
        out.write(DATA)
    if os.environ.get("BPK"):
        (folder / "indexed").write_bytes(DATA)
        subprocess.run([os.environ["BPK"], "-q", "-B", "64K", str(folder / "indexed")], check=True)
    return folder


@settings(max_examples=60, deadline=None)
@given(steps=st.lists(operation, max_size=12), threads=st.sampled_from([0, 2]))
@pytest.mark.parametrize("name", ["data.bpk", "indexed.bpk"])
def test_file_object_agrees_with_bytesio_and_gzip(files, name, steps, threads):
    if not (files / name).exists():
        pytest.skip("BPK names the bpk command that writes the indexed file")
    with frame.open(files / name, threads=threads) as ours, gzip.open(files / "data.gz") as theirs:
        with io.BufferedReader(io.BytesIO(DATA)) as reference:
            for step in steps:
                assert apply(ours, step) == apply(theirs, step) == apply(reference, step), step
                if step[0] == "read1":
                    theirs.seek(ours.tell())
                    reference.seek(ours.tell())
            assert ours.read() == reference.read() == theirs.read()


def test_lines_iteration_and_text_mode(tmp_path):
    text = "héllo\nwörld\r\nlast"
    with frame.open(tmp_path / "t.bpk", "wt", encoding="utf-8", newline="") as out:
        out.write(text)
    with frame.open(tmp_path / "t.bpk", "rt", encoding="utf-8", newline="") as back:
        assert back.read() == text
    with frame.open(tmp_path / "t.bpk") as binary:
        assert list(binary) == [line for line in io.BytesIO(text.encode())]


def test_modes(tmp_path):
    path = tmp_path / "m.bpk"
    with frame.open(path, "x") as out:
        assert out.write(b"one") == 3 and out.tell() == 3 and out.writable() and not out.readable()
    with pytest.raises(FileExistsError):
        frame.open(path, "xb")
    with frame.open(path, "a") as out:
        out.write(memoryview(b"two"))
    assert frame.decompress(path.read_bytes()) == b"onetwo"
    with frame.open(os.fsencode(path), "w") as out:
        out.write(b"new")
    with frame.open(str(path)) as back:
        assert back.fileno() >= 0 and back.read() == b"new" and back.mode == "rb"
    for mode in ("rw", "r+", "wbt", "z"):
        with pytest.raises(ValueError):
            frame.open(path, mode)
    with pytest.raises(ValueError):
        frame.open(path, "rb", encoding="utf-8")
    for mode in ("rb", "wb"):
        with pytest.raises(TypeError):
            frame.open(None, mode)  # type: ignore[call-overload]


def test_file_objects_are_neither_closed_nor_rewound(tmp_path):
    buffer = io.BytesIO(b"prefix")
    buffer.seek(0, 2)
    with frame.open(buffer, "wb") as out:
        out.write(DATA)
    assert not buffer.closed
    buffer.seek(6)
    with frame.open(buffer) as back:
        assert back.read(10) == DATA[:10]
        back.seek(0)
        assert back.read() == DATA
        with pytest.raises(io.UnsupportedOperation):
            back.fileno()
    with pytest.raises(ValueError):
        back.read()


def test_concatenated_frames_and_a_cut_file(tmp_path):
    path = tmp_path / "c.bpk"
    path.write_bytes(frame.compress(b"first ") + b"BPKP\0\0\0\0" + frame.compress(DATA) + b"BPKQ\2\0\0\0ix")
    with frame.open(path) as back:
        assert back.read() == b"first " + DATA
    path.write_bytes(frame.compress(DATA)[:-3])
    with frame.open(path) as back:
        with pytest.raises(blockpack.FrameError) as caught:
            back.read()
    assert caught.value.status == Status.TRUNCATED
    path.write_bytes(b"")
    with frame.open(path) as back:
        assert back.read() == b""


def test_copy_stream_and_decompress_stream(tmp_path):
    source = io.BytesIO(DATA)
    packed = io.BytesIO()
    assert frame.copy_stream(source, packed, block_size=BLOCK, threads=2, read_size=1000) == (
        len(DATA),
        len(packed.getvalue()),
    )
    restored = io.BytesIO()
    packed.seek(0)
    assert frame.decompress_stream(packed, restored, read_size=777) == (len(packed.getvalue()), len(DATA))
    assert restored.getvalue() == DATA
    # Real files, as written by the operating system.
    with open(tmp_path / "in", "wb") as out:
        out.write(DATA)
    with open(tmp_path / "in", "rb", buffering=0) as src, open(tmp_path / "out.bpk", "wb", buffering=0) as dst:
        frame.copy_stream(src, dst)
    assert frame.decompress((tmp_path / "out.bpk").read_bytes()) == DATA


def bpk_packed(tmp_path, bpk, data, *options):
    """``data`` as bpk writes it, with its seek index unless told not to."""
    source = tmp_path / "packed"
    source.write_bytes(data)
    subprocess.run([bpk, "-q", "-f", "-B", "64K", *options, str(source)], check=True)
    return (tmp_path / "packed.bpk").read_bytes()


def flipped(data: bytes, at: int) -> bytes:
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1 :]


@pytest.mark.parametrize(
    "layout", ["indexed", "not indexed", "damaged index", "indexed after not", "not after indexed", "after a prefix"]
)
def test_seeks_give_exactly_the_bytes(tmp_path, bpk, layout):
    indexed, plain = bpk_packed(tmp_path, bpk, DATA), bpk_packed(tmp_path, bpk, DATA, "--no-index")
    data, content, prefix = {
        "indexed": (indexed, DATA, b""),
        "not indexed": (plain, DATA, b""),
        "damaged index": (flipped(indexed, len(indexed) - 5), DATA, b""),
        "indexed after not": (plain + indexed, DATA * 2, b""),
        "not after indexed": (indexed + plain, DATA * 2, b""),
        "after a prefix": (indexed, DATA, b"not a frame"),
    }[layout]
    buffer = io.BytesIO(prefix + data)
    buffer.seek(len(prefix))
    with frame.open(buffer) as back:
        expected = 0
        for offset, whence in [(len(content) - 7, 0), (3, 0), (BLOCK, 1), (-BLOCK - 1, 2), (5, 0), (10, 2)]:
            at = back.seek(offset, whence)
            assert at == min(len(content), {0: offset, 1: expected + offset, 2: len(content) + offset}[whence])
            assert back.read(BLOCK + 2) == content[at : at + BLOCK + 2]
            expected = back.tell()
        back.seek(1)
        assert back.read() == content[1:]


class CountingFile(io.FileIO):
    """A file that counts the bytes read from it."""

    read_bytes = 0

    def read(self, size=-1):
        data = super().read(size)
        self.read_bytes += len(data)
        return data


def test_an_indexed_seek_reads_the_index_and_one_block(tmp_path, bpk):
    content = INPUTS["incompressible"] * 8
    reads = {}
    for name, options in [("indexed", ()), ("walked", ("--no-index",))]:
        path = tmp_path / name
        path.write_bytes(bpk_packed(tmp_path, bpk, content, *options))
        with CountingFile(path) as raw, frame.open(raw) as back:
            back.seek(-10, 2)
            assert back.read() == content[-10:]
            back.seek(BLOCK + 3)
            assert back.read(5) == content[BLOCK + 3 : BLOCK + 8]
            reads[name] = raw.read_bytes / path.stat().st_size
    # The index's read from the end, and the two blocks: a part of the file.
    assert reads["indexed"] < 0.3
    assert reads["walked"] > 1


def test_a_damaged_block_fails_only_the_seek_into_it(tmp_path, bpk):
    indexed = bpk_packed(tmp_path, bpk, INPUTS["incompressible"])
    with frame.open(io.BytesIO(flipped(indexed, 3 * BLOCK // 2))) as back:
        back.seek(0)
        assert back.read(10) == INPUTS["incompressible"][:10]
        with pytest.raises(blockpack.FrameError) as caught:
            back.seek(BLOCK + 1)
            back.read(10)
    assert caught.value.status == Status.BLOCK_CHECKSUM


def test_flush_makes_everything_written_readable(tmp_path):
    path = tmp_path / "flushed.bpk"
    lines = [b"line %d\n" % i for i in range(3000)]
    with frame.open(path, "wb", block_size=BLOCK) as out:
        out.write(b"x" * 110)
        out.flush()
        assert frame.decompress(path.read_bytes()) == b"x" * 110
        with frame.open(path) as reader:
            assert reader.read() == b"x" * 110
        out.flush()  # nothing new: no empty frame
        for line in lines:
            out.write(line)
        out.flush()
        assert frame.decompress(path.read_bytes()) == b"x" * 110 + b"".join(lines)
        out.write(b"last")
    whole = b"x" * 110 + b"".join(lines) + b"last"
    assert frame.decompress(path.read_bytes()) == whole
    # Each flushed frame carries its index: seeks go through all of them.
    with frame.open(path) as back:
        back.seek(len(whole) - 10)
        assert back.read() == whole[-10:]
        back.seek(100)
        assert back.read(20) == whole[100:120]


def test_ranges_that_end_at_a_frame_end_take_that_frame_alone():
    first, second = INPUTS["many blocks"], INPUTS["incompressible"]
    stream = frame.compress(first, block_size=BLOCK) + frame.compress(second, block_size=BLOCK, seek_index=False)
    layout = _layout.Layout(io.BytesIO(stream), len(stream))
    assert layout.size == len(first) + len(second)
    end = len(first)
    assert [item.decoded_start for item in layout.frames_between(0, end)] == [0]
    assert [item.decoded_start for item in layout.frames_between(end - 1, end)] == [0]
    assert [item.decoded_start for item in layout.frames_between(end, end + 1)] == [end]
    with frame.open(io.BytesIO(stream)) as f:
        f.seek(end - 5)
        assert f.read(5) == first[-5:]
        assert f.read(3) == second[:3]


def test_a_frame_checked_only_as_a_whole_is_read_whole_after_a_seek():
    # Stored blocks, no block checksums: a flipped byte leaves every block
    # valid, and only the content checksum at the frame's end sees it.
    data = INPUTS["incompressible"]
    packed = bytearray(frame.compress(data, block_size=BLOCK, block_checksums=False))
    packed[len(packed) // 2] ^= 1
    for start in (BLOCK + 1, len(data) - 10):
        with frame.open(io.BytesIO(bytes(packed))) as f:
            f.seek(start)
            with pytest.raises(blockpack.FrameError) as caught:
                f.read()
        assert caught.value.status == Status.CONTENT_CHECKSUM


@pytest.mark.parametrize("threads", [0, 2])
def test_a_whole_read_fills_exactly_the_size_the_layout_gave(tmp_path, threads):
    path = tmp_path / "whole.bpk"
    path.write_bytes(frame.compress(DATA, block_size=BLOCK) + frame.compress(b"tail", seek_index=False))
    with frame.open(path, threads=threads) as f:
        assert f.read() == DATA + b"tail" and f.read() == b""
    # A stream that decodes to more or fewer bytes than its layout said
    # (a file rewritten meanwhile) is refused, not cut or padded.
    for size in (len(DATA) + 3, len(DATA) + 5):
        with open(path, "rb") as raw:
            decoder = frame.FrameDecoder(threads=threads, _stream=True)
            with pytest.raises(blockpack.FrameError) as caught:
                decoder._read_all(raw.readinto, size, BLOCK)
        assert caught.value.status == Status.CONTENT_SIZE_MISMATCH
