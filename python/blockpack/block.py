"""Single blocks: the codec without a container.

A block holds 1 to 4,294,966,895 bytes and says how long it is and how much
it decodes to, but carries no checksum: a damaged block is refused only
when it breaks the format. Use ``blockpack.frame`` for data that must be
checked.
"""

from __future__ import annotations

from typing import overload

from . import _blockpack
from ._buffer import Buffer

__all__ = ["compress", "decompress", "header_length", "total_length", "data_length", "MAX_INPUT_SIZE"]

#: The longest input one block takes.
MAX_INPUT_SIZE: int = _blockpack.BLOCK_MAX_INPUT_SIZE


def compress(data: Buffer, *, level: int = 0) -> bytes:
    """Compresses ``data`` (1 to MAX_INPUT_SIZE bytes) into one block.

    ``level`` is 0 (the default, the fastest) or 1 to 9, the levels of
    ``bpk -1`` to ``-9``: a higher one makes a smaller block, more slowly.
    Empty data raise Error: a block always holds at least one byte.
    """
    return _blockpack.block_compress(data, level=level)


@overload
def decompress(data: Buffer, *, out: None = None, max_size: int | None = None) -> bytes: ...
@overload
def decompress(data: Buffer, *, out: Buffer, max_size: int | None = None) -> int: ...
def decompress(data: Buffer, *, out: Buffer | None = None, max_size: int | None = None) -> bytes | int:
    """Decodes the block at the start of ``data`` with the checked decoder.

    Returns a new bytes object of the decoded length; or, given ``out`` (a
    writable C-contiguous buffer at least that long), decodes into it and
    returns the decoded length. Raises Error for a damaged or foreign
    block, or when it decodes to more than ``max_size`` bytes (checked
    before anything is allocated). Bytes after the block are ignored.
    """
    return _blockpack.block_decompress(data, out=out, max_size=max_size)


def header_length(data: Buffer) -> int:
    """The length of the block header at the start of ``data``: 3 or 9."""
    return _blockpack.block_header_length(data)


def total_length(data: Buffer) -> int:
    """The whole block's length, header included, as its header states."""
    return _blockpack.block_total_length(data)


def data_length(data: Buffer) -> int:
    """The number of bytes the block decodes to, as its header states."""
    return _blockpack.block_data_length(data)
