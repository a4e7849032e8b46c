"""Builds the blockpack package: the extension through the project's CMake."""

import pathlib
import re

from skbuild import setup

HERE = pathlib.Path(__file__).resolve().parent


def header_version() -> str:
    """The version, as the codec's public header states it."""
    header = (HERE.parent / "codec" / "include" / "block_codec.h").read_text()
    parts = [
        re.search(rf"^#define BLOCK_CODEC_VERSION_{part} +(\d+)", header, re.M) for part in ("MAJOR", "MINOR", "PATCH")
    ]
    if not all(parts):
        raise RuntimeError("codec/include/block_codec.h does not state its version")
    return ".".join(match.group(1) for match in parts)


setup(
    name="blockpack",
    version=header_version(),
    description="Fast LZ77-family block compression: blocks and checked frames, zero-copy, threads",
    long_description=(HERE / "README.md").read_text(),
    long_description_content_type="text/markdown",
    license="BSD-2-Clause",
    classifiers=[
        "License :: OSI Approved :: BSD License",
        "Programming Language :: Python :: 3",
        "Programming Language :: C",
        "Operating System :: POSIX :: Linux",
        "Topic :: System :: Archiving :: Compression",
        "Typing :: Typed",
    ],
    python_requires=">=3.11",
    packages=["blockpack"],
    package_data={"blockpack": ["py.typed", "*.pyi"]},
    # How numcodecs (and so Zarr) and fsspec find the codec and the
    # filesystem in any process, a Dask worker's included.
    entry_points={
        "numcodecs.codecs": ["blockpack = blockpack.numcodecs:Blockpack"],
        "fsspec.specs": ["blockpack = blockpack.fsspec:BlockpackFileSystem"],
    },
    cmake_args=["-DCMAKE_BUILD_TYPE=Release"],
)
