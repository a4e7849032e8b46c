"""Frames: the checked container format that ``bpk`` reads and writes.

A frame holds any amount of data as independent blocks of a fixed block
size, each optionally followed by a 32-bit checksum, with an optional 64-bit
checksum of the whole content at the end. Frames may be concatenated, with
skippable frames before, between or after them; ``decompress`` and the
file object read them all, as ``bpk -d`` does.

Threads: ``threads=0`` works in the caller's thread, ``threads=N`` in N
workers, ``threads=-1`` in one worker per core. The bytes written never
depend on the thread count.

Writers take ``level`` (0, the default, or 1 to 9: higher is smaller and
slower, the levels of ``bpk -1`` to ``-9``) and ``seek_index`` (True by
default: each frame is followed by an index of its blocks, so that a reader
seeks without walking them; ``bpk`` writes one too). Readers take
``max_memory``, the bytes a decoder's block buffers may take (None: bpk's
default, 1 GiB or what the threads need for 4 MiB blocks, if more): a frame
needing more is refused at its header with FrameError MEMORY_LIMIT, before
anything is allocated for it, since an 11-byte header may ask for
gigabytes.
"""

from __future__ import annotations

import builtins
import enum
import io
import os
import stat
from typing import IO, TYPE_CHECKING, Any, Callable, Literal, cast, overload

from . import _blockpack, _layout
from ._blockpack import FrameDecoder, FrameEncoder
from ._buffer import Buffer, ReadableBuffer, WriteableBuffer

__all__ = [
    "compress",
    "decompress",
    "get_frame_info",
    "FrameEncoder",
    "FrameDecoder",
    "FrameFile",
    "open",
    "copy_stream",
    "decompress_stream",
    "Status",
    "DEFAULT_BLOCK_SIZE",
    "MIN_BLOCK_SIZE",
    "MAX_BLOCK_SIZE",
]

DEFAULT_BLOCK_SIZE: int = _blockpack.FRAME_DEFAULT_BLOCK_SIZE
MIN_BLOCK_SIZE: int = _blockpack.FRAME_MIN_BLOCK_SIZE
MAX_BLOCK_SIZE: int = _blockpack.FRAME_MAX_BLOCK_SIZE

#: The frame library's error statuses, as FrameError.status holds them,
#: named as the library names them (made from its header when built).
if TYPE_CHECKING:
    Status: Any
else:
    Status = enum.IntEnum("Status", _blockpack.FRAME_STATUSES, module=__name__)

# Compressed bytes read from a file at a time with no threads; with
# threads, enough for a default-size block for each worker, so that all of
# them have work from one read.
_READ_SIZE = 1 << 20


def _read_size(threads: int) -> int:
    workers = len(os.sched_getaffinity(0)) if threads == -1 else threads
    return max(_READ_SIZE, workers * DEFAULT_BLOCK_SIZE)


def compress(
    data: Buffer,
    *,
    block_size: int = DEFAULT_BLOCK_SIZE,
    level: int = 0,
    content_checksum: bool = True,
    block_checksums: bool = True,
    threads: int = 0,
    seek_index: bool = True,
) -> bytes:
    """Compresses ``data`` into one frame that states its content size,
    followed by its seek index unless ``seek_index`` is False: with the
    defaults, the bytes ``bpk -c`` writes of a file of this content.

    ``block_size`` is a power of two from MIN_BLOCK_SIZE to MAX_BLOCK_SIZE.
    The result is allocated once, at the frame's bound, and shrunk in place.
    """
    return _blockpack.frame_compress(
        data,
        block_size=block_size,
        level=level,
        content_checksum=content_checksum,
        block_checksums=block_checksums,
        threads=threads,
        seek_index=seek_index,
    )


@overload
def decompress(
    data: Buffer, *, out: None = None, max_size: int | None = None, threads: int = 0, max_memory: int | None = None
) -> bytes: ...
@overload
def decompress(
    data: Buffer, *, out: Buffer, max_size: int | None = None, threads: int = 0, max_memory: int | None = None
) -> int: ...
def decompress(
    data: Buffer,
    *,
    out: Buffer | None = None,
    max_size: int | None = None,
    threads: int = 0,
    max_memory: int | None = None,
) -> bytes | int:
    """Decodes every frame in ``data``, passing over skippable frames.

    The decoded size is learnt first from the block headers, so the result
    is allocated once at its size (or, given ``out``, a writable buffer at
    least that long, the bytes go there and their count is returned). Raises
    Error when the content is larger than ``max_size`` or ``out``, before
    decoding; FrameError, with the library's status, for any fault,
    including empty input, a cut frame, bytes after the last frame and a
    frame that needs more than ``max_memory``.
    """
    return _blockpack.frame_decompress(data, out=out, max_size=max_size, threads=threads, max_memory=max_memory)


def get_frame_info(data: Buffer) -> dict[str, Any]:
    """What the first frame's descriptor says (after any skippable frames).

    Keys: ``version``, ``block_size``, ``content_checksum``,
    ``block_checksums`` and ``content_size`` (None when not stated).
    """
    return _blockpack.get_frame_info(data)


class _FrameReader(io.RawIOBase):
    """The decoded bytes of a stream of frames, read from a binary file."""

    def __init__(self, fp: IO[bytes], threads: int, max_memory: int | None) -> None:
        super().__init__()
        self._fp = fp
        self._threads = threads
        self._max_memory = max_memory
        self._read_size = _read_size(threads)
        self._start = fp.tell() if fp.seekable() else 0
        self.compressed_read = 0
        # Looked for on the first seek: False until then, None for a file
        # that cannot seek or does not end with a seek index.
        self._layout: _layout.Layout | None | bool = False
        # One decoder, its workers kept, for every run of reading in order.
        self._decoder = FrameDecoder(threads=threads, max_memory=max_memory, _stream=True)
        self._rewind()

    def _rewind(self) -> None:
        self._decoder._reset()
        self._input = b""
        self._position = 0
        self._finished = False
        # After a seek through an index: the frame and the next block to
        # decode from it, and what is left of the block decoded last.
        self._blocks: tuple[_layout.Frame, int] | None = None
        self._pending = memoryview(b"")

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def readinto(self, buffer: WriteableBuffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as out:
            while not self._finished and len(out) > 0:
                if self._blocks is not None:
                    if written := self._read_indexed(out):
                        return written
                    continue
                if self._decoder.needs_input and not self._input:
                    self._input = _read_some(self._fp, self._read_size)
                    self.compressed_read += len(self._input)
                    if not self._input and self.compressed_read == 0:
                        self._finished = True  # an empty file reads as empty, as gzip's does
                        return 0
                    if not self._input:
                        # The decoder tells a whole stream from a cut one.
                        written = self._decoder._finish_into(out)
                        self._position += written
                        self._finished = not written
                        return written
                written = self._decoder.decompress_into(self._input, out)
                self._input = b""
                if written:
                    self._position += written
                    return written
            return 0

    def _read_indexed(self, out: memoryview) -> int:
        item, block = self._blocks  # type: ignore[misc]
        if not self._pending:
            if block == item.blocks:
                # On to the next frame that holds bytes, as the layout has it.
                self._jump(self._layout, item.decoded_start + item.decoded_size)  # type: ignore[arg-type]
                return 0
            self._pending = memoryview(_layout.decode_blocks(self._window, item, block, block + 1))
            self.compressed_read += item.offsets[block + 1] - item.offsets[block]
            self._blocks = (item, block + 1)
        count = min(len(out), len(self._pending))
        out[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        self._position += count
        return count

    def _indexed_layout(self) -> _layout.Layout | None:
        """The stream's layout when the file can seek and ends with a seek
        index; None otherwise, or when the layout cannot be made: reading
        in order then finds the fault where it lies."""
        if self._layout is False:
            self._layout = None
            if self._fp.seekable():
                position = self._fp.tell()
                self._window = _Window(self._fp, self._start)
                try:
                    size = self._fp.seek(0, io.SEEK_END) - self._start
                    last = _layout.indexed_frame(self._window, size, self._max_memory)
                    if last is not None:
                        self._layout = _layout.Layout(self._window, size, last, self._max_memory)
                except _blockpack.FrameError:
                    pass
                finally:
                    self._fp.seek(position)
        return self._layout  # type: ignore[return-value]

    def _jump(self, layout: _layout.Layout, offset: int) -> None:
        """Places the reader at the start of the block that holds ``offset``
        or, where its frame is checked only as a whole, of the frame."""
        self._rewind()
        if offset >= layout.size:
            self._position = layout.size
            self._finished = True
            return
        item = layout.frames_between(offset, offset + 1)[0]
        if item.index is not None and item.checked_by_block():
            block = (offset - item.decoded_start) // item.block_size
            self._blocks = (item, block)
            self._position = item.decoded_start + block * item.block_size
        else:
            self._fp.seek(self._start + item.start)
            self._position = item.decoded_start

    def readall(self) -> bytes:
        if (whole := self._read_whole_file()) is not None:
            return whole
        chunks = []
        while chunk := self.read(max(DEFAULT_BLOCK_SIZE, io.DEFAULT_BUFFER_SIZE)):
            chunks.append(chunk)
        return b"".join(chunks)

    def _read_whole_file(self) -> bytes | None:
        """All of a regular file's stream, read from its start at once into
        the result at its size, the layout's, rather than piece by piece
        into buffers that are then joined; the next input is read while the
        workers decode the last. None where the reader is not at the start
        of such a file, or its layout does not hold together: read piece by
        piece then, the fault is found where it lies."""
        if self._position or self.compressed_read or self._blocks is not None:
            return None
        readinto: Callable[[bytearray], int | None] | None = getattr(self._fp, "readinto", None)
        try:
            status = os.fstat(self._fp.fileno())
        except (AttributeError, OSError, io.UnsupportedOperation):
            return None
        if readinto is None or not stat.S_ISREG(status.st_mode) or status.st_size <= self._start:
            return None
        window = _Window(self._fp, self._start)
        try:
            size = _layout.Layout(window, status.st_size - self._start, max_memory=self._max_memory).size
        except _blockpack.FrameError:
            return None
        finally:
            self._fp.seek(self._start)
        # Input a block at a time: the next is read while the workers decode
        # (larger pieces measured slower here, the reads then waiting on them).
        read = readinto

        def counting_readinto(buffer: bytearray) -> int:
            count = read(buffer)
            if count is None:
                raise BlockingIOError(0, "the source would block")
            self.compressed_read += count
            return count

        data = self._decoder._read_all(counting_readinto, size, DEFAULT_BLOCK_SIZE)
        self._position = len(data)
        self._finished = True
        return data

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            layout = self._indexed_layout()
            if layout is not None:
                offset += layout.size
            else:
                # The end is known only once reached.
                while self.read(io.DEFAULT_BUFFER_SIZE * 64):
                    pass
                offset += self._position
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if offset < 0:
            raise OSError(22, "negative seek position")
        if offset != self._position and (layout := self._indexed_layout()) is not None:
            self._jump(layout, offset)
        elif offset < self._position:
            self._fp.seek(self._start)
            self._rewind()
        skip = bytearray(min(offset - self._position, 1 << 20))
        while self._position < offset:
            want = min(offset - self._position, len(skip))
            if not self.readinto(memoryview(skip)[:want]):
                break
        return self._position


class _Window:
    """A file from ``start`` on, whose offsets a layout counts from 0."""

    def __init__(self, fp: IO[bytes], start: int) -> None:
        self._fp = fp
        self._start = start

    def seek(self, position: int) -> int:
        return self._fp.seek(self._start + position) - self._start

    def read(self, size: int) -> bytes:
        """``size`` bytes, fewer only at the end: a raw file may give less."""
        chunks = []
        while size > 0 and (chunk := _read_some(self._fp, size)):
            chunks.append(chunk)
            size -= len(chunk)
        return b"".join(chunks)


class FrameFile(io.BufferedIOBase):
    """A frame file, read or written like a gzip.GzipFile.

    Reading decodes every frame in the file in turn (skippable frames passed
    over) and checks them as ``decompress`` does; a fault raises FrameError
    when the read reaches it. Seeking, either way, goes through the seek
    indexes where the file ends with them (as ``bpk`` and this class write
    it): to the block that holds the place, where its frame has block
    checksums or no checksum at all, else to the start of its frame. In a
    file without an index, seeking forward decodes and drops the bytes
    between, and seeking backward starts again from the first frame.

    Writing ('w', 'x', 'a') produces frames ('a' after what the file holds),
    each followed by its seek index unless ``seek_index`` is False.
    ``flush`` ends the frame written so far, so that every byte written is
    readable from the file; the next write begins a new frame, and
    ``close`` ends the last. Given ``content_size``, the one frame states it
    and ``flush`` passes only the whole blocks to the file: the frame ends
    at ``close``, and FrameError CONTENT_SIZE_WRONG there says another
    amount was written.
    """

    def __init__(
        self,
        file: str | bytes | os.PathLike[Any] | IO[bytes],
        mode: str = "rb",
        *,
        block_size: int = DEFAULT_BLOCK_SIZE,
        level: int = 0,
        content_checksum: bool = True,
        block_checksums: bool = True,
        threads: int = 0,
        seek_index: bool = True,
        content_size: int | None = None,
        max_memory: int | None = None,
    ) -> None:
        super().__init__()
        if mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._mode = mode[0]
        self._owns_file = isinstance(file, (str, bytes, os.PathLike))
        if not self._owns_file and not hasattr(file, "read" if self._mode == "r" else "write"):
            raise TypeError(f"file must be a name, a path or a binary file object, not {type(file).__name__}")
        self._fp: Any = builtins.open(cast(_Name, file), self._mode + "b") if self._owns_file else file
        self.name = getattr(self._fp, "name", "")
        try:
            if self._mode == "r":
                self._reader: io.BufferedReader | None = io.BufferedReader(
                    _FrameReader(self._fp, threads, max_memory)
                )
                self._encoder: FrameEncoder | None = None
            else:
                self._reader = None
                self._encoder = FrameEncoder(
                    block_size=block_size,
                    level=level,
                    content_checksum=content_checksum,
                    block_checksums=block_checksums,
                    threads=threads,
                    seek_index=seek_index,
                    content_size=content_size,
                )
                self._one_frame = content_size is not None
                self._written = 0
                self._unflushed = False
        except BaseException:
            if self._owns_file:
                self._fp.close()
            raise

    @property
    def mode(self) -> str:
        return self._mode + "b"

    @property
    def closed(self) -> bool:
        return self._fp is None

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _reading(self) -> io.BufferedReader:
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("not open for reading")
        return self._reader

    def _writing(self) -> FrameEncoder:
        self._check_open()
        if self._encoder is None:
            raise io.UnsupportedOperation("not open for writing")
        return self._encoder

    def readable(self) -> bool:
        self._check_open()
        return self._reader is not None

    def writable(self) -> bool:
        self._check_open()
        return self._encoder is not None

    def seekable(self) -> bool:
        return self.readable() and self._reading().seekable()

    def fileno(self) -> int:
        self._check_open()
        return self._fp.fileno()

    def read(self, size: int | None = -1) -> bytes:
        return self._reading().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._reading().read1(size)

    def readinto(self, buffer: WriteableBuffer) -> int:
        return self._reading().readinto(buffer)

    def readinto1(self, buffer: WriteableBuffer) -> int:
        return self._reading().readinto1(buffer)

    def readline(self, size: int | None = -1) -> bytes:
        return self._reading().readline(size)

    def peek(self, size: int = 0) -> bytes:
        return self._reading().peek(size)

    def __iter__(self) -> FrameFile:
        self._reading()
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def write(self, data: ReadableBuffer) -> int:
        encoder = self._writing()
        with memoryview(data) as view:
            self._fp.write(encoder.compress(view))
            self._written += view.nbytes
            self._unflushed = self._unflushed or view.nbytes > 0
            return view.nbytes

    def flush(self) -> None:
        self._check_open()
        if self._encoder is not None:
            # A frame's blocks are all of the block size but the last: what
            # is written so far becomes readable by ending the frame.
            if self._unflushed and not self._one_frame:
                self._fp.write(self._encoder.flush())
                self._unflushed = False
            self._fp.flush()

    def tell(self) -> int:
        if self._encoder is not None:
            self._check_open()
            return self._written
        return self._reading().tell()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        return self._reading().seek(offset, whence)

    def close(self) -> None:
        fp = self._fp
        if fp is None:
            return
        try:
            if self._encoder is not None and (self._unflushed or self._one_frame or self._written == 0):
                fp.write(self._encoder.flush())
            if self._encoder is not None:
                fp.flush()
        finally:
            self._fp = None
            self._reader = None
            self._encoder = None
            if self._owns_file:
                fp.close()


_Name = str | bytes | os.PathLike[Any]
_TextMode = Literal["rt", "wt", "xt", "at"]
_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]


# The overloads tell a checker what kind of file each mode gives; the
# options after the text ones are those of the last signature.
@overload
def open(
    file: _Name | IO[bytes],
    mode: _BinaryMode = "rb",
    *,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    **options: Any,
) -> FrameFile: ...
@overload
def open(
    file: _Name | IO[bytes],
    mode: _TextMode,
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    **options: Any,
) -> io.TextIOWrapper: ...
def open(
    file: _Name | IO[bytes],
    mode: str = "rb",
    *,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    **options: Any,
) -> FrameFile | io.TextIOWrapper:
    """Opens a frame file by name, path or file object, as gzip.open does.

    ``mode`` is 'r', 'w', 'x' or 'a', binary by default ('b') or text ('t',
    through io.TextIOWrapper with ``encoding``, ``errors``, ``newline``).
    The other options are FrameFile's: the frame's when writing,
    ``max_memory`` when reading, ``threads`` both ways.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
        binary_mode = mode.replace("t", "")
    else:
        if encoding is not None or errors is not None or newline is not None:
            raise ValueError("encoding, errors and newline are for text mode only")
        binary_mode = mode
    binary = FrameFile(file, binary_mode, **options)
    if "t" in mode:
        text_encoding = io.text_encoding(encoding)  # type: ignore[attr-defined]
        return io.TextIOWrapper(cast(IO[bytes], binary), text_encoding, errors, newline)
    return binary


def copy_stream(
    source: IO[bytes],
    destination: IO[bytes],
    *,
    block_size: int = DEFAULT_BLOCK_SIZE,
    level: int = 0,
    content_checksum: bool = True,
    block_checksums: bool = True,
    threads: int = 0,
    seek_index: bool = True,
    content_size: int | None = None,
    read_size: int | None = None,
) -> tuple[int, int]:
    """Compresses all of ``source`` into one frame written to ``destination``,
    followed by its seek index unless ``seek_index`` is False; the frame
    states ``content_size`` when given (FrameError CONTENT_SIZE_WRONG when
    the source holds another amount).

    Returns (bytes read, bytes written). The GIL is released while the
    library compresses, and while reading and writing real files.
    """
    encoder = FrameEncoder(
        block_size=block_size,
        level=level,
        content_checksum=content_checksum,
        block_checksums=block_checksums,
        threads=threads,
        seek_index=seek_index,
        content_size=content_size,
    )
    read = written = 0
    while data := _read_some(source, read_size or _read_size(threads)):
        read += len(data)
        written += _write_all(destination, encoder.compress(data))
    return read, written + _write_all(destination, encoder.flush())


def decompress_stream(
    source: IO[bytes],
    destination: IO[bytes],
    *,
    threads: int = 0,
    max_memory: int | None = None,
    read_size: int = _READ_SIZE,
) -> tuple[int, int]:
    """Decodes every frame read from ``source`` into ``destination``.

    Returns (bytes read, bytes written). On a FrameError the bytes already
    written are void: they may precede a checksum that did not match.
    ``read_size`` is the most decoded bytes written at a time; the source is
    read in pieces large enough for every worker to have a block.
    """
    reader = _FrameReader(source, threads, max_memory)
    buffer = bytearray(read_size)
    written = 0
    with memoryview(buffer) as view:
        while count := reader.readinto(view):
            written += _write_all(destination, view[:count])
    return reader.compressed_read, written


def _read_some(source: IO[bytes], size: int) -> bytes:
    """Up to ``size`` bytes, b"" only at the end: a non-blocking file with
    nothing to give is an error rather than a silent end."""
    data = source.read(size)
    if data is None:
        raise BlockingIOError(0, "the source would block")
    return data


def _write_all(destination: IO[bytes], data: Buffer) -> int:
    """Writes all of ``data``, whatever a raw file's short writes."""
    with memoryview(data) as view:
        done = 0
        while done < view.nbytes:
            count = destination.write(view[done:])
            if count is None:
                raise BlockingIOError(0, "the destination would block", done)
            done += count
        return done
