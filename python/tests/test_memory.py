"""The decode memory limit: a frame whose header asks for more block memory
than max_memory allows is refused, on every decoding path, before its
blocks are read; memory goes by what a frame holds, not by its block size."""

import io
import os
import subprocess
import sys

import pytest

import blockpack
from blockpack import _layout, frame
from blockpack.frame import Status
from conftest import MEASURES_MEMORY

# 19 bytes of header that state 2 GiB of content in 1 GiB blocks: a
# decoder would need two such blocks' buffers. The rest is not there.
HUGE = frame.FrameEncoder(block_size=frame.MAX_BLOCK_SIZE, content_size=2 << 30).compress(b"x")
assert len(HUGE) == 19
# A frame of 1 GiB blocks that holds 10 bytes needs memory for 10 bytes.
ROOMY = frame.compress(b"0123456789", block_size=frame.MAX_BLOCK_SIZE)
SMALL = frame.compress(b"small" * 1000, block_size=frame.MIN_BLOCK_SIZE)


def read_decoder(data, **options):
    return frame.FrameDecoder(**options).decompress(data)


def read_decoder_bounded(data, **options):
    return frame.FrameDecoder(**options).decompress(data, max_length=1 << 20)


def read_file(data, **options):
    return frame.open(io.BytesIO(data), **options).read(1 << 20)


def seek_file(data, **options):
    with frame.open(io.BytesIO(data), **options) as f:
        f.seek(5)
        return f.read()


def read_stream(data, **options):
    out = io.BytesIO()
    frame.decompress_stream(io.BytesIO(data), out, **options)
    return out.getvalue()


def read_layout(data, max_memory=None, threads=0):
    fp = io.BytesIO(data)
    return _layout.Layout(fp, len(data), max_memory=max_memory).size


PATHS = {
    "decompress": frame.decompress,
    "FrameDecoder": read_decoder,
    "FrameDecoder max_length": read_decoder_bounded,
    "open().read": read_file,
    "open().seek": seek_file,
    "decompress_stream": read_stream,
}


@pytest.mark.parametrize("threads", [0, 2, -1])
@pytest.mark.parametrize("path", PATHS)
def test_every_decoding_path_refuses_past_the_limit(path, threads):
    read = PATHS[path]
    # bpk's default (1 GiB) is below what one 1 GiB block takes.
    with pytest.raises(blockpack.FrameError) as caught:
        read(HUGE, threads=threads)
    assert caught.value.status == Status.MEMORY_LIMIT
    # (The seeking reader gives the content from byte 5 on.)
    assert b"0123456789".endswith(read(ROOMY, threads=threads))
    # An explicit limit refuses a small frame just the same...
    with pytest.raises(blockpack.FrameError) as caught:
        read(SMALL, threads=threads, max_memory=1000)
    assert caught.value.status == Status.MEMORY_LIMIT
    # ...and one of exactly what a block needs lets it through.
    needs = 2 * frame.MIN_BLOCK_SIZE + 404
    assert (b"small" * 1000).endswith(read(SMALL, threads=threads, max_memory=needs))


def test_the_layout_refuses_indexed_and_walked_frames():
    indexed = frame.compress(b"small" * 1000, block_size=frame.MIN_BLOCK_SIZE)
    walked = frame.compress(b"small" * 1000, block_size=frame.MIN_BLOCK_SIZE, seek_index=False)
    for data in (indexed, walked, walked + indexed, HUGE):
        with pytest.raises(blockpack.FrameError) as caught:
            read_layout(data, max_memory=1000 if data is not HUGE else None)
        assert caught.value.status == Status.MEMORY_LIMIT
    assert read_layout(walked + indexed) == 10000
    assert read_layout(ROOMY) == 10


@pytest.mark.parametrize("value, error", [(-1, ValueError), (2**64, ValueError), ("1", TypeError)])
def test_bad_limits_are_refused(value, error):
    with pytest.raises(error):
        frame.decompress(SMALL, max_memory=value)
    with pytest.raises(error):
        frame.FrameDecoder(max_memory=value)


HOSTILE_SCRIPT = """
import io, sys
import blockpack
from blockpack import frame
data = sys.stdin.buffer.read()
for threads in (0, -1):
    for read in (
        lambda: frame.decompress(data, threads=threads),
        lambda: frame.FrameDecoder(threads=threads).decompress(data, max_length=1 << 20),
        lambda: frame.open(io.BytesIO(data), threads=threads).read(1 << 20),
        lambda: frame.decompress_stream(io.BytesIO(data), io.BytesIO(), threads=threads),
    ):
        try:
            read()
            raise SystemExit("decoded")
        except blockpack.FrameError as error:
            assert error.status == frame.Status.MEMORY_LIMIT, error
# The peak of this process's own memory (getrusage's would count the
# parent's, whose maximum survives the exec).
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


def test_hostile_frames_stay_within_64_mib():
    # Eighty headers of frames of 1 GiB blocks that state 2 GiB each:
    # without the limit, a threaded decoder allocated gigabytes.
    hostile = HUGE * 80
    result = subprocess.run(
        [sys.executable, "-c", HOSTILE_SCRIPT], input=hostile, capture_output=True, check=True, env=os.environ
    )
    peak_mib = int(result.stdout)
    assert peak_mib < 64, f"peak RSS {peak_mib} MiB"


LAYOUT_SCRIPT = """
import os, sys
from blockpack import _layout
path, count = sys.argv[1], int(sys.argv[2])

def status(name):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) for line in lines if line.startswith(name + ":")) * 1024

with open("/proc/self/clear_refs", "w") as peak:
    peak.write("5")  # the peak starts again from here
before = status("VmRSS")
with open(path, "rb") as fp:
    layout = _layout.Layout(fp, os.path.getsize(path))
assert layout.size == count
print((status("VmHWM") - before) // count)
"""


@MEASURES_MEMORY
@pytest.mark.parametrize(
    "seek_index, most",
    [
        # Found by walking the headers: a few columns of integers a frame.
        (False, 150),
        # Found through their indexes: each frame's index is kept as well.
        (True, 500),
    ],
)
def test_a_layout_of_many_tiny_frames_stays_small(tmp_path, seek_index, most):
    count = 200_000
    path = tmp_path / "frames.bpk"
    path.write_bytes(frame.compress(b"x", seek_index=seek_index) * count)
    result = subprocess.run(
        [sys.executable, "-c", LAYOUT_SCRIPT, str(path), str(count)], capture_output=True, check=True, env=os.environ
    )
    assert int(result.stdout) < most, f"{int(result.stdout)} bytes a frame"
