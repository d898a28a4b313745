// A kernel thread's whole life: created by kthreadd, run, exited, reaped
// by kthreadd and stopped by its owner.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/kthread.h>

namespace {
int nothing(void *)
{
	return 0;
}
} // namespace

OVTEST(bench, kthread_create_run_exit_and_reap)
{
	constexpr unsigned n = 16;
	unsigned made = 0;
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		struct task_struct *k = kthread_run(nothing, nullptr, "bench");
		if (IS_ERR(k))
			break;
		made++;
		// It runs and ends first; the stop then only collects its end.
		get_task_struct(k);
		schedule();
		kthread_stop(k);
		put_task_struct(k);
	}
	ovbench_stop("kthread.create_run_exit_reap", n, "thread");
	ovbench_keep(made);
	EXPECT_EQ(made, n);
}
