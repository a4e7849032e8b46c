// bpk -d restoring runs of zeros as holes: only where the output is a
// regular file that reads them back as zeros, and the bytes always the same.
#include "command_runner.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace blockpack::test {
namespace {

const std::string bpk = BPK_PATH;

constexpr std::size_t mib = std::size_t{1} << 20;

// Starts and ends with runs of zeros many blocks long, the last up to a
// block boundary, and holds runs of zeros shorter than a block and off the
// block boundaries between the data, and a run of another byte many blocks
// long, which is data.
Bytes mostly_zeros() {
    Bytes data = concatenated({filled(3 * mib, 0), random_bytes(10000, 7), filled(mib + 100, 0), filled(65536, 0xAB),
                               filled(mib, 0), random_bytes(4095, 8), filled(2000, 0), random_bytes(1, 9)});
    data.resize(9 * mib);
    return data;
}

std::uint64_t allocated(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

class BpkSparse : public CommandTest {};

TEST_F(BpkSparse, HolesOnlyWhereTheyReadBackAsZeros) {
    {
        // The test's own file system must keep holes for the sizes to show.
        const std::string probe = path("probe");
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "x", 1, 8 * mib), 1);
        close(fd);
        if (allocated(probe) >= mib) GTEST_SKIP() << "the file system under " << dir << " keeps no holes";
        unlink(probe.c_str());
    }
    const Bytes data = mostly_zeros();
    write_file(path("data"), data);
    ASSERT_EQ(shell(bpk + " -q -o f.bpk data").status, 0);
    const Bytes before = filled(64, 0xFF);
    const Bytes longer = filled(data.size() + 4096, 0xFF);

    struct Case {
        const char *name;
        const char *command;  // writes `out`
        Bytes out_before;     // what `out` holds first, if it exists
        Bytes expected;
        bool sparse;
    };
    const Case cases[] = {
        {"a new file", "-d -o out f.bpk", {}, data, true},
        {"the derived name", "-d f.bpk && mv f out", {}, data, true},
        {"--no-sparse", "-d --no-sparse -o out f.bpk", {}, data, false},
        {"standard output, a new file", "-dc f.bpk > out", {}, data, true},
        // Written at the end whatever the offset, so holes would be lost.
        {"standard output appending", "-dc f.bpk >> out", before, concatenated({before, data}), false},
        {"standard output appending to a new file", "-dc f.bpk >> out", {}, data, false},
        // Holes would leave the old bytes showing through.
        {"standard output over old bytes", "-dc f.bpk 1<> out", longer,
         concatenated({data, Bytes(longer.begin() + static_cast<std::ptrdiff_t>(data.size()), longer.end())}), false},
        {"a pipe", "-dc f.bpk | cat > out", {}, data, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path("out").c_str());
        if (!c.out_before.empty()) write_file(path("out"), c.out_before);
        const Outcome o = shell(bpk + " -q " + c.command);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(read_file(path("out")) == c.expected);
        if (c.sparse) {
            EXPECT_LT(allocated(path("out")), mib);
        } else {
            EXPECT_GE(allocated(path("out")), c.expected.size());
        }
    }
}

}  // namespace
}  // namespace blockpack::test
