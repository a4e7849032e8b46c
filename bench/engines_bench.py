"""The data engines' benchmark: Zarr through numcodecs codecs, the codec
against the C frame library on the same chunks, and Dask reading one
compressed text file split across workers or not. Run by
bench/engines-bench.sh, which builds what it needs."""

import argparse
import ctypes
import gzip
import logging
import os
import time

import dask
import dask.array
import dask.bag
import distributed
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
        ]

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.params = self.Params(frame.DEFAULT_BLOCK_SIZE, 1, 1, 0, 0, 0)
        self.lib.block_frame_compress_bound.restype = ctypes.c_uint64
        self.lib.block_frame_compress_bound.argtypes = [ctypes.c_uint64, ctypes.POINTER(self.Params)]
        for call in (self.lib.block_frame_compress, self.lib.block_frame_decompress):
            call.restype = ctypes.c_int

    def compress(self, chunk, destination):
        written = ctypes.c_uint64()
        status = self.lib.block_frame_compress(
            ctypes.c_void_p(chunk.ctypes.data), ctypes.c_uint64(chunk.nbytes),
            ctypes.c_void_p(destination.ctypes.data), ctypes.c_uint64(destination.nbytes),
            ctypes.byref(written), ctypes.byref(self.params))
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
    chunks = [data[i : i + CHUNK] for i in range(0, len(data), CHUNK)]
    packed = [codec.encode(chunk) for chunk in chunks]
    room = numpy.empty(c.lib.block_frame_compress_bound(CHUNK * 2, ctypes.byref(c.params)), dtype="u1")
    out = numpy.empty(CHUNK, dtype="<u2")
    assert all(c.compress(chunk, room) == len(p) and bytes(room[: len(p)]) == p for chunk, p in zip(chunks, packed))
    calls = {
        "Blockpack().encode": lambda: [codec.encode(chunk) for chunk in chunks],
        "C block_frame_compress": lambda: [c.compress(chunk, room) for chunk in chunks],
        "Blockpack().decode(out=)": lambda: [codec.decode(p, out=out[: len(ch)]) for p, ch in zip(packed, chunks)],
        "C block_frame_decompress": lambda: [c.decompress(p, out[: len(ch)]) for p, ch in zip(packed, chunks)],
    }
    # Rounds interleaved, so that a change in the machine's load falls on
    # both sides of each ratio alike.
    seconds = {name: float("inf") for name in calls}
    for _ in range(reps):
        for name, call in calls.items():
            seconds[name] = min(seconds[name], best(call, 1))
    return {name: data.nbytes / MB / value for name, value in seconds.items()}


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
    args = parser.parse_args()

    data = numeric_array(args.files)
    print(f"Zarr: {data.nbytes / MB:.0f} MB of 16-bit values (every corpus byte), chunks of {CHUNK} values, "
          f"an in-memory store; threads are Dask's (Blosc's own off); best of {args.reps}")
    print(f"  {'codec':<14} {'threads':>7} {'write MB/s':>11} {'read MB/s':>10} {'stored MB':>10} {'ratio':>6}")
    zarr_rows = zarr_table(data, args.reps, (1, 4))
    for name, threads, write, read, stored in zarr_rows:
        print(f"  {name:<14} {threads:>7} {write:>11.0f} {read:>10.0f} {stored / MB:>10.1f} {data.nbytes / stored:>6.2f}")
    print()
    print(f"Per chunk, one thread, the same chunks, best of {3 * args.reps} interleaved rounds "
          f"(the C library through ctypes, {os.path.basename(args.library)}):")
    chunk = chunk_table(data, 3 * args.reps, args.library)
    for name, speed in chunk.items():
        print(f"  {name:<26} {speed:8.0f} MB/s")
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


if __name__ == "__main__":
    main()
