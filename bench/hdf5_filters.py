"""Writes and reads one HDF5 dataset through each filter, one thread, and
prints MB/s (10^6 bytes of data a second) and the stored size.

    /usr/bin/python3 bench/hdf5_filters.py [--rounds N] [--chunk BYTES] --scratch DIR FILE...

FILE... are concatenated into a uint8 dataset of chunks of BYTES (default
1 MiB); DIR is scratch space for the HDF5 files. Each figure is the best of
N rounds (default 3); the filters take turns within a round, so the
machine's drift touches them alike. HDF5_PLUGIN_PATH must reach blockpack's
plugin and Debian's LZ4 plugin (bench/hdf5-filters.sh sets it). "none" (no
filter) is the floor that HDF5 itself costs.
"""
import argparse
import os
import time

import h5py
import numpy as np

BLOCKPACK = 384
DEBIAN_LZ4 = 32004

# name, create_dataset arguments
FILTERS = [
    ("none", {}),
    ("blockpack", {"compression": BLOCKPACK}),
    ("lz4 (Debian plugin)", {"compression": DEBIAN_LZ4}),
    ("lzf (h5py)", {"compression": "lzf"}),
    ("gzip -1", {"compression": "gzip", "compression_opts": 1}),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=1 << 20)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    data = np.concatenate([np.fromfile(name, np.uint8) for name in args.files])
    back = np.empty_like(data)
    back[:] = 0  # fault the pages in before timing reads into it
    best = {name: [float("inf"), float("inf"), 0] for name, _ in FILTERS}
    for _ in range(args.rounds):
        for name, options in FILTERS:
            path = os.path.join(args.scratch, "bench.h5")
            start = time.perf_counter()
            with h5py.File(path, "w") as f:
                f.create_dataset("x", data=data, chunks=(args.chunk,), **options)
            written = time.perf_counter()
            with h5py.File(path, "r") as f:
                f["x"].read_direct(back)
                stored = f["x"].id.get_storage_size()
            read = time.perf_counter()
            if not np.array_equal(back, data):
                raise SystemExit(f"{name}: the data read back differs")
            os.remove(path)
            best[name] = [min(best[name][0], written - start), min(best[name][1], read - written), stored]

    print(f"{data.nbytes} bytes from {len(args.files)} files, chunks of {args.chunk} bytes, best of {args.rounds}")
    print(f"{'filter':<22}{'write MB/s':>11}{'read MB/s':>11}{'stored':>14}{'size':>8}")
    for name, _ in FILTERS:
        write, read, stored = best[name]
        print(f"{name:<22}{data.nbytes / write / 1e6:>11.0f}{data.nbytes / read / 1e6:>11.0f}"
              f"{stored:>14}{stored / data.nbytes:>8.1%}")


if __name__ == "__main__":
    main()
