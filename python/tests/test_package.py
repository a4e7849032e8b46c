"""What the installed package says about itself: its licence."""

import pathlib
from importlib import metadata

import pytest

LICENSE = pathlib.Path(__file__).resolve().parents[2] / "LICENSE"


def test_licence(entry_points) -> None:
    info = metadata.metadata("blockpack")
    assert info["License"] == "BSD-2-Clause"
    assert "License :: OSI Approved :: BSD License" in info.get_all("Classifier")
    if not LICENSE.exists():
        pytest.skip("the tree has no LICENSE at its top")
    shipped = [file for file in metadata.files("blockpack") if file.parent.name.endswith(".dist-info")]
    assert [file.read_text() for file in shipped if file.name == "LICENSE"] == [LICENSE.read_text()]
