// The board's checks' view of the core: code hooks run before their
// instruction, with the registers as it sees them, and can send execution
// elsewhere; accesses to watched memory are reported whatever path the
// core took to it before it was watched.
#include "test_harness.h"

#include <tuple>

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t ELSEWHERE = 0x2000;
constexpr uint32_t DATA = 0x10000;        // a 1 KiB granule of its own
constexpr uint32_t ADD_R1_1 = 0xe2811001; // add r1, r1, #1
constexpr uint32_t B_BACK2 = 0xeafffffc;  // b . - 8

struct RecordingHooks : sim::CodeHooks {
    sim::Cpu *cpu = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> calls; // pc, r0 when called
    // 'i' (an interrupt: the interrupted pc and status, the mode it is
    // taken in) or 'r' (an exception return: the next pc, the status
    // restored, 0).
    std::vector<std::tuple<char, uint32_t, uint32_t, uint32_t>> events;
    uint32_t jump_to = 0;
    sim::HookAction at(uint32_t pc, uint32_t &target) override
    {
        calls.push_back({pc, cpu->reg(0)});
        cpu->set_reg(5, 0x55);
        if (!jump_to)
            return sim::HookAction::run;
        target = jump_to;
        return sim::HookAction::jump;
    }
    void interrupt(bool fiq, uint32_t pc, uint32_t cpsr) override
    {
        events.emplace_back(fiq ? 'f' : 'i', pc, cpsr, cpu->cpsr() & 0x1f);
    }
    void exception_return(uint32_t pc) override
    {
        events.emplace_back('r', pc, cpu->cpsr(), 0);
    }
};

struct RecordingWatch : sim::AccessWatch {
    // pc, va, pa, size, write
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, unsigned, bool>> seen;
    void access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, bool) override
    {
        seen.emplace_back(pc, va, pa, size, write);
    }
};

class Hooks : public CpuTest {
public:
    RecordingHooks hooks;
    RecordingWatch watch;
    uint64_t bits[1u << 16] = {};

    void SetUp() override
    {
        CpuTest::SetUp();
        hooks.cpu = cpu.get();
        cpu->set_code_hooks(&hooks);
        // r0 = 1; r1 = 2 (hooked); r2 = 3; loop.
        code(CODE, {mov_imm(0, 1), mov_imm(1, 2), mov_imm(2, 3), B_SELF});
        code(ELSEWHERE, {mov_imm(3, 4), B_SELF});
    }
    void watch_granule(uint32_t pa)
    {
        bits[pa >> 16] |= uint64_t(1) << ((pa >> 10) & 63);
    }
};

TEST_F(Hooks, AHookRunsBeforeItsInstructionWhichThenRuns)
{
    cpu->hook_code(CODE + 4, true);
    start(CODE);
    step(3);
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0].first, CODE + 4);
    EXPECT_EQ(hooks.calls[0].second, 1u); // the instruction before it had run
    EXPECT_EQ(cpu->reg(1), 2u);
    EXPECT_EQ(cpu->reg(2), 3u);
    EXPECT_EQ(cpu->reg(5), 0x55u); // what the hook changed stays
}

TEST_F(Hooks, AJumpSkipsTheInstructionForTheTarget)
{
    hooks.jump_to = ELSEWHERE;
    cpu->hook_code(CODE + 4, true);
    start(CODE);
    step(3);
    EXPECT_EQ(cpu->reg(1), 0u);
    EXPECT_EQ(cpu->reg(2), 0u);
    EXPECT_EQ(cpu->reg(3), 4u);
}

// The code ran (and was decoded) before the hook was set, and runs on
// after it was taken away: each time the hook is, or is not, called.  The
// core goes round a loop (setting pc from outside would make it forget
// what it decoded).
TEST_F(Hooks, HookingCodeAlreadyDecodedAndUnhookingTakeEffect)
{
    code(CODE, {mov_imm(0, 1), ADD_R1_1, B_BACK2});
    start(CODE);
    step(30);
    EXPECT_TRUE(hooks.calls.empty());
    cpu->hook_code(CODE + 4, true);
    step(30);
    EXPECT_EQ(hooks.calls.size(), 10u);
    cpu->hook_code(CODE + 4, false);
    step(30);
    EXPECT_EQ(hooks.calls.size(), 10u);
    EXPECT_EQ(cpu->reg(1), 30u);
}

// Interrupts and exception returns, whatever instruction returns: an
// SWI's is a return too (its entry is not an interrupt), the IRQ's is
// to the instruction it was taken before.
TEST_F(Hooks, InterruptsAndExceptionReturnsAreTold)
{
    code(CODE, {NOP, SWI0, NOP, NOP, B_SELF});
    put32(0x08, MOVS_PC_LR);
    put32(0x18, 0xea000004); // b 0x30
    put32(0x1c, 0xea000001); // b 0x28
    put32(0x28, SUBS_PC_LR_4);
    put32(0x30, 0xe24ee004); // sub lr, lr, #4
    put32(0x34, 0xe92d4000); // push {lr}
    put32(0x38, 0xe8fd8000); // ldmfd sp!, {pc}^
    ASSERT_TRUE(cpu->set_banked_reg(0x12, 13, 0x3000));
    ASSERT_TRUE(cpu->set_banked_reg(0x11, 13, 0x3100));
    start(CODE, 0x13);
    step(3); // nop, swi, movs
    using E = std::tuple<char, uint32_t, uint32_t, uint32_t>;
    ASSERT_EQ(hooks.events, (std::vector<E>{{'r', CODE + 8, 0x13, 0}}));
    cpu->set_irq(true);
    step(); // taken before CODE + 8, then the branch
    cpu->set_irq(false);
    step(3);
    EXPECT_EQ(cpu->reg(15), CODE + 8);
    EXPECT_EQ(hooks.events,
              (std::vector<E>{{'r', CODE + 8, 0x13, 0}, {'i', CODE + 8, 0x13, 0x12}, {'r', CODE + 8, 0x13, 0}}));
    cpu->set_fiq(true);
    step(); // taken, then the branch
    cpu->set_fiq(false);
    step();
    EXPECT_EQ(cpu->reg(15), CODE + 8);
    EXPECT_EQ(hooks.events.size(), 5u);
    EXPECT_EQ(hooks.events[3], E('f', CODE + 8, 0x13, 0x11));
    EXPECT_EQ(hooks.events[4], E('r', CODE + 8, 0x13, 0));
}

TEST_F(Hooks, AccessesToWatchedMemoryAreReportedAndOthersNot)
{
    put32(DATA + 8, 0xabcd);
    cpu->set_access_watch(&watch, bits);
    code(CODE, {ldr_imm(7, 6, 8), str_imm(7, 6, 0x400 + 8), B_BACK2});
    start(CODE);
    cpu->set_reg(6, DATA);
    // Unwatched: the core's paths to both granules are made fast.
    step(6);
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_EQ(get32(DATA + 0x408), 0xabcdu);
    watch_granule(DATA);
    cpu->watch_changed(DATA);
    step(6);
    ASSERT_EQ(watch.seen.size(), 2u); // the store to the next granule is not watched
    EXPECT_EQ(watch.seen[0], std::make_tuple(CODE, DATA + 8, DATA + 8, 4u, false));
    // Watching the other granule too: the store is reported as one.
    watch_granule(DATA + 0x400);
    cpu->watch_changed(DATA + 0x400);
    watch.seen.clear();
    step(3);
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_EQ(watch.seen[1], std::make_tuple(CODE + 4, DATA + 0x408, DATA + 0x408, 4u, true));
}

} // namespace
} // namespace simtest
