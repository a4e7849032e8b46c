"""The HDF5 filter plugin through h5py, as users reach it: by filter ID, with
HDF5_PLUGIN_PATH naming the folder that holds the built plugin.

Run by CTest with Debian's /usr/bin/python3, which sees Debian's h5py and
numpy; the environment gives the plugin folder and the plugin's header, from
which the filter ID is read so that the two cannot disagree.
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile
import unittest

import h5py
import numpy as np

with open(os.environ["BLOCKPACK_HDF5_HEADER"]) as header:
    FILTER_ID = int(re.search(r"#define BLOCKPACK_HDF5_FILTER_ID (\d+)", header.read()).group(1))
FRAME_MAGIC = b"BPK\x1a"
RNG = np.random.default_rng(21)


def patterned(dtype, shape):
    """Numbers with runs and repeats, so that chunks compress, and some noise,
    so that they are not trivial."""
    count = int(np.prod(shape))
    raw = (np.arange(count) // 3 % 251).astype(np.uint8) ^ (RNG.integers(0, 64, count) == 0).astype(np.uint8)
    data = np.zeros(shape, dtype)
    flat = data.reshape(-1).view(np.uint8)
    flat[:] = np.resize(raw, flat.size)
    return data


def noise(dtype, shape):
    return np.frombuffer(RNG.bytes(int(np.prod(shape)) * np.dtype(dtype).itemsize), dtype).reshape(shape)


RECORD = np.dtype([("a", "<i2"), ("b", "<f4"), ("c", "S3")])

# name, dtype, shape, chunks, filter parameters, data maker, whether the
# stored chunks must be under half the data
ROUND_TRIPS = [
    ("several blocks in each chunk", "<f8", (100000,), (50000,), (65536,), patterned, True),
    ("odd-sized chunks and a partial last chunk", "u1", (1001,), (7,), (), patterned, False),
    ("three dimensions of records", RECORD, (33, 17, 5), (8, 8, 5), (), patterned, False),
    ("incompressible", "u1", (300000,), (131072,), (65536,), noise, False),
    ("a chunk of one whole default block, edge chunks", "<f4", (1100, 1024), (1024, 1024), (0,), patterned, True),
]

READER = """
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    data = f[sys.argv[2]][()]
with open(sys.argv[3], "wb") as out:
    out.write(data.tobytes())
print(*data.shape)
"""

# Reads a dataset with at most argv[3] bytes of address space (0: no limit)
# and prints why the read failed, if it did.
BOUNDED_READER = """
import resource, sys, h5py
limit = int(sys.argv[3])
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
with h5py.File(sys.argv[1], "r") as f:
    try:
        f[sys.argv[2]][()]
    except OSError as error:
        print(error)
"""
# The sanitizers' run-times, loaded before Python, map far more than any
# limit a test could set.
SANITIZED = "LD_PRELOAD" in os.environ


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def read_in_fresh_process(self, path, name, dtype):
        """The dataset as another process reads it, taken as `dtype`."""
        saved = self.path("read.bin")
        shape = subprocess.run([sys.executable, "-c", READER, path, name, saved], check=True, capture_output=True,
                               text=True).stdout.split()
        with open(saved, "rb") as read:
            return np.frombuffer(read.read(), dtype).reshape([int(n) for n in shape])


class RoundTrip(Scratch):
    def test_datasets_read_back_in_a_fresh_process(self):
        for name, dtype, shape, chunks, options, make, shrinks in ROUND_TRIPS:
            with self.subTest(name):
                data = make(dtype, shape)
                path = self.path("data.h5")
                with h5py.File(path, "w") as f:
                    f.create_dataset("x", data=data, chunks=chunks, compression=FILTER_ID, compression_opts=options)
                self.assertTrue(np.array_equal(self.read_in_fresh_process(path, "x", dtype), data))
                with h5py.File(path, "r") as f:
                    dataset = f["x"].id
                    self.assertEqual(dataset.get_num_chunks(), int(np.prod(np.ceil(np.divide(shape, chunks)))))
                    for index in range(dataset.get_num_chunks()):
                        chunk = dataset.get_chunk_info(index)
                        mask, stored = dataset.read_direct_chunk(chunk.chunk_offset)
                        self.assertEqual(mask, 0)
                        self.assertEqual(stored[:4], FRAME_MAGIC)
                    if shrinks:
                        self.assertLess(f["x"].id.get_storage_size(), data.nbytes / 2)

    def test_empty_and_unwritten_chunks(self):
        path = self.path("empty.h5")
        with h5py.File(path, "w") as f:
            f.create_dataset("empty", shape=(0,), maxshape=(None,), dtype="<i4", chunks=(16,), compression=FILTER_ID)
            grown = f.create_dataset("grown", shape=(10,), maxshape=(None,), dtype="<i4", chunks=(16,),
                                     compression=FILTER_ID, fillvalue=-7)
            grown[:] = np.arange(10)
            grown.resize((40,))
        self.assertEqual(self.read_in_fresh_process(path, "empty", "<i4").shape, (0,))
        expected = np.concatenate([np.arange(10), np.full(30, -7)]).astype("<i4")
        self.assertTrue(np.array_equal(self.read_in_fresh_process(path, "grown", "<i4"), expected))

    def test_variable_length_data_is_kept_unfiltered_and_readable(self):
        # HDF5 runs an optional filter on chunks of variable-length types
        # without setting it up for them; the filter then declines, so HDF5
        # stores those chunks as they are.
        path = self.path("variable.h5")
        words = [f"word{i}" * (i % 5) for i in range(1000)]
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=words, dtype=h5py.string_dtype(), chunks=(100,), compression=FILTER_ID)
        with h5py.File(path, "r") as f:
            self.assertEqual([word.decode() for word in f["x"][()]], words)
            self.assertNotEqual(f["x"].id.get_chunk_info(0).filter_mask, 0)

    def test_h5dump_shows_the_filter_and_its_parameters(self):
        path = self.path("dump.h5")
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=patterned("<i4", (1000,)), chunks=(250,), compression=FILTER_ID,
                             compression_opts=(131072,))
        dump = subprocess.run(["h5dump", "-pH", path], check=True, capture_output=True, text=True).stdout
        filters = re.search(r"FILTERS \{(.*?)\n\s*\}\n", dump, re.S).group(1)
        self.assertIn(f"FILTER_ID {FILTER_ID}", filters)
        self.assertIn("COMMENT blockpack", filters)
        # The block size asked for, then the chunk's size in bytes.
        self.assertIn("PARAMS { 131072 1000 }", filters)

    def test_the_block_size_changes_the_stored_frames(self):
        data = patterned("<f8", (50000,))
        path = self.path("block-sizes.h5")
        with h5py.File(path, "w") as f:
            for block_size in (0, 65536, 131072):
                f.create_dataset(f"x{block_size}", data=data, chunks=data.shape, compression=FILTER_ID,
                                 compression_opts=(block_size,))
        with h5py.File(path, "r") as f:
            frames = {f[name].id.read_direct_chunk((0,))[1] for name in f}
            self.assertEqual(len(frames), 3)
            for name in f:
                self.assertTrue(np.array_equal(f[name][()], data))

    def test_parameters_that_give_no_frame_refuse_the_dataset(self):
        for options in [(1000,), (32768,), (1 << 31,), (65536, 0, 0)]:
            with self.subTest(options=options), h5py.File(self.path("bad.h5"), "w") as f:
                with self.assertRaises(ValueError):
                    f.create_dataset("x", shape=(100,), dtype="u1", chunks=(10,), compression=FILTER_ID,
                                     compression_opts=options)


def skippable(content):
    """A skippable frame: data kept beside frames, which readers pass over."""
    return b"BPKP" + len(content).to_bytes(4, "little") + content


class StoredChunks(Scratch):
    """One chunk of a dataset replaced by other stored bytes, as a damaged or
    hostile file would hold them."""

    CHUNK = 20000  # float64 elements: three blocks of 64 KiB and a short one

    def setUp(self):
        super().setUp()
        self.files = itertools.count()  # a file stays open until the test ends

    def write(self, path, chunk):
        data = patterned("<f8", (3 * chunk,))
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=data, chunks=(chunk,), compression=FILTER_ID, compression_opts=(65536,))
        with h5py.File(path, "r") as f:
            return data, f["x"].id.read_direct_chunk((chunk,))[1]

    def replace_middle_chunk(self, change):
        """The dataset, with its middle chunk's stored frame replaced by
        change(frame), opened afresh; and the data first written."""
        path = self.path(f"changed-{next(self.files)}.h5")
        data, frame = self.write(path, self.CHUNK)
        with h5py.File(path, "r+") as f:
            f["x"].id.write_direct_chunk((self.CHUNK,), change(frame), 0)
        f = h5py.File(path, "r")
        self.addCleanup(f.close)
        return f["x"], data

    def test_a_damaged_chunk_fails_the_read_and_spares_the_others(self):
        _, bigger = self.write(self.path("bigger.h5"), 4 * self.CHUNK)
        _, smaller = self.write(self.path("smaller.h5"), self.CHUNK - 1)

        def flip(at):
            return lambda frame: frame[:at] + bytes([frame[at] ^ 0x40]) + frame[at + 1:]

        damages = [
            ("a byte flipped in a block", lambda frame: flip(len(frame) // 2)(frame)),
            ("a byte flipped in the content checksum", lambda frame: flip(len(frame) - 1)(frame)),
            ("a byte flipped in the descriptor", flip(5)),
            ("truncated by a few bytes", lambda frame: frame[:-5]),
            ("cut after the header", lambda frame: frame[:24]),
            ("cut inside the header", lambda frame: frame[:6]),
            ("garbage of the same length", lambda frame: RNG.bytes(len(frame))),
            ("a whole frame that holds far more than the chunk", lambda frame: bigger),
            ("a whole frame that holds less than the chunk", lambda frame: smaller),
            ("the frame twice", lambda frame: frame + frame),
            ("a skippable frame alone", lambda frame: skippable(b"notes")),
            ("a skippable frame longer than the chunk", lambda frame: skippable(frame)[:-1]),
        ]
        for name, damage in damages:
            with self.subTest(name):
                dataset, data = self.replace_middle_chunk(damage)
                with self.assertRaisesRegex(OSError, "blockpack: damaged chunk"):
                    dataset[self.CHUNK:2 * self.CHUNK]
                self.assertTrue(np.array_equal(dataset[:self.CHUNK], data[:self.CHUNK]))
                self.assertTrue(np.array_equal(dataset[2 * self.CHUNK:], data[2 * self.CHUNK:]))

    @unittest.skipUnless("BLOCKPACK_BPK" in os.environ, "bpk is not built")
    def test_a_frame_beyond_the_chunk_is_refused_before_it_takes_memory(self):
        # A sound frame of the chunk, then a frame of 1 GiB blocks that
        # states no content size (as bpk writes from a pipe) and a block
        # header claiming a whole such block: refused at its header before
        # anything is allocated for it, in a reader that may map no more than
        # 512 MiB in all.
        piped = subprocess.run([os.environ["BLOCKPACK_BPK"], "-B", "1G", "-c"], input=b"x", check=True,
                               capture_output=True).stdout
        header = piped[:11]
        block = bytes([0x47, 0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x40]) + bytes(100)
        dataset, _ = self.replace_middle_chunk(lambda frame: frame + header + block)
        path = dataset.file.filename
        dataset.file.close()
        limit = 0 if SANITIZED else 512 << 20
        why = subprocess.run([sys.executable, "-c", BOUNDED_READER, path, "x", str(limit)],
                             check=True, capture_output=True, text=True).stdout
        self.assertIn("blockpack: damaged chunk: truncated frame", why)

    def test_skippable_frames_beside_the_frame_are_passed_over(self):
        beside = [
            ("before", lambda frame: skippable(b"notes") + frame),
            ("after", lambda frame: frame + skippable(b"")),
            ("before and after", lambda frame: skippable(b"") + skippable(b"ab") + frame + skippable(b"cd")),
        ]
        for name, change in beside:
            with self.subTest(name):
                dataset, data = self.replace_middle_chunk(change)
                self.assertTrue(np.array_equal(dataset[()], data))


if __name__ == "__main__":
    unittest.main()
