// Call-site gathering: what counts as a profiling call and the table round trip.
#include "mcount_scan.h"
#include "elf_builder.h"

#include <gtest/gtest.h>

using namespace ovrin;
using ovrin::test::ElfBuilder;

namespace {

constexpr uint32_t TEXT = 0xc0008000;
constexpr uint32_t MCOUNT = 0xc0008100;

// bl from addr to target, ARM state, always.
uint32_t bl(uint32_t addr, uint32_t target)
{
    return 0xeb000000 | (((target - addr - 8) >> 2) & 0x00ffffff);
}

} // namespace

TEST(McountTable, FindsOnlyProfilingPrologues)
{
    std::vector<uint32_t> text = {
        ARM_PUSH_LR, bl(TEXT + 4, MCOUNT),       // site at +4
        0xe3a00000,  bl(TEXT + 12, MCOUNT),      // bl without push {lr}: not a site
        ARM_PUSH_LR, bl(TEXT + 20, TEXT + 0x80), // push {lr} then a call elsewhere
        ARM_PUSH_LR, bl(TEXT + 28, MCOUNT),      // site at +28
    };
    ElfBuilder b;
    uint16_t t = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, text);
    // A data section with the same bytes is never scanned.
    b.section(".rodata", Elf32::SHF_ALLOC, 0xc0100000, text);
    b.symbol("__gnu_mcount_nc", MCOUNT, t);
    std::string err;
    auto e = Elf32::parse(b.build(), err);
    ASSERT_TRUE(e) << err;
    EXPECT_EQ(find_mcount_sites(*e), (std::vector<uint32_t>{TEXT + 4, TEXT + 28}));
}

TEST(McountTable, VerifyComparesTableWithImage)
{
    std::vector<uint32_t> text = {ARM_PUSH_LR, bl(TEXT + 4, MCOUNT)};
    for (bool matching : {true, false}) {
        ElfBuilder b;
        uint16_t t = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, text);
        // The table as linked holds the site's distance from 0 in words.
        uint16_t d = b.section(".init.data", Elf32::SHF_ALLOC, 0xc0200000, {(matching ? TEXT + 4 : TEXT + 8) >> 2});
        b.symbol("__gnu_mcount_nc", MCOUNT, t);
        b.symbol("__start_mcount_loc", 0xc0200000, d);
        b.symbol("__stop_mcount_loc", 0xc0200004, d);
        std::string err;
        auto e = Elf32::parse(b.build(), err);
        ASSERT_TRUE(e) << err;
        std::vector<uint32_t> table;
        ASSERT_TRUE(read_mcount_table(*e, table, err)) << err;
        EXPECT_EQ(table == find_mcount_sites(*e), matching);
    }
}

TEST(McountTable, SourceListsEverySiteAsItsDistanceFromTheLast)
{
    std::string s = mcount_table_source({0xc0008004, 0xc0008010});
    EXPECT_NE(s.find(".section __mcount_loc"), std::string::npos);
    EXPECT_NE(s.find(".long 0x30002001\n\t.long 0x3\n"), std::string::npos) << s;
}

// Each table's words are the distances in words, and decoding gives the
// sites back: far apart, adjacent, across the top of the address space,
// and out of order (the distance wraps and decoding wraps it back).
TEST(McountTable, EncodingRoundTrips)
{
    struct Case {
        std::vector<uint32_t> sites, words;
    } cases[] = {
        {{}, {}},
        {{0xc0008004}, {0x30002001}},
        {{0xc0008004, 0xc0008008, 0xc0108000}, {0x30002001, 1, 0x3fffe}},
        {{0xfffffffc, 0x4}, {0x3fffffff, 2}},
        {{0xc0008010, 0xc0008004}, {0x30002004, 0x3ffffffd}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mcount_table_encode(c.sites), c.words);
        EXPECT_EQ(mcount_table_decode(c.words), c.sites);
    }
}
