// The values kernel code compares against, as the fuzzer's port reads
// them from code a call reached first (constants.h).
#include "constants.h"

#include <gtest/gtest.h>

#include <map>

using namespace sim::cov;

namespace {

constexpr uint32_t code = 0xc0100000u;

struct Case {
    const char *what;
    uint32_t insn;
    std::vector<uint32_t> want;
};

// The literal pool the loads below read: a magic number, a pointer into
// the kernel, a small number.
const std::map<uint32_t, uint32_t> pool = {
    {code + 16, 0x5eed1e55u},
    {code + 4, 0xc0a0b0c0u},
    {code + 24, 0x40u},
};

bool read_pool(uint32_t a, uint32_t &w)
{
    auto it = pool.find(a);
    if (it == pool.end())
        return false;
    w = it->second;
    return true;
}

} // namespace

TEST(Constants, ComparesAndLiteralLoadsGiveTheirValuesAndNothingElseDoes)
{
    const Case cases[] = {
        {"cmp r0, #0x4600", 0xe3500c46u, {0x4600}},
        {"cmn r1, #0x10000 (compares with -0x10000)", 0xe3710801u, {0xffff0000u}},
        {"teq r2, #0xff000000", 0xe33204ffu, {0xff000000u}},
        {"cmpne r0, #0x4600 (a condition)", 0x13500c46u, {0x4600}},
        {"tst r0, #0x4600 (a mask, not a value)", 0xe3100c46u, {}},
        {"cmp r0, #5 (small)", 0xe3500005u, {}},
        {"cmn r0, #1 (small, as -1)", 0xe3700001u, {}},
        {"cmp r0, r1 (a register)", 0xe1500001u, {}},
        {"the unconditional space", 0xf3500c46u, {}},
        {"ldr r3, [pc, #8]", 0xe59f3008u, {0x5eed1e55u}},
        {"ldr r3, [pc, #-4] (a kernel pointer)", 0xe51f3004u, {}},
        {"ldr r3, [pc, #16] (small)", 0xe59f3010u, {}},
        {"ldr r3, [pc, #0x100] (not mapped)", 0xe59f3100u, {}},
        {"ldrb r3, [pc, #8] (a byte)", 0xe5df3008u, {}},
        {"ldr r3, [r4, #8] (not the pool)", 0xe5943008u, {}},
        {"str r3, [pc, #8]", 0xe58f3008u, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> out;
        comparison_values(c.insn, code, read_pool, out);
        EXPECT_EQ(out, c.want) << c.what;
    }
}

TEST(Constants, AValueIsHandedOnOnce)
{
    std::vector<uint32_t> out;
    comparison_values(0xe3500c46u, code, read_pool, out);
    comparison_values(0xe3510c46u, code + 4, read_pool, out); // cmp r1, #0x4600
    comparison_values(0xe59f3008u, code, read_pool, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0x4600, 0x5eed1e55u}));
}
