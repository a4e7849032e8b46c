"""blockpack for fsspec, and so for Dask and pandas.

Importing this module registers the compression ``"blockpack"``, inferred
from the ``.bpk`` extension:

    import blockpack.fsspec
    with fsspec.open("s3://bucket/log.txt.bpk", "rt", compression="infer") as f: ...

fsspec finds compressions only once registered; the filesystem below is
found through the package's ``fsspec.specs`` entry point, and using it
imports this module, so after any ``blockpack::`` URL the compression is
there as well.

The ``blockpack`` filesystem shows the decoded content of the ``.bpk``
files of any other fsspec filesystem, and reads any byte range of it by
decoding only the blocks that hold it. It is what lets Dask split one
compressed file across workers:

    dask.bag.read_text("blockpack::data/*.txt.bpk", blocksize="64MiB")
    dask.dataframe.read_csv("blockpack::s3://bucket/table-*.csv.bpk", blocksize=64e6)

Each file is shown under its name without ``.bpk`` (so nothing infers a
compression from it a second time) and with its decoded size; it can be
named either way. The filesystem only reads: frames are written with
``compression="blockpack"`` or blockpack.frame.open.
"""

from __future__ import annotations

import bisect
import errno
import dataclasses
from typing import Any

import fsspec
import fsspec.compression
from fsspec.spec import AbstractBufferedFile, AbstractFileSystem

from . import _blockpack, frame
from ._blockpack import FrameDecoder

__all__ = ["BlockpackFileSystem", "BlockpackFile"]

SUFFIX = ".bpk"


def _open_compressed(infile: Any, mode: str = "rb", **kwargs: Any) -> frame.FrameFile:
    return frame.FrameFile(infile, mode, **kwargs)


fsspec.compression.register_compression("blockpack", _open_compressed, SUFFIX[1:], force=True)


def _fail(status: frame.Status) -> None:
    _blockpack.raise_frame_error(status)


@dataclasses.dataclass
class _Frame:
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
    offsets: list[int]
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


class _Layout:
    """The frames of a stream. Where frames end with a seek index they are
    found from the file's end, one index after another, in O(1) reads
    each; the rest of the stream, or all of it when an index is damaged or
    disagrees with its frame, is found from its headers by the library's
    item readers, which check each header and each block header. The
    blocks themselves are checked when decoded."""

    def __init__(self, fp: Any, size: int) -> None:
        indexed: list[_Frame] = []
        end = size
        try:
            while end > 0:
                item = _indexed_frame(fp, end)
                if item is None:
                    break
                indexed.append(item)
                end = item.start
        except _blockpack.FrameError:
            # Never trusted further: the walk gives the stream's own verdict.
            indexed, end = [], size
        self.frames = _walk_frames(fp, end, bool(indexed)) + indexed[::-1]
        decoded = 0
        for item in self.frames:
            item.decoded_start = decoded
            decoded += item.decoded_size
        self.size = decoded
        # Empty frames hold no byte: leaving them out keeps the search simple.
        self.frames = [item for item in self.frames if item.blocks]
        self._starts = [item.decoded_start for item in self.frames]

    def frames_between(self, start: int, end: int) -> list[_Frame]:
        first = max(bisect.bisect_right(self._starts, start) - 1, 0)
        last = bisect.bisect_left(self._starts, end)
        return self.frames[first:last]


# One read from a file's end finds an index of up to this many bytes
# (about 8,000 blocks); a larger one takes a second read.
_TAIL_READ = 1 << 16


def _indexed_frame(fp: Any, end: int) -> _Frame | None:
    """The frame whose seek index ends at ``end``, or None where no index
    does. Raises FrameError for an index that is damaged or does not match
    its frame."""
    tail = _read_at(fp, max(end - _TAIL_READ, 0), _TAIL_READ, end)
    try:
        index = _blockpack.frame_index_find(tail, end)
        if isinstance(index, int):
            tail = _read_at(fp, end - index, index, end)
            index = _blockpack.frame_index_find(tail, end)
    except _blockpack.FrameError as error:
        if error.status == frame.Status.NO_INDEX:
            return None
        raise
    start = index.frame_offset
    header_end = min(start + _blockpack.FRAME_MAX_HEADER_SIZE, start + index.frame_length)
    tail_start = end - len(tail)
    head = tail[start - tail_start : header_end - tail_start] if start >= tail_start else _read_at(
        fp, start, header_end - start, end
    )
    index.check_header(head)
    _, length, _ = _blockpack.frame_read_header(head)
    info = frame.get_frame_info(head[:length])
    blocks = [index.block(k) for k in range(index.block_count)]
    offsets = [offset for offset, _, _, _ in blocks]
    offsets.append(blocks[-1][0] + blocks[-1][1] if blocks else start + length)
    last = blocks[-1][3] if blocks else 0
    return _Frame(
        head[:length], start, start + index.frame_length, 0, info["block_size"], info["content_checksum"],
        info["block_checksums"], offsets, last, index,
    )


def _walk_frames(fp: Any, size: int, more_follow: bool) -> list[_Frame]:
    """The frames of the stream's first ``size`` bytes, walked from their
    headers; with ``more_follow``, frames found otherwise come after them,
    so that no frame here is no error."""
    frames: list[_Frame] = []
    position = 0
    while position < size or not (frames or more_follow):
        head = _read_at(fp, position, _blockpack.FRAME_MAX_HEADER_SIZE, size)
        try:
            kind, length, _ = _blockpack.frame_read_header(head)
        except _blockpack.FrameError as error:
            if frames and error.status == frame.Status.NOT_A_FRAME:
                _fail(frame.Status.TRAILING_DATA)
            raise
        if kind == "header":
            item = _read_frame(fp, head[:length], position, size)
            frames.append(item)
            position = item.end
        else:
            position += length
            if position > size:
                _fail(frame.Status.TRUNCATED)
    return frames


def _read_at(fp: Any, position: int, most: int, size: int) -> bytes:
    """Up to ``most`` bytes at ``position``: fewer where the file ends."""
    if position >= size:
        return b""
    fp.seek(position)
    return fp.read(min(most, size - position))


def _read_frame(fp: Any, header: bytes, start: int, size: int) -> _Frame:
    info = frame.get_frame_info(header)
    offsets, last, end = _walk_blocks(fp, header, start + len(header), size, info["block_size"], info["content_size"])
    return _Frame(
        header, start, end, 0, info["block_size"], info["content_checksum"], info["block_checksums"], offsets, last
    )


def _walk_blocks(
    fp: Any, header: bytes, position: int, size: int, block_size: int, content_size: int | None
) -> tuple[list[int], int, int]:
    """The offsets of a frame's blocks and of its end mark, the last block's
    decoded length and the frame's end. Checks, besides each block header,
    what the positions rely on: every block but the last decodes to exactly
    the block size, and all of them to the stated content size."""
    offsets = []
    decoded = 0
    last = 0
    while True:
        probe = _read_at(fp, position, _blockpack.FRAME_ITEM_PROBE_SIZE, size)
        kind, length, data_length = _blockpack.frame_read_item(header, probe)
        if kind == "end":
            break
        if offsets and last != block_size:
            _fail(frame.Status.BLOCK_SIZE)
        decoded += data_length
        if content_size is not None and decoded > content_size:
            _fail(frame.Status.CONTENT_SIZE_MISMATCH)
        offsets.append(position)
        last = data_length
        position += length
    if content_size is not None and decoded != content_size:
        _fail(frame.Status.CONTENT_SIZE_MISMATCH)
    offsets.append(position)
    if position + length > size:
        _fail(frame.Status.TRUNCATED)
    return offsets, last, position + length


_CLASS_STRIP = AbstractFileSystem.__dict__["_strip_protocol"]


class _PerInstance:
    """``_strip_protocol`` is a class method to fsspec's URL parsing, which
    has no instance yet, but an instance must resolve the empty path of a
    chained URL to its ``fo``: the class gets the usual one, an instance
    its own."""

    def __get__(self, instance: Any, owner: type) -> Any:
        if instance is None:
            return _CLASS_STRIP.__get__(None, owner)
        return instance._strip_instance_protocol


class BlockpackFileSystem(AbstractFileSystem):
    """The decoded content of the ``.bpk`` files of another filesystem.

    ``target_protocol`` and ``target_options`` name that filesystem (local
    files by default), or ``fs`` gives it; in a chained URL
    (``blockpack::s3://...``) fsspec fills them in, with ``fo``, the URL's
    inner part. ``threads`` decodes each range with the library's workers.

    A file's size is known, and its ranges found, by reading every block
    header once per file (kept while the target's ``ukey`` for it, for
    local files its size and modification time, is unchanged);
    a range then costs one read of just the blocks that hold it. Bytes are
    returned only once checked: with block checksums, each block's; a frame
    with a content checksum but no block checksums is decoded whole for any
    range in it, so that its checksum is seen. A damaged frame raises
    blockpack.FrameError.
    """

    protocol = "blockpack"
    _strip_protocol = _PerInstance()

    def __init__(
        self,
        fo: str = "",
        target_protocol: str | None = None,
        target_options: dict[str, Any] | None = None,
        fs: AbstractFileSystem | None = None,
        threads: int = 0,
        **kwargs: Any,
    ) -> None:
        super().__init__(**kwargs)
        self.target = fs if fs is not None else fsspec.filesystem(target_protocol or "file", **(target_options or {}))
        self.fo = fo
        self.threads = threads
        self._layouts: dict[str, tuple[Any, _Layout]] = {}

    def _strip_instance_protocol(self, path: Any) -> Any:
        """A path in the target's form, under its shown name; the empty
        path (as a chained URL leaves it) names ``fo``."""
        if isinstance(path, (list, tuple)):
            return [self._strip_instance_protocol(item) for item in path]
        return self._shown(self.target._strip_protocol(_CLASS_STRIP.__func__(type(self), path) or self.fo))

    @staticmethod
    def _stored(path: str) -> str:
        return path if path.endswith(SUFFIX) else path + SUFFIX

    @staticmethod
    def _shown(path: str) -> str:
        return path[: -len(SUFFIX)] if path.endswith(SUFFIX) else path

    def _layout(self, stored: str) -> _Layout:
        entry = self.target.info(stored)
        # A pipe or a device has no ranges, and opening one may wait forever.
        if entry["type"] != "file":
            raise OSError(errno.EINVAL, "not a regular file, which reading by ranges needs", stored)
        key = self.target.ukey(stored)
        cached = self._layouts.get(stored)
        if cached is not None and cached[0] == key:
            return cached[1]
        with self.target.open(stored, "rb") as fp:
            layout = _Layout(fp, entry["size"])
        self._layouts[stored] = (key, layout)
        return layout

    def _describe(self, entry: dict[str, Any]) -> dict[str, Any]:
        if entry["type"] == "directory":
            return dict(entry)
        return {
            "name": self._shown(entry["name"]),
            "size": self._layout(entry["name"]).size,
            "type": "file",
            "stored_size": entry["size"],
        }

    def info(self, path: str, **kwargs: Any) -> dict[str, Any]:
        path = self._strip_protocol(path)
        if self.target.isdir(path):
            return self.target.info(path)
        return self._describe(self.target.info(self._stored(path)))

    def ls(self, path: str, detail: bool = True, **kwargs: Any) -> list[Any]:
        entries = [
            self._describe(entry)
            for entry in self.target.ls(self._strip_protocol(path), detail=True)
            if entry["type"] == "directory" or (entry["type"] == "file" and entry["name"].endswith(SUFFIX))
        ]
        return entries if detail else [entry["name"] for entry in entries]

    def glob(self, path: str, **kwargs: Any) -> list[str]:
        pattern = self._stored(self._strip_protocol(path))
        return [self._shown(name) for name in self.target.glob(pattern, **kwargs) if name.endswith(SUFFIX)]

    def ukey(self, path: str) -> str:
        return self.target.ukey(self._stored(self._strip_protocol(path)))

    def _open(self, path: str, mode: str = "rb", block_size: Any = "default", **kwargs: Any) -> BlockpackFile:
        if mode != "rb":
            raise NotImplementedError(
                "the blockpack filesystem only reads: write frames with compression='blockpack'"
            )
        stored = self._stored(path)
        return BlockpackFile(self, stored, self._layout(stored), block_size=block_size, **kwargs)


class BlockpackFile(AbstractBufferedFile):
    """A ``.bpk`` file's decoded bytes, read by range."""

    def __init__(self, fs: BlockpackFileSystem, stored: str, layout: _Layout, **kwargs: Any) -> None:
        self.layout = layout
        self.stored = fs.target.open(stored, "rb")
        try:
            super().__init__(fs, fs._shown(stored), mode="rb", size=layout.size, **kwargs)
        except BaseException:
            self.stored.close()
            raise

    def _fetch_range(self, start: int, end: int) -> bytes:
        end = min(end, self.layout.size)
        if start >= end:
            return b""
        pieces = [self._frame_range(item, start, end) for item in self.layout.frames_between(start, end)]
        return b"".join(pieces) if len(pieces) != 1 else pieces[0]

    def _frame_range(self, item: _Frame, start: int, end: int) -> bytes:
        """Decoded bytes ``start`` to ``end`` of the stream, those of them
        that lie in ``item``."""
        low = max(start - item.decoded_start, 0)
        high = min(end - item.decoded_start, item.decoded_size)
        if not item.checked_by_block():
            self.stored.seek(item.start)
            whole = frame.decompress(self.stored.read(item.end - item.start), threads=self.fs.threads)
            return whole[low:high]
        first = low // item.block_size
        last = (high - 1) // item.block_size + 1
        self.stored.seek(item.offsets[first])
        stored = self.stored.read(item.offsets[last] - item.offsets[first])
        decoded = bytearray(min(last * item.block_size, item.decoded_size) - first * item.block_size)
        skip = low - first * item.block_size
        if item.index is not None:
            with memoryview(stored) as source, memoryview(decoded) as view:
                for block in range(first, last):
                    at = item.offsets[block] - item.offsets[first]
                    out = (block - first) * item.block_size
                    item.index.decode_block(
                        block, source[at : item.offsets[block + 1] - item.offsets[first]], view[out:]
                    )
                return bytes(view[skip : skip + high - low])
        # The frame's own header, then whole blocks of it: the decoder checks
        # each block and its checksum as in the whole frame. Left without
        # its end mark, it hands out the blocks and checks nothing more.
        decoder = FrameDecoder(threads=self.fs.threads)
        with memoryview(decoded) as view:
            count = decoder.decompress_into(item.header, view)
            count += decoder.decompress_into(stored, view[count:])
            while count < len(decoded):
                more = decoder.decompress_into(b"", view[count:])
                if not more:
                    _fail(frame.Status.TRUNCATED)
                count += more
            return bytes(view[skip : skip + high - low])

    def close(self) -> None:
        try:
            super().close()
        finally:
            self.stored.close()


# What the entry point does for installed copies, for one on sys.path only.
fsspec.register_implementation(BlockpackFileSystem.protocol, BlockpackFileSystem, clobber=True)
