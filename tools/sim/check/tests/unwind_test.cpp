// The checks' frame walk over an unwind index, on a made-up image: frames
// undone by the index's instructions, in line and in the table, the walk's
// start at a function's first instruction, and its ends.
#include "unwind.h"

#include "elf_builder.h"

#include <gtest/gtest.h>

#include <map>

namespace sim::check {
namespace {

constexpr uint32_t TEXT = 0xc0008000, A = TEXT, B = TEXT + 0x100, C = TEXT + 0x200, D = TEXT + 0x300;
constexpr uint32_t END = TEXT + 0x400, EXIDX = 0xc0010000, EXTAB = 0xc0011000;
constexpr uint32_t STACK = 0xc3000000, SP = STACK + 0xf00;

uint32_t prel31_to(uint32_t from, uint32_t to)
{
    return (to - from) & 0x7fffffffu;
}

std::unique_ptr<KernelImage> image()
{
    ovrin::test::ElfBuilder b;
    uint16_t text = b.section(".text", 6, TEXT, std::vector<uint32_t>(0x100, 0xe1a00000));
    // A: pop {r4, lr}.  B: add sp, #8; pop {r4, r5, lr}.  C: cannot
    // unwind.  D: its table entry, pop {r4, lr}.
    std::vector<uint32_t> idx = {
        prel31_to(EXIDX, A),      0x80a8b0b0, prel31_to(EXIDX + 8, B),  0x8001a9b0,
        prel31_to(EXIDX + 16, C), 1,          prel31_to(EXIDX + 24, D), prel31_to(EXIDX + 28, EXTAB),
    };
    b.section(".ARM.exidx", 0x82, EXIDX, idx);
    b.section(".ARM.extab", 2, EXTAB, {0x8100a8b0});
    for (auto [name, at] : {std::pair{"_stext", TEXT},
                            {"_etext", END},
                            {"_sinittext", END},
                            {"_einittext", END},
                            {"fa", A},
                            {"fb", B},
                            {"fc", C},
                            {"fd", D}})
        b.symbol(name, at, text);
    std::string err;
    auto elf = ovrin::Elf32::parse(b.build(), err);
    EXPECT_TRUE(elf) << err;
    auto k = KernelImage::from(std::move(*elf), err);
    EXPECT_TRUE(k) << err;
    return k;
}

struct Memory {
    std::map<uint32_t, uint32_t> words;
    ReadWord reader()
    {
        return [this](uint32_t va, uint32_t &v) {
            auto it = words.find(va);
            if (it == words.end())
                return false;
            v = it->second;
            return true;
        };
    }
};

std::vector<uint32_t> frames(const Chain &c)
{
    return std::vector<uint32_t>(c.pc.begin(), c.pc.begin() + c.n);
}

TEST(Unwind, FramesAreUndoneByTheIndexsInstructions)
{
    auto k = image();
    Memory m;
    // B's frame: 8 bytes of its own, r4, r5, then its return into A; A's:
    // r4, then its return into D; D's: r4, its return into C, which ends.
    m.words = {{SP + 8, 4},         {SP + 12, 5},   {SP + 16, A + 0x20}, {SP + 20, 44},
               {SP + 24, D + 0x10}, {SP + 28, 444}, {SP + 32, C + 0x10}};
    uint32_t r[16] = {};
    r[13] = SP;
    r[15] = B + 0x10;
    EXPECT_EQ(frames(walk_stack(*k, r, false, m.reader())),
              (std::vector<uint32_t>{B + 0x10, A + 0x20, D + 0x10, C + 0x10}));
}

TEST(Unwind, AtAFunctionsEntryItsCallerIsLr)
{
    auto k = image();
    Memory m;
    m.words = {{SP + 8, 4}, {SP + 12, 5}, {SP + 16, C + 8}};
    uint32_t r[16] = {};
    r[13] = SP;
    r[14] = B + 0x40;
    r[15] = A;
    EXPECT_EQ(frames(walk_stack(*k, r, true, m.reader())), (std::vector<uint32_t>{A, B + 0x40, C + 8}));
}

TEST(Unwind, TheWalkEndsOutsideTheStackTheTextOrTheIndex)
{
    auto k = image();
    Memory m;
    uint32_t r[16] = {};
    // A return address outside the text (a module's, user space's).
    m.words = {{SP, 0}, {SP + 4, 0x00012340}};
    r[13] = SP;
    r[15] = A + 4;
    EXPECT_EQ(frames(walk_stack(*k, r, false, m.reader())), (std::vector<uint32_t>{A + 4}));
    // A frame that would pop past the top of its 8 KiB stack.
    r[13] = STACK + 0x1ffc;
    EXPECT_EQ(frames(walk_stack(*k, r, false, m.reader())), (std::vector<uint32_t>{A + 4}));
    // Below the first function the index covers.
    r[13] = SP;
    r[15] = TEXT - 4;
    EXPECT_EQ(walk_stack(*k, r, false, m.reader()).n, 1);
}

TEST(Unwind, ALoopingStackEndsAtTheChainsCapacity)
{
    auto k = image();
    Memory m;
    // A's frame returns into A at the same place, one frame up each time.
    for (uint32_t s = SP; s < SP + 0x200; s += 8) {
        m.words[s] = 0;
        m.words[s + 4] = A + 0x20;
    }
    uint32_t r[16] = {};
    r[13] = SP;
    r[15] = A + 0x20;
    EXPECT_EQ(walk_stack(*k, r, false, m.reader()).n, Chain::max_frames);
}

TEST(Unwind, SymbolsNameAddresses)
{
    auto k = image();
    EXPECT_EQ(k->describe(B + 0x10), "fb+0x10");
    EXPECT_EQ(k->symbol("fc"), C);
    EXPECT_EQ(k->describe(0x1000), "0x00001000");
}

} // namespace
} // namespace sim::check
