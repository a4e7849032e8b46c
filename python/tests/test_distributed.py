"""Dask distributed for real: worker processes that find the codec and the
filesystem through the installed package's entry points, and the
compression through the files they are sent, sent no code."""

import dask
import dask.array
import dask.bag
import dask.dataframe
import numpy
import pytest
import zarr

from blockpack import frame
from blockpack.numcodecs import Blockpack

distributed = pytest.importorskip("distributed")

# Bounds on every wait, generous for a loaded machine.
TIMEOUT = 60


@pytest.fixture(scope="module")
def client(entry_points):
    with dask.config.set({"distributed.scheduler.allowed-failures": 1, "distributed.comm.timeouts.connect": TIMEOUT}):
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
        )
        try:
            with distributed.Client(cluster, timeout=TIMEOUT) as client:
                client.wait_for_workers(2, timeout=TIMEOUT)
                assert set(loaded(client).values()) == {()}, "the workers start with nothing of blockpack"
                yield client
        finally:
            cluster.close(timeout=TIMEOUT)


def loaded(client) -> dict:
    """The blockpack modules each worker has imported. Asked with a builtin,
    so that no function of this module (which imports blockpack) is sent."""
    return client.run(eval, "tuple(sorted(m for m in __import__('sys').modules if m.startswith('blockpack')))")


def test_workers_read_a_blockpack_zarr_array(client, tmp_path):
    data = numpy.arange(1_000_000, dtype="<i8").reshape(1000, 1000) % 1009
    array = zarr.open(str(tmp_path / "in.zarr"), mode="w", shape=data.shape, chunks=(250, 250), dtype=data.dtype,
                      compressor=Blockpack(block_size=1 << 16))
    array[:] = data
    total = client.compute(dask.array.from_zarr(str(tmp_path / "in.zarr")).sum()).result(timeout=TIMEOUT)
    assert total == data.sum()
    # numcodecs found the codec through the entry point, which imported it.
    assert all("blockpack.numcodecs" in modules for modules in loaded(client).values())


def test_workers_write_a_zarr_array_the_client_reads(client, tmp_path):
    path = str(tmp_path / "out.zarr")
    values = dask.array.arange(600_000, dtype="<i4", chunks=100_000) * 3
    stored = dask.array.to_zarr(values, path, compute=False, compressor=Blockpack())
    client.compute(stored).result(timeout=TIMEOUT)
    array = zarr.open(path, mode="r")
    assert isinstance(array.compressor, Blockpack)
    assert numpy.array_equal(array[:], numpy.arange(600_000, dtype="<i4") * 3)


def test_workers_split_one_bpk_file(client, tmp_path):
    lines = [f"{i} {'y' * (i % 61)}\n" for i in range(100_000)]
    text = "".join(lines).encode()
    (tmp_path / "t.txt.bpk").write_bytes(frame.compress(text, block_size=1 << 16))
    bag = dask.bag.read_text(f"blockpack::{tmp_path}/t.txt.bpk", blocksize=500_000)
    assert bag.npartitions == len(text) // 500_000 > 4
    futures = client.compute(bag.to_delayed())
    distributed.wait(futures, timeout=TIMEOUT)
    parts = client.gather(futures)
    assert all(parts) and sum(parts, []) == lines


def fresh(client) -> None:
    """Worker processes started anew, that have imported nothing of blockpack."""
    client.restart(timeout=TIMEOUT)
    client.wait_for_workers(2, timeout=TIMEOUT)
    assert set(loaded(client).values()) == {()}


def test_fresh_workers_write_and_read_compression_blockpack(client, tmp_path):
    import pandas

    # The client names the compression: it must know it.
    __import__("blockpack.fsspec")
    table = pandas.DataFrame({"i": range(200_000), "s": [f"x{i % 97}" for i in range(200_000)]})
    table.to_csv(tmp_path / "small.csv", index=False)
    fresh(client)
    written = dask.dataframe.read_csv(str(tmp_path / "small.csv"), blocksize=500_000).to_csv(
        str(tmp_path / "out" / "part-*.csv.bpk"), compression="blockpack", index=False, compute=False
    )
    futures = client.compute(written)
    distributed.wait(futures, timeout=TIMEOUT)
    client.gather(futures)
    assert len(list((tmp_path / "out").iterdir())) > 1
    with frame.open(tmp_path / "out" / "part-0.csv.bpk", "rt") as f:
        assert f.readline() == "i,s\n"
    fresh(client)
    back = dask.dataframe.read_csv(str(tmp_path / "out" / "part-*.csv.bpk"), compression="blockpack", blocksize=None)
    assert client.compute(back["i"].sum()).result(timeout=TIMEOUT) == table["i"].sum()
