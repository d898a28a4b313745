// Exceptions, modes and the instructions Unicorn cannot judge: entry and
// return for every exception kind with banked registers and SPSRs, the
// base-restored abort model, interrupt sampling and priority, ARMv5 unaligned
// loads, user-bank block transfers, and the Thumb BL/BLX halves.
#include "test_harness.h"

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t CODE = 0x1000;

class Exceptions : public CpuTest {
protected:
    void SetUp() override
    {
        CpuTest::SetUp();
        // Every vector spins in place unless a test puts a handler there.
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
    }
    uint32_t mode() const
    {
        return cpu->cpsr() & 0x1f;
    }
};

// Entry state for each synchronous exception, from user mode with flags set.
struct EntryCase {
    const char *name;
    bool thumb;
    uint32_t insn;
    uint32_t vector, mode, lr_offset;
};
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.name;
}

const EntryCase entry_cases[] = {
    {"swi", false, SWI0, 0x08, 0x13, 4},
    {"undefined", false, 0xe7f000f0, 0x04, 0x1b, 4},
    {"bkpt", false, 0xe1200070, 0x0c, 0x17, 4},
    {"coprocessor", false, 0xee100a10, 0x04, 0x1b, 4},      // cp10 access, no VFP
    {"data_abort", false, ldr_imm(0, 1, 0), 0x10, 0x17, 8}, // r1 points nowhere
    {"thumb_swi", true, 0xdf12, 0x08, 0x13, 2},
    {"thumb_undefined", true, 0xde00, 0x04, 0x1b, 2},
    {"thumb_bkpt", true, 0xbe01, 0x0c, 0x17, 4},
    {"thumb_data_abort", true, 0x6808, 0x10, 0x17, 8}, // ldr r0, [r1]
};

class ExceptionEntry : public Exceptions, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ExceptionEntry, BanksRegistersAndSavesState)
{
    const EntryCase &c = GetParam();
    if (c.thumb)
        thumb_code(CODE, {uint16_t(c.insn)});
    else
        code(CODE, {c.insn});
    uint32_t user_cpsr = 0x60000010 | (c.thumb ? 0x20 : 0);
    start(CODE, user_cpsr);
    cpu->set_reg(1, 0x80000000);
    cpu->set_reg(13, 0x1111);
    cpu->set_reg(14, 0x2222);
    step();
    EXPECT_EQ(mode(), c.mode);
    EXPECT_EQ(cpu->reg(15), c.vector);
    EXPECT_EQ(cpu->reg(14), CODE + c.lr_offset);
    EXPECT_TRUE(cpu->cpsr() & 0x80) << "IRQ masked on entry";
    EXPECT_FALSE(cpu->cpsr() & 0x40) << "FIQ mask unchanged";
    EXPECT_FALSE(cpu->cpsr() & 0x20) << "handlers run in ARM state";
    EXPECT_EQ(cpu->cpsr() & 0xf0000000, 0x60000000u);
    EXPECT_NE(cpu->reg(13), 0x1111u) << "sp is banked";
    // MRS r0, SPSR shows the interrupted state.
    put32(c.vector, 0xe14f0000);
    step();
    EXPECT_EQ(cpu->reg(0), user_cpsr);
    // Back to user mode: the user bank is intact.
    cpu->set_cpsr(0x10);
    EXPECT_EQ(cpu->reg(13), 0x1111u);
    EXPECT_EQ(cpu->reg(14), 0x2222u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExceptionEntry, ::testing::ValuesIn(entry_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Exceptions, SwiReturnsWithMovsPcLr)
{
    code(CODE, {SWI0, mov_imm(0, 7), B_SELF});
    put32(0x08, MOVS_PC_LR);
    start(CODE, 0x80000010);
    step(3);
    EXPECT_EQ(mode(), 0x10u);
    EXPECT_EQ(cpu->cpsr(), 0x80000010u);
    EXPECT_EQ(cpu->reg(0), 7u);
}

TEST_F(Exceptions, DataAbortRestoresBaseAndRetries)
{
    // ldr r0, [r1], #4 ; ldmia r1!, {r2-r5}: both abort without write-back.
    code(CODE, {0xe4910004, 0xe8b1003c});
    put32(0x10, SUBS_PC_LR_8);
    start(CODE, 0x10);
    cpu->set_reg(1, 0x80000000);
    step();
    EXPECT_EQ(mode(), 0x17u);
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x17u);
    EXPECT_EQ(cp15_read(0, 5, 0, 0), uint32_t(0x8)); // external abort, MMU off
    EXPECT_EQ(cp15_read(0, 6, 0, 0), 0x80000000u);
    cpu->set_cpsr(0x10);
    EXPECT_EQ(cpu->reg(1), 0x80000000u);
    // A block transfer that aborts on its last word leaves base and registers.
    cpu->set_reg(1, 0x3ff000 - 12); // the hole starts at word 4
    for (unsigned i = 2; i <= 5; i++)
        cpu->set_reg(i, i);
    cpu->set_reg(15, CODE + 4);
    step();
    EXPECT_EQ(mode(), 0x17u);
    EXPECT_EQ(cp15_read(0, 6, 0, 0), 0x3ff000u);
    cpu->set_cpsr(0x10);
    EXPECT_EQ(cpu->reg(1), 0x3ff000u - 12);
    for (unsigned i = 2; i <= 5; i++)
        EXPECT_EQ(cpu->reg(i), i);
    // After the handler fixes the base, the retry completes.
    cpu->set_cpsr(0x17);
    cpu->set_reg(15, 0x10);
    step();
    EXPECT_EQ(cpu->reg(15), CODE + 4);
    cpu->set_reg(1, 0x2000);
    step();
    EXPECT_EQ(cpu->reg(1), 0x2010u);
}

TEST_F(Exceptions, IrqTakenBetweenInstructionsOnlyWhenUnmasked)
{
    code(CODE, {NOP, NOP, NOP, B_SELF});
    start(CODE, 0x93); // SVC, IRQ masked
    cpu->set_irq(true);
    step(2);
    EXPECT_EQ(mode(), 0x13u) << "masked IRQ is not taken";
    EXPECT_EQ(cpu->reg(15), CODE + 8);
    cpu->set_cpsr(0x13);
    step();
    EXPECT_EQ(mode(), 0x12u);
    EXPECT_EQ(cpu->reg(14), CODE + 12); // next instruction + 4
    EXPECT_EQ(cpu->reg(15), 0x18u);
    // subs pc, lr, #4 returns to the interrupted instruction.
    put32(0x18, SUBS_PC_LR_4);
    cpu->set_irq(false);
    cpu->set_reg(15, 0x18);
    step();
    EXPECT_EQ(mode(), 0x13u);
    EXPECT_EQ(cpu->reg(15), CODE + 8);
}

TEST_F(Exceptions, IrqFromThumbReturnsToThumb)
{
    thumb_code(CODE, {0x3001, 0x3001, 0x3001, 0xe7fe}); // adds r0, #1 (x3) ; b .
    put32(0x18, SUBS_PC_LR_4);
    start(CODE, 0x30);
    cpu->set_reg(0, 0);
    step();
    cpu->set_irq(true);
    step(); // entry, then the handler's return
    EXPECT_EQ(mode(), 0x12u) << "the line is still high: taken again after return";
    EXPECT_EQ(cpu->reg(14), CODE + 2 + 4);
    cpu->set_irq(false);
    step();
    EXPECT_EQ(mode(), 0x10u);
    EXPECT_TRUE(cpu->cpsr() & 0x20);
    EXPECT_EQ(cpu->reg(15), CODE + 2);
    step(2);
    EXPECT_EQ(cpu->reg(0), 3u);
}

TEST_F(Exceptions, FiqWinsOverIrqAndBanksHighRegisters)
{
    code(CODE, {NOP, B_SELF});
    start(CODE, 0x13);
    cpu->set_reg(8, 0x88);
    cpu->set_irq(true);
    cpu->set_fiq(true);
    step();
    EXPECT_EQ(mode(), 0x11u);
    EXPECT_EQ(cpu->cpsr() & 0xc0, 0xc0u) << "FIQ masks both";
    EXPECT_EQ(cpu->reg(15), 0x1cu);
    EXPECT_NE(cpu->reg(8), 0x88u);
    cpu->set_reg(8, 0x99);
    EXPECT_EQ(cpu->banked_reg(0x10, 8), 0x88u);
    EXPECT_EQ(cpu->banked_reg(0x11, 8), 0x99u);
    EXPECT_EQ(cpu->spsr(0x11), 0x13u);
    EXPECT_EQ(cpu->spsr(0x10), 0u);
    cpu->set_cpsr(0xd3);
    EXPECT_EQ(cpu->reg(8), 0x88u);
    EXPECT_EQ(cpu->banked_reg(0x11, 8), 0x99u);
    EXPECT_EQ(cpu->banked_reg(0x11, 14), CODE + 4); // the FIQ return address
    EXPECT_EQ(cpu->banked_reg(0x13, 14), cpu->reg(14));
    cpu->set_cpsr(0xd1);
    EXPECT_EQ(cpu->reg(8), 0x99u);
}

TEST_F(Exceptions, HighVectorsAndReset)
{
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | (1u << 13));
    code(CODE, {SWI0});
    start(CODE, 0x10);
    // Nothing answers at 0xffff0008 here: the core stops with a fault.
    EXPECT_EQ(step(2), sim::StopReason::fault);
    EXPECT_EQ(cpu->reg(15), 0xffff0008u);
    cpu->reset();
    EXPECT_EQ(cpu->cpsr(), 0xd3u);
    EXPECT_EQ(cpu->reg(15), 0u);
    EXPECT_EQ(cp15_read(0, 1, 0, 0) & ((1u << 13) | 1 | (1u << 7)), 0u);
}

TEST_F(Exceptions, LdmWithPcAndSRestoresCpsr)
{
    // ldmfd sp!, {r0, pc}^ from IRQ mode returns to Thumb user code.
    code(CODE, {0xe16ff000, 0xe8fd8001}); // msr spsr_fsxc, r0 first
    start(CODE, 0xd2);
    cpu->set_reg(0, 0x30); // user mode, Thumb
    cpu->set_reg(13, 0x3000);
    put32(0x3000, 0xabc);
    put32(0x3004, 0x2001);
    step(2);
    EXPECT_EQ(cpu->cpsr(), 0x30u);
    EXPECT_EQ(cpu->reg(15), 0x2000u);
    EXPECT_EQ(cpu->reg(0), 0xabcu);
    cpu->set_cpsr(0xd2);
    EXPECT_EQ(cpu->reg(13), 0x3008u);
}

TEST_F(Exceptions, StmLdmWithSUseUserBank)
{
    // stmia r0, {r13, r14}^ then ldmia r1, {r13, r14}^ from SVC.
    code(CODE, {0xe8c06000, 0xe8d16000});
    start(CODE, 0x10);
    cpu->set_reg(13, 0x1313);
    cpu->set_reg(14, 0x1414);
    cpu->set_cpsr(0xd3);
    cpu->set_reg(13, 0x5555);
    cpu->set_reg(0, 0x2000);
    cpu->set_reg(1, 0x2100);
    put32(0x2100, 0xaaaa);
    put32(0x2104, 0xbbbb);
    cpu->set_reg(15, CODE);
    step(2);
    EXPECT_EQ(get32(0x2000), 0x1313u);
    EXPECT_EQ(get32(0x2004), 0x1414u);
    EXPECT_EQ(cpu->reg(13), 0x5555u);
    cpu->set_cpsr(0x10);
    EXPECT_EQ(cpu->reg(13), 0xaaaau);
    EXPECT_EQ(cpu->reg(14), 0xbbbbu);
}

TEST_F(Exceptions, MsrInUserModeChangesOnlyFlags)
{
    code(CODE, {0xe321f0d3, 0xe328f20f}); // msr cpsr_c, #0xd3 ; msr cpsr_f, #0xf0000000
    start(CODE, 0x10);
    step(2);
    EXPECT_EQ(cpu->cpsr(), 0xf0000010u);
}

TEST_F(Exceptions, UnalignedWordLoadsRotateUnlessAlignmentChecked)
{
    put32(0x2000, 0x44332211);
    code(CODE, {ldr_imm(0, 1, 0), 0xe1d100b0, str_imm(2, 1, 0)}); // ldr ; ldrh r0,[r1] ; str r2,[r1]
    start(CODE, 0x13);
    cpu->set_reg(1, 0x2001);
    step();
    EXPECT_EQ(cpu->reg(0), 0x11443322u);
    cpu->set_reg(2, 0xcafef00d);
    cpu->set_reg(15, CODE + 8);
    step();
    EXPECT_EQ(get32(0x2000), 0xcafef00du) << "unaligned STR ignores the low bits";
    // With A set: alignment faults, status 1, FAR the unaligned address.
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | 2);
    for (uint32_t at : {CODE, CODE + 4, CODE + 8}) {
        start(at, 0x13);
        cpu->set_reg(1, 0x2001);
        step();
        EXPECT_EQ(mode(), 0x17u) << std::hex << at;
        EXPECT_EQ(cp15_read(0, 5, 0, 0) & 0xf, 1u);
        EXPECT_EQ(cp15_read(0, 6, 0, 0), 0x2001u);
    }
}

TEST_F(Exceptions, DoublewordsNeedEightByteAlignmentWhenChecked)
{
    // ldrd r2, [r1] ; strd r2, [r1]
    code(CODE, {0xe1c120d0, 0xe1c120f0});
    put32(0x2004, 0x1111);
    put32(0x2008, 0x2222);
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | 2);
    for (uint32_t at : {CODE, CODE + 4}) {
        start(at, 0x13);
        cpu->set_reg(1, 0x2004); // word aligned, not doubleword
        step();
        EXPECT_EQ(mode(), 0x17u) << std::hex << at;
        EXPECT_EQ(cp15_read(0, 5, 0, 0) & 0xf, 1u);
        EXPECT_EQ(cp15_read(0, 6, 0, 0), 0x2004u);
    }
    start(CODE, 0x13);
    cpu->set_reg(1, 0x2008);
    put32(0x200c, 0x3333);
    step();
    EXPECT_EQ(mode(), 0x13u);
    EXPECT_EQ(cpu->reg(2), 0x2222u);
    EXPECT_EQ(cpu->reg(3), 0x3333u);
    // Without the check a word-aligned doubleword is two word accesses.
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) & ~2u);
    start(CODE, 0x13);
    cpu->set_reg(1, 0x2004);
    step();
    EXPECT_EQ(mode(), 0x13u);
    EXPECT_EQ(cpu->reg(2), 0x1111u);
    EXPECT_EQ(cpu->reg(3), 0x2222u);
}

TEST_F(Exceptions, ThumbBlAndBlxPairs)
{
    // bl from 0x1000 to 0x1400; blx from 0x1004 to ARM at 0x1800.
    thumb_code(CODE, {0xf000, 0xf9fe, 0xf000, 0xebfc});
    start(CODE, 0x30);
    step(2);
    EXPECT_EQ(cpu->reg(15), 0x1400u);
    EXPECT_EQ(cpu->reg(14), 0x1005u);
    EXPECT_TRUE(cpu->cpsr() & 0x20);
    cpu->set_reg(15, CODE + 4);
    step(2);
    EXPECT_EQ(cpu->reg(15), 0x1800u);
    EXPECT_EQ(cpu->reg(14), 0x1009u);
    EXPECT_FALSE(cpu->cpsr() & 0x20);
    // ARM BLX immediate back into Thumb at a halfword offset.
    code(0x1800, {0xfb000000}); // blx 0x180a (H = 1)
    step();
    EXPECT_EQ(cpu->reg(15), 0x180au);
    EXPECT_EQ(cpu->reg(14), 0x1804u);
    EXPECT_TRUE(cpu->cpsr() & 0x20);
}

TEST_F(Exceptions, PldIsAHintThatNeverFaults)
{
    code(CODE, {0xf5d1f000, mov_imm(0, 1)}); // pld [r1] ; mov r0, #1
    start(CODE, 0x10);
    cpu->set_reg(1, 0x80000000); // nothing there
    step(2);
    EXPECT_EQ(mode(), 0x10u);
    EXPECT_EQ(cpu->reg(0), 1u);
}

TEST_F(Exceptions, FaultStopClearsWhenPcIsMoved)
{
    code(CODE, {mov_imm(0, 2)});
    start(0x80000000);
    EXPECT_EQ(step(), sim::StopReason::fault);
    EXPECT_EQ(step(), sim::StopReason::fault);
    cpu->set_reg(15, CODE);
    EXPECT_EQ(step(), sim::StopReason::limit);
    EXPECT_EQ(cpu->reg(0), 2u);
}

TEST_F(Exceptions, LdrPcInterworks)
{
    code(CODE, {ldr_imm(15, 1, 0)});
    put32(0x2000, 0x3001);
    start(CODE, 0x13);
    cpu->set_reg(1, 0x2000);
    step();
    EXPECT_EQ(cpu->reg(15), 0x3000u);
    EXPECT_TRUE(cpu->cpsr() & 0x20);
}

TEST_F(Exceptions, RequestStopAndCycleCount)
{
    code(CODE, {NOP, NOP, B_SELF});
    start(CODE);
    EXPECT_EQ(cpu->run(1000), sim::StopReason::limit);
    EXPECT_EQ(cpu->cycles(), 1000u);
    cpu->skip_to(5000);
    EXPECT_EQ(cpu->cycles(), 5000u);
    cpu->request_stop();
    EXPECT_EQ(cpu->run(6000), sim::StopReason::halted);
    EXPECT_EQ(cpu->cycles(), 5000u);
}

TEST_F(Exceptions, NoTraceUnlessAsked)
{
    code(CODE, {mov_imm(0, 5), NOP});
    start(CODE);
    step(2);
    EXPECT_TRUE(cpu->recent_instructions().empty());
}

TEST_F(Exceptions, TraceAndDumpAreReadable)
{
    cfg.trace_depth = 64;
    recreate();
    code(CODE, {mov_imm(0, 5), 0xe0811000, SWI0});
    start(CODE);
    step(4);
    auto t = cpu->recent_instructions();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[t.size() - 4], "00001000: e3a00005  mov r0, #0x5");
    EXPECT_EQ(t[t.size() - 3], "00001004: e0811000  add r1, r1, r0");
    EXPECT_EQ(t[t.size() - 2], "00001008: ef000000  swi 0x000000");
    thumb_code(0x2000, {0x2005, 0x1840, 0xb510}); // movs r0, #5 ; adds r0, r0, r1 ; push {r4, lr}
    start(0x2000, 0x33);
    cpu->set_reg(13, 0x3000);
    step(3);
    t = cpu->recent_instructions();
    EXPECT_EQ(t[t.size() - 3], "00002000: 2005      movs r0, #5");
    EXPECT_EQ(t[t.size() - 2], "00002002: 1840      adds r0, r0, r1");
    EXPECT_EQ(t[t.size() - 1], "00002004: b510      push {r4, lr}");
    std::string d = cpu->dump();
    EXPECT_NE(d.find("svc: sp"), std::string::npos);
    EXPECT_NE(d.find("spsr"), std::string::npos);
    EXPECT_NE(d.find("ttbr"), std::string::npos);
}

} // namespace
} // namespace simtest
