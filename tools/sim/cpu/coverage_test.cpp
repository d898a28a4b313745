// Kernel code coverage as the core records it (sim/coverage.h): the runs of
// code between taken branches, in a privileged mode, for the task whose
// supervisor stack is marked; nothing for user mode or another task.
#include "test_harness.h"

#include "sim/coverage.h"

#include <utility>
#include <vector>

using namespace simtest;

namespace {

constexpr uint32_t CODE = 0x1000, FUNC = 0x1100;
constexpr uint32_t STACK = 0x200000, OTHER_STACK = 0x204000;

struct Recorded final : sim::Coverage {
    Recorded() : Coverage(CODE, CODE + 0x1000)
    {
    }
    std::vector<std::pair<uint32_t, unsigned>> fresh_events; // first new word, new words
    void fresh(int, uint32_t first, unsigned n, bool) override
    {
        fresh_events.push_back({CODE + 4 * first, n});
    }
    void in_call(int, uint32_t, uint32_t) override
    {
    }
    bool reached(uint32_t addr) const
    {
        uint32_t i = (addr - CODE) / 4;
        return (words()[i / 64] >> (i % 64)) & 1;
    }
};

class CoverageTest : public CpuTest {
public:
    Recorded cov;
    void SetUp() override
    {
        CpuTest::SetUp();
        // A loop run three times, a call and its return, then a branch to
        // itself.
        code(CODE, {enc::mov_imm(0, 3),
                    0xe2500001,                       // 0x1004: subs r0, r0, #1
                    0x1afffffd,                       // 0x1008: bne 0x1004
                    0xeb00003b,                       // 0x100c: bl 0x1100
                    enc::B_SELF});                    // 0x1010
        code(FUNC, {enc::mov_imm(1, 1), 0xe1a0f00e}); // mov pc, lr
        cpu->set_coverage(&cov);
    }
    void run_from(uint32_t cpsr, uint32_t sp)
    {
        start(CODE, cpsr);
        cpu->set_reg(13, sp);
        step(40);
    }
};

} // namespace

TEST_F(CoverageTest, TheMarkedTasksRunsOfCodeAreRecordedWordForWord)
{
    cov.mark(0, STACK);
    run_from(0xd3, STACK + 0x1ff8);
    for (uint32_t a = CODE; a <= CODE + 0x10; a += 4)
        EXPECT_TRUE(cov.reached(a)) << std::hex << a;
    EXPECT_TRUE(cov.reached(FUNC));
    EXPECT_TRUE(cov.reached(FUNC + 4));
    EXPECT_FALSE(cov.reached(FUNC + 8));
    EXPECT_EQ(cov.words_reached(), 7u);
    // Entered at 0x1000, 0x1004 (the loop), 0x1100 (the call), 0x1010
    // (its return and the branch to itself).
    EXPECT_EQ(cov.blocks_reached(), 4u);
    // Each piece of code is new once: the loop's second and third rounds
    // and the branch to itself, again and again, are not.
    unsigned total = 0;
    for (const auto &e : cov.fresh_events)
        total += e.second;
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(cov.fresh_events.front(), std::make_pair(CODE, 3u));
}

TEST_F(CoverageTest, UserModeAndOtherTasksAreNotRecorded)
{
    cov.mark(0, STACK);
    run_from(0xd0, STACK + 0x1ff8);      // user mode, the marked stack's address in its sp
    run_from(0xd3, OTHER_STACK + 0x100); // another task's kernel stack
    EXPECT_EQ(cov.words_reached(), 0u);
    EXPECT_TRUE(cov.fresh_events.empty());
    cov.unmark(0);
    run_from(0xd3, STACK + 0x1ff8); // the mark gone
    EXPECT_EQ(cov.words_reached(), 0u);
}

TEST_F(CoverageTest, AnExceptionModeRecordsForTheTaskItInterrupted)
{
    // An interrupt handler's first instructions run in IRQ mode on the
    // IRQ stack; the task is the one whose supervisor stack is banked.
    cov.mark(0, STACK);
    start(CODE, 0xd3);
    cpu->set_reg(13, STACK + 0x1f00);
    cpu->set_cpsr(0xd2);
    cpu->set_reg(13, 0x300000);
    cpu->set_reg(15, CODE);
    step(40);
    EXPECT_EQ(cov.words_reached(), 7u);
}

TEST_F(CoverageTest, WithoutCoverageTheSameCodeRunsTheSame)
{
    run_from(0xd3, STACK + 0x1ff8);
    uint32_t r0 = cpu->reg(0), r1 = cpu->reg(1), pc = cpu->reg(15);
    cpu->set_coverage(nullptr);
    run_from(0xd3, STACK + 0x1ff8);
    EXPECT_EQ(cpu->reg(0), r0);
    EXPECT_EQ(cpu->reg(1), r1);
    EXPECT_EQ(cpu->reg(15), pc);
    EXPECT_EQ(r1, 1u);
}

TEST_F(CoverageTest, TheSameRunGivesTheSameCodeAndTheSameNewCodeEvents)
{
    // The digest a host builds on: run again from the same start into a
    // fresh record, the maps and the order of what was new are the same.
    cov.mark(0, STACK);
    run_from(0xd3, STACK + 0x1ff8);
    Recorded again;
    again.mark(0, STACK);
    cpu->set_coverage(&again);
    run_from(0xd3, STACK + 0x1ff8);
    EXPECT_EQ(again.words(), cov.words());
    EXPECT_EQ(again.starts(), cov.starts());
    EXPECT_EQ(again.fresh_events, cov.fresh_events);
    EXPECT_FALSE(again.fresh_events.empty());
}

// The checks' code hooks and the coverage share the core's run loop: with
// both on, every hooked instruction still calls its hook, and a hook's jump
// ends the run of code there like a taken branch.
struct CountingHooks final : sim::CodeHooks {
    std::vector<uint32_t> pcs;
    uint32_t jump_to = 0;
    sim::HookAction at(uint32_t pc, uint32_t &target) override
    {
        pcs.push_back(pc);
        if (!jump_to)
            return sim::HookAction::run;
        target = jump_to;
        return sim::HookAction::jump;
    }
};

TEST_F(CoverageTest, HookedInstructionsCallTheirHooksAndAreRecorded)
{
    CountingHooks hooks;
    cpu->set_code_hooks(&hooks);
    cpu->hook_code(CODE + 4, true); // the loop's first instruction
    cov.mark(0, STACK);
    run_from(0xd3, STACK + 0x1ff8);
    EXPECT_EQ(hooks.pcs, std::vector<uint32_t>(3, CODE + 4));
    EXPECT_EQ(cpu->reg(1), 1u);
    EXPECT_EQ(cov.words_reached(), 7u);
    EXPECT_EQ(cov.blocks_reached(), 4u);
}

TEST_F(CoverageTest, AHooksJumpEndsTheRunOfCodeAtTheHookedInstruction)
{
    // The function's first instruction hooked, its run sent to the branch
    // to itself: the function's return is never reached, its target is a
    // block entered.
    CountingHooks hooks;
    hooks.jump_to = CODE + 0x10;
    cpu->set_code_hooks(&hooks);
    cpu->hook_code(FUNC, true);
    cov.mark(0, STACK);
    run_from(0xd3, STACK + 0x1ff8);
    ASSERT_EQ(hooks.pcs.size(), 1u);
    EXPECT_EQ(cpu->reg(1), 0u);
    EXPECT_TRUE(cov.reached(FUNC));
    EXPECT_FALSE(cov.reached(FUNC + 4));
    EXPECT_TRUE(cov.reached(CODE + 0x10));
    EXPECT_EQ(cov.words_reached(), 6u);
    EXPECT_EQ(cov.blocks_reached(), 4u);
}
