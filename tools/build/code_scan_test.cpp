// The unpredictable write-back transfers: which encodings are ones, and
// that only code (not a literal pool) is looked at.
#include "code_scan.h"
#include "elf_builder.h"

#include <gtest/gtest.h>

using namespace ovrin;
using ovrin::test::ElfBuilder;

TEST(CodeScan, TellsTransfersThatWriteBackIntoTheirRegister)
{
    struct Case {
        const char *what;
        uint32_t insn;
        bool unpredictable;
    } cases[] = {
        {"ldrt r4, [r4], #0", 0xe4b44000, true},    {"ldrt r3, [r4], #0", 0xe4b43000, false},
        {"ldr r2, [r2], #4", 0xe4922004, true},     {"ldr r2, [r2, #4]!", 0xe5b22004, true},
        {"ldr r2, [r2, #4]", 0xe5922004, false},    {"strb r1, [r1], #1", 0xe4c11001, true},
        {"str r1, [r1, -r2]!", 0xe7211002, true},   {"ldrne r5, [r5], r6", 0x14955006, true},
        {"str lr, [sp, #-4]!", 0xe52de004, false},  {"pld [r1]: no condition, not a transfer", 0xf5d1f000, false},
        {"a media instruction", 0xe6e11011, false}, {"ldm r4!, {r4}: not a word transfer", 0xe8b40010, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(writes_back_into_its_transfer_register(c.insn), c.unpredictable) << c.what;
}

TEST(CodeScan, LooksAtCodeOnlyAndNamesTheFunction)
{
    constexpr uint32_t TEXT = 0xc0008000;
    std::vector<uint32_t> text = {
        0xe5922004, // f: ldr r2, [r2, #4]
        0xe4b44000, //    ldrt r4, [r4], #0
        0xe12fff1e, //    bx lr
        0xe4b44000, // literal pool: the same bits as data
        0xe4922004, // g: ldr r2, [r2], #4
    };
    ElfBuilder b;
    uint16_t t = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, text);
    b.symbol("f", TEXT, t);
    b.symbol("g", TEXT + 16, t);
    b.symbol("$a", TEXT, t, 0x00);
    b.symbol("$d", TEXT + 12, t, 0x00);
    b.symbol("$a", TEXT + 16, t, 0x00);
    std::string err;
    auto e = Elf32::parse(b.build(), err);
    ASSERT_TRUE(e) << err;
    auto found = find_writeback_overlaps(*e);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].addr, TEXT + 4);
    EXPECT_EQ(found[0].function, "f");
    EXPECT_EQ(found[1].addr, TEXT + 16);
    EXPECT_EQ(found[1].function, "g");
}
