"""Per-call time of the Python package's one-shot frame calls on small chunks.

    python_calls.py [--reps N] [--cpu N] FILE

Times frame.compress and frame.decompress of the first 64 KiB and 1 MiB of
FILE at threads 0, 1 and 4, median of N calls (default 200) after a warm-up
call, in microseconds. A chunk this small is one block at the default block
size, so a call that starts workers for it pays their start and stop on
every call; run it under two installs of the package (say, a release and
the working tree) to compare them.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

from blockpack import frame


def median_us(call, reps: int) -> float:
    call()
    samples = []
    for _ in range(reps):
        start = time.perf_counter()
        call()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples) * 1e6


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--cpu", type=int, default=None, help="pin the caller's thread to this CPU")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu} | (os.sched_getaffinity(0) - {args.cpu}))
    with open(args.file, "rb") as source:
        data = source.read(1 << 20)
    print("call        chunk  threads  us/call")
    for size in (64 << 10, 1 << 20):
        chunk = data[:size]
        for threads in (0, 1, 4):
            packed = frame.compress(chunk, threads=threads)
            pack = median_us(lambda: frame.compress(chunk, threads=threads), args.reps)
            unpack = median_us(lambda: frame.decompress(packed, threads=threads), args.reps)
            label = f"{size >> 10}K"
            print(f"compress    {label:>5}  {threads:>7}  {pack:8.1f}")
            print(f"decompress  {label:>5}  {threads:>7}  {unpack:8.1f}")


if __name__ == "__main__":
    main()
