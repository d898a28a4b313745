// The identity calls: getppid from user mode and back, through the real
// vectors page and the call table, per call.
#include "bench.h"
#include "../unit/arch/arm/kernel/entry_harness.h"
#include "entry_bench_user.h"

using namespace entry_harness;

OVTEST(bench, getppid_round_trip)
{
	constexpr unsigned ROUNDS = 1000;
	trap_scope scope;
	machine m;
	m.load(bench_getppid, bench_getppid_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop("ids.getppid_round_trip", ROUNDS, "call");
	EXPECT_EQ(out.ARM_r4, 0ul);
	ovbench_keep(out.ARM_r0);
}
