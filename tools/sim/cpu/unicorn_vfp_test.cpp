// The VFP unit's ordinary arithmetic against Unicorn's (ARM926 model), one
// instruction at a time on a seeded stream: results, comparison flags and
// cumulative exception flags under every rounding mode.  Where the unit
// refuses an operation (the support code's job), Unicorn's result is copied
// over and the stream goes on.
#include "unicorn_differ.h"

#include <iterator>

namespace simtest {
namespace {

uint32_t ordinary_float(Differ &d)
{
    switch (d.rng() % 10) {
    case 0:
        return d.bits(1) << 31; // zeros
    case 1:
        return (d.bits(1) << 31) | 0x7f800000; // infinities
    case 2:
        return (d.bits(1) << 31) | (0xfe - d.bits(2)) << 23 | d.bits(23); // near overflow
    default:
        return (d.bits(1) << 31) | (100 + d.rng() % 56) << 23 | d.bits(23);
    }
}

TEST(UnicornCompareVfp, OrdinaryArithmeticAgrees)
{
    Differ d(0xf10a7, false, true);
    const uint32_t svc = 0xd3;
    d.cpu->set_cpsr(svc);
    uc_reg_write(d.uc, UC_ARM_REG_CPSR, &svc);
    auto run = [&](uint32_t insn, std::vector<std::pair<unsigned, uint32_t>> regs = {}) {
        std::string diff = d.step(Case{insn, std::move(regs), {}});
        EXPECT_EQ(diff, "");
        return diff.empty();
    };
    ASSERT_TRUE(run(0xeee80a10, {{0, 0x40000000}})); // fmxr fpexc, r0: enable
    unsigned refused = 0, steps = 1500;
    for (unsigned i = 0; i < steps; i++) {
        bool dbl = d.bits(1);
        // Operands in s0-s7 / d0-d3 (never vectors); the rounding mode varies.
        for (unsigned r = 0; r < 8; r++) {
            uint32_t v = ordinary_float(d);
            if (dbl && (r & 1))
                v = (v & 0x80000000) | ((v >> 3) & 0x0fffffff) | 0x38000000 * (d.rng() % 2);
            ASSERT_TRUE(run(0xee000a10 | (r >> 1) << 16 | (r & 1) << 7, {{0, v}})); // fmsr sr, r0
        }
        ASSERT_TRUE(run(0xeee10a10, {{0, d.bits(2) << 22}})); // fmxr fpscr, r0
        static const unsigned ext_ops[] = {0, 1, 2, 3, 8, 9, 10, 11, 15, 16, 17, 24, 25, 26, 27};
        bool ext = d.rng() % 3 == 0;
        unsigned op = ext ? ext_ops[d.rng() % std::size(ext_ops)] : d.rng() % 9;
        unsigned rd = d.bits(dbl ? 2 : 3), rn = d.bits(dbl ? 2 : 3), rm = d.bits(dbl ? 2 : 3);
        uint32_t insn = 0xee000a00 | (dbl ? 0x100 : 0);
        if (ext)
            insn |= 1u << 23 | 3u << 20 | 1u << 6 | (op >> 1) << 16 | (op & 1) << 7;
        else
            insn |= ((op >> 3) & 1) << 23 | ((op >> 2) & 1) << 6 | (op & 3) << 20;
        // Register fields: a single register's low bit goes to D/N/M.
        bool d_single = !dbl || (ext && (op == 15 || op >= 24));
        bool m_single = !dbl || (ext && (op == 16 || op == 17));
        if (dbl && ext && op == 15)
            d_single = true;
        if (!dbl && ext && op == 15)
            d_single = false; // fcvtds writes a double
        if (!dbl && ext && op == 15)
            rd &= 3;
        if (ext && (op == 10 || op == 11))
            rm = 0; // compare with zero: no Fm
        insn |= d_single ? (rd >> 1) << 12 | (rd & 1) << 22 : rd << 12;
        insn |= m_single ? (rm >> 1) | (rm & 1) << 5 : rm;
        if (!ext)
            insn |= dbl ? rn << 16 : (rn >> 1) << 16 | (rn & 1) << 7;
        std::string diff = d.step(Case{insn, {}, {}});
        if ((d.cpu->cpsr() & 0x1f) == 0x1b) {
            // Refused: take Unicorn's architectural result and carry on.
            refused++;
            d.cpu->set_cpsr(svc);
            uc_reg_write(d.uc, UC_ARM_REG_CPSR, &svc);
            for (unsigned r = 0; r < 8; r++) {
                uint32_t v;
                uc_reg_read(d.uc, UC_ARM_REG_S0 + r, &v);
                ASSERT_TRUE(run(0xee000a10 | (r >> 1) << 16 | (r & 1) << 7, {{0, v}}));
            }
            uint32_t fpscr;
            uc_reg_read(d.uc, UC_ARM_REG_FPSCR, &fpscr);
            ASSERT_TRUE(run(0xeee10a10, {{0, fpscr}}));
            ASSERT_TRUE(run(0xeee80a10, {{0, 0x40000000}}));
            continue;
        }
        ASSERT_EQ(diff, "") << "step " << i;
        // Results and flags, read back through the ARM registers.
        for (unsigned r = 0; r < 8; r++)
            ASSERT_TRUE(run(0xee100a10 | (r >> 1) << 16 | (r & 1) << 7)) << "s" << r << " after " << std::hex << insn;
        ASSERT_TRUE(run(0xeef10a10)) << "fpscr after " << std::hex << insn; // fmrx r0, fpscr
    }
    EXPECT_LT(refused, steps / 4) << "the unit should finish most ordinary operations";
}

} // namespace
} // namespace simtest
