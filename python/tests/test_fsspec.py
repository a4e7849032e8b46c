"""fsspec: the compression name, and the filesystem of decoded ranges that
lets Dask split a .bpk file."""

import io
import os
import random
import subprocess
import sys

import dask.bag
import dask.dataframe
import fsspec
import fsspec.implementations.local
import fsspec.utils
import pytest

import blockpack
from blockpack import frame
from blockpack.fsspec import BlockpackFileSystem
from conftest import MEASURES_MEMORY

BLOCK = 1 << 16
TEXT = b"".join(b"%d,%d,%s\n" % (i, i * 7 % 1000, b"x" * (i % 37)) for i in range(60_000))


def skippable(payload: bytes) -> bytes:
    return b"BPK\x53" + len(payload).to_bytes(4, "little") + payload


def streamed(data: bytes, **options) -> bytes:
    """A frame that does not state its content size, as a pipe's (and, as
    before seek indexes were written by default, with none)."""
    options.setdefault("seek_index", False)
    encoder = frame.FrameEncoder(block_size=BLOCK, **options)
    return encoder.compress(data) + encoder.flush()


# A stream that uses every form a reader meets: frames with and without
# the content size, with either checksum or none, an empty frame and
# skippable frames before, between and after.
PARTS = [TEXT[:300_000], b"", TEXT[300_000:500_000], TEXT[500_000:700_001], TEXT[700_001:]]
STREAM = (
    skippable(b"before")
    + frame.compress(PARTS[0], block_size=BLOCK)
    + frame.compress(PARTS[1], block_size=BLOCK)
    + skippable(b"")
    + streamed(PARTS[2])
    + frame.compress(PARTS[3], block_size=BLOCK, block_checksums=False)
    + streamed(PARTS[4], content_checksum=False, block_checksums=False)
    + skippable(b"after")
)
CONTENT = b"".join(PARTS)


@pytest.fixture()
def stream_path(tmp_path):
    path = tmp_path / "data.csv.bpk"
    path.write_bytes(STREAM)
    return path


def test_compression_name_and_extension(tmp_path, bpk):
    assert fsspec.utils.infer_compression("x.txt.bpk") == "blockpack"
    path = tmp_path / "t.txt.bpk"
    with fsspec.open(str(path), "wt", compression="blockpack") as f:
        f.write(TEXT.decode())
    assert subprocess.run([bpk, "-dc", str(path)], capture_output=True, check=True).stdout == TEXT
    with fsspec.open(str(path), "rb", compression="infer") as f:
        assert f.read() == TEXT


def test_decoded_size_and_names(stream_path):
    fs = BlockpackFileSystem()
    shown = str(stream_path)[: -len(".bpk")]
    for name in (shown, str(stream_path)):
        info = fs.info(name)
        assert (info["name"], info["size"], info["type"]) == (shown, len(CONTENT), "file")
    assert info["stored_size"] == len(STREAM)
    assert fs.glob(str(stream_path.parent / "*.csv.bpk")) == [shown]
    assert fs.ls(str(stream_path.parent), detail=False) == [shown]
    assert fs.ls(f"{stream_path.parent}/.", detail=False) == [shown]
    chained, path = fsspec.core.url_to_fs(f"blockpack::{stream_path}")
    assert chained.info(path)["size"] == len(CONTENT)


@pytest.mark.parametrize(
    "start, end",
    [
        (0, 1),
        (0, len(CONTENT)),
        (BLOCK - 1, BLOCK + 1),  # across blocks
        (299_990, 300_010),  # across frames, over an empty one and a skippable one
        (500_000, 500_000 + 3 * BLOCK),  # within the frame checked by its content checksum alone
        (700_000, 700_002),  # into the frame without any checksum
        (299_000, 300_000),  # ending where a frame ends
        (300_000, 500_000),  # one frame, from its first byte to its last
        (2 * BLOCK, 700_001),  # ending where the frame checked only whole ends
        (len(CONTENT) - 5, len(CONTENT) + 100),  # past the end
        (len(CONTENT) + 1, len(CONTENT) + 10),
        (1234, 1234),
    ],
)
def test_ranges(stream_path, start, end):
    fs = BlockpackFileSystem()
    assert fs.cat_file(str(stream_path), start, end) == CONTENT[start:end]
    with fs.open(str(stream_path)) as f:
        f.seek(start)
        assert f.read(end - start) == CONTENT[start:end]


def test_reads_of_every_kind_in_any_order(stream_path):
    """The file object against the same bytes in memory, through a fixed
    random walk of seeks and reads: pieces of blocks (kept or not), runs of
    whole blocks, across frames, past the end."""
    fs = BlockpackFileSystem()
    rng = random.Random(28)
    model = io.BytesIO(CONTENT)
    with fs.open(str(stream_path)) as f:
        for step in range(400):
            whence = rng.choice([io.SEEK_SET, io.SEEK_SET, io.SEEK_CUR, io.SEEK_END])
            target = {io.SEEK_SET: rng.randrange(len(CONTENT) + 10), io.SEEK_CUR: rng.randrange(-BLOCK, BLOCK),
                      io.SEEK_END: -rng.randrange(3 * BLOCK)}[whence]
            if model.tell() + target >= 0 or whence != io.SEEK_CUR:
                assert f.seek(target, whence) == model.seek(target, whence)
            size = rng.choice([0, 1, 100, BLOCK - 1, BLOCK, 3 * BLOCK + 7, 250_000, -1])
            how = rng.choice(["read", "readinto", "readline"])
            if how == "read":
                assert f.read(size) == model.read(size), step
            elif how == "readinto":
                out, expected = bytearray(max(size, 0)), bytearray(max(size, 0))
                assert f.readinto(out) == model.readinto(expected) and out == expected, step
            else:
                assert f.readline(size) == model.readline(size), step
            assert f.tell() == model.tell()
    with fsspec.open(f"blockpack::{stream_path}", "rt") as text:
        assert text.read() == CONTENT.decode()


@pytest.mark.parametrize("options", [[], ["--no-index"]], ids=["indexed", "walked"])
def test_a_split_read_decodes_each_block_once(tmp_path, bpk, options):
    """Read as Dask reads a range (64 KiB reads for the line end at both of
    its ends, then the range), a file's blocks are read and decoded once
    each, the two it holds in part included."""
    block = 4 * BLOCK
    path = tmp_path / "t"
    path.write_bytes(TEXT * 4)
    subprocess.run([bpk, "-q", "-B", "256K", *options, str(path)], check=True)
    path = tmp_path / "t.bpk"
    fs = BlockpackFileSystem(fs=CountingFileSystem(skip_instance_cache=True))
    layout = fs._layout(str(path))
    [item] = layout.frames_between(0, layout.size)
    start, length = block + 100, 5 * block
    CountingFileSystem.stored = 0
    with fs.open(str(path)) as f:
        got = fsspec.utils.read_block(f, start, length, b"\n")
    begin = (TEXT * 4).index(b"\n", start) + 1
    assert got == (TEXT * 4)[begin : (TEXT * 4).index(b"\n", start + length) + 1]
    assert CountingFileSystem.stored == item.offsets[start // block + 6] - item.offsets[start // block]


# No seek index: the damage below is read through the frame's headers.
FIRST = frame.compress(PARTS[0], block_size=BLOCK, seek_index=False)


def damaged(at: int, value: int | None = None) -> bytes:
    """FIRST with byte ``at`` flipped (or set to ``value``)."""
    data = bytearray(FIRST)
    data[at] = data[at] ^ 0x01 if value is None else value
    return bytes(data)


@pytest.mark.parametrize(
    "data, status",
    [
        (b"", frame.Status.TRUNCATED),
        (skippable(b"only"), frame.Status.TRUNCATED),
        (FIRST[:-1], frame.Status.TRUNCATED),
        (FIRST[:5000], frame.Status.TRUNCATED),
        (FIRST + b"BPK", frame.Status.TRUNCATED),
        (FIRST + b"junk", frame.Status.TRAILING_DATA),
        (b"junk" + FIRST, frame.Status.NOT_A_FRAME),
        (damaged(4, 2), frame.Status.UNSUPPORTED_VERSION),
        (damaged(10), frame.Status.DESCRIPTOR_CHECKSUM),
        (damaged(19, 0x30), frame.Status.BAD_BLOCK),
        (damaged(100), None),  # inside the first block: its checksum
        (damaged(len(FIRST) - 20), None),  # inside the last block or its checksum
        # A short block followed by a whole one: the positions would shift.
        (
            streamed(b"a" * 100, content_checksum=False)[:-1] + streamed(PARTS[0][:BLOCK], content_checksum=False)[11:],
            frame.Status.BLOCK_SIZE,
        ),
    ],
    ids=lambda v: f"{len(v)}B" if isinstance(v, bytes) else (v.name if v else "any"),
)
def test_damage_raises_and_never_gives_bytes(tmp_path, data, status):
    path = tmp_path / "bad.bpk"
    path.write_bytes(data)
    fs = BlockpackFileSystem()
    with pytest.raises(blockpack.FrameError) as caught:
        with fs.open(str(path)) as f:
            f.read()
    if status is not None:
        assert caught.value.status == status


def test_a_listing_survives_a_file_that_is_no_frame(stream_path):
    folder = stream_path.parent
    (folder / "junk.csv.bpk").write_bytes(b"no frame here")
    (folder / "cut.csv.bpk").write_bytes(STREAM[:1000])
    fs = BlockpackFileSystem()
    sizes = {entry["name"]: entry["size"] for entry in fs.ls(str(folder))}
    assert sizes == {str(folder / name): size for name, size in
                     [("data.csv", len(CONTENT)), ("junk.csv", None), ("cut.csv", None)]}
    with pytest.raises(blockpack.FrameError):
        fs.info(str(folder / "junk.csv"))


def test_a_file_rewritten_between_reads_is_read_anew(tmp_path):
    path = tmp_path / "t.csv.bpk"
    fs = BlockpackFileSystem()
    for content in (TEXT[:200_000], TEXT[:5_000], TEXT[5_000:10_000]):
        path.write_bytes(frame.compress(content, block_size=BLOCK))
        assert fs.info(str(path))["size"] == len(content)
        assert fs.cat_file(str(path)) == content


def test_a_range_of_a_frame_checked_only_whole_is_checked_whole(tmp_path):
    """A byte changed in a stored block of a frame with a content checksum
    and no block checksums decodes, to a wrong byte: only the whole
    frame's checksum finds it, so a range anywhere in the frame fails."""
    content = random.Random(7).randbytes(3 * BLOCK)
    data = bytearray(frame.compress(content, block_size=BLOCK, block_checksums=False))
    data[len(data) // 2] ^= 1
    path = tmp_path / "t.bpk"
    path.write_bytes(data)
    fs = BlockpackFileSystem()
    for start in (0, BLOCK + 5, 3 * BLOCK - 1):
        with pytest.raises(blockpack.FrameError) as caught:
            fs.cat_file(str(path), start, start + 1)
        assert caught.value.status == frame.Status.CONTENT_CHECKSUM


# 19 bytes of header that state 2 GiB of content in 1 GiB blocks (the rest
# is not there): decoding it would take two such blocks' buffers.
HUGE = frame.FrameEncoder(block_size=frame.MAX_BLOCK_SIZE, content_size=2 << 30).compress(b"x")

HOSTILE_SCRIPT = """
import sys
import blockpack
from blockpack.fsspec import BlockpackFileSystem
for threads in (0, -1):
    fs = BlockpackFileSystem(threads=threads, skip_instance_cache=True)
    for read in (fs.info, fs.cat_file, lambda path: fs.open(path).read(1 << 20)):
        try:
            read(sys.argv[1])
            raise SystemExit("decoded")
        except blockpack.FrameError as error:
            assert error.status == blockpack.frame.Status.MEMORY_LIMIT, error
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


@pytest.mark.parametrize(
    "data",
    [HUGE, HUGE * 80, STREAM + HUGE],
    ids=["one", "80 of them", "after other frames"],
)
def test_frames_past_the_memory_limit_are_refused_before_decoding(tmp_path, data):
    path = tmp_path / "huge.bpk"
    path.write_bytes(data)
    result = subprocess.run([sys.executable, "-c", HOSTILE_SCRIPT, str(path)], capture_output=True, check=True)
    assert int(result.stdout) < 64, f"peak RSS {int(result.stdout)} MiB"
    assert BlockpackFileSystem().ls(str(tmp_path))[0]["size"] is None


RANGE_SCRIPT = """
import sys
from blockpack.fsspec import BlockpackFileSystem
fs = BlockpackFileSystem(skip_instance_cache=True)
assert fs.cat_file(sys.argv[1], 300 << 20, (300 << 20) + 10) == bytes(10)
with fs.open(sys.argv[1]) as f:
    f.seek(5 << 20)
    assert f.read(1 << 20) == bytes(1 << 20)
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


@MEASURES_MEMORY
def test_a_range_of_a_large_frame_checked_only_whole_takes_a_blocks_memory(tmp_path):
    """A few MB of frame with a content checksum and no block checksums
    that holds 512 MiB: a range of it is checked by decoding the frame to
    its end, never by holding its content."""
    path = tmp_path / "zeros.bpk"
    with frame.open(path, "wb", block_checksums=False) as f:
        for _ in range(32):
            f.write(bytes(16 << 20))
    result = subprocess.run([sys.executable, "-c", RANGE_SCRIPT, str(path)], capture_output=True, check=True)
    assert int(result.stdout) < 64, f"peak RSS {int(result.stdout)} MiB"


def test_the_memory_limit_is_the_callers(stream_path):
    with pytest.raises(blockpack.FrameError) as caught:
        BlockpackFileSystem(max_memory=1000).cat_file(str(stream_path), 0, 10)
    assert caught.value.status == frame.Status.MEMORY_LIMIT
    enough = BlockpackFileSystem(max_memory=2 * BLOCK + 404)
    assert enough.cat_file(str(stream_path), 0, 2 * BLOCK) == CONTENT[: 2 * BLOCK]


def test_a_pipe_is_refused_not_waited_on(tmp_path):
    os.mkfifo(tmp_path / "pipe.bpk")
    fs = BlockpackFileSystem()
    assert fs.ls(str(tmp_path), detail=False) == []
    for call in (fs.info, fs.open):
        with pytest.raises(OSError):
            call(str(tmp_path / "pipe"))


def test_the_filesystem_only_reads(stream_path):
    with pytest.raises(NotImplementedError):
        BlockpackFileSystem().open(str(stream_path), "wb")


def test_dask_splits_read_text_and_read_csv(stream_path):
    url = f"blockpack::{stream_path.parent}/*.csv.bpk"
    bag = dask.bag.read_text(url, blocksize=100_000)
    assert bag.npartitions == len(CONTENT) // 100_000  # Dask spreads the rest over the parts
    assert "".join(bag.compute(scheduler="sync")) == CONTENT.decode()
    table = dask.dataframe.read_csv(url, blocksize=100_000, header=None, names=["i", "j", "x"])
    assert table.npartitions > 1
    assert int(table["i"].sum().compute(scheduler="sync")) == sum(range(60_000))
    assert int(table["j"].sum().compute(scheduler="sync")) == sum(i * 7 % 1000 for i in range(60_000))


class CountingFileSystem(fsspec.implementations.local.LocalFileSystem):
    """Local files whose reads, and the bytes they give, are counted, as
    requests to remote storage."""

    reads = 0
    stored = 0

    def _open(self, path, mode="rb", **kwargs):
        opened = super()._open(path, mode, **kwargs)
        read = opened.read

        def counted(*args):
            type(self).reads += 1
            data = read(*args)
            type(self).stored += len(data)
            return data

        opened.read = counted
        return opened


def packed(tmp_path, bpk, name, *options):
    source = tmp_path / name
    source.write_bytes(TEXT)
    subprocess.run([bpk, "-q", "-f", "-B", "64K", *options, str(source)], check=True)
    return (tmp_path / (name + ".bpk")).read_bytes()


def damaged_index(data: bytes) -> bytes:
    """An index's checksum flipped: the frame before it is whole."""
    return data[:-5] + bytes([data[-5] ^ 1]) + data[-4:]


@pytest.mark.parametrize(
    "layout",
    ["indexed", "not indexed", "damaged index", "indexed after not", "not after indexed", "all indexed", "+ stream"],
)
def test_indexed_and_plain_files_give_the_same_bytes(tmp_path, bpk, layout):
    with_index, without = packed(tmp_path, bpk, "i"), packed(tmp_path, bpk, "n", "--no-index")
    assert len(with_index) > len(without)
    data, content = {
        "indexed": (with_index, TEXT),
        "not indexed": (without, TEXT),
        "damaged index": (without + damaged_index(with_index), TEXT * 2),
        "indexed after not": (without + with_index, TEXT * 2),
        "not after indexed": (with_index + without, TEXT * 2),
        "all indexed": (with_index * 3, TEXT * 3),
        "+ stream": (with_index + STREAM + with_index, TEXT + CONTENT + TEXT),
    }[layout]
    path = tmp_path / "t.bpk"
    path.write_bytes(data)
    fs = BlockpackFileSystem()
    assert fs.info(str(path))["size"] == len(content)
    for start, end in [(0, len(content)), (BLOCK - 3, 5 * BLOCK + 2), (len(TEXT) - 1, len(TEXT) + 1), (7, 8)]:
        assert fs.cat_file(str(path), start, end) == content[start:end]


def test_an_indexed_range_costs_a_few_reads_not_one_per_block(tmp_path, bpk):
    files = {"indexed": packed(tmp_path, bpk, "i"), "walked": packed(tmp_path, bpk, "n", "--no-index")}
    blocks = len(TEXT) // BLOCK + 1
    reads = {}
    for name, data in files.items():
        path = tmp_path / (name + ".bpk")
        path.write_bytes(data)
        CountingFileSystem.reads = 0
        fs = BlockpackFileSystem(fs=CountingFileSystem(skip_instance_cache=True))
        assert fs.cat_file(str(path), 3 * BLOCK + 5, 4 * BLOCK) == TEXT[3 * BLOCK + 5 : 4 * BLOCK]
        reads[name] = CountingFileSystem.reads
    # Finding the index, checking its frame's header, then the range.
    assert reads["indexed"] <= 3
    assert reads["walked"] > blocks
