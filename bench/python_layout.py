"""What learning a stream's layout costs in Python: peak memory and time of
a fresh process that reads 100 bytes through the fsspec filesystem, and
one that seeks a frame.open file to the middle, on a stream of COUNT
frames of one byte each, written with and without seek indexes. Each
measurement is its own process, so its peak is the layout's alone; the
control is a process that only imports the package.

Usage: python3 bench/python_layout.py [COUNT]   (default 1,000,000)"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time

from blockpack import frame

READS = {
    "control": "import blockpack.fsspec",
    "fsspec cat_file": "import fsspec, blockpack.fsspec\n"
    "assert len(fsspec.filesystem('blockpack').cat_file(path, 0, 100)) == 100",
    "frame.open seek": "from blockpack import frame\n"
    "f = frame.open(path)\nf.seek(count // 2)\nassert f.read(1) == b'x'",
}

# The peak of the process's own memory, from the kernel's record of it.
PEAK = "\nwith open('/proc/self/status') as s:\n" \
    "    print(next(int(l.split()[1]) for l in s if l.startswith('VmHWM:')))\n"


def measure(code: str, path: str, count: int) -> tuple[float, float]:
    script = f"path = {path!r}\ncount = {count}\n" + code + PEAK
    begin = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, check=True, text=True).stdout
    return int(out) / 1024, time.perf_counter() - begin


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory() as work:
        for seek_index in (False, True):
            one = frame.compress(b"x", seek_index=seek_index)
            path = os.path.join(work, f"frames-{seek_index}.bpk")
            with open(path, "wb") as f:
                f.write(one * count)
            print(f"{count} frames of {len(one)} bytes, seek_index={seek_index}")
            for name, code in READS.items():
                peak, elapsed = measure(code, path, count)
                print(f"  {name:16} {peak:8.1f} MiB peak {elapsed:7.2f} s")


if __name__ == "__main__":
    main()
