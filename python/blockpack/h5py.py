"""The blockpack HDF5 filter, for h5py:

    import blockpack.h5py
    f.create_dataset("x", data=a, chunks=True, **blockpack.h5py.Blockpack(level=5))

(``compression=blockpack.h5py.Blockpack(...)`` is the same.) Each chunk is
stored as one checked frame, or as a frame for each of its byte planes;
reading needs nothing but the import.

The filter is the plugin library built from the project's hdf5/ folder, and
the package carries a copy of it. Importing this module puts the folder that
holds it first in the plugin search path of the HDF5 library h5py uses, then
asks HDF5 for the filter, which makes HDF5 load it from there, as it loads
any plugin from its own plugin directory: no environment variable is
needed, and HDF5_PLUGIN_PATH keeps working for other plugins.

Why the search path and not a direct registration of the filter: h5py has
no call that registers a filter, and doing it by hand would mean finding,
through ctypes, the very libhdf5 that h5py loaded and handing it a structure
from inside the plugin. The search path is h5py's own call (h5py.h5pl), and
HDF5 then loads the plugin the way every C program does, so Python and C
users run the same code. Coming first, the package's plugin wins over an
older one elsewhere on the path, unless one was loaded before this import.
"""

import pathlib

import h5py
import h5py.h5pl
import h5py.h5z

__all__ = ["FILTER_ID", "PLUGIN_DIR", "Blockpack"]

#: The filter's ID, as the plugin registers it (hdf5/blockpack_hdf5.h): one
#: of the IDs HDF5 keeps for testing (256 to 511).
FILTER_ID: int = 384

#: The folder in the package that holds the plugin.
PLUGIN_DIR = pathlib.Path(__file__).resolve().parent / "hdf5-plugin"


class Blockpack(h5py.filters.FilterRefBase):
    """The filter with its parameters, as h5py's ``compression=`` takes it or
    as the keyword arguments ``compression`` and ``compression_opts``.

    ``level`` is the library's compression level and ``block_size`` the
    frame's block size; None (or 0) means the library's default for each.
    ``planes=True`` stores each chunk split into its byte planes (the bytes
    of each position in the element, one plane after another), which suits
    numbers whose high bytes change slowly. The filter checks the values
    when the dataset is created.
    """

    filter_id = FILTER_ID

    def __init__(self, level: int | None = None, block_size: int | None = None, planes: bool = False) -> None:
        # The filter's parameters by position: block size, the chunk size
        # the filter records itself, level, byte planes. Trailing defaults
        # are left out, so that a dataset that needs none of the later ones
        # is read by a plugin that predates them.
        self.level, self.block_size, self.planes = level, block_size, planes
        options = [block_size or 0, 0, level or 0, int(bool(planes))]
        while options and options[-1] == 0:
            options.pop()
        self.filter_options = tuple(options)

    def __repr__(self) -> str:
        return f"Blockpack(level={self.level}, block_size={self.block_size}, planes={self.planes})"


def _register() -> None:
    if not PLUGIN_DIR.is_dir():
        raise ImportError("blockpack was built without its HDF5 filter plugin (libhdf5 was not found at build time)")
    folder = bytes(PLUGIN_DIR)
    if folder not in (h5py.h5pl.get(i) for i in range(h5py.h5pl.size())):
        h5py.h5pl.prepend(folder)
    # HDF5 loads a plugin when it is first asked for its filter.
    if not h5py.h5z.filter_avail(FILTER_ID):
        raise ImportError(f"HDF5 did not load the blockpack filter from {PLUGIN_DIR} (is HDF5_PLUGIN_PRELOAD set to '::'?)")


_register()
