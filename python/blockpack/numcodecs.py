"""The blockpack codec for numcodecs, and so for Zarr.

    import zarr
    from blockpack.numcodecs import Blockpack
    z = zarr.open("data.zarr", mode="w", shape=..., chunks=..., compressor=Blockpack())

Each chunk is stored as one frame, so every chunk is checked when read: a
damaged chunk raises blockpack.FrameError and never decodes to wrong
values, and an empty chunk is a valid frame of no content.

The codec is found by its id, "blockpack", through the package's
``numcodecs.codecs`` entry point: any process that reads the array (a
fresh interpreter, a Dask worker) finds it without importing this module
first. Importing this module registers it too.
"""

from __future__ import annotations

from typing import Any

import numcodecs.abc
import numcodecs.registry
from numcodecs.compat import ensure_contiguous_ndarray

from . import frame
from ._blockpack import Error

__all__ = ["Blockpack"]


class Blockpack(numcodecs.abc.Codec):
    """Stores each chunk as a blockpack frame.

    ``block_size``, ``content_checksum`` and ``block_checksums`` are the
    frame's (see blockpack.frame.compress) and are kept in the array's
    metadata; ``threads`` only chooses how many workers compress and decode
    a chunk, changes no byte, and so is not. Chunks larger than the block
    size are cut into blocks that ``threads`` can work on in parallel.
    """

    # Stored in every array's metadata: never to change.
    codec_id = "blockpack"

    def __init__(
        self,
        block_size: int = frame.DEFAULT_BLOCK_SIZE,
        content_checksum: bool = True,
        block_checksums: bool = True,
        threads: int = 0,
    ) -> None:
        self.block_size = block_size
        self.content_checksum = content_checksum
        self.block_checksums = block_checksums
        self.threads = threads

    def encode(self, buf: Any) -> bytes:
        return frame.compress(
            ensure_contiguous_ndarray(buf),
            block_size=self.block_size,
            content_checksum=self.content_checksum,
            block_checksums=self.block_checksums,
            threads=self.threads,
            # A chunk is read whole: an index would only add bytes.
            seek_index=False,
        )

    def decode(self, buf: Any, out: Any = None) -> Any:
        """Decodes one chunk; into ``out`` when given, which must be exactly
        the chunk's decoded size (as Zarr passes it), with no copy."""
        data = ensure_contiguous_ndarray(buf)
        if out is None:
            return frame.decompress(data, threads=self.threads)
        target = ensure_contiguous_ndarray(out)
        count = frame.decompress(data, out=target, threads=self.threads)
        if count != target.nbytes:
            raise Error(f"the chunk decodes to {count} bytes, not the {target.nbytes} of out")
        return out

    def get_config(self) -> dict[str, Any]:
        return {
            "id": self.codec_id,
            "block_size": self.block_size,
            "content_checksum": self.content_checksum,
            "block_checksums": self.block_checksums,
        }

    def __repr__(self) -> str:
        return (
            f"Blockpack(block_size={self.block_size}, content_checksum={self.content_checksum}, "
            f"block_checksums={self.block_checksums}, threads={self.threads})"
        )


numcodecs.registry.register_codec(Blockpack)
