"""blockpack: fast LZ77-family compression, from Python.

Two layers, as in the C library:

- ``blockpack.block``: one self-contained block per call, for callers that
  keep their own framing (sizes, checksums);
- ``blockpack.frame``: the checked container format that ``bpk`` writes,
  one-shot, streaming, or as a file object (``blockpack.frame.open``).

Every call takes any C-contiguous buffer without copying it, releases the
GIL while the C library works, and raises ``blockpack.Error`` (a
ValueError) for data it cannot take; faults inside frames are
``blockpack.FrameError`` with the frame library's ``.status``.
"""

from ._blockpack import VERSION as __version__
from ._blockpack import Error, FrameError
from . import block, frame

__all__ = ["Error", "FrameError", "block", "frame", "__version__"]
