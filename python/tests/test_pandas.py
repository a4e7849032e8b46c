"""The pandas forms python/README.md shows, and the one it says pandas 1.5
refuses."""

import importlib
import pathlib
import uuid

import fsspec
import pandas
import pytest

from blockpack import frame

TABLE = pandas.DataFrame({"i": range(1000), "word": [f"w{i % 37}" for i in range(1000)]})


@pytest.fixture
def stored(tmp_path: pathlib.Path) -> pathlib.Path:
    path = tmp_path / "table.csv.bpk"
    with frame.open(path, "wt") as f:
        TABLE.to_csv(f, index=False)
    return path


def in_memory(stored: pathlib.Path) -> pandas.DataFrame:
    name = f"/{uuid.uuid4().hex}/table.csv"
    fsspec.filesystem("memory").pipe(name + ".bpk", stored.read_bytes())
    return pandas.read_csv(f"blockpack:/{name}", storage_options={"target_protocol": "memory"})


@pytest.mark.parametrize(
    "read",
    [
        lambda stored: pandas.read_csv(f"blockpack://{stored.with_suffix('')}"),
        in_memory,
        lambda stored: pandas.read_csv(frame.open(stored, "rb")),
        lambda stored: pandas.read_csv(frame.open(stored, "rt")),
    ],
    ids=["blockpack URL", "another filesystem", "binary file object", "text file object"],
)
def test_read_forms(stored: pathlib.Path, read) -> None:
    pandas.testing.assert_frame_equal(read(stored), TABLE)


@pytest.mark.parametrize("compression", ["blockpack", {"method": "blockpack"}])
def test_compression_cannot_name_it(stored: pathlib.Path, compression) -> None:
    importlib.import_module("blockpack.fsspec")
    assert "blockpack" in fsspec.available_compressions()  # but pandas does not ask fsspec
    with pytest.raises(ValueError, match="Unrecognized compression type"):
        pandas.read_csv(stored, compression=compression)
