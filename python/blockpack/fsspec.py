"""blockpack for fsspec, and so for Dask and pandas: through the
``blockpack`` filesystem, which is what lets them read a .bpk file by
ranges, and through the compression name.

Importing this module registers the compression ``"blockpack"``, inferred
from the ``.bpk`` extension:

    import blockpack.fsspec
    with fsspec.open("s3://bucket/log.txt.bpk", "rt", compression="infer") as f: ...

fsspec finds compressions only once registered; the filesystem below is
found through the package's ``fsspec.specs`` entry point, and using it
imports this module, so after any ``blockpack::`` URL the compression is
there as well. A file of that compression sent to another process (a
Dask worker) is pickled as a call into this module, which that process
then imports.

The ``blockpack`` filesystem shows the decoded content of the ``.bpk``
files of any other fsspec filesystem, and reads any byte range of it by
decoding only the blocks that hold it. It is what lets Dask split one
compressed file across workers, and only it: Dask never splits a file it
reads through a compression, so ``dask.dataframe.read_csv("t.csv.bpk")``
reads each file as one partition (with this module imported; without it,
Dask hands the compressed bytes to pandas, which fails on them). Splitting
needs the ``blockpack::`` prefix, or ``blockpack://`` where one protocol
is wanted, as pandas takes it:

    dask.bag.read_text("blockpack::data/*.txt.bpk", blocksize="64MiB")
    dask.dataframe.read_csv("blockpack::s3://bucket/table-*.csv.bpk", blocksize=64e6)
    pandas.read_csv("blockpack://data/table.csv.bpk")

Each file is shown under its name without ``.bpk`` (so nothing infers a
compression from it a second time) and with its decoded size; it can be
named either way. The filesystem only reads: frames are written with
``compression="blockpack"`` or blockpack.frame.open.
"""

from __future__ import annotations

import copyreg
import errno
import io
from typing import Any, Callable

import fsspec
import fsspec.compression
import fsspec.core
from fsspec.spec import AbstractFileSystem

from . import frame
from ._layout import Frame, Layout, decode_blocks, fail
from ._blockpack import FrameDecoder, FrameError

__all__ = ["BlockpackFileSystem", "BlockpackFile"]

SUFFIX = ".bpk"


def _open_compressed(infile: Any, mode: str = "rb", **kwargs: Any) -> frame.FrameFile:
    return frame.FrameFile(infile, mode, **kwargs)


fsspec.compression.register_compression("blockpack", _open_compressed, SUFFIX[1:], force=True)


def _open_file(*args: Any) -> fsspec.core.OpenFile:
    """An OpenFile of compression="blockpack", unpickled: finding this
    function has imported this module, and so registered the compression
    that OpenFile checks for as it is made."""
    return fsspec.core.OpenFile(*args)


def _reduce_open_file(opened: fsspec.core.OpenFile) -> tuple[Callable[..., Any], tuple[Any, ...]]:
    function, args = opened.__reduce__()
    return (_open_file if opened.compression == "blockpack" else function), args


# fsspec finds compressions only once registered, and has no entry point
# for them: an OpenFile of compression="blockpack" sent to another process
# (a Dask worker writing or reading such files) would fail there as it is
# unpickled, unless that process had imported this module. Pickled through
# _open_file instead, it names the module, which unpickling imports.
copyreg.pickle(fsspec.core.OpenFile, _reduce_open_file)


_CLASS_STRIP = AbstractFileSystem.__dict__["_strip_protocol"]


def _clean(path: str) -> str:
    """``path`` without its ``.`` parts, which the local filesystem keeps in
    the names it lists (``d/./x``). ``..`` stays: in an object store's keys
    it is a name like any other."""
    first, *rest = path.split("/")
    return "/".join([first, *(part for part in rest if part != ".")])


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
    ``max_memory`` is the decode memory limit of blockpack.frame (None:
    bpk's default): a file with a frame that needs more is refused with
    FrameError MEMORY_LIMIT as its layout is learnt, before any block is
    read.

    A file's size is known, and its ranges found, once per file (kept
    while the target's ``ukey`` for it, for local files its size and
    modification time, is unchanged): through the seek indexes from the
    file's end, a few reads for each indexed frame, and else by the
    library's scanner, which reads every block header; a range then costs
    one read of just the blocks that hold it. Bytes are returned only once
    checked: with block checksums, each block's; a frame with a content
    checksum but no block checksums is decoded to its end for any range in
    it, so that its checksum is seen, keeping only the blocks asked for
    (its memory is then a block's, as for any frame, and its time the
    whole frame's). A damaged frame raises blockpack.FrameError.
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
        max_memory: int | None = None,
        **kwargs: Any,
    ) -> None:
        super().__init__(**kwargs)
        self.target = fs if fs is not None else fsspec.filesystem(target_protocol or "file", **(target_options or {}))
        self.fo = fo
        self.threads = threads
        self.max_memory = max_memory
        self._layouts: dict[str, tuple[Any, Layout]] = {}

    def _strip_instance_protocol(self, path: Any) -> Any:
        """A path in the target's form, under its shown name; the empty
        path (as a chained URL leaves it) names ``fo``."""
        if isinstance(path, (list, tuple)):
            return [self._strip_instance_protocol(item) for item in path]
        return self._shown(_clean(self.target._strip_protocol(_CLASS_STRIP.__func__(type(self), path) or self.fo)))

    @staticmethod
    def _stored(path: str) -> str:
        return path if path.endswith(SUFFIX) else path + SUFFIX

    @staticmethod
    def _shown(path: str) -> str:
        return path[: -len(SUFFIX)] if path.endswith(SUFFIX) else path

    def _layout(self, stored: str) -> Layout:
        entry = self.target.info(stored)
        # A pipe or a device has no ranges, and opening one may wait forever.
        if entry["type"] != "file":
            raise OSError(errno.EINVAL, "not a regular file, which reading by ranges needs", stored)
        key = self.target.ukey(stored)
        cached = self._layouts.get(stored)
        if cached is not None and cached[0] == key:
            return cached[1]
        with self.target.open(stored, "rb") as fp:
            layout = Layout(fp, entry["size"], max_memory=self.max_memory)
        self._layouts[stored] = (key, layout)
        return layout

    def _describe(self, entry: dict[str, Any], size: int | None) -> dict[str, Any]:
        if entry["type"] == "directory":
            return dict(entry)
        return {"name": self._shown(entry["name"]), "size": size, "type": "file", "stored_size": entry["size"]}

    def info(self, path: str, **kwargs: Any) -> dict[str, Any]:
        path = self._strip_protocol(path)
        if self.target.isdir(path):
            return self.target.info(path)
        entry = self.target.info(self._stored(path))
        return self._describe(entry, self._layout(entry["name"]).size)

    def ls(self, path: str, detail: bool = True, **kwargs: Any) -> list[Any]:
        """The folder's folders and ``.bpk`` files; a file that is no frame
        stream, or a damaged one, is listed with the size None (unknown, as
        fsspec has it), and raises FrameError once read or asked about."""
        entries = []
        for entry in self.target.ls(self._strip_protocol(path), detail=True):
            if entry["type"] == "file" and entry["name"].endswith(SUFFIX):
                try:
                    size = self._layout(entry["name"]).size
                except FrameError:
                    size = None
                entries.append(self._describe(entry, size))
            elif entry["type"] == "directory":
                entries.append(self._describe(entry, None))
        return entries if detail else [entry["name"] for entry in entries]

    def glob(self, path: str, **kwargs: Any) -> list[str]:
        pattern = self._stored(self._strip_protocol(path))
        return [self._shown(name) for name in self.target.glob(pattern, **kwargs) if name.endswith(SUFFIX)]

    def ukey(self, path: str) -> str:
        return self.target.ukey(self._stored(self._strip_protocol(path)))

    def _open(self, path: str, mode: str = "rb", **kwargs: Any) -> BlockpackFile:
        """The file's decoded bytes; fsspec's buffering and caching options
        are not used, the file object keeping what it decodes itself."""
        if mode != "rb":
            raise NotImplementedError(
                "the blockpack filesystem only reads: write frames with compression='blockpack'"
            )
        stored = self._stored(path)
        return BlockpackFile(self, stored, self._layout(stored))


class BlockpackFile(io.BufferedReader):
    """A ``.bpk`` file's decoded bytes, read from any position.

    A buffered reader over the file's blocks: a large read decodes the
    whole blocks it covers straight into the bytes it returns, and the
    blocks it covers in part (the two ends of a split read, which Dask
    reads first to find the line ends) are decoded once and kept. fsspec's
    own read-ahead is not used: it would decode those blocks again."""

    def __init__(self, fs: BlockpackFileSystem, stored: str, layout: Layout) -> None:
        super().__init__(_Blocks(fs.target.open(stored, "rb"), layout, fs.threads, fs.max_memory), _BUFFER_SIZE)
        self.fs = fs
        self.path = fs._shown(stored)
        self.size = layout.size

    def read(self, size: int | None = -1) -> bytes:
        # To the end is one read of the bytes left, which the blocks decode
        # straight into (the reader's own read of all goes a buffer at a time).
        if size is None or size < 0:
            size = max(self.size - self.tell(), 0)
        return super().read(size)


# The reader's own buffer, which small reads are served from; larger reads
# bypass it. What fills it is kept, never decoded straight into it: a
# block a small read touches is likely read again, as a search for a line
# end is followed by a read of the range from there.
_BUFFER_SIZE = 1 << 16
# Decoded pieces kept for reads that cover them in part: the two ends of a
# range, and one more where a search for a line end runs into the next.
_KEPT = 3
# The most compressed bytes read at once for a large read, which decodes
# straight into the caller's buffer.
_MOST_STORED = 1 << 26
# What a frame checked only whole is read and passed over by, a piece at a
# time, as it is decoded to its end.
_STREAM_READ = 1 << 20


class _Blocks(io.RawIOBase):
    """The decoded bytes of a stored stream, by position, decoded a block at
    a time (out of the whole frame decoded to its end, where only its
    content checksum checks it)."""

    def __init__(self, stored: Any, layout: Layout, threads: int, max_memory: int | None) -> None:
        super().__init__()
        self.stored = stored
        self.layout = layout
        self.threads = threads
        self.max_memory = max_memory
        self.position = 0
        self.kept: dict[int, memoryview] = {}  # by where each starts in the content

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self.position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self.position, io.SEEK_END: self.layout.size}[whence]
        if base + offset < 0:
            raise OSError(errno.EINVAL, "negative seek position")
        self.position = base + offset
        return self.position

    def readinto(self, buffer: Any) -> int:
        with memoryview(buffer) as view, view.cast("B") as out:
            if self.position >= self.layout.size or not len(out):
                return 0
            item = self.layout.frames_between(self.position, self.position + 1)[0]
            first, last = self._pieces(item, self.position, self.position + len(out))
            start = item.decoded_start + first * item.block_size
            kept = self.kept.get(start)
            if kept is None and start == self.position and last > first and len(out) > _BUFFER_SIZE:
                count = self._decode(item, first, last, out)
            else:
                if kept is None:
                    kept = self._keep(item, first, start)
                count = min(len(out), len(kept) - (self.position - start))
                out[:count] = kept[self.position - start : self.position - start + count]
            self.position += count
            return count

    @staticmethod
    def _pieces(item: Frame, start: int, end: int) -> tuple[int, int]:
        """The first block of ``item`` that holds ``start``, and one past the
        last whole block of a run from there within ``end`` (the first one
        when none fits)."""
        first = (start - item.decoded_start) // item.block_size
        if end - item.decoded_start >= item.decoded_size:
            last = item.blocks
        else:
            last = (end - item.decoded_start) // item.block_size
        while last > first + 1 and item.offsets[last] - item.offsets[first] > _MOST_STORED:
            last = first + (last - first) // 2
        return first, last

    def _keep(self, item: Frame, first: int, start: int) -> memoryview:
        last = first + 1
        piece = memoryview(bytearray(min(last * item.block_size, item.decoded_size) - first * item.block_size))
        self._decode(item, first, last, piece)
        if len(self.kept) == _KEPT:
            del self.kept[next(iter(self.kept))]
        self.kept[start] = piece
        return piece

    def _decode(self, item: Frame, first: int, last: int, out: memoryview) -> int:
        """Decodes blocks ``first`` to ``last`` of ``item`` to the start of
        ``out``; their size."""
        size = min(last * item.block_size, item.decoded_size) - first * item.block_size
        into = out[:size]
        if not item.checked_by_block():
            self._decode_checked_whole(item, first * item.block_size, into)
        elif item.index is not None:
            decode_blocks(self.stored, item, first, last, into)
        else:
            self.stored.seek(item.offsets[first])
            stored = self.stored.read(item.offsets[last] - item.offsets[first])
            # The frame's own header, then whole blocks of it: the decoder
            # checks each block and its checksum as in the whole frame. Left
            # without its end mark, it hands out the blocks and checks
            # nothing more.
            decoder = FrameDecoder(threads=self.threads, max_memory=self.max_memory)
            count = decoder.decompress_into(item.header, into)
            count += decoder.decompress_into(stored, into[count:])
            while count < size:
                more = decoder.decompress_into(b"", into[count:])
                if not more:
                    fail(frame.Status.TRUNCATED)
                count += more
        return size

    def _decode_checked_whole(self, item: Frame, skip: int, into: memoryview) -> None:
        """Fills ``into`` with the frame's content from ``skip`` on, decoding
        the whole frame as a stream so that its content checksum is checked
        before any byte is handed out: what comes before and after the range
        goes through a small buffer, so that memory is the decoder's, never
        the content's."""
        decoder = FrameDecoder(threads=self.threads, max_memory=self.max_memory)
        scratch = memoryview(bytearray(_STREAM_READ))
        at, position, decoded, data = item.start, 0, 0, b""
        while not decoder.eof:
            if decoder.needs_input:
                if position >= item.end - item.start:
                    fail(frame.Status.TRUNCATED)
                self.stored.seek(at + position)
                data = self.stored.read(min(_STREAM_READ, item.end - item.start - position))
                if not data:
                    fail(frame.Status.TRUNCATED)
                position += len(data)
            if skip <= decoded < skip + len(into):
                target = into[decoded - skip :]
            else:
                target = scratch[: skip - decoded] if decoded < skip else scratch
            decoded += decoder.decompress_into(data, target)
            data = b""
        # A frame that ends short of the range (the file changed since its
        # layout was learnt) must not leave the rest of the range unfilled.
        if decoded < skip + len(into):
            fail(frame.Status.TRUNCATED)

    def close(self) -> None:
        try:
            self.stored.close()
        finally:
            super().close()


# What the entry point does for installed copies, for one on sys.path only.
fsspec.register_implementation(BlockpackFileSystem.protocol, BlockpackFileSystem, clobber=True)
