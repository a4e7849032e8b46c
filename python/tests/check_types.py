"""What a type checker must know of the package's calls: read by mypy in
CI (.ci/steps/28-python-types.sh), never run."""

import io
from typing import assert_type

from blockpack import block, frame


def _calls(data: bytes, out: bytearray) -> None:
    assert_type(frame.decompress(data), bytes)
    assert_type(frame.decompress(data, out=out), int)
    assert_type(block.decompress(data), bytes)
    assert_type(block.decompress(data, out=out), int)
    assert_type(frame.open("f.bpk"), frame.FrameFile)
    assert_type(frame.open("f.bpk", "wb", level=9), frame.FrameFile)
    assert_type(frame.open("f.bpk", "rt"), io.TextIOWrapper)
    assert_type(frame.open("f.bpk", "wt", encoding="utf-8"), io.TextIOWrapper)
