# The C core's interface, for type checkers; blockpack.block and
# blockpack.frame document it.
from typing import Any, Final

from ._buffer import Buffer

VERSION: Final[str]
BLOCK_MAX_INPUT_SIZE: Final[int]
FRAME_DEFAULT_BLOCK_SIZE: Final[int]
FRAME_MIN_BLOCK_SIZE: Final[int]
FRAME_MAX_BLOCK_SIZE: Final[int]
FRAME_MAX_HEADER_SIZE: Final[int]
FRAME_ITEM_PROBE_SIZE: Final[int]
FRAME_STATUSES: Final[dict[str, int]]

class Error(ValueError): ...

class FrameError(Error):
    status: int

def block_compress(data: Buffer, *, level: int = ...) -> bytes: ...
def block_decompress(data: Buffer, *, out: Buffer | None = ..., max_size: int | None = ...) -> bytes | int: ...
def block_header_length(data: Buffer) -> int: ...
def block_total_length(data: Buffer) -> int: ...
def block_data_length(data: Buffer) -> int: ...
def frame_compress(
    data: Buffer,
    *,
    block_size: int = ...,
    level: int = ...,
    content_checksum: bool = ...,
    block_checksums: bool = ...,
    threads: int = ...,
    seek_index: bool = ...,
) -> bytes: ...
def frame_decompress(
    data: Buffer,
    *,
    out: Buffer | None = ...,
    max_size: int | None = ...,
    threads: int = ...,
    max_memory: int | None = ...,
) -> bytes | int: ...
def get_frame_info(data: Buffer) -> dict[str, Any]: ...
def frame_read_header(data: Buffer, max_memory: int | None = ...) -> tuple[str, int, int]: ...
def frame_read_item(header: Buffer, data: Buffer) -> tuple[str, int, int]: ...
def raise_frame_error(status: int) -> None: ...
def frame_index_find(tail: Buffer, end: int, max_memory: int | None = ...) -> FrameIndex | int: ...

class FrameIndex:
    frame_offset: int
    frame_length: int
    index_length: int
    block_count: int
    content_size: int
    block_size: int
    def check_header(self, header: Buffer) -> None: ...
    def block(self, k: int) -> tuple[int, int, int, int]: ...
    def decode_block(self, block: int, data: Buffer, out: Buffer) -> int: ...

class FrameEncoder:
    def __init__(
        self,
        *,
        block_size: int = ...,
        level: int = ...,
        content_checksum: bool = ...,
        block_checksums: bool = ...,
        threads: int = ...,
        seek_index: bool = ...,
        content_size: int | None = ...,
    ) -> None: ...
    def compress(self, data: Buffer) -> bytes: ...
    def flush(self) -> bytes: ...

class FrameDecoder:
    def __init__(self, *, threads: int = ..., max_memory: int | None = ...) -> None: ...
    def decompress(self, data: Buffer, max_length: int = ...) -> bytes: ...
    def decompress_into(self, data: Buffer, out: Buffer) -> int: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def _between_frames(self) -> bool: ...
