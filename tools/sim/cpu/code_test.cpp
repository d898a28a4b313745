// Code that changes under the core: whatever rewrites an instruction the
// core has run (its own stores, through another address too, a device or
// loader, a debugger, a write-back from the model's data cache, memory under
// a line of the model's I-cache), the next run of that address executes the
// new instruction, and with the model's caches on only once they are
// synced.  Restarting the core (setting pc from outside) forgets what it
// decoded, so these tests never do between runs: the core goes round
// routines by branches.
#include "test_harness.h"

#include <cstring>
#include <functional>

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t TTBR = 0x4000;
constexpr uint32_t PA = 0x200000;      // the code's physical MiB
constexpr uint32_t CODE = 0x00200000;  // mapped at its own address (write-back with the model)
constexpr uint32_t ALIAS = 0x10000000; // the same memory, uncached, for stores
constexpr uint32_t CR_C = 1u << 2, CR_I = 1u << 12;

// Routines in the uncached first MiB, each ending in bx lr back to HOME,
// whose bx r1 goes to the routine r1 names.
constexpr uint32_t HOME = 0x800;          // bx r1
constexpr uint32_t STORE = 0x808;         // str r2, [r3]
constexpr uint32_t CLEAN = 0x810;         // clean the D-cache line at r2
constexpr uint32_t IC_INVALIDATE = 0x818; // invalidate the I-cache
constexpr uint32_t BX_R1 = 0xe12fff11, BX_LR = 0xe12fff1e;

class Code : public CpuTest {
public:
    void make(bool model, uint32_t caches)
    {
        cfg.cache_model = model;
        cfg.write_allocate = model; // a store stays in the data cache
        recreate();
        std::memset(&bus.ram[TTBR], 0, 0x4000);
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
        put32(TTBR, 0x00000c12); // the first MiB, uncached
        put32(TTBR + (CODE >> 20) * 4, PA | 0xc1e);
        put32(TTBR + (ALIAS >> 20) * 4, PA | 0xc12);
        mmu_on(TTBR, 0x55555555, caches);
        code(HOME, {BX_R1});
        code(STORE, {str_imm(2, 3, 0), BX_LR});
        code(CLEAN, {mcr15(0, 2, 7, 10, 1), BX_LR});
        code(IC_INVALIDATE, {mcr15(0, 2, 7, 5, 0), BX_LR});
        code(CODE, {mov_imm(0, 1), BX_LR});
        start(HOME);
        cpu->set_reg(14, HOME);
    }
    // From HOME to the routine at a and back.
    void round(uint32_t a)
    {
        cpu->set_reg(1, a);
        step(3);
        EXPECT_EQ(cpu->reg(15), HOME);
    }
    uint32_t run_code()
    {
        cpu->set_reg(0, 0);
        round(CODE);
        return cpu->reg(0);
    }
    void store(uint32_t va, uint32_t v)
    {
        cpu->set_reg(2, v);
        cpu->set_reg(3, va);
        round(STORE);
    }
};

TEST_F(Code, RewrittenInstructionsRunAnew)
{
    const struct Row {
        const char *how;
        bool model;
        uint32_t caches;
        std::function<void(Code &)> rewrite; // mov r0, #1 at CODE becomes mov r0, #2
        std::function<void(Code &)> sync;    // the caches made to see it, when there are any
    } rows[] = {
        {"a store through another address", false, 0, [](Code &t) { t.store(ALIAS, mov_imm(0, 2)); }, nullptr},
        {"a device or loader", false, 0,
         [](Code &t) {
             t.put32(PA, mov_imm(0, 2));
             t.cpu->ram_written(PA, 4);
         },
         nullptr},
        {"a device writing pages around the code's", false, 0,
         [](Code &t) {
             t.put32(PA, mov_imm(0, 2));
             t.cpu->ram_written(PA - 0x2000, 0x5000);
         },
         nullptr},
        {"a debugger", false, 0,
         [](Code &t) {
             uint32_t w = mov_imm(0, 2);
             t.cpu->debug_write(CODE, &w, 4);
         },
         nullptr},
        {"a write-back from the data cache, code fetched from memory", true, CR_C,
         [](Code &t) { t.store(CODE, mov_imm(0, 2)); },
         [](Code &t) {
             t.cpu->set_reg(2, CODE);
             t.round(CLEAN);
         }},
        {"memory under a line of the instruction cache", true, CR_C | CR_I,
         [](Code &t) {
             t.put32(PA, mov_imm(0, 2));
             t.cpu->ram_written(PA, 4);
         },
         [](Code &t) { t.round(IC_INVALIDATE); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.how);
        make(r.model, r.caches);
        // A write through the other address before the code first runs
        // (it may leave that address a fast way to memory).
        store(ALIAS + 0x40, 0);
        EXPECT_EQ(run_code(), 1u);
        r.rewrite(*this);
        if (r.sync) {
            EXPECT_EQ(run_code(), 1u) << "the caches hold the old code";
            r.sync(*this);
        }
        EXPECT_EQ(run_code(), 2u);
    }
}

// The core's own store to an instruction later in the same straight run,
// decoded by an earlier run.
TEST_F(Code, AStoreToALaterInstructionIsSeenInTheSameRun)
{
    make(false, 0);
    code(CODE, {str_imm(2, 3, 0), NOP, mov_imm(0, 1), BX_LR});
    cpu->set_reg(3, ALIAS + 8);
    for (uint32_t n : {1u, 2u}) {
        cpu->set_reg(0, 0);
        cpu->set_reg(1, CODE);
        cpu->set_reg(2, mov_imm(0, n));
        step(5);
        EXPECT_EQ(cpu->reg(0), n);
    }
}

} // namespace
} // namespace simtest
