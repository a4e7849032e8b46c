"""The GIL is released in every call into C, and objects refuse sharing."""

import sys
import threading

import pytest

from blockpack import _blockpack, block, frame

from conftest import INPUTS

BIG = INPUTS["many blocks"] * 64
PACKED_BLOCK = block.compress(BIG)
PACKED_FRAME = frame.compress(BIG)


def encoder_compress():
    encoder = frame.FrameEncoder()
    return lambda: encoder.compress(BIG)


def decoder_decompress():
    decoder = frame.FrameDecoder()
    return lambda: decoder.decompress(PACKED_FRAME)


def index_decode_block():
    # A frame of one large block, found through its seek index.
    packed = frame.compress(BIG, block_size=frame.MAX_BLOCK_SIZE)
    index = _blockpack.frame_index_find(packed, len(packed))
    offset, length, _, size = index.block(0)
    out = bytearray(size)
    return lambda: index.decode_block(0, packed[offset : offset + length], out)


CALLS = {
    "block.compress": lambda: lambda: block.compress(BIG),
    "block.decompress": lambda: lambda: block.decompress(PACKED_BLOCK, out=bytearray(len(BIG))),
    "frame.compress": lambda: lambda: frame.compress(BIG),
    "frame.compress threads": lambda: lambda: frame.compress(BIG, threads=2),
    "frame.decompress": lambda: lambda: frame.decompress(PACKED_FRAME),
    "FrameEncoder.compress": encoder_compress,
    "FrameDecoder.decompress": decoder_decompress,
    "FrameIndex.decode_block": index_decode_block,
}


def run_beside(call, other):
    """Runs call() in this thread; `other` in a second thread as soon as this
    one lets go of the GIL. Returns what `other` returned (or raised).

    The switch interval is set far beyond the test's length, so the second
    thread cannot take the GIL from this one by force: it runs only if the
    call releases the GIL itself, and it sees `inside` set only if that
    happens while the call is in C.
    """
    state = {"inside": False}
    go = threading.Event()
    results = []

    def second():
        go.wait()
        try:
            results.append((state["inside"], other()))
        except Exception as error:  # noqa: BLE001 - the caller inspects it
            results.append((state["inside"], error))

    thread = threading.Thread(target=second)
    thread.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        go.set()
        state["inside"] = True
        call()
        state["inside"] = False
    finally:
        sys.setswitchinterval(interval)
        thread.join()
    return results[0]


@pytest.mark.parametrize("name", CALLS)
def test_the_gil_is_released_while_in_c(name):
    call = CALLS[name]()
    inside, _ = run_beside(call, lambda: None)
    assert inside, "the second thread ran only after the call returned"


@pytest.mark.parametrize("name", ["FrameEncoder.compress", "FrameDecoder.decompress"])
def test_an_object_used_by_two_threads_at_once_refuses_the_second(name):
    call = CALLS[name]()
    inside, outcome = run_beside(call, call)
    assert inside
    assert isinstance(outcome, RuntimeError) and "in use by another thread" in str(outcome)
