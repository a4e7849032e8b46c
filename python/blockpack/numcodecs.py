"""The blockpack codec for numcodecs, and so for Zarr.

    import zarr
    from blockpack.numcodecs import Blockpack
    z = zarr.open("data.zarr", mode="w", shape=..., chunks=..., dtype="f4",
                  compressor=Blockpack(element_size=4))

Each chunk is stored as one frame, or with ``element_size`` above 1 as its
byte planes, a frame each (docs/byte-planes.md), so every chunk is checked
when read: a damaged chunk raises blockpack.FrameError and never decodes to
wrong values, and an empty chunk is a valid chunk of no content.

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

from . import _blockpack, frame
from ._blockpack import Error

__all__ = ["Blockpack"]


class Blockpack(numcodecs.abc.Codec):
    """Stores each chunk as a blockpack frame, or as its byte planes.

    ``element_size`` is the size in bytes of the array's elements (its
    dtype's itemsize: 4 for float32, 2 for int16). Above 1, each chunk is
    split into that many byte planes (every element's first byte, then
    every element's second, ...), each compressed as a frame of its own:
    the slowly changing high bytes of numbers compress, and noisy low bytes
    are stored by themselves without spoiling the rest. 1, the default,
    stores the chunk as one plain frame, as codecs of older versions did.
    The size is given rather than taken from each chunk's dtype, so that the
    stored bytes depend on the configuration and the chunk's bytes alone,
    whatever buffer type a filter before the codec hands on; a size that
    does not match the dtype costs only compression, never correctness.

    ``level`` (1 to 9, 0 or None for the library's default), ``block_size``,
    ``content_checksum`` and ``block_checksums`` are the frame's (see
    blockpack.frame.compress); with ``element_size`` they change the stored
    bytes and are kept in the array's metadata. ``threads`` (how many
    workers compress and decode a chunk) and ``max_memory`` (the most
    memory decoding a chunk may take, None for bpk's default: its frames'
    buffers, and the result where no ``out`` is given; more is refused at
    the headers with a
    FrameError of status MEMORY_LIMIT) change no byte and are not kept:
    they belong to the process that reads or writes. Every parameter is
    checked when the codec is made, by the library's own rule.
    """

    # Stored in every array's metadata: never to change.
    codec_id = "blockpack"

    def __init__(
        self,
        block_size: int = frame.DEFAULT_BLOCK_SIZE,
        content_checksum: bool = True,
        block_checksums: bool = True,
        threads: int = 0,
        level: int | None = None,
        element_size: int = 1,
        max_memory: int | None = None,
    ) -> None:
        _blockpack.planes_check(
            block_size=block_size, level=level or 0, element_size=element_size, threads=threads
        )
        if max_memory is not None and max_memory <= 0:
            raise ValueError(f"max_memory must be a positive number of bytes, not {max_memory}")
        self.block_size = block_size
        self.content_checksum = content_checksum
        self.block_checksums = block_checksums
        self.threads = threads
        self.level = level or 0
        self.element_size = element_size
        self.max_memory = max_memory

    def encode(self, buf: Any) -> bytes:
        return _blockpack.planes_compress(
            ensure_contiguous_ndarray(buf),
            element_size=self.element_size,
            block_size=self.block_size,
            level=self.level,
            content_checksum=self.content_checksum,
            block_checksums=self.block_checksums,
            threads=self.threads,
        )

    def decode(self, buf: Any, out: Any = None) -> Any:
        """Decodes one chunk, of either form whatever this codec writes;
        into ``out`` when given, which must be exactly the chunk's decoded
        size (as Zarr passes it), with no copy."""
        data = ensure_contiguous_ndarray(buf)
        if out is None:
            return _blockpack.planes_decompress(data, max_memory=self.max_memory, threads=self.threads)
        target = ensure_contiguous_ndarray(out)
        count = _blockpack.planes_decompress(data, out=target, max_memory=self.max_memory, threads=self.threads)
        if count != target.nbytes:
            raise Error(f"the chunk decodes to {count} bytes, not the {target.nbytes} of out")
        return out

    def get_config(self) -> dict[str, Any]:
        # Keys that hold their defaults are left out, so that arrays written
        # with the defaults keep the metadata of older versions.
        config: dict[str, Any] = {
            "id": self.codec_id,
            "block_size": self.block_size,
            "content_checksum": self.content_checksum,
            "block_checksums": self.block_checksums,
        }
        if self.level:
            config["level"] = self.level
        if self.element_size != 1:
            config["element_size"] = self.element_size
        return config

    def __repr__(self) -> str:
        return (
            f"Blockpack(block_size={self.block_size}, content_checksum={self.content_checksum}, "
            f"block_checksums={self.block_checksums}, threads={self.threads}, level={self.level}, "
            f"element_size={self.element_size}, max_memory={self.max_memory})"
        )


numcodecs.registry.register_codec(Blockpack)
