// Thread benchmarks: a context-switch round trip between two kernel
// threads (the switch there and back, with the TLS word and the domain
// register rewritten each way and an empty thread notifier chain).
#include "bench.h"

#include <asm/domain.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

namespace {

constinit union thread_union peer_stack __aligned(THREAD_SIZE);
constinit struct task_struct peer_task = {};
struct thread_info *bench_main_ti;
alignas(4096) unsigned char bench_vectors[4096];

// The peer thread hands the processor straight back, for ever.
__noreturn void peer_main(struct task_struct *)
{
	for (;;)
		__switch_to(&peer_task, &peer_stack.thread_info, bench_main_ti);
}

} // namespace

OVTEST(bench, switch_to_round_trip)
{
	void *old_vectors = vectors_page;
	vectors_page = bench_vectors;
	bench_main_ti = current_thread_info();

	memset(&peer_stack, 0, sizeof(peer_stack));
	peer_task.stack = &peer_stack;
	peer_task.flags = PF_KTHREAD;
	struct thread_info *peer = &peer_stack.thread_info;
	peer->task = &peer_task;
	peer->cpu_domain = get_domain();
	peer->cpu_context.sp = reinterpret_cast<unsigned long>(&peer_stack) + THREAD_START_SP;
	peer->cpu_context.pc = reinterpret_cast<unsigned long>(&peer_main);

	constexpr unsigned rounds = 1000;
	struct task_struct *prev = nullptr;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		prev = __switch_to(&init_task, bench_main_ti, peer);
	ovbench_stop("switch_to.round_trip", rounds, "round trip");
	ovbench_keep(prev);
	EXPECT_EQ(prev, &peer_task);
	vectors_page = old_vectors;
}
