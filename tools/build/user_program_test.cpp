// The user programs the target build made (<target build>/usr): each must
// be a static ARM EABI executable that exec can map as it stands, and the
// initramfs images must carry them byte for byte.
#include "cpio_archive.h"
#include "elf32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path user_dir = OVRIN_USER_DIR;

std::vector<fs::path> programs()
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(user_dir))
        if (e.is_regular_file() && !e.path().has_extension())
            out.push_back(e.path());
    return out;
}

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

struct Segment {
    uint32_t type, offset, vaddr, filesz, memsz, flags, align;
};

std::vector<Segment> segments(const std::vector<uint8_t> &b)
{
    std::vector<Segment> out;
    uint32_t phoff = le32(b, 28);
    for (unsigned i = 0; i < le16(b, 44); i++) {
        size_t at = phoff + i * le16(b, 42);
        out.push_back({le32(b, at), le32(b, at + 4), le32(b, at + 8), le32(b, at + 16), le32(b, at + 20),
                       le32(b, at + 24), le32(b, at + 28)});
    }
    return out;
}

// What the ELF loader and the user address space ask of a program.
void expect_runnable_static_arm(const fs::path &path, bool own_runtime)
{
    SCOPED_TRACE(path.string());
    std::string err;
    auto elf = ovrin::Elf32::load(path, err);
    ASSERT_TRUE(elf) << err;
    const auto &b = elf->bytes();
    EXPECT_EQ(b[7], 0) << "OS ABI";
    EXPECT_EQ(le16(b, 16), 2) << "an executable";
    EXPECT_EQ(elf->machine(), ovrin::Elf32::EM_ARM);
    uint32_t flags = le32(b, 36);
    EXPECT_EQ(flags & 0xff000000u, 0x05000000u) << "EABI version 5";
    EXPECT_EQ(flags & 0x400u, 0u) << "no hard-float calling convention";
    EXPECT_EQ(elf->entry() & 3, 0u) << "entered in ARM state";
    bool stack_note = false;
    for (const Segment &s : segments(b)) {
        EXPECT_NE(s.type, 2u) << "no dynamic section";
        EXPECT_NE(s.type, 3u) << "no program interpreter";
        if (s.type == 1) {
            EXPECT_EQ(s.offset % 4096, s.vaddr % 4096) << "segment at " << std::hex << s.vaddr;
            EXPECT_GE(s.vaddr, 0x2000u);
            EXPECT_LE(uint64_t(s.vaddr) + s.memsz, 0xbf000000u);
            EXPECT_LE(s.filesz, s.memsz);
        }
        if (s.type == 0x6474e551) {
            stack_note = true;
            EXPECT_EQ(s.flags & 1, 0u) << "the stack is not executable";
        }
    }
    if (!own_runtime)
        return;
    EXPECT_TRUE(stack_note);
    EXPECT_EQ(elf->symbol("_start"), elf->entry());
    for (const auto &sym : elf->symbols()) {
        if (sym.shndx == ovrin::Elf32::SHN_UNDEF && !sym.name.empty()) {
            EXPECT_EQ(sym.info >> 4, ovrin::Elf32::STB_WEAK) << sym.name << " is left undefined";
        }
    }
}

TEST(UserPrograms, AreStaticArmExecutablesEnteredAtStart)
{
    auto progs = programs();
    ASSERT_FALSE(progs.empty()) << "no user programs in " << user_dir;
    for (const auto &p : progs)
        expect_runnable_static_arm(p, true);
}

std::map<std::string, ovrin::cpio::Entry> archive_entries(const fs::path &cpio)
{
    std::vector<ovrin::cpio::Entry> list;
    EXPECT_EQ(ovrin::cpio::read_archive(slurp(cpio), list), "");
    std::map<std::string, ovrin::cpio::Entry> by_name;
    for (auto &e : list)
        EXPECT_TRUE(by_name.emplace(e.name, e).second) << e.name << " twice";
    return by_name;
}

TEST(UserPrograms, TestInitramfsCarriesEveryProgram)
{
    auto entries = archive_entries(user_dir / "tests.cpio");
    for (const char *dir : {"bin", "dev", "proc", "sys", "tmp"}) {
        ASSERT_TRUE(entries.count(dir)) << dir;
        EXPECT_EQ(entries[dir].mode, 040755u);
    }
    ASSERT_TRUE(entries.count("dev/console"));
    EXPECT_EQ(entries["dev/console"].mode, 020600u);
    EXPECT_EQ(entries["dev/console"].rdevmajor, 5u);
    EXPECT_EQ(entries["dev/console"].rdevminor, 1u);
    for (const auto &p : programs()) {
        std::string name = "bin/" + p.filename().string();
        ASSERT_TRUE(entries.count(name)) << name;
        EXPECT_EQ(entries[name].mode, 0100755u);
        EXPECT_TRUE(entries[name].data == slurp(p)) << name << " differs from the program";
    }
}

// Built only when scripts/setup could fetch Debian's busybox-static.
TEST(UserPrograms, BusyboxInitramfsLinksEveryApplet)
{
    if (!fs::exists(user_dir / "busybox.cpio"))
        GTEST_SKIP() << "no busybox initramfs (busybox-static armel not fetched)";
    auto entries = archive_entries(user_dir / "busybox.cpio");
    ASSERT_TRUE(entries.count("bin/busybox"));
    // Checked from a copy outside the programs' folder, which the other
    // cases list while this one runs.
    fs::path bin = fs::temp_directory_path() / ("ovrin-busybox-" + std::to_string(::getpid()));
    std::ofstream(bin, std::ios::binary) << entries["bin/busybox"].data;
    expect_runnable_static_arm(bin, false);
    fs::remove(bin);
    std::ifstream list(OVRIN_SOURCE_DIR "/usr/busybox-applets.txt");
    int links = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        SCOPED_TRACE(line);
        ASSERT_TRUE(entries.count(line));
        EXPECT_EQ(entries[line].mode, 0120777u);
        EXPECT_EQ(entries[line].data, "/bin/busybox");
        links++;
    }
    EXPECT_GT(links, 0);
}

} // namespace
