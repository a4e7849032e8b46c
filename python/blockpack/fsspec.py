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

import errno
from typing import Any

import fsspec
import fsspec.compression
from fsspec.spec import AbstractBufferedFile, AbstractFileSystem

from . import frame
from ._layout import Frame, Layout, decode_blocks, fail
from ._blockpack import FrameDecoder

__all__ = ["BlockpackFileSystem", "BlockpackFile"]

SUFFIX = ".bpk"


def _open_compressed(infile: Any, mode: str = "rb", **kwargs: Any) -> frame.FrameFile:
    return frame.FrameFile(infile, mode, **kwargs)


fsspec.compression.register_compression("blockpack", _open_compressed, SUFFIX[1:], force=True)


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

    A file's size is known, and its ranges found, once per file (kept
    while the target's ``ukey`` for it, for local files its size and
    modification time, is unchanged): through the seek indexes from the
    file's end, a few reads for each indexed frame, and else by reading
    every block header; a range then costs one read of just the blocks that
    hold it. Bytes are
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
        self._layouts: dict[str, tuple[Any, Layout]] = {}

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
            layout = Layout(fp, entry["size"])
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

    def __init__(self, fs: BlockpackFileSystem, stored: str, layout: Layout, **kwargs: Any) -> None:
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

    def _frame_range(self, item: Frame, start: int, end: int) -> bytes:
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
        skip = low - first * item.block_size
        if item.index is not None:
            with memoryview(decode_blocks(self.stored, item, first, last)) as view:
                return bytes(view[skip : skip + high - low])
        self.stored.seek(item.offsets[first])
        stored = self.stored.read(item.offsets[last] - item.offsets[first])
        decoded = bytearray(min(last * item.block_size, item.decoded_size) - first * item.block_size)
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
                    fail(frame.Status.TRUNCATED)
                count += more
            return bytes(view[skip : skip + high - low])

    def close(self) -> None:
        try:
            super().close()
        finally:
            self.stored.close()


# What the entry point does for installed copies, for one on sys.path only.
fsspec.register_implementation(BlockpackFileSystem.protocol, BlockpackFileSystem, clobber=True)
