// The optional VFPv2 unit: identification, lazy enabling through FPEXC,
// register transfers, loads and stores, arithmetic with the FPSCR rounding
// modes and cumulative flags, and the bounces the kernel's support code
// expects (vectors, trapped exceptions, NaN and denormal operands).
#include "test_harness.h"

#include <cfloat>
#include <cmath>

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t FMRX_FPSID = 0xeef00a10, FMRX_FPEXC = 0xeef80a10, FMXR_FPEXC = 0xeee80a10, FMXR_FPSCR = 0xeee10a10,
                   FMRX_FPSCR = 0xeef10a10, FMSTAT = 0xeef1fa10;

uint32_t fbits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
float bitsf(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
uint64_t dbits(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// Data-processing encoders: op is the primary index (bit 23, bit 6, bits 21-20),
// ext the extension index ((Fn << 1) | N).
uint32_t vop_s(unsigned op, unsigned sd, unsigned sn, unsigned sm)
{
    return 0xee000a00 | ((op >> 3) & 1) << 23 | ((op >> 2) & 1) << 6 | (op & 3) << 20 | (sd >> 1) << 12 |
           (sd & 1) << 22 | (sn >> 1) << 16 | (sn & 1) << 7 | (sm >> 1) | (sm & 1) << 5;
}
uint32_t vext_s(unsigned ext, unsigned sd, unsigned sm)
{
    return vop_s(8 + 4 + 3, sd, ext, sm);
}
uint32_t vop_d(unsigned op, unsigned dd, unsigned dn, unsigned dm)
{
    return 0xee000b00 | ((op >> 3) & 1) << 23 | ((op >> 2) & 1) << 6 | (op & 3) << 20 | dd << 12 | dn << 16 | dm;
}
uint32_t vext_d(unsigned ext, unsigned dd, unsigned dm)
{
    return 0xee000b00 | 1u << 23 | 1u << 6 | 3u << 20 | dd << 12 | (ext >> 1) << 16 | (ext & 1) << 7 | dm;
}

class Vfp : public CpuTest {
public:
    void SetUp() override
    {
        cfg.vfp = true;
        CpuTest::SetUp();
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
    }
    // Runs the words from CODE in SVC mode; false if an undefined trap hit.
    bool run(std::initializer_list<uint32_t> insns, uint32_t cpsr = 0xd3)
    {
        code(CODE, insns);
        start(CODE, cpsr);
        for (size_t i = 0; i < insns.size(); i++) {
            step();
            if ((cpu->cpsr() & 0x1f) == 0x1b)
                return false;
        }
        return true;
    }
    void enable()
    {
        ASSERT_TRUE(run({mov_imm(0, 1) | 0x100, FMXR_FPEXC}));
    } // EN (0x40000000)
    void set_fpscr(uint32_t v)
    {
        cpu->set_reg(1, v);
        ASSERT_TRUE(run({0xeee11a10})); // fmxr fpscr, r1
    }
    uint32_t fpscr()
    {
        EXPECT_TRUE(run({FMRX_FPSCR}));
        return cpu->reg(0);
    }
    uint32_t fpexc()
    {
        EXPECT_TRUE(run({FMRX_FPEXC}));
        return cpu->reg(0);
    }
    // Single registers through FMSR/FMRS via r2.
    void put_s(unsigned s, uint32_t v)
    {
        cpu->set_reg(2, v);
        ASSERT_TRUE(run({0xee002a10 | (s >> 1) << 16 | (s & 1) << 7}));
    }
    uint32_t get_s(unsigned s)
    {
        EXPECT_TRUE(run({0xee102a10 | (s >> 1) << 16 | (s & 1) << 7}));
        return cpu->reg(2);
    }
    void put_d(unsigned d, uint64_t v)
    {
        put_s(2 * d, uint32_t(v));
        put_s(2 * d + 1, uint32_t(v >> 32));
    }
    uint64_t get_d(unsigned d)
    {
        return get_s(2 * d) | uint64_t(get_s(2 * d + 1)) << 32;
    }
};

TEST_F(Vfp, IdentifiesAsVfpv2WithDoublePrecision)
{
    ASSERT_TRUE(run({FMRX_FPSID}));
    uint32_t id = cpu->reg(0);
    EXPECT_EQ((id >> 16) & 0xf, 1u) << "architecture VFPv2";
    EXPECT_EQ(id & (1u << 20), 0u) << "double precision present";
}

TEST_F(Vfp, DisabledUnitBouncesUntilFpexcEnables)
{
    EXPECT_FALSE(run({vop_s(3, 0, 1, 2)}));
    EXPECT_FALSE(run({FMXR_FPSCR}));
    EXPECT_EQ(fpexc(), 0u);
    enable();
    EXPECT_TRUE(run({vop_s(3, 0, 1, 2)}));
    // User mode reaches FPSCR but not FPEXC.
    EXPECT_TRUE(run({FMRX_FPSCR}, 0x10));
    EXPECT_FALSE(run({FMRX_FPEXC}, 0x10));
}

struct ArithCase {
    const char *name;
    bool dbl;
    uint32_t insn;  // operands in s1/s2 (d1/d2), accumulator in s0 (d0), result s0 (d0)
    double n, m, d; // n in s1/d1, m in s2/d2, initial d in s0/d0
    uint32_t rmode;
    double expect;
    uint32_t flags; // cumulative FPSCR flags expected
};
void PrintTo(const ArithCase &c, std::ostream *os)
{
    *os << c.name;
}

const float third = 1.0f / 3.0f;
const ArithCase arith_cases[] = {
    {"fadds", false, vop_s(3, 0, 1, 2), 1.5, 2.25, 0, 0, 3.75, 0},
    {"fsubs_exact_zero_is_positive", false, vop_s(7, 0, 1, 2), 1.0, 1.0, 9, 0, 0.0, 0},
    {"fsubs_zero_rm_is_negative", false, vop_s(7, 0, 1, 2), 1.0, 1.0, 9, 2, -0.0, 0},
    {"fdivs_inexact", false, vop_s(8, 0, 1, 2), 1.0, 3.0, 0, 0, third, 0x10},
    {"fdivs_by_zero", false, vop_s(8, 0, 1, 2), -2.0, 0.0, 0, 0, -INFINITY, 0x2},
    {"fmuls_overflow", false, vop_s(2, 0, 1, 2), FLT_MAX, 2.0, 0, 0, INFINITY, 0x14},
    {"fmuls_overflow_rz", false, vop_s(2, 0, 1, 2), FLT_MAX, 2.0, 0, 3, FLT_MAX, 0x14},
    // Not fused: (1+2^-12)^2 rounds to 1+2^-11 before the add.
    {"fmacs_rounds_twice", false, vop_s(0, 0, 1, 2), 1 + 0x1p-12, 1 + 0x1p-12, -(1 + 0x1p-11), 0, 0.0, 0x10},
    {"fnmuls", false, vop_s(6, 0, 1, 2), 3.0, 4.0, 0, 0, -12.0, 0},
    {"fsqrts", false, vext_s(3, 0, 2), 0, 2.0, 0, 1, double(std::nextafter(std::sqrt(2.0f), 2.0f)), 0x10},
    {"fsitos", false, vext_s(17, 0, 2), 0, bitsf(uint32_t(-7)), 0, 0, -7.0, 0},
    {"ftosizs_truncates", false, vext_s(27, 0, 2), 0, -2.75, 0, 0, bitsf(uint32_t(-2)), 0x10},
    {"ftouis_nearest_even", false, vext_s(24, 0, 2), 0, 2.5, 0, 0, bitsf(2), 0x10},
    {"faddd", true, vop_d(3, 0, 1, 2), 1e300, 1e300, 0, 0, 2e300, 0},
    {"fdivd_inexact", true, vop_d(8, 0, 1, 2), 1.0, 3.0, 0, 0, 1.0 / 3.0, 0x10},
    {"fmscd", true, vop_d(1, 0, 1, 2), 2.0, 3.0, 1.0, 0, 5.0, 0},
    {"fsqrtd", true, vext_d(3, 0, 2), 0, 9.0, 0, 0, 3.0, 0},
};

class VfpArith : public Vfp, public ::testing::WithParamInterface<ArithCase> {};

TEST_P(VfpArith, ComputesIeeeResultAndFlags)
{
    const ArithCase &c = GetParam();
    enable();
    set_fpscr(c.rmode << 22);
    if (c.dbl) {
        put_d(1, dbits(c.n));
        put_d(2, dbits(c.m));
        put_d(0, dbits(c.d));
    } else {
        put_s(1, fbits(float(c.n)));
        put_s(2, fbits(float(c.m)));
        put_s(0, fbits(float(c.d)));
    }
    ASSERT_TRUE(run({c.insn})) << "bounced";
    if (c.dbl)
        EXPECT_EQ(get_d(0), dbits(c.expect));
    else
        EXPECT_EQ(get_s(0), fbits(float(c.expect))) << bitsf(get_s(0));
    EXPECT_EQ(fpscr() & 0x9f, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Ops, VfpArith, ::testing::ValuesIn(arith_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Vfp, CompareSetsFpscrFlagsAndFmstatCopiesThem)
{
    enable();
    put_s(0, fbits(-0.0f));
    put_s(2, fbits(0.0f));
    ASSERT_TRUE(run({vext_s(8, 0, 2), FMSTAT})); // fcmps s0, s2: equal
    EXPECT_EQ(cpu->cpsr() >> 28, 0x6u);
    put_s(0, fbits(1.0f));
    ASSERT_TRUE(run({vext_s(8, 0, 2), FMSTAT})); // greater: C
    EXPECT_EQ(cpu->cpsr() >> 28, 0x2u);
    ASSERT_TRUE(run({vext_s(10, 2, 0), FMSTAT})); // fcmpzs s2 (0 vs 0): equal
    EXPECT_EQ(cpu->cpsr() >> 28, 0x6u);
}

struct BounceCase {
    const char *name;
    uint32_t fpscr;
    uint32_t n, m; // single operands in s1, s2
    uint32_t insn;
    bool dex; // FPEXC.DEX set by the refusal
};
void PrintTo(const BounceCase &c, std::ostream *os)
{
    *os << c.name;
}

const BounceCase bounce_cases[] = {
    {"vector_length", 1u << 16, fbits(1), fbits(2), vop_s(3, 8, 16, 24), false},
    {"inexact_trap", 1u << 12, fbits(1), fbits(2), vop_s(3, 0, 1, 2), false},
    {"quiet_nan", 0, 0x7fc00001, fbits(2), vop_s(3, 0, 1, 2), true},
    {"signalling_nan", 0, fbits(1), 0x7f800001, vop_s(2, 0, 1, 2), true},
    {"denormal_operand", 0, 0x00000010, fbits(2), vop_s(3, 0, 1, 2), true},
    {"invalid_inf_minus_inf", 0, fbits(INFINITY), fbits(INFINITY), vop_s(7, 0, 1, 2), true},
    {"zero_divide_trapped", 1u << 9, fbits(1), 0, vop_s(8, 0, 1, 2), true},
    {"underflow", 0, fbits(FLT_MIN), fbits(0.5f), vop_s(2, 0, 1, 2), true},
    {"sqrt_negative", 0, 0, fbits(-4), vext_s(3, 0, 2), true},
    {"ftoui_out_of_range", 0, 0, fbits(-1), vext_s(24, 0, 2), true},
};

class VfpBounce : public Vfp, public ::testing::WithParamInterface<BounceCase> {};

TEST_P(VfpBounce, LeavesTheWorkToTheSupportCode)
{
    const BounceCase &c = GetParam();
    enable();
    put_s(0, 0x12345678);
    put_s(8, 0x12345678);
    put_s(1, c.n);
    put_s(2, c.m);
    set_fpscr(c.fpscr);
    EXPECT_FALSE(run({c.insn}));
    EXPECT_EQ(cpu->reg(14), CODE + 4);
    EXPECT_EQ(get_s(0), 0x12345678u) << "destination untouched";
    EXPECT_EQ(get_s(8), 0x12345678u);
    EXPECT_EQ((fpexc() >> 29) & 1, c.dex ? 1u : 0u);
    EXPECT_EQ(fpscr() & 0x9f, 0u) << "no flags from a refused instruction";
}

INSTANTIATE_TEST_SUITE_P(Cases, VfpBounce, ::testing::ValuesIn(bounce_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Vfp, LoadsStoresAndTransfers)
{
    enable();
    for (uint32_t i = 0; i < 8; i++)
        put32(0x2000 + 4 * i, 0x1000 + i);
    cpu->set_reg(0, 0x2000);
    // fldd d1, [r0, #8] ; flds s7, [r0] ; fstd d1, [r0, #0x40]
    ASSERT_TRUE(run({0xed901b02, 0xedd03a00, 0xed801b10}));
    EXPECT_EQ(get_d(1), 0x0000100300001002ull);
    EXPECT_EQ(get_s(7), 0x1000u);
    EXPECT_EQ(get32(0x2040), 0x1002u);
    EXPECT_EQ(get32(0x2044), 0x1003u);
    // fldmiad r0!, {d2-d4} ; fstmdbd r1!, {d2-d4}
    cpu->set_reg(0, 0x2000);
    cpu->set_reg(1, 0x2100);
    ASSERT_TRUE(run({0xecb02b06, 0xed212b06}));
    EXPECT_EQ(cpu->reg(0), 0x2018u);
    EXPECT_EQ(cpu->reg(1), 0x20e8u);
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(get32(0x20e8 + 4 * i), 0x1000 + i);
    // fldmiax r0!, {d0-d1}: four data words plus the format word.
    cpu->set_reg(0, 0x2000);
    ASSERT_TRUE(run({0xecb00b05}));
    EXPECT_EQ(cpu->reg(0), 0x2014u);
    EXPECT_EQ(get_d(1), 0x0000100300001002ull);
    // fmdrr d5, r0, r1 ; fmrrd r2, r3, d5
    cpu->set_reg(0, 0xaaaa);
    cpu->set_reg(1, 0xbbbb);
    ASSERT_TRUE(run({0xec410b15, 0xec532b15}));
    EXPECT_EQ(cpu->reg(2), 0xaaaau);
    EXPECT_EQ(cpu->reg(3), 0xbbbbu);
    EXPECT_EQ(get_d(5), 0x0000bbbb0000aaaaull);
}

TEST_F(Vfp, ResetDisablesTheUnit)
{
    enable();
    cpu->reset();
    EXPECT_FALSE(run({vop_s(3, 0, 1, 2)}));
}

} // namespace
} // namespace simtest
