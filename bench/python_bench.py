"""The Python package's speed from Python, beside the peers' Python packages.

    python_bench.py [--reps N] [--cpu N] [--tsv PATH] FILE...

Every codec compresses and decodes each FILE whole, in memory, best of N
calls (default 5); one thread runs pinned to one CPU (default the highest
allowed), the rows marked "all cores" are unpinned. MB/s are 10^6 input
bytes a second, summed over the files (total bytes / total best time).
Peers: lz4.block, lz4.frame (4 MiB blocks, content checksum), zstandard
(levels -5, 1, 3; 1 also with threads=-1), snappy. The all-core rows run
on each file and then on all the files as one buffer ("1 buf"), which has
blocks enough for every core. "4 Python threads" rows run one call on each of
four equal pieces of the corpus in four threads of one process at once,
against the four calls one after the other. The streaming rows decode the
corpus as one frame file through frame.open().read(), read(1 MiB) calls and
decompress_stream into /dev/null, with threads=4 and -1 against threads=0.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import threading
import time

import lz4.block
import lz4.frame
import snappy
import zstandard

from blockpack import block, frame


def best_time(call, reps: int) -> float:
    best = float("inf")
    for _ in range(reps):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def zstd(level: int, threads: int = 0):
    compressor = zstandard.ZstdCompressor(level=level, threads=threads, write_content_size=True)
    decompressor = zstandard.ZstdDecompressor()
    return compressor.compress, decompressor.decompress


def codecs(all_cores: bool):
    """(name, compress, decompress) for one thread or for all cores.

    A decompress of None reuses the row before it's compressed form; the
    `out` rows decode into a buffer made once, outside the timing."""
    if all_cores:
        return [
            ("blockpack frame threads=-1", lambda d: frame.compress(d, threads=-1),
             lambda c, n: frame.decompress(c, threads=-1)),
            ("zstandard 1 threads=-1", zstd(1, -1)[0], lambda c, n, d=zstd(1)[1]: d(c)),
        ]
    return [
        ("blockpack block", block.compress, lambda c, n: block.decompress(c, out=out_buffer(n))),
        ("blockpack block new memory", None, lambda c, n: block.decompress(c)),
        ("blockpack frame", frame.compress, lambda c, n: frame.decompress(c)),
        ("blockpack frame out=", None, lambda c, n: frame.decompress(c, out=out_buffer(n))),
        ("lz4.block", lz4.block.compress, lambda c, n: lz4.block.decompress(c)),
        ("lz4.frame 4 MiB",
         lambda d: lz4.frame.compress(d, block_size=lz4.frame.BLOCKSIZE_MAX4MB, content_checksum=True),
         lambda c, n: lz4.frame.decompress(c)),
        ("zstandard -5", zstd(-5)[0], lambda c, n, d=zstd(-5)[1]: d(c)),
        ("zstandard 1", zstd(1)[0], lambda c, n, d=zstd(1)[1]: d(c)),
        ("zstandard 3", zstd(3)[0], lambda c, n, d=zstd(3)[1]: d(c)),
        ("snappy", snappy.compress, lambda c, n: snappy.decompress(c)),
    ]


_buffers: dict[int, bytearray] = {}


def out_buffer(size: int) -> bytearray:
    """A buffer for `out=` decoding, made once per size and faulted in."""
    if size not in _buffers:
        _buffers[size] = bytearray(size)
    return _buffers[size]


def measure(files: dict[str, bytes], rows, reps: int, report) -> None:
    previous = None
    for name, compress, decompress in rows:
        # A row without a compressor of its own decodes the row before's
        # output; its compress speed is that row's.
        timed = compress is not None
        compress = compress or previous
        previous = compress
        total = packed_total = compress_time = decompress_time = 0
        for data in files.values():
            packed = compress(data)
            result = decompress(packed, len(data))
            # A count means the bytes went into the out buffer.
            assert (out_buffer(len(data)) if isinstance(result, int) else result) == data, name
            compress_time += best_time(lambda: compress(data), reps) if timed else 0
            decompress_time += best_time(lambda: decompress(packed, len(data)), reps)
            total += len(data)
            packed_total += len(packed)
        report(name, total, packed_total, total / compress_time / 1e6 if timed else None, total / decompress_time / 1e6)


def threaded(files: dict[str, bytes], reps: int, report) -> None:
    """Four equal pieces of the corpus, one call each, in four threads at
    once against one after the other in one thread."""
    joined = b"".join(files.values())
    size = min(32 << 20, len(joined) // 4)
    pieces = [joined[i * size : (i + 1) * size] for i in range(4)]
    packed = [frame.compress(p) for p in pieces]
    blocks = [block.compress(p) for p in pieces]
    outs = [bytearray(len(p)) for p in pieces]
    total = sum(len(p) for p in pieces)
    calls = {
        "block.compress": [lambda p=p: block.compress(p) for p in pieces],
        "block.decompress out=": [lambda b=b, o=o: block.decompress(b, out=o) for b, o in zip(blocks, outs)],
        "frame.compress": [lambda p=p: frame.compress(p) for p in pieces],
        "frame.decompress": [lambda c=c: frame.decompress(c) for c in packed],
    }
    for name, jobs in calls.items():
        serial = best_time(lambda: [job() for job in jobs], reps)

        def parallel():
            threads = [threading.Thread(target=job) for job in jobs]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        report(f"{name}: 4 Python threads / 1", total, serial / best_time(parallel, reps))


def streaming(files: dict[str, bytes], reps: int, report) -> None:
    """The file object and decompress_stream on the corpus as one frame
    file, with threads against threads=0."""
    joined = b"".join(files.values())

    def read_whole(path, threads):
        with frame.open(path, threads=threads) as f:
            assert len(f.read()) == len(joined)

    def read_pieces(path, threads):
        with frame.open(path, threads=threads) as f:
            while f.read(1 << 20):
                pass

    def stream(path, threads):
        with open(path, "rb") as source, open(os.devnull, "wb") as sink:
            frame.decompress_stream(source, sink, threads=threads)

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "corpus.bpk")
        with open(path, "wb") as f:
            f.write(frame.compress(joined, threads=-1))
        for name, call in [("frame.open().read()", read_whole), ("frame.open().read(1 MiB)", read_pieces),
                           ("decompress_stream", stream)]:
            alone = best_time(lambda: call(path, 0), reps)
            report(f"{name} threads=0 MB/s", len(joined), len(joined) / alone / 1e6)
            for threads in (4, -1):
                report(f"{name} threads={threads} / 0", len(joined), alone / best_time(lambda: call(path, threads), reps))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--tsv")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    files = {os.path.basename(p): open(p, "rb").read() for p in args.files}
    tsv = open(args.tsv, "w") if args.tsv else None
    if tsv:
        print("codec\tthreads\tbytes\tcompressed\tcompress_MBps\tdecompress_MBps", file=tsv)

    print(f"{'codec':30} {'threads':>9} {'bytes':>11} {'compressed':>11} {'compress MB/s':>14} {'decompress MB/s':>16}")

    def row(threads_label):
        def report(name, total, packed, compress_speed, decompress_speed):
            shown = "-" if compress_speed is None else f"{compress_speed:.1f}"
            speeds = f"{shown:>14} {decompress_speed:16.1f}"
            print(f"{name:30} {threads_label:>9} {total:11} {packed:11} {speeds}")
            if tsv:
                fields = [name, threads_label, total, packed, shown, f"{decompress_speed:.1f}"]
                print("\t".join(map(str, fields)), file=tsv)
            sys.stdout.flush()

        return report

    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {args.cpu})
    measure(files, codecs(False), args.reps, row("1"))
    os.sched_setaffinity(0, everywhere)
    measure(files, codecs(True), args.reps, row(f"{len(everywhere)}"))
    # A file of a few blocks keeps a few workers busy, whatever the cores:
    # the whole corpus as one buffer shows what the threads give in bulk.
    measure({"all": b"".join(files.values())}, codecs(True), args.reps, row(f"{len(everywhere)}, 1 buf"))
    print()
    print(f"{'call':40} {'bytes':>11} {'speed-up':>9}")

    def ratio(name, total, speedup):
        print(f"{name:40} {total:11} {speedup:9.2f}")
        if tsv:
            print(f"{name}\t4\t{total}\t\t{speedup:.2f}\t", file=tsv)

    # Four CPUs ending at the one-thread runs' CPU.
    os.sched_setaffinity(0, set([c for c in sorted(everywhere) if c <= args.cpu][-4:] or sorted(everywhere)[-4:]))
    threaded(files, args.reps, ratio)
    streaming(files, args.reps, ratio)
    os.sched_setaffinity(0, everywhere)


if __name__ == "__main__":
    main()
