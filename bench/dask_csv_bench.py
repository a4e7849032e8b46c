"""Dask's split read of one large CSV file, stored plain and as .bpk, on the
same LocalCluster: dask.dataframe.read_csv over the plain file and over
``blockpack::`` the compressed one, the same partitions, a sum of one column
(every partition parsed whole). Rounds alternate between the two, so that a
change in the machine's load falls on both. Also, in this process, what one
partition's bytes cost to read as Dask reads them (a search for the line
end at both ends of the range, then the range). Run by
bench/dask-csv-bench.sh, which pins it and the cluster to cores of their
own."""

import argparse
import logging
import os
import shutil
import time

import dask
import dask.dataframe
import distributed
import fsspec
import fsspec.utils
import numpy
import pandas

from blockpack import frame

MB = 1e6
PARTITION = 64 * 2**20
STATUSES = numpy.array(["shipped", "pending", "cancelled", "returned"])


def write_orders(path, target):
    """About ``target`` bytes of an orders table: ids, customers, times,
    amounts, a status and a product code, as such an export holds."""
    rng = numpy.random.default_rng(29)
    rows = 200_000
    written = 0
    amount_total = 0.0
    with open(path, "w") as out:
        start = 0
        while written < target:
            amounts = numpy.round(rng.gamma(2.0, 40.0, rows), 2)
            table = pandas.DataFrame({
                "order_id": numpy.arange(start, start + rows),
                "customer": rng.integers(0, 100_000, rows),
                "time": pandas.Timestamp("2024-01-01") + pandas.to_timedelta(rng.integers(0, 365 * 86400, rows), "s"),
                "amount": amounts,
                "status": STATUSES[rng.integers(0, len(STATUSES), rows)],
                "sku": numpy.char.add("SKU-", rng.integers(0, 5000, rows).astype(str)),
            })
            text = table.to_csv(index=False, header=start == 0)
            out.write(text)
            written += len(text)
            start += rows
            amount_total += float(amounts.sum())
    return written, start, amount_total


def compress(path, bpk_path):
    with open(path, "rb") as source, frame.open(bpk_path, "wb", threads=-1) as out:
        shutil.copyfileobj(source, out, 1 << 22)


def range_read(fs, path, offset):
    with fs.open(path, "rb") as f:
        return fsspec.utils.read_block(f, offset, PARTITION, b"\n")


def partition_table(plain, bpk, size, reps):
    """One partition's bytes, read as Dask reads them, from inside the file:
    the plain file, and the blockpack filesystem."""
    local = fsspec.filesystem("file")
    packed, path = fsspec.core.url_to_fs(f"blockpack::{bpk}")
    offsets = range(PARTITION, size - 2 * PARTITION, PARTITION)[:3]
    seconds = {"plain": float("inf"), "blockpack::": float("inf")}
    for _ in range(reps):
        for name, fs, where in (("plain", local, plain), ("blockpack::", packed, path)):
            start = time.perf_counter()
            parts = [range_read(fs, where, offset) for offset in offsets]
            seconds[name] = min(seconds[name], (time.perf_counter() - start) / len(offsets))
            assert all(len(part) > PARTITION - 1000 for part in parts)
    return seconds


def cluster_table(plain, bpk, rows, amount_total, workers, reps):
    cases = {
        "plain CSV": plain,
        "blockpack::, split": f"blockpack::{bpk}",
    }
    seconds = {name: float("inf") for name in cases}
    partitions = {}
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     dashboard_address=":0", silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers, timeout=120)
        # A first round untimed: the workers import pandas and learn the
        # file's layout once, as a long-running cluster has.
        for rep in range(reps + 1):
            for name, url in cases.items():
                table = dask.dataframe.read_csv(url, blocksize=PARTITION)
                partitions[name] = table.npartitions
                start = time.perf_counter()
                total, count = client.compute([table["amount"].sum(), table["order_id"].count()], sync=True)
                elapsed = time.perf_counter() - start
                assert count == rows and abs(total - amount_total) < 1e-6 * amount_total, (name, count, total)
                if rep:
                    seconds[name] = min(seconds[name], elapsed)
    return seconds, partitions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--size", type=float, default=1e9, help="bytes of CSV to generate")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()

    plain = os.path.join(args.scratch, "orders.csv")
    bpk = plain + ".bpk"
    size, rows, amount_total = write_orders(plain, args.size)
    compress(plain, bpk)
    print(f"An orders table: {size / MB:.0f} MB of CSV, {rows} rows; .bpk (default block size, threads=-1) "
          f"{os.path.getsize(bpk) / MB:.0f} MB; partitions of {PARTITION >> 20} MiB")
    print()
    one = partition_table(plain, bpk, size, 3 * args.reps)
    print(f"One partition's bytes read as Dask reads them, in one process, best of {3 * args.reps}:")
    for name, value in one.items():
        print(f"  {name:<24} {value:7.3f} s  {PARTITION / MB / value:6.0f} MB/s")
    print()
    seconds, partitions = cluster_table(plain, bpk, rows, amount_total, args.workers, args.reps)
    print(f"dask.dataframe.read_csv(..., blocksize={PARTITION >> 20} MiB): sum of a column, {args.workers} worker "
          f"processes of one thread, one LocalCluster, rounds alternating, best of {args.reps}:")
    for name, value in seconds.items():
        print(f"  {name:<24} {partitions[name]:>4} partitions {value:7.2f} s  {size / MB / value:6.0f} MB/s")
    print()
    print("Ratios of figures of this run:")
    print(f"  one partition, blockpack:: / plain:   {one['blockpack::'] / one['plain']:.2f}")
    print(f"  read_csv, blockpack:: / plain CSV:    {seconds['blockpack::, split'] / seconds['plain CSV']:.2f} "
          f"(target at most 1.15)")


if __name__ == "__main__":
    main()
