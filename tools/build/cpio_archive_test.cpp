// The newc writer, checked by taking its archives apart again.
#include "cpio_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using ovrin::cpio::Entry;

std::string build(const std::string &list, std::string *err = nullptr)
{
    std::istringstream in(list);
    std::string out;
    std::string e = ovrin::cpio::build_from_list(in, out);
    if (err)
        *err = e;
    else
        EXPECT_EQ(e, "");
    return out;
}

std::vector<Entry> entries_of(const std::string &archive)
{
    std::vector<Entry> entries;
    EXPECT_EQ(ovrin::cpio::read_archive(archive, entries), "");
    return entries;
}

// A host file with bytes a text round trip would lose.
struct HostFile {
    explicit HostFile(const std::string &bytes)
    {
        path = ::testing::TempDir() + "cpio_copy_" + std::to_string(bytes.size());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~HostFile()
    {
        std::remove(path.c_str());
    }
    std::string path;
};

TEST(CpioArchive, EveryKindOfEntryRoundTrips)
{
    const std::string binary("\x7f"
                             "ELF\0\x01\x02\xff\0\0",
                             10);
    HostFile prog(binary), empty("");
    std::string archive = build("dir bin 755 1000\n"
                                "copy bin/prog 755 " +
                                prog.path +
                                "\n"
                                "copy etc/empty 600 " +
                                empty.path +
                                "\n"
                                "file etc/motd 644 1234 7 1 hello\n"
                                "slink bin/sh prog\n"
                                "nod dev/console 20600 5 1\n"
                                "# shared data: the data travels with the last name\n"
                                "file a 644 0 50 2 -\n"
                                "file b 644 0 50 2 abc\n"
                                "trailer\n");
    ASSERT_EQ(archive.size() % 4, 0u);
    auto e = entries_of(archive);
    struct Want {
        const char *name;
        unsigned long mode, nlink;
        std::string data;
    } const want[] = {
        {"bin", 040755, 2, ""},         {"bin/prog", 0100755, 1, binary},
        {"etc/empty", 0100600, 1, ""},  {"etc/motd", 0100644, 1, "hello"},
        {"bin/sh", 0120777, 1, "prog"}, {"dev/console", 020600, 1, ""},
        {"a", 0100644, 2, ""},          {"b", 0100644, 2, "abc"},
    };
    ASSERT_EQ(e.size(), std::size(want));
    for (size_t i = 0; i < e.size(); i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(e[i].name, want[i].name);
        EXPECT_EQ(e[i].mode, want[i].mode);
        EXPECT_EQ(e[i].nlink, want[i].nlink);
        EXPECT_EQ(e[i].data, want[i].data);
    }
    EXPECT_EQ(e[0].mtime, 1000u);
    EXPECT_EQ(e[3].mtime, 1234u);
    EXPECT_EQ(e[3].ino, 7u);
    EXPECT_EQ(e[5].rdevmajor, 5u);
    EXPECT_EQ(e[5].rdevminor, 1u);
    // Hard links share the inode; every other entry has one of its own.
    EXPECT_EQ(e[6].ino, e[7].ino);
    EXPECT_NE(e[0].ino, e[1].ino);
    EXPECT_NE(e[1].ino, e[2].ino);
}

// Names and data of every length up to a full word of padding land on
// the 4-byte boundaries the format needs.
TEST(CpioArchive, PaddingForEveryLength)
{
    std::string list;
    for (int n = 1; n <= 8; n++)
        list += "file " + std::string(n, 'n') + " 644 0 " + std::to_string(n) + " 1 " + std::string(n, 'd') + "\n";
    auto e = entries_of(build(list + "trailer\n"));
    ASSERT_EQ(e.size(), 8u);
    for (int n = 1; n <= 8; n++) {
        EXPECT_EQ(e[n - 1].name, std::string(n, 'n'));
        EXPECT_EQ(e[n - 1].data, std::string(n, 'd'));
    }
}

// A directory may name its owner (a user's home); without one it is
// root's.
TEST(CpioArchive, DirectoryOwners)
{
    auto e = entries_of(build("dir home 755 0\ndir home/user 700 0 1000 1001\ntrailer\n"));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].uid, 0u);
    EXPECT_EQ(e[0].gid, 0u);
    EXPECT_EQ(e[1].uid, 1000u);
    EXPECT_EQ(e[1].gid, 1001u);
    EXPECT_EQ(e[1].mode, 040700u);
}

TEST(CpioArchive, BadSpecsAreRefused)
{
    static const char *const lists[] = {
        "copy bin/prog 755 /nonexistent/ovrin-cpio-source\n",
        "dir bin\n",
        "dir home/user 700 0 1000\n",
        "file etc/motd 644 0 7\n",
        "hardlink a b\n",
    };
    for (const char *list : lists) {
        SCOPED_TRACE(list);
        std::string err;
        build(list, &err);
        EXPECT_NE(err, "");
    }
}

TEST(CpioArchive, MalformedArchivesAreReported)
{
    static const struct {
        std::string list;
        const char *why;
    } cases[] = {
        {"file a 644 0 1 1 x\n", "no trailer"},
        {"file a 644 0 1 1 xyz\ntrailer\ncut 114\n", "a runs past the end"},
        {"entry 070707 2 a 100644 -\ntrailer\n", "bad magic at 0"},
        {"entry 070701 1 abc 100644 -\ntrailer\n", "bad name at 0"},
        {"raw 070701" + std::string(96, '0') + "\n", "no trailer"},
        {"raw 070701zzzzzzzz" + std::string(96, '0') + "\n", "bad header field at 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<Entry> e;
        EXPECT_EQ(ovrin::cpio::read_archive(build(c.list), e), c.why);
    }
}

} // namespace
