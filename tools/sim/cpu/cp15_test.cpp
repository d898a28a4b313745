// CP15 as the Feroceon has it: identity registers, the control register's
// reset value and writable bits, the maintenance operations it accepts, the
// accesses that must be undefined (including every VFP instruction), and
// wait-for-interrupt.
#include "test_harness.h"

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t WFI = mcr15(0, 0, 7, 0, 4);

class Cp15 : public CpuTest {
public:
    void SetUp() override
    {
        CpuTest::SetUp();
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
    }
    // Runs insn once in the given mode; true when it took the undefined trap.
    bool traps(uint32_t insn, uint32_t cpsr = 0xd3)
    {
        code(CODE, {insn});
        start(CODE, cpsr);
        step();
        return (cpu->cpsr() & 0x1f) == 0x1b && cpu->reg(15) == 0x04 && cpu->reg(14) == CODE + 4;
    }
};

TEST_F(Cp15, IdentityAndResetState)
{
    EXPECT_EQ(cp15_read(0, 0, 0, 0), 0x56251310u);
    EXPECT_EQ(cp15_read(0, 0, 0, 1), 0x1d152152u);
    uint32_t cr = cp15_read(0, 1, 0, 0);
    EXPECT_EQ(cr & ((1u << 7) | 0x1007 | (1u << 13)), 0u) << "B, M, A, C, I, V clear";
    EXPECT_EQ(cp15_read(1, 15, 1, 0), 0u) << "extra features: L2 off, prefetch on";
    EXPECT_EQ(cp15_read(0, 0, 0, 3), 0x56251310u) << "unimplemented ID reads as the main ID";
    cfg.midr = 0x56251311;
    recreate();
    EXPECT_EQ(cp15_read(0, 0, 0, 0), 0x56251311u);
}

TEST_F(Cp15, ControlRegisterKeepsOnlyImplementedBits)
{
    cp15_write(0, 1, 0, 0, 0xfffffffe); // everything but the MMU
    uint32_t cr = cp15_read(0, 1, 0, 0);
    EXPECT_EQ(cr & 0x730f, 0x730eu) << "A C W S R I V RR writable";
    EXPECT_EQ(cr & (1u << 7), 0u) << "no big-endian";
    EXPECT_EQ(cr & ((1u << 22) | (1u << 24) | (1u << 15)), 0u);
    cp15_write(0, 1, 0, 0, 0);
    EXPECT_EQ(cp15_read(0, 1, 0, 0) & 0x730f, 0u);
}

TEST_F(Cp15, RegistersReadBackWhatWasWritten)
{
    cp15_write(0, 2, 0, 0, 0x00104000);
    cp15_write(0, 3, 0, 0, 0x53);
    cp15_write(0, 5, 0, 0, 0x1f);
    cp15_write(0, 6, 0, 0, 0xc0801234);
    cp15_write(1, 15, 1, 0, 1u << 22);
    EXPECT_EQ(cp15_read(0, 2, 0, 0), 0x00104000u);
    EXPECT_EQ(cp15_read(0, 3, 0, 0), 0x53u);
    EXPECT_EQ(cp15_read(0, 5, 0, 0), 0x1fu);
    EXPECT_EQ(cp15_read(0, 6, 0, 0), 0xc0801234u);
    EXPECT_EQ(cp15_read(1, 15, 1, 0), 1u << 22);
}

struct Op {
    unsigned opc1, crn, crm, opc2;
};

// Every maintenance operation the kernel issues must be accepted.
const Op accepted[] = {
    {0, 7, 7, 0},   {0, 7, 10, 4},  {0, 8, 7, 0},   {0, 7, 14, 2},  {0, 7, 5, 0},   {0, 7, 14, 1},
    {0, 7, 5, 1},   {0, 7, 10, 1},  {0, 7, 6, 1},   {0, 8, 5, 1},   {0, 8, 6, 1},   {0, 8, 7, 1},
    {0, 8, 5, 0},   {0, 8, 6, 0},   {5, 15, 15, 0}, {5, 15, 15, 1}, {5, 15, 14, 0}, {5, 15, 14, 1},
    {5, 15, 13, 0}, {5, 15, 13, 1}, {1, 15, 9, 0},  {1, 15, 9, 1},  {1, 15, 9, 4},  {1, 15, 9, 5},
    {1, 15, 11, 0}, {1, 15, 11, 4}, {1, 15, 11, 5}, {1, 15, 10, 3}, {1, 15, 1, 0},
};

TEST_F(Cp15, MaintenanceOperationsAreAccepted)
{
    for (const Op &o : accepted)
        EXPECT_FALSE(traps(mcr15(o.opc1, 0, o.crn, o.crm, o.opc2)))
            << o.opc1 << ",c" << o.crn << ",c" << o.crm << "," << o.opc2;
}

struct UndefCase {
    const char *what;
    uint32_t insn;
};
void PrintTo(const UndefCase &c, std::ostream *os)
{
    *os << c.what;
}

const UndefCase undefined_cases[] = {
    {"mrc c9 lockdown", mrc15(0, 0, 9, 0, 0)},
    {"mrc opc1 0 c15", mrc15(0, 0, 15, 0, 0)},
    {"mcr midr", mcr15(0, 0, 0, 0, 0)},
    {"mrc of a c7 operation", mrc15(0, 0, 7, 7, 0)},
    {"l2 op that does not exist", mcr15(1, 0, 15, 9, 2)},
    {"range op that does not exist", mcr15(5, 0, 15, 12, 0)},
    {"mrc ifsr", mrc15(0, 0, 5, 0, 1)},
    {"cp14 read", 0xee100e10},
    {"fpsid read", 0xeef00a10},
    {"fmrx fpexc", 0xeef80a10},
    {"fmxr fpexc", 0xeee80a10},
    {"cp11 transfer", 0xee100b10},
    {"flds", 0xed900a00},
    {"fstmiax", 0xec800b03},
    {"fadds (cdp)", 0xee300a00},
    {"mcrr p15", 0xec400f00},
    {"mrrc p15", 0xec500f00},
    {"mcr2 p15", 0xfe000f10},
};

class Cp15Undefined : public Cp15, public ::testing::WithParamInterface<UndefCase> {};

TEST_P(Cp15Undefined, TrapsAsOnHardware)
{
    EXPECT_TRUE(traps(GetParam().insn)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Ops, Cp15Undefined, ::testing::ValuesIn(undefined_cases));

TEST_F(Cp15, UserModeCannotReachCp15)
{
    EXPECT_TRUE(traps(mrc15(0, 0, 0, 0, 0), 0x10));
    EXPECT_TRUE(traps(mcr15(0, 0, 8, 7, 0), 0x10));
    EXPECT_TRUE(traps(WFI, 0x10));
}

TEST_F(Cp15, TestAndCleanLoopFinishes)
{
    code(CODE, {0xee17ff7a, 0x1afffffd, B_SELF}); // 1: mrc p15,0,r15,c7,c10,3 ; bne 1b
    start(CODE);
    step(2);
    EXPECT_EQ(cpu->reg(15), CODE + 8);
}

TEST_F(Cp15, WaitForInterruptSleepsUntilALineRises)
{
    code(CODE, {WFI, mov_imm(0, 1), B_SELF});
    start(CODE, 0xd3); // interrupts masked, as idle does
    EXPECT_EQ(cpu->run(1000), sim::StopReason::wait);
    EXPECT_EQ(cpu->cycles(), 1u);
    EXPECT_EQ(cpu->reg(15), CODE + 4);
    EXPECT_EQ(cpu->run(1000), sim::StopReason::wait) << "still asleep";
    cpu->set_irq(true); // masked, yet it wakes the core
    EXPECT_EQ(cpu->run(cpu->cycles() + 1), sim::StopReason::limit);
    EXPECT_EQ(cpu->reg(0), 1u);
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x13u) << "masked IRQ not taken";
}

TEST_F(Cp15, WakeEndsAWaitWithoutAnInterrupt)
{
    code(CODE, {WFI, mov_imm(0, 1), B_SELF});
    start(CODE, 0xd3);
    cpu->wake(); // not waiting yet: no effect
    EXPECT_EQ(cpu->run(100), sim::StopReason::wait);
    cpu->wake();
    EXPECT_EQ(step(), sim::StopReason::limit);
    EXPECT_EQ(cpu->reg(0), 1u);
}

TEST_F(Cp15, WaitForInterruptWithALinePendingDoesNotSleep)
{
    code(CODE, {WFI, mov_imm(0, 1), B_SELF});
    start(CODE, 0xd3);
    cpu->set_fiq(true);
    EXPECT_EQ(step(2), sim::StopReason::limit);
    EXPECT_EQ(cpu->reg(0), 1u);
}

TEST_F(Cp15, WaitForInterruptThenUnmaskedIrq)
{
    code(CODE, {WFI, mov_imm(0, 1), B_SELF});
    start(CODE, 0x53); // IRQ enabled
    EXPECT_EQ(cpu->run(100), sim::StopReason::wait);
    cpu->skip_to(50);
    cpu->set_irq(true);
    step();
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x12u);
    EXPECT_EQ(cpu->reg(14), CODE + 8); // returns to the instruction after WFI
    EXPECT_EQ(cpu->cycles(), 51u);
}

} // namespace
} // namespace simtest
