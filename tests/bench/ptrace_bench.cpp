// Tracing: a tracer's PEEKUSR of its stopped tracee from user mode and
// back, through the real vectors page and the call table, per call.
#include "bench.h"
#include "../unit/arch/arm/kernel/entry_harness.h"
#include "../unit/kernel/tracee_fixture.h"
#include "entry_bench_user.h"

using namespace entry_harness;

OVTEST(bench, ptrace_peekusr_round_trip)
{
	constexpr unsigned ROUNDS = 1000;
	tracee_fixture::child c;
	c.attach();
	ASSERT_TRUE(c.task()->state == (TASK_WAKEKILL | __TASK_TRACED));
	trap_scope scope;
	machine m;
	m.load(bench_peekusr, bench_peekusr_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r4 = ROUNDS;
	f.ARM_r5 = unsigned(c.pid);
	f.ARM_r6 = user_addr(PG_DATA);
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop("ptrace.peekusr_round_trip", ROUNDS, "call");
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_EQ(long(out.ARM_r0), 0L);
	EXPECT_EQ(*m.user_word(PG_DATA, 0), u32(tracee_fixture::ORIG_R0));
}
