"""Builds the blockpack package: the extension module and the HDF5 filter
plugin through the project's CMake (python/CMakeLists.txt).

Nothing is written into the source tree: setuptools' build folder and its
egg-info go to a temporary directory removed when the build ends, and
CMake builds in a folder inside it. So any number of builds can run at once
from one checkout. An editable install (`pip install -e`) is the exception
by nature: it puts the two built libraries beside the package's sources,
where the sources are imported from.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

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


class CMakeBuild(build_ext):
    """Builds the one extension with CMake and installs what CMake installs
    (the module and the HDF5 plugin's folder) into the package."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp, "cmake")
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 4)))
        for command in (
            ["-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}"],
            ["--build", build, "-j", jobs],
            ["--install", build, "--prefix", package.parent],
        ):
            subprocess.run(["cmake", *map(str, command)], check=True)

    def copy_extensions_to_source(self) -> None:
        super().copy_extensions_to_source()
        plugins = "blockpack/hdf5-plugin"
        if os.path.isdir(os.path.join(self.build_lib, plugins)):
            shutil.copytree(os.path.join(self.build_lib, plugins), HERE / plugins, dirs_exist_ok=True)


with tempfile.TemporaryDirectory(prefix="blockpack-build.") as scratch:
    setup(
        name="blockpack",
        version=header_version(),
        description="Fast LZ77-family block compression: blocks and checked frames, zero-copy, threads",
        long_description=(HERE / "README.md").read_text(),
        long_description_content_type="text/markdown",
        license="BSD-2-Clause",
        # The licence is the one file at the top of the tree; the wheel
        # carries it in its metadata folder.
        license_files=["../LICENSE"],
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
        ext_modules=[Extension("blockpack._blockpack", sources=[])],
        cmdclass={"build_ext": CMakeBuild},
        options={"build": {"build_base": f"{scratch}/build"}, "egg_info": {"egg_base": scratch}},
        # How numcodecs (and so Zarr) and fsspec find the codec and the
        # filesystem in any process, a Dask worker's included.
        entry_points={
            "numcodecs.codecs": ["blockpack = blockpack.numcodecs:Blockpack"],
            "fsspec.specs": ["blockpack = blockpack.fsspec:BlockpackFileSystem"],
        },
    )
