// Stand-in for kernel threads until process management creates them.  A
// thread is a real schedulable task made through the process-creation
// stand-in (stub_thread_create): it starts asleep, runs its function once
// woken, and kthread_stop asks it to stop, wakes it and waits for its end.
// The stand-in keeps its own record per thread (the task record has no
// room for one yet), found by task in a short list.
//
// The test images run their cases on the idle task, which can neither
// wait for a thread nor be woken by one.  With stub_kthread_inline set, a
// thread made by the idle task runs its function at once, to its end, in
// the creator (the crypto tests' probe and self-test threads, whose
// creators then wait for what they did); otherwise the idle creator lets
// the new thread run up to its start before it returns.
#include <ovrin/completion.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/list.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

#include <ovrin/err.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>
#include "kthread.h"

extern "C" {
constinit int stub_kthread_fail = 0;
constinit unsigned int stub_kthread_runs = 0;
constinit char stub_kthread_last_name[16] = {};
constinit bool stub_kthread_inline = false;
}

namespace {

struct kthread {
	struct list_head node;
	struct task_struct *task;
	int (*threadfn)(void *);
	void *data;
	char name[16];
	struct completion started; // asleep at its start point
	bool should_stop;
	bool exited;
	int result;
	struct completion exited_done;
};

constinit LIST_HEAD(kthreads);
constinit task_struct inline_task = {};

struct kthread *to_kthread(struct task_struct *k)
{
	struct kthread *kt;
	list_for_each_entry(kt, &kthreads, node)
		if (kt->task == k)
			return kt;
	return nullptr;
}

// The idle task never sleeps: it runs the others until c is done.
void wait_done(struct completion *c)
{
	if (is_idle_task(current)) {
		unsigned long flags;
		local_irq_save(flags);
		while (!try_wait_for_completion(c))
			schedule();
		local_irq_restore(flags);
		return;
	}
	wait_for_completion(c);
}

int kthread_main(void *arg)
{
	auto *kt = static_cast<struct kthread *>(arg);
	// Asleep until the creator's wake-up (or a stop).
	set_current_state(TASK_UNINTERRUPTIBLE);
	complete(&kt->started);
	schedule();
	__set_current_state(TASK_RUNNING);
	int ret = -EINTR;
	if (!READ_ONCE(kt->should_stop)) {
		stub_kthread_runs++;
		ret = kt->threadfn(kt->data);
	}
	kt->result = ret;
	WRITE_ONCE(kt->exited, true);
	complete(&kt->exited_done);
	return ret;
}

struct thread_start {
	int (*fn)(void *);
	void *arg;
};

int thread_main(void *data)
{
	struct thread_start start = *static_cast<struct thread_start *>(data);
	kfree(data);
	do_exit(start.fn(start.arg));
}

struct task_struct *stub_thread_create(int (*fn)(void *), void *arg)
{
	auto *start = static_cast<struct thread_start *>(kmalloc(sizeof(struct thread_start), GFP_KERNEL));
	if (!start)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	start->fn = fn;
	start->arg = arg;
	struct kernel_clone_args args = {};
	args.flags = CF_SHARE_VM | CF_NO_TRACE;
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

} // namespace

extern "C" __weak struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int,
							     const char namefmt[], ...)
{
	if (stub_kthread_fail) {
		int err = stub_kthread_fail;
		stub_kthread_fail = 0;
		return static_cast<struct task_struct *>(ERR_PTR(err));
	}
	va_list args;
	va_start(args, namefmt);
	vsnprintf(stub_kthread_last_name, sizeof stub_kthread_last_name, namefmt, args);
	va_end(args);

	if (stub_kthread_inline && is_idle_task(current)) {
		stub_kthread_runs++;
		threadfn(data);
		inline_task.state = TASK_DEAD;
		return &inline_task;
	}

	auto *kt = static_cast<struct kthread *>(kzalloc(sizeof(struct kthread), GFP_KERNEL));
	if (!kt)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	kt->threadfn = threadfn;
	kt->data = data;
	strscpy(kt->name, stub_kthread_last_name, sizeof kt->name);
	init_completion(&kt->started);
	init_completion(&kt->exited_done);
	struct task_struct *t = stub_thread_create(kthread_main, kt);
	if (IS_ERR(t)) {
		kfree(kt);
		return t;
	}
	// The record outlives the thread until kthread_stop reads its end.
	get_task_struct(t);
	kt->task = t;
	list_add(&kt->node, &kthreads);
	// Let it reach its start point, so that the creator's wake-up starts it.
	wait_done(&kt->started);
	return t;
}

extern "C" __weak int kthread_stop(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	if (!kt)
		return 0; // one that ran at once has ended already
	WRITE_ONCE(kt->should_stop, true);
	wake_up_process(k);
	wait_done(&kt->exited_done);
	int ret = kt->result;
	list_del(&kt->node);
	kfree(kt);
	put_task_struct(k);
	return ret;
}

extern "C" bool kthread_should_stop(void)
{
	struct kthread *kt = to_kthread(current);
	return kt && READ_ONCE(kt->should_stop);
}

extern "C" __weak void kthread_bind_mask(struct task_struct *, const struct cpumask *)
{
}

extern "C" void *kthread_data(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt ? kt->data : nullptr;
}

extern "C" const char *stub_kthread_name(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt ? kt->name : nullptr;
}
