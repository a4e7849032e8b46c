"""The HDF5 filter's ID, for h5py:

    f.create_dataset("x", data=a, chunks=True, compression=blockpack.h5py.FILTER_ID)

The filter itself is the plugin library built from the project's hdf5/
folder, which HDF5 loads from its plugin directory or HDF5_PLUGIN_PATH;
this module needs neither h5py nor the plugin to be importable. The ID is
from the range HDF5 keeps for testing (256 to 511).
"""

__all__ = ["FILTER_ID"]

#: The filter's ID, as the plugin registers it (hdf5/blockpack_hdf5.h).
FILTER_ID: int = 384
