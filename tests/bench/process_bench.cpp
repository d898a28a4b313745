// Process-management benchmarks: a queued real-time signal sent and taken
// off the queue again, a pid allocated and released, and copy_process of
// a thread that shares everything with its creator.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>

namespace {

constexpr unsigned rounds = 200;
constexpr unsigned threads = 32;

int ends_at_once(void *)
{
	do_exit(0);
}

struct kernel_clone_args thread_args(u64 flags)
{
	struct kernel_clone_args args = {};
	args.flags = flags;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&ends_at_once);
	return args;
}

} // namespace

OVTEST(bench, signal_send_and_dequeue)
{
	struct kernel_clone_args args = thread_args(0);
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	if (IS_ERR(p))
		return;
	// A user process as signals see it, catching the signal.
	p->flags &= ~PF_KTHREAD;
	p->sighand->action[40 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
	sigset_t none = {};
	kernel_siginfo_t info;
	int got = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		send_sig_info(40, SIG_INFO_USER, p);
		got += dequeue_signal(p, &none, &info);
	}
	ovbench_stop("signal.send_dequeue", rounds, "signal");
	ovbench_keep(got);
	p->flags |= PF_KTHREAD;
	flush_signals(p);
	wake_up_new_task(p);
	schedule();
}

OVTEST(bench, pid_alloc_and_free)
{
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct pid *pid = alloc_pid(&init_pid_ns, nullptr, 0);
		if (IS_ERR(pid))
			break;
		sum += pid_nr(pid);
		free_pid(pid);
	}
	ovbench_stop("pid.alloc_free", rounds, "pid");
	ovbench_keep(sum);
}

OVTEST(bench, copy_process_of_a_sharing_thread)
{
	static struct task_struct *made[threads];
	struct kernel_clone_args args =
		thread_args(CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM | CF_SHARE_FS | CF_SHARE_FILES);
	unsigned n = 0;
	ovbench_start();
	for (; n < threads; n++) {
		made[n] = copy_process(nullptr, 0, -1, &args);
		if (IS_ERR(made[n]))
			break;
	}
	ovbench_stop("fork.copy_process_thread", n, "thread");
	for (unsigned i = 0; i < n; i++)
		wake_up_new_task(made[i]);
	schedule();
}
