// A miniature system run end to end: boot with the MMU off, page tables with
// sections and a coarse-table vector page at 0xffff0000, the switch to
// virtual addresses, a user task making system calls, a permission fault
// skipped by the abort handler, and a device interrupt acknowledged by its
// handler.  The program words were assembled from the listing beside them.
#include "test_harness.h"

namespace simtest {
namespace {

using namespace enc;

// Linked at 0xc0008000, loaded at physical 0x8000 and entered there.
const uint32_t kernel[] = {
    0xe3a00901,                         // start:   mov   r0, #0x4000
    0xee020f10,                         //          mcr   p15, 0, r0, c2, c0, 0      @ TTBR
    0xe3a00005,                         //          mov   r0, #5                     @ domains 0 and 1 client
    0xee030f10,                         //          mcr   p15, 0, r0, c3, c0, 0
    0xee110f10,                         //          mrc   p15, 0, r0, c1, c0, 0
    0xe3800a02,                         //          orr   r0, r0, #0x2000            @ high vectors
    0xe3800001,                         //          orr   r0, r0, #1                 @ MMU on
    0xee010f10,                         //          mcr   p15, 0, r0, c1, c0, 0
    0xe59ff058,                         //          ldr   pc, =virt
    0xe321f0d2,                         // virt:    msr   cpsr_c, #0xd2
    0xe59fd054,                         //          ldr   sp, =0xc0003000
    0xe321f0d3,                         //          msr   cpsr_c, #0xd3
    0xe59fd050,                         //          ldr   sp, =0xc0002000
    0xe3a00010,                         //          mov   r0, #0x10                  @ user, interrupts on
    0xe16ff000,                         //          msr   spsr_cxsf, r0
    0xe3a0e501,                         //          mov   lr, #0x00400000
    0xe1b0f00e,                         //          movs  pc, lr
    0xe51e1004,                         // swi:     ldr   r1, [lr, #-4]
    0xe3c114ff,                         //          bic   r1, r1, #0xff000000        @ the call number
    0xe2844001,                         //          add   r4, r4, #1
    0xe0800001,                         //          add   r0, r0, r1
    0xe2800064,                         //          add   r0, r0, #100
    0xe1b0f00e,                         //          movs  pc, lr
    0xe24ee004,                         // irq:     sub   lr, lr, #4
    0xe92d4001,                         //          stmfd sp!, {r0, lr}
    0xe3a004f1,                         //          mov   r0, #0xf1000000
    0xe5800000,                         //          str   r0, [r0]                   @ acknowledge the device
    0xe2855001,                         //          add   r5, r5, #1
    0xe8fd8001,                         //          ldmfd sp!, {r0, pc}^
    0xee157f10,                         // dabt:    mrc   p15, 0, r7, c5, c0, 0
    0xee168f10,                         //          mrc   p15, 0, r8, c6, c0, 0
    0xe25ef004,                         //          subs  pc, lr, #4                 @ skip the faulting load
    0xc0008024, 0xc0003000, 0xc0002000, // literal pool
};
constexpr uint32_t K_SWI = 0xc0008044, K_IRQ = 0xc000805c, K_DABT = 0xc0008074;

// Linked and mapped at 0x00400000 (physical 0x200000).
const uint32_t user[] = {
    0xe3a00001, //          mov   r0, #1
    0xef000002, //          swi   2
    0xe3500067, //          cmp   r0, #103
    0x1a000007, //          bne   fail
    0xe59f101c, //          ldr   r1, =0xc0008000
    0xe5912000, //          ldr   r2, [r1]                   @ kernel memory: aborts
    0xe3a06000, //          mov   r6, #0
    0xe2866001, // loop:    add   r6, r6, #1
    0xe3560ffa, //          cmp   r6, #1000
    0x1afffffc, //          bne   loop
    0xef000000, //          swi   0
    0xeafffffe, // done:    b     done
    0xeafffffe, // fail:    b     fail
    0xc0008000,
};
constexpr uint32_t U_LOOP = 0x0040001c, U_DONE = 0x0040002c;

TEST(MiniSystem, BootsRunsUserCodeAndServesInterrupts)
{
    TestBus bus{4u << 20};
    auto cpu = sim::Cpu::create(bus, sim::CpuConfig{});
    auto put = [&](uint32_t a, uint32_t v) { std::memcpy(&bus.ram[a], &v, 4); };
    for (size_t i = 0; i < std::size(kernel); i++)
        put(0x8000 + 4 * i, kernel[i]);
    for (size_t i = 0; i < std::size(user); i++)
        put(0x200000 + 4 * i, user[i]);
    // First-level table at 0x4000.
    put(0x4000 + 0x000 * 4, 0x00000412); // identity for the switch, kernel only
    put(0x4000 + 0xc00 * 4, 0x00000412); // kernel at 0xc0000000
    put(0x4000 + 0x004 * 4, 0x00200c32); // user section, domain 1, full access
    put(0x4000 + 0xf10 * 4, 0xf1000412); // device
    put(0x4000 + 0xfff * 4, 0x0000a011); // coarse table for the vector page
    put(0xa000 + 0xf0 * 4, 0x00009552);  // 0xffff0000 -> 0x9000, kernel only
    // Vectors: ldr pc, [pc, #0x18] into a table of handler addresses.
    const uint32_t handlers[8] = {0xc0008000, 0xc0008000, K_SWI, 0xc0008000, K_DABT, 0xc0008000, K_IRQ, 0xc0008000};
    for (uint32_t i = 0; i < 8; i++) {
        put(0x9000 + 4 * i, 0xe59ff018);
        put(0x9020 + 4 * i, handlers[i]);
    }

    cpu->set_reg(15, 0x8000);
    cpu->run(300);
    ASSERT_EQ(cpu->cpsr() & 0x1f, 0x10u) << cpu->dump();
    EXPECT_EQ(cpu->reg(0), 103u) << "system call result";
    EXPECT_EQ(cpu->reg(4), 1u);
    EXPECT_EQ(cpu->reg(7), 0x0du) << "permission fault, section, domain 0";
    EXPECT_EQ(cpu->reg(8), 0xc0008000u);
    EXPECT_GE(cpu->reg(15), U_LOOP);
    EXPECT_LT(cpu->reg(15), U_DONE);

    // A device interrupt: taken at once, acknowledged by the handler.
    cpu->set_irq(true);
    cpu->run(cpu->cycles() + 1);
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x12u);
    for (int i = 0; i < 10 && bus.dev_writes.empty(); i++)
        cpu->run(cpu->cycles() + 1);
    ASSERT_EQ(bus.dev_writes.size(), 1u);
    EXPECT_EQ(bus.dev_writes[0].first, 0xf1000000u);
    cpu->set_irq(false);
    cpu->run(cpu->cycles() + 2); // add r5 ; ldmfd ^
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x10u);
    EXPECT_EQ(cpu->reg(0), 103u) << "interrupted registers restored";
    cpu->run(cpu->cycles() + 5000);
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x10u);
    EXPECT_EQ(cpu->reg(15), U_DONE) << cpu->dump();
    EXPECT_EQ(cpu->reg(5), 1u) << "one interrupt served";
    EXPECT_EQ(cpu->reg(4), 2u);
    EXPECT_EQ(cpu->reg(6), 1000u);
    EXPECT_EQ(cpu->reg(0), 203u);
}

} // namespace
} // namespace simtest
