// Test threads: a kernel thread of the caller's own that runs a function
// and exits with its result, made by the real creation path, and the
// image's process 1, which takes the orphans.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/pid.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/task.h>

#include "image.h"

namespace {

struct thread_start {
	int (*fn)(void *);
	void *arg;
};

// What ret_from_fork calls: the thread's function, then its end.
int thread_main(void *data)
{
	struct thread_start start = *static_cast<struct thread_start *>(data);
	kfree(data);
	do_exit(start.fn(start.arg));
}

// Process 1 of the image: it ignores every signal, so the orphans handed
// to it are reaped as soon as they are zombies.
int unit_init(void *)
{
	ignore_signals(current);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

} // namespace

extern "C" struct task_struct *unit_thread_create(int (*fn)(void *), void *arg, unsigned long clone_flags)
{
	auto *start = static_cast<struct thread_start *>(kmalloc(sizeof(struct thread_start), GFP_KERNEL));
	if (!start)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	start->fn = fn;
	start->arg = arg;
	struct kernel_clone_args args = {};
	args.flags = (clone_flags & ~CSIGNAL) | CF_SHARE_VM | CF_NO_TRACE;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&thread_main);
	args.stack_size = reinterpret_cast<unsigned long>(start);
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	if (IS_ERR(p)) {
		kfree(start);
		return p;
	}
	wake_up_new_task(p);
	return p;
}

extern "C" void unit_processes_init(void)
{
	// The runner's own children are reaped as they die: it cannot wait.
	init_task.sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	struct kernel_clone_args args = {};
	args.flags = CF_SHARE_VM | CF_NO_TRACE;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&unit_init);
	struct task_struct *init = copy_process(nullptr, 0, -1, &args);
	BUG_ON(IS_ERR(init) || init->pid != 1);
	wake_up_new_task(init);
	// Process 2 makes the kernel threads, as at boot, but with a table of
	// its own: the runner's descriptor table is the tests', unshared as a
	// single-threaded process's is.
	int pid = kernel_thread(kthreadd, nullptr, CF_SHARE_FS);
	BUG_ON(pid != 2);
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	// Both run up to their first sleep; the runner keeps interrupts as
	// they were (a switch back turns them on).
	unsigned long flags;
	local_irq_save(flags);
	schedule();
	local_irq_restore(flags);
}
