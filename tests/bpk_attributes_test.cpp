// What bpk's outputs keep of their sources beyond the mode: the access ACL
// and the extended attributes, both ways, and, where the output's file
// system keeps neither, no more access than the source's ACL granted.
#include "command_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace blockpack::test {
namespace {

const std::string bpk = BPK_PATH;

// The ACL and the user attributes of FILE, without its name.
const std::string show = "getfacl -c -p FILE && getfattr -d -m '^user\\.' FILE | tail -n +2";

std::string shown(const std::string &file) {
    std::string command = show;
    for (std::size_t at; (at = command.find("FILE")) != std::string::npos;) command.replace(at, 4, file);
    return command;
}

class BpkAttributes : public CommandTest {
protected:
    // Makes `f` with mode 0640, then the ACL entries and attributes given.
    void make_source(const std::string &acl, const std::string &attributes) {
        write_file(path("f"), Bytes(1000, 'a'));
        std::string command = "chmod 640 f";
        if (!acl.empty()) command += " && setfacl -m " + acl + " f";
        if (!attributes.empty()) command += " && " + attributes;
        const Outcome o = shell(command);
        ASSERT_EQ(o.status, 0) << o.err;
    }

    void SetUp() override {
        CommandTest::SetUp();
        write_file(path("probe"), {});
        if (shell("setfacl -m u:bin:r probe && setfattr -n user.probe -v 1 probe").status != 0) {
            GTEST_SKIP() << "the file system under " << dir << " refuses ACLs or user extended attributes";
        }
    }
};

TEST_F(BpkAttributes, KeptThroughCompressingAndRestoring) {
    struct Case {
        const char *acl;  // setfacl -m entries, or none
        const char *attributes;
    };
    const Case cases[] = {
        // The group denied what the mask, and so the group bits, grant.
        {"g::---,u:bin:rw,m::rw", "setfattr -n user.note -v hello f"},
        {"u:bin:r,g:adm:rwx,m::rx", ""},
        {"", "setfattr -n user.a -v 0x00ff01 f && setfattr -n user.b -v '' f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.acl) + " " + c.attributes);
        shell("rm -f f f.bpk back");
        make_source(c.acl, c.attributes);
        const Outcome source = shell("stat -c %A f && " + shown("f"));
        ASSERT_EQ(source.status, 0) << source.err;
        const Outcome run = shell(bpk + " f && " + bpk + " -d -o back f.bpk");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const char *output : {"f.bpk", "back"}) {
            const Outcome o = shell(std::string("stat -c %A ") + output + " && " + shown(output));
            EXPECT_EQ(o.out, source.out) << output;
        }
    }
}

TEST_F(BpkAttributes, NarrowedWhereTheOutputCannotKeepThem) {
    // ramfs keeps neither ACLs nor extended attributes; it is mounted in a
    // mount namespace of the child's own.
    const std::string in_ramfs = "mkdir ram && unshare -m sh -c 'mount -t ramfs none ram && ";
    if (shell(in_ramfs + "true'").status != 0) GTEST_SKIP() << "no ramfs can be mounted here (needs root)";
    struct Case {
        const char *acl;
        const char *attributes;
        const char *mode;  // of the output
        bool acl_warning;
        bool attribute_warning;
    };
    const Case cases[] = {
        {"g::---,u:bin:rw,m::rw", "", "-rw-------", true, false},
        {"g::r,u:bin:rw,m::rw", "", "-rw-r-----", true, false},
        {"g::rwx,m::rx", "", "-rw-r-x---", true, false},
        {"", "", "-rw-r-----", false, false},
        {"", "setfattr -n user.note -v hello f", "-rw-r-----", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.acl) + " " + c.attributes);
        shell("rm -rf f ram");
        make_source(c.acl, c.attributes);
        const Outcome o = shell(in_ramfs + bpk + " -o ram/f.bpk f && stat -c %A ram/f.bpk'");
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, std::string(c.mode) + "\n");
        EXPECT_EQ(o.err.find("access ACL not kept") != std::string::npos, c.acl_warning) << o.err;
        EXPECT_EQ(o.err.find("extended attributes not kept") != std::string::npos, c.attribute_warning) << o.err;
    }
}

}  // namespace
}  // namespace blockpack::test
