"""Where the frames of a stream and their blocks are, found through their
seek indexes where the stream has them and by the frame library's scanner
where not: what the blockpack filesystem reads ranges by and FrameFile
seeks by. What is this module's own is the reading: a few bytes at each
place the library names, from any file that seeks."""

from __future__ import annotations

import array
import bisect
import dataclasses
from collections.abc import Iterator, Sequence
from typing import Any

from . import _blockpack

_STATUS = _blockpack.FRAME_STATUSES


def fail(status: int) -> None:
    _blockpack.raise_frame_error(status)


@dataclasses.dataclass
class Frame:
    """Where one frame's blocks are, compressed and decoded."""

    header: bytes
    start: int  # the frame's first byte in the file
    end: int  # one past its last
    decoded_start: int
    block_size: int
    content_checksum: bool
    block_checksums: bool
    # For each block, where it begins in the file (its checksum, when the
    # frame has them, follows it); then where the end mark begins.
    offsets: Sequence[int]
    last_block_size: int
    # The frame's seek index, when it was found through one: it then
    # decodes each block, checking it against the index as well.
    index: _blockpack.FrameIndex | None = None

    @property
    def blocks(self) -> int:
        return len(self.offsets) - 1

    @property
    def decoded_size(self) -> int:
        return (self.blocks - 1) * self.block_size + self.last_block_size if self.blocks else 0

    def checked_by_block(self) -> bool:
        """Whether a run of blocks is as checked alone as in the whole frame:
        true with block checksums, or with no checksum at all."""
        return self.block_checksums or not self.content_checksum


_CONTENT_CHECKSUM = 1
_BLOCK_CHECKSUMS = 2


class _Columns:
    """Frames held as columns of machine integers, under a hundred bytes a
    frame (and its seek index object, where it has one), where an object a
    frame cost five times that: a stream of a million tiny frames is a
    common hostile case. Frame k's block offsets
    are offsets[first[k]:first[k + 1]], its header headers[header_at[k]:
    header_at[k + 1]]."""

    def __init__(self) -> None:
        self.start = array.array("Q")
        self.end = array.array("Q")
        # A header's block size is at most 1 GiB: 32 bits hold it.
        self.block_size = array.array("I")
        self.last_block_size = array.array("Q")
        self.flags = array.array("B")
        self.first = array.array("Q", [0])
        self.offsets = array.array("Q")
        self.header_at = array.array("Q", [0])
        self.headers = bytearray()
        # Frames found through their indexes come last: this holds the
        # indexes of the last len(indexes) frames, in order.
        self.indexes: list[_blockpack.FrameIndex] = []

    def __len__(self) -> int:
        return len(self.start)

    def add(self, item: Frame) -> None:
        assert item.index is not None or not self.indexes
        self.start.append(item.start)
        self.end.append(item.end)
        self.block_size.append(item.block_size)
        self.last_block_size.append(item.last_block_size)
        self.flags.append(
            (_CONTENT_CHECKSUM if item.content_checksum else 0) | (_BLOCK_CHECKSUMS if item.block_checksums else 0)
        )
        self.offsets.extend(item.offsets)
        self.first.append(len(self.offsets))
        self.headers += item.header
        self.header_at.append(len(self.headers))
        if item.index is not None:
            self.indexes.append(item.index)

    def frame(self, k: int, decoded_start: int = 0) -> Frame:
        flags = self.flags[k]
        indexed = k - (len(self) - len(self.indexes))
        return Frame(
            bytes(self.headers[self.header_at[k] : self.header_at[k + 1]]),
            self.start[k],
            self.end[k],
            decoded_start,
            self.block_size[k],
            bool(flags & _CONTENT_CHECKSUM),
            bool(flags & _BLOCK_CHECKSUMS),
            memoryview(self.offsets)[self.first[k] : self.first[k + 1]],
            self.last_block_size[k],
            self.indexes[indexed] if indexed >= 0 else None,
        )


class Layout:
    """The frames of a stream. Where frames end with a seek index they are
    found from the file's end, one index after another, in O(1) reads
    each; the rest of the stream, or all of it when an index is damaged or
    disagrees with its frame, is found from its headers by the library's
    item readers, which check each header and each block header. The
    blocks themselves are checked when decoded. ``last``, when the caller
    has it, is indexed_frame(fp, size, max_memory), not read again. A
    frame whose blocks a decoder under ``max_memory`` (None: bpk's default)
    would refuse is refused here, with FrameError MEMORY_LIMIT, since its
    reader decodes a block at a time into memory of the block's size."""

    def __init__(self, fp: Any, size: int, last: Frame | None = None, max_memory: int | None = None) -> None:
        # Found from the end: the last frame first.
        indexed = _Columns()
        end = size
        try:
            while end > 0:
                item = last if last is not None and end == size else indexed_frame(fp, end, max_memory)
                if item is None:
                    break
                indexed.add(item)
                end = item.start
        except _blockpack.FrameError as error:
            if error.status == _STATUS["MEMORY_LIMIT"]:
                raise
            # Never trusted further: the walk gives the stream's own verdict.
            indexed, end = _Columns(), size
        self._frames = _Columns()
        self._starts = array.array("Q")
        self.size = 0
        for item in _walk_frames(fp, end, bool(len(indexed)), max_memory):
            self._add(item)
        for k in reversed(range(len(indexed))):
            self._add(indexed.frame(k))

    def _add(self, item: Frame) -> None:
        # Empty frames hold no byte: leaving them out keeps the search simple.
        if item.blocks:
            self._frames.add(item)
            self._starts.append(self.size)
            self.size += item.decoded_size

    def frames_between(self, start: int, end: int) -> list[Frame]:
        first = max(bisect.bisect_right(self._starts, start) - 1, 0)
        last = bisect.bisect_left(self._starts, end)
        return [self._frames.frame(k, self._starts[k]) for k in range(first, last)]


# One read from a file's end finds an index of up to this many bytes
# (about 8,000 blocks); a larger one takes a second read.
_TAIL_READ = 1 << 16
# The largest index read into memory: 8 million blocks, 32 TiB of content
# in 4 MiB blocks. A file's last bytes may claim any length up to 4 GiB;
# past this one its frame is walked instead.
_MOST_INDEX = 1 << 26


def indexed_frame(fp: Any, end: int, max_memory: int | None = None) -> Frame | None:
    """The frame whose seek index ends at ``end``, or None where no index
    does. Raises FrameError for an index that is damaged or does not match
    its frame, or whose frame needs more than ``max_memory``."""
    tail = read_at(fp, max(end - _TAIL_READ, 0), _TAIL_READ, end)
    try:
        index = _blockpack.frame_index_find(tail, end)
        if isinstance(index, int):
            if index > _MOST_INDEX:
                return None
            tail = read_at(fp, end - index, index, end)
            index = _blockpack.frame_index_find(tail, end)
    except _blockpack.FrameError as error:
        if error.status == _STATUS["NO_INDEX"]:
            return None
        raise
    assert not isinstance(index, int)  # an index this length is whole in tail
    start = index.frame_offset
    header_end = min(start + _blockpack.FRAME_MAX_HEADER_SIZE, start + index.frame_length)
    tail_start = end - len(tail)
    head = tail[start - tail_start : header_end - tail_start] if start >= tail_start else read_at(
        fp, start, header_end - start, end
    )
    index.check_header(head)
    header = _blockpack.FrameScanner(len(head), max_memory).scan(head)
    assert header is not None and header[0] == "header"  # check_header has seen a header there
    _, _, length, _, _, block_size, content_checksum, block_checksums = header
    blocks = [index.block(k) for k in range(index.block_count)]
    offsets = [offset for offset, _, _, _ in blocks]
    offsets.append(blocks[-1][0] + blocks[-1][1] if blocks else start + length)
    last = blocks[-1][3] if blocks else 0
    return Frame(
        head[:length], start, start + index.frame_length, 0, block_size, content_checksum, block_checksums, offsets,
        last, index,
    )


def _walk_frames(fp: Any, size: int, more_follow: bool, max_memory: int | None) -> Iterator[Frame]:
    """The frames of the stream's first ``size`` bytes, in order, as the
    library's scanner finds them; with ``more_follow``, frames found
    otherwise come after them, so that no frame here is no error."""
    if size == 0 and more_follow:
        return
    scanner = _blockpack.FrameScanner(size, max_memory)
    current: Frame | None = None
    offsets: list[int] = []
    found = False
    while True:
        at = scanner.position
        try:
            item = scanner.scan(read_at(fp, at, _blockpack.FRAME_MAX_HEADER_SIZE, size))
        except _blockpack.FrameError as error:
            # Whole skippable frames before indexed ones: no frame is needed here.
            if more_follow and not found and error.status == _STATUS["TRUNCATED"] and scanner.position == size:
                return
            raise
        assert item is not None  # the scanner knows the size: it never waits for more
        kind, offset, length, _, decoded_length, block_size, content_checksum, block_checksums = item
        if kind == "stream end":
            return
        if kind == "header":
            header = read_at(fp, offset, length, size)
            offsets = []
            current = Frame(header, offset, 0, 0, block_size, content_checksum, block_checksums, offsets, 0)
        elif kind == "block" and current is not None:
            offsets.append(offset)
            current.last_block_size = decoded_length
        elif kind == "end" and current is not None:
            offsets.append(offset)
            current.end = offset + length
            found = True
            yield current
            current = None


def read_at(fp: Any, position: int, most: int, size: int) -> bytes:
    """Up to ``most`` bytes at ``position``: fewer where the file ends."""
    if position >= size:
        return b""
    fp.seek(position)
    return fp.read(min(most, size - position))


def decode_blocks(fp: Any, item: Frame, first: int, last: int, out: Any = None) -> Any:
    """Blocks ``first`` to ``last`` (not included) of an indexed frame,
    read in one read and each decoded and checked against the index and by
    its own checksum; into ``out``, a writable buffer of at least their
    size, when given (and returned), else into a new bytearray."""
    assert item.index is not None
    base = item.offsets[first]
    fp.seek(base)
    stored = fp.read(item.offsets[last] - base)
    decoded = bytearray(min(last * item.block_size, item.decoded_size) - first * item.block_size) if out is None else out
    with memoryview(stored) as source, memoryview(decoded) as view:
        for block in range(first, last):
            into = view[(block - first) * item.block_size :]
            item.index.decode_block(block, source[item.offsets[block] - base : item.offsets[block + 1] - base], into)
    return decoded
