"""The type of the buffers the package takes, for annotations."""

import array
import mmap
from typing import TYPE_CHECKING, Any, TypeAlias

# Python 3.11 has no type for "exports a buffer" (collections.abc.Buffer
# came in 3.12). At run time every object exporting a C-contiguous buffer
# works, numpy arrays included; these are the ones checkers can name.
Buffer: TypeAlias = "bytes | bytearray | memoryview | mmap.mmap | array.array[Any]"

# What the file objects' readinto and write take, as io's own classes do.
if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, WriteableBuffer
else:
    ReadableBuffer = WriteableBuffer = Buffer
