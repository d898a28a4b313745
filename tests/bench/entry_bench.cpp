// Entry benchmarks (ids 300-399): a null system call from user mode and an
// exception taken from user mode and returned from, through the real
// vectors page.  Each figure includes one entry into user mode and one exit
// back to the benchmark, spread over the rounds.
#include "bench.h"
#include "../unit/arch/arm/kernel/entry_harness.h"

using namespace entry_harness;

extern "C" {
extern const char bench_null_syscall[], bench_null_syscall_end[];
extern const char bench_undef_trap[], bench_undef_trap_end[];
}

namespace {

constexpr unsigned ROUNDS = 1000;

int skip_instruction(struct pt_regs *regs, unsigned int)
{
	regs->ARM_pc += 4;
	return 0;
}

} // namespace

OVTEST(bench, null_syscall_round_trip)
{
	trap_scope scope;
	machine m;
	m.load(bench_null_syscall, bench_null_syscall_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start(300);
	struct pt_regs &out = m.run();
	ovbench_stop(300, "entry.null_syscall", ROUNDS, "call");
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_EQ(long(out.ARM_r0), -38);
}

OVTEST(bench, user_exception_round_trip)
{
	trap_scope scope;
	machine m;
	struct undef_hook h = {};
	h.instr_mask = 0xffffffff;
	h.instr_val = 0xe7fcccfc;
	h.cpsr_mask = MODE_MASK;
	h.cpsr_val = USR_MODE;
	h.fn = skip_instruction;
	register_undef_hook(&h);
	m.load(bench_undef_trap, bench_undef_trap_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start(301);
	struct pt_regs &out = m.run();
	ovbench_stop(301, "entry.undef_trap_from_user", ROUNDS, "trap");
	unregister_undef_hook(&h);
	EXPECT_EQ(out.ARM_r4, 0ul);
}
