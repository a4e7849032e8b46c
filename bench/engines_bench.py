"""The data engines' benchmark: Zarr through numcodecs codecs, the codec
against the C frame library on the same chunks, numeric arrays of three
kinds in Zarr and HDF5 with and without byte planes or a shuffle, and Dask
reading one compressed text file split across workers or not. Run by
bench/engines-bench.sh, which builds what it needs."""

import argparse
import ctypes
import gzip
import hashlib
import logging
import os
import shutil
import subprocess
import sys
import time

import dask
import dask.array
import dask.bag
import distributed
import h5py
import numcodecs
import numcodecs.blosc
import numpy
import zarr

from blockpack import frame
from blockpack.numcodecs import Blockpack

MB = 1e6
CHUNK = 1 << 20  # values a chunk: 2 MiB of 16-bit values


def best(function, reps):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def numeric_array(files):
    """Every byte of the corpus as a 16-bit value, as integer data stored
    wider than its range is."""
    data = numpy.concatenate([numpy.fromfile(name, dtype="u1") for name in files])
    return data.astype("<u2")


def zarr_table(data, reps, threads_list):
    # Blosc's own threads off: the thread count is Dask's, the same for all.
    numcodecs.blosc.use_threads = False
    codecs = {
        "Blockpack()": Blockpack(),
        "LZ4()": numcodecs.LZ4(),
        "Zstd(1)": numcodecs.Zstd(1),
        "Blosc(lz4)": numcodecs.Blosc(cname="lz4"),
        "Blosc(zstd)": numcodecs.Blosc(cname="zstd"),
    }
    rows = []
    source = dask.array.from_array(data, chunks=CHUNK)
    out = numpy.empty_like(data)
    for name, codec in codecs.items():
        for threads in threads_list:
            with dask.config.set(scheduler="threads", num_workers=threads):
                store = {}

                def write():
                    store.clear()
                    source.to_zarr(store, compressor=codec, overwrite=True)

                write_time = best(write, reps)
                array = zarr.open(store, mode="r")
                stored = array.nbytes_stored
                read = dask.array.from_zarr(array)
                read_time = best(lambda: dask.array.store(read, out, lock=False), reps)
                assert numpy.array_equal(out, data), name
            rows.append((name, threads, data.nbytes / MB / write_time, data.nbytes / MB / read_time, stored))
    return rows


class CFrame:
    """The C frame library's one-shot calls, through ctypes."""

    class Params(ctypes.Structure):
        _fields_ = [
            ("block_size", ctypes.c_uint64),
            ("content_checksum", ctypes.c_int),
            ("block_checksums", ctypes.c_int),
            ("content_size_known", ctypes.c_int),
            ("content_size", ctypes.c_uint64),
            ("threads", ctypes.c_uint),
            ("seek_index", ctypes.c_int),
            ("level", ctypes.c_int),
        ]

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.params = self.Params(frame.DEFAULT_BLOCK_SIZE, 1, 1, 0, 0, 0, 0, 0)
        self.lib.block_frame_compress_bound.restype = ctypes.c_uint64
        self.lib.block_frame_compress_bound.argtypes = [ctypes.c_uint64, ctypes.POINTER(self.Params)]
        for call in (self.lib.block_frame_compress, self.lib.block_frame_decompress, self.lib.block_planes_compress,
                     self.lib.block_planes_decompress):
            call.restype = ctypes.c_int

    def compress(self, chunk, destination):
        written = ctypes.c_uint64()
        status = self.lib.block_frame_compress(
            ctypes.c_void_p(chunk.ctypes.data), ctypes.c_uint64(chunk.nbytes),
            ctypes.c_void_p(destination.ctypes.data), ctypes.c_uint64(destination.nbytes),
            ctypes.byref(written), ctypes.byref(self.params))
        assert status == 0, status
        return written.value

    def planes_compress(self, chunk, element_size, destination):
        written = ctypes.c_uint64()
        status = self.lib.block_planes_compress(
            ctypes.c_void_p(chunk.ctypes.data), ctypes.c_uint64(chunk.nbytes), ctypes.c_uint64(element_size),
            ctypes.c_void_p(destination.ctypes.data), ctypes.c_uint64(destination.nbytes),
            ctypes.byref(written), ctypes.byref(self.params))
        assert status == 0, status
        return written.value

    def planes_decompress(self, packed, destination):
        written = ctypes.c_uint64()
        status = self.lib.block_planes_decompress(
            ctypes.c_char_p(packed), ctypes.c_uint64(len(packed)),
            ctypes.c_void_p(destination.ctypes.data), ctypes.c_uint64(destination.nbytes), ctypes.byref(written),
            ctypes.c_uint64(2**64 - 1), ctypes.c_uint(0))
        assert status == 0, status
        return written.value

    def decompress(self, packed, destination):
        written = ctypes.c_uint64()
        status = self.lib.block_frame_decompress(
            ctypes.c_char_p(packed), ctypes.c_uint64(len(packed)),
            ctypes.c_void_p(destination.ctypes.data), ctypes.c_uint64(destination.nbytes), ctypes.byref(written))
        assert status == 0, status
        return written.value


def chunk_table(data, reps, library):
    """Blockpack() against the C library on the same chunks, one thread."""
    c = CFrame(library)
    codec = Blockpack()
    planes = Blockpack(element_size=2)
    chunks = [data[i : i + CHUNK] for i in range(0, len(data), CHUNK)]
    packed = [codec.encode(chunk) for chunk in chunks]
    packed_planes = [planes.encode(chunk) for chunk in chunks]
    # Room for a chunk of either form: the planes' bound is the larger.
    room = numpy.empty(2 * c.lib.block_frame_compress_bound(CHUNK * 2, ctypes.byref(c.params)), dtype="u1")
    out = numpy.empty(CHUNK, dtype="<u2")
    assert all(c.compress(chunk, room) == len(p) and bytes(room[: len(p)]) == p for chunk, p in zip(chunks, packed))
    assert all(bytes(room[: c.planes_compress(chunk, 2, room)]) == p for chunk, p in zip(chunks, packed_planes))
    calls = {
        "Blockpack().encode": lambda: [codec.encode(chunk) for chunk in chunks],
        "C block_frame_compress": lambda: [c.compress(chunk, room) for chunk in chunks],
        "Blockpack(element_size=2).encode": lambda: [planes.encode(chunk) for chunk in chunks],
        "C block_planes_compress": lambda: [c.planes_compress(chunk, 2, room) for chunk in chunks],
        "Blockpack().decode(out=)": lambda: [codec.decode(p, out=out[: len(ch)]) for p, ch in zip(packed, chunks)],
        "C block_frame_decompress": lambda: [c.decompress(p, out[: len(ch)]) for p, ch in zip(packed, chunks)],
        "Blockpack(element_size=2).decode(out=)":
            lambda: [planes.decode(p, out=out[: len(ch)]) for p, ch in zip(packed_planes, chunks)],
        "C block_planes_decompress":
            lambda: [c.planes_decompress(p, out[: len(ch)]) for p, ch in zip(packed_planes, chunks)],
    }
    # Rounds interleaved, so that a change in the machine's load falls on
    # both sides of each ratio alike.
    seconds = {name: float("inf") for name in calls}
    for _ in range(reps):
        for name, call in calls.items():
            seconds[name] = min(seconds[name], best(call, 1))
    return {name: data.nbytes / MB / value for name, value in seconds.items()}


ARRAY_CHUNK = 2 << 20  # bytes a chunk, in the numeric-array tables


def array_kinds(text_files, size):
    """Three kinds of numeric array of about ``size`` bytes each: a float32
    random walk (slow high bytes, noisy low ones), a stack of int16 images
    (smooth scenes with sensor noise) and uint8 text (the corpus's)."""
    rng = numpy.random.default_rng(29)
    walk = numpy.cumsum(rng.normal(size=size // 4)).astype("<f4")
    side = 512
    y, x = numpy.mgrid[0:side, 0:side]
    scene = 2000 + 1500 * numpy.sin(x / 37.0) * numpy.cos(y / 53.0)
    stack = numpy.empty((size // (2 * side * side), side, side), "<i2")
    for k, image in enumerate(stack):
        image[:] = scene + 5 * k + rng.normal(0, 12, (side, side))
    texts = b"".join(open(name, "rb").read() for name in text_files)
    text = numpy.frombuffer((texts * (size // len(texts) + 1))[:size], "u1")
    return {"f32 random walk": walk, "i16 image stack": stack, "u8 text": text}


def chunk_shape(data):
    """Chunks of ARRAY_CHUNK bytes along the first axis."""
    row = data[0].nbytes if data.ndim > 1 else data.itemsize
    return (ARRAY_CHUNK // row,) + data.shape[1:]


def digest(data):
    return hashlib.blake2b(numpy.ascontiguousarray(data).view("u1")).hexdigest()


# Reads a whole array in a fresh process twice: as array[...] does, into a
# new array, and into memory already faulted in, so that the second figure
# is the engine's and the codec's without the kernel's first touch of the
# result's pages. Prints both times and the values' digest. The codec is
# found by its id through the entry point.
READER = """
import hashlib, sys, time, numpy
kind, path, name = sys.argv[1:4]
if kind == "zarr":
    import zarr
    array = zarr.open(path, mode="r")
    start = time.perf_counter()
    new = array[...]
    middle = time.perf_counter()
    out = numpy.ones(array.shape, array.dtype)
    start_again = time.perf_counter()
    array.get_basic_selection(Ellipsis, out=out)
else:
    import h5py
    with h5py.File(path, "r") as f:
        start = time.perf_counter()
        new = f[name][()]
        middle = time.perf_counter()
        out = numpy.ones(f[name].shape, f[name].dtype)
        start_again = time.perf_counter()
        f[name].read_direct(out)
end = time.perf_counter()
assert numpy.array_equal(new.view("u1"), out.view("u1"))
print(middle - start, end - start_again, hashlib.blake2b(out.view("u1")).hexdigest())
"""


def read_fresh(kind, path, name, expected):
    """The seconds to read into a new array and into memory faulted in."""
    output = subprocess.run([sys.executable, "-c", READER, kind, path, name], check=True, capture_output=True,
                            text=True).stdout.split()
    assert output[2] == expected, (kind, path, name)
    return float(output[0]), float(output[1])


def array_codecs(data):
    element_size = data.dtype.itemsize
    codecs = {"Blockpack()": Blockpack()}
    if element_size > 1:
        codecs[f"Blockpack(element_size={element_size})"] = Blockpack(element_size=element_size)
    codecs.update({
        "LZ4()": numcodecs.LZ4(),
        "Zstd(1)": numcodecs.Zstd(1),
        "Blosc lz4+shuffle": numcodecs.Blosc(cname="lz4", shuffle=numcodecs.Blosc.SHUFFLE),
    })
    return codecs


def kinds_table(kinds, candidates, write_and_read, reps):
    """Each kind written and read back by each of candidates(data), a
    mapping of names to what write_and_read(data, candidate, digest) takes,
    which gives the seconds to write and to read and the bytes stored. The
    candidates take turns within each round, so that the machine's drift
    touches them alike."""
    rows = {}
    for kind, data in kinds.items():
        expected = digest(data)
        named = candidates(data)
        best = {name: [float("inf"), float("inf"), float("inf"), 0] for name in named}
        for _ in range(reps):
            for name, candidate in named.items():
                write, (read_new, read), stored = write_and_read(data, candidate, expected)
                was = best[name]
                best[name] = [min(was[0], write), min(was[1], read_new), min(was[2], read), stored]
        rows[kind] = {name: (data.nbytes / MB / w, data.nbytes / MB / n, data.nbytes / MB / r, stored / data.nbytes)
                      for name, (w, n, r, stored) in best.items()}
    return rows


def zarr_once(scratch):
    """A directory store written by a codec, one thread, and read in a
    fresh process."""
    numcodecs.blosc.use_threads = False
    path = os.path.join(scratch, "array.zarr")

    def write_and_read(data, codec, expected):
        shutil.rmtree(path, ignore_errors=True)
        start = time.perf_counter()
        array = zarr.open(path, mode="w", shape=data.shape, chunks=chunk_shape(data), dtype=data.dtype,
                          compressor=codec)
        array[...] = data
        write = time.perf_counter() - start
        stored = array.nbytes_stored
        read = read_fresh("zarr", path, "", expected)
        shutil.rmtree(path)
        return write, read, stored

    return write_and_read


BLOCKPACK_FILTER = 384
DEBIAN_LZ4_FILTER = 32004
HDF5_FILTERS = {
    "blockpack": {"compression": BLOCKPACK_FILTER},
    "blockpack, shuffle": {"compression": BLOCKPACK_FILTER, "shuffle": True},
    "blockpack, byte planes": {"compression": BLOCKPACK_FILTER, "compression_opts": (0, 0, 0, 1)},
    "lz4 (Debian)": {"compression": DEBIAN_LZ4_FILTER},
    "lz4 (Debian), shuffle": {"compression": DEBIAN_LZ4_FILTER, "shuffle": True},
}


def hdf5_once(scratch):
    """One chunked dataset written through a filter and read in a fresh
    process."""
    path = os.path.join(scratch, "array.h5")

    def write_and_read(data, options, expected):
        start = time.perf_counter()
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=data, chunks=chunk_shape(data), **options)
        write = time.perf_counter() - start
        with h5py.File(path, "r") as f:
            stored = f["x"].id.get_storage_size()
        read = read_fresh("hdf5", path, "x", expected)
        os.remove(path)
        return write, read, stored

    return write_and_read


def print_kinds(rows):
    print(f"  {'data':<16} {'codec':<26} {'stored':>7} {'write MB/s':>11} {'read, new':>10} {'read, warm':>11}")
    for kind, codecs in rows.items():
        for name, (write, read_new, read, stored) in codecs.items():
            print(f"  {kind:<16} {name:<26} {stored:>7.1%} {write:>11.0f} {read_new:>10.0f} {read:>11.0f}")


def print_array_targets(rows):
    """The byte-plane mode against the peers the targets name."""
    print("Targets for the byte-plane mode, Zarr (ratios of figures of this run):")
    for kind, codecs in rows.items():
        planes = next((name for name in codecs if "element_size" in name), "Blockpack()")
        write, read_new, read, stored = codecs[planes]
        bound, bound_name = (codecs["Blockpack()"][3], "Blockpack()") if kind == "u8 text" else \
            (codecs["Blosc lz4+shuffle"][3], "Blosc lz4+shuffle")
        print(f"  {kind:<16} {planes}: stored {stored:.1%} against {bound_name} {bound:.1%} "
              f"({'met' if stored <= bound else 'not met'}); write / Zstd(1) {write / codecs['Zstd(1)'][0]:.2f}, "
              f"read / LZ4() {read_new / codecs['LZ4()'][1]:.2f} into a new array, "
              f"{read / codecs['LZ4()'][2]:.2f} warm (targets 1)")


def text_file(files, target, folder):
    """About ``target`` bytes of the corpus's text, as .bpk and .gz."""
    texts = [open(name, "rb").read() for name in files]
    bpk = os.path.join(folder, "text.txt.bpk")
    gz = os.path.join(folder, "text.txt.gz")
    lines = 0
    with frame.open(bpk, "wb", threads=-1) as out:
        written = 0
        while written < target:
            for text in texts:
                out.write(text)
                written += len(text)
                lines += text.count(b"\n")
    with frame.open(bpk) as source, gzip.open(gz, "wb", compresslevel=1) as out:
        while piece := source.read(1 << 22):
            out.write(piece)
    # A last line without its newline is a line too.
    return bpk, gz, written, lines + (not texts[-1].endswith(b"\n"))


def dask_table(bpk, gz, size, lines, workers, reps):
    # Dask reads a split file block by block (each decoded to one string,
    # then cut into lines) and an unsplit one line by line, at other costs
    # a byte: both one-partition reads are timed.
    cases = {
        "blockpack::, split, blocksize 64 MiB": lambda: dask.bag.read_text(f"blockpack::{bpk}", blocksize="64MiB"),
        "blockpack::, one block of the whole file": lambda: dask.bag.read_text(f"blockpack::{bpk}", blocksize=size),
        ".bpk, line by line (compression='blockpack')": lambda: dask.bag.read_text(bpk, compression="blockpack"),
        ".gz, line by line (cannot split)": lambda: dask.bag.read_text(gz),
    }
    rows = []
    for name, make in cases.items():
        times = []
        for _ in range(reps):
            # A fresh cluster each time: no result and no file layout kept
            # from the run before. No memory limit: the one-block read holds
            # the whole text in one worker.
            with dask.config.set({"distributed.scheduler.allowed-failures": 1}), \
                    distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, memory_limit=0,
                                             host="127.0.0.1", dashboard_address=None,
                                             silence_logs=logging.ERROR) as cluster, \
                    distributed.Client(cluster) as client:
                client.wait_for_workers(workers, timeout=120)
                bag = make()
                start = time.perf_counter()
                result = client.compute(bag.count()).result(timeout=600)
                times.append(time.perf_counter() - start)
            assert result == lines, (name, result, lines)
        rows.append((name, bag.npartitions, size / MB / min(times)))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--library", required=True, help="the shared C frame library")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--text-size", type=float, default=1e9)
    parser.add_argument("--files", nargs="+", required=True)
    parser.add_argument("--text-files", nargs="+", required=True)
    parser.add_argument("--array-size", type=int, default=256 << 20, help="bytes of each numeric array")
    parser.add_argument("--only-arrays", action="store_true", help="the numeric-array tables and the chunk calls")
    parser.add_argument("--only-chunks", action="store_true", help="the chunk calls")
    args = parser.parse_args()

    data = numeric_array(args.files)
    if args.only_chunks:
        print_encode_targets(per_chunk(data, args))
        return
    if args.only_arrays:
        arrays(args, per_chunk(data, args))
        return

    print(f"Zarr: {data.nbytes / MB:.0f} MB of 16-bit values (every corpus byte), chunks of {CHUNK} values, "
          f"an in-memory store; threads are Dask's (Blosc's own off); best of {args.reps}")
    print(f"  {'codec':<14} {'threads':>7} {'write MB/s':>11} {'read MB/s':>10} {'stored MB':>10} {'ratio':>6}")
    zarr_rows = zarr_table(data, args.reps, (1, 4))
    for name, threads, write, read, stored in zarr_rows:
        print(f"  {name:<14} {threads:>7} {write:>11.0f} {read:>10.0f} {stored / MB:>10.1f} {data.nbytes / stored:>6.2f}")
    print()
    chunk = per_chunk(data, args)
    arrays(args, chunk)
    print()
    bpk, gz, size, lines = text_file(args.text_files, args.text_size, args.scratch)
    print(f"Dask read_text(...).count() of {size / MB:.0f} MB of text ({lines} lines), 4 worker processes, "
          f"best of {args.reps}, each on a fresh cluster; .bpk {os.path.getsize(bpk) / MB:.0f} MB, .gz (level 1) {os.path.getsize(gz) / MB:.0f} MB")
    dask_rows = dask_table(bpk, gz, size, lines, 4, args.reps)
    for name, parts, speed in dask_rows:
        print(f"  {name:<46} {parts:>4} partitions {speed:8.0f} MB/s")
    print()
    speeds = {(name, threads): (write, read, stored) for name, threads, write, read, stored in zarr_rows}
    print("Targets (ratios of figures of this run):")
    print(f"  Blockpack().encode / C compress, same chunks:     "
          f"{chunk['Blockpack().encode'] / chunk['C block_frame_compress']:.2f} (target 0.9)")
    print(f"  Blockpack().decode(out=) / C decompress:          "
          f"{chunk['Blockpack().decode(out=)'] / chunk['C block_frame_decompress']:.2f} (target 0.9)")
    print(f"  store size, LZ4() / Blockpack():                  "
          f"{speeds[('LZ4()', 1)][2] / speeds[('Blockpack()', 1)][2]:.3f} (target above 1)")
    print(f"  split read / one-partition read, 4 workers:       "
          f"{dask_rows[0][2] / dask_rows[1][2]:.2f} against one block, "
          f"{dask_rows[0][2] / dask_rows[2][2]:.2f} against line by line (target 3)")
    os.remove(bpk)
    os.remove(gz)


def per_chunk(data, args):
    print(f"Per chunk, one thread, the same chunks, best of {3 * args.reps} interleaved rounds "
          f"(the C library through ctypes, {os.path.basename(args.library)}):")
    chunk = chunk_table(data, 3 * args.reps, args.library)
    for name, speed in chunk.items():
        print(f"  {name:<34} {speed:8.0f} MB/s")
    print()
    return chunk


def arrays(args, chunk):
    """The numeric-array tables and their targets, with the per-chunk
    figures of chunk_table."""
    kinds = array_kinds(args.text_files, args.array_size)
    scratch = args.scratch
    print(f"Numeric arrays of {args.array_size / MB:.0f} MB each, chunks of {ARRAY_CHUNK} bytes, one thread, "
          f"stores in {scratch}; reads in a fresh process, into a new array (as array[...]) and into memory "
          f"faulted in (warm); best of {args.reps}")
    print("Zarr:")
    zarr_rows = kinds_table(kinds, array_codecs, zarr_once(scratch), args.reps)
    print_kinds(zarr_rows)
    print("HDF5 (h5py), the filters with and without HDF5's shuffle, and blockpack's byte planes:")
    print_kinds(kinds_table(kinds, lambda data: HDF5_FILTERS, hdf5_once(scratch), args.reps))
    print()
    print_array_targets(zarr_rows)
    print_encode_targets(chunk)


def print_encode_targets(chunk):
    for codec, call in (("Blockpack()", "block_frame_compress"), ("Blockpack(element_size=2)", "block_planes_compress")):
        print(f"  {codec}.encode / C {call}: {chunk[codec + '.encode'] / chunk['C ' + call]:.3f} (target 0.95)")


if __name__ == "__main__":
    main()
