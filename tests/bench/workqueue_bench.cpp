// Deferred-work benchmarks: queue_work on an idle pool to the call of the
// item's function (the wake-up, the switch to the worker, its way through
// the pool), and call_rcu to its callback (a quiescent state and the RCU
// soft interrupt).
#include "bench.h"

#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/workqueue.h>

namespace {

struct work_struct bench_work;
int work_calls;
bool measuring;
struct callback_head bench_head;
int rcu_calls;

void bench_fn(struct work_struct *)
{
	if (measuring)
		ovbench_stop("queue_work.to_call", 1, "item");
	work_calls++;
}

} // namespace

OVTEST(bench, queue_work_to_the_call_on_an_idle_pool)
{
	INIT_WORK(&bench_work, bench_fn);
	unsigned long flags;
	local_irq_save(flags);
	// A first item leaves the pool with its spare worker idle.
	queue_work(system_wq, &bench_work);
	schedule();
	work_calls = 0;
	measuring = true;
	ovbench_start();
	queue_work(system_wq, &bench_work);
	schedule(); // the runner is the idle task: the worker runs now
	measuring = false;
	local_irq_restore(flags);
	EXPECT_EQ(work_calls, 1);
}

OVTEST(bench, call_rcu_to_its_callback)
{
	constexpr unsigned rounds = 100;
	rcu_calls = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		call_rcu(&bench_head, [](struct callback_head *) { rcu_calls++; });
		rcu_qs();
		do_softirq();
	}
	ovbench_stop("call_rcu.to_callback", rounds, "callback");
	EXPECT_EQ(rcu_calls, int(rounds));
}
