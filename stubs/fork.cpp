// Stand-in for process creation and exit until they are built: the least
// a kernel thread needs.  A new task is a copy of its creator's record with
// an 8 KiB stack of its own (thread_info at the base, the stack-end marker
// after it), goes through the scheduler's fork hooks and the processor's
// first frame, and becomes runnable; it gets the next number as its pid.
// Exit only leaves the run queue for good: the record and stack are freed
// once the last reference (the scheduler's, a holder's) goes.
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/task.h>

#include "fork.h"

namespace {

constexpr unsigned int STACK_ORDER = 1; // THREAD_SIZE
constexpr u32 STUB_THREAD_MAGIC = 0x7468726d;

struct stub_thread {
	struct task_struct task;
	int (*fn)(void *);
	void *arg;
	u32 magic;
};

constinit int last_pid;

// What ret_from_fork calls: the thread's function, then its end.
int thread_main(void *data)
{
	auto *t = static_cast<struct stub_thread *>(data);
	do_exit(t->fn(t->arg));
}

void reset_task(struct task_struct *p)
{
	p->flags = (p->flags & ~(PF_IDLE | PF_WQ_WORKER | PF_IO_WORKER)) | PF_KTHREAD;
	p->usage = 1;
	p->rcu_users = 1;
	p->mm = nullptr;
	p->active_mm = nullptr;
	p->wake_q.next = nullptr;
	p->nvcsw = p->nivcsw = 0;
	p->utime = p->stime = p->gtime = 0;
	p->prev_cputime = {0, 0, __SPIN_LOCK_UNLOCKED(lock)};
	p->sched_contributes_to_load = 0;
	p->sched_migrated = 0;
	p->in_iowait = 0;
	p->in_memstall = 0;
	p->pi_blocked_on = nullptr;
	p->plug = nullptr;
	p->rseq = nullptr;
	p->rseq_event_mask = 0;
	p->delays = nullptr;
	p->exit_state = 0;
	p->set_child_tid = user_ptr<int>();
	p->signal = nullptr;
	p->sigpending = p->sigkill = false;
	p->pid = ++last_pid;
}

} // namespace

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

// A new kernel thread running fn(arg), or an error pointer.
extern "C" struct task_struct *stub_thread_create(int (*fn)(void *), void *arg, unsigned long clone_flags)
{
	auto *t = static_cast<struct stub_thread *>(kmalloc(sizeof(struct stub_thread), GFP_KERNEL));
	if (!t)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	unsigned long stack = __get_free_pages(GFP_KERNEL, STACK_ORDER);
	if (!stack) {
		kfree(t);
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	}

	struct task_struct *p = &t->task;
	*p = *current;
	t->fn = fn;
	t->arg = arg;
	t->magic = STUB_THREAD_MAGIC;
	p->stack = reinterpret_cast<void *>(stack);
	struct thread_info *ti = task_thread_info(p);
	*ti = *current_thread_info();
	ti->task = p;
	ti->flags = 0;
	ti->preempt_count = 0;
	set_task_stack_end_magic(p);
	reset_task(p);

	int err = sched_fork(clone_flags, p);
	if (err) {
		free_pages(stack, STACK_ORDER);
		kfree(t);
		return static_cast<struct task_struct *>(ERR_PTR(err));
	}
	copy_thread(clone_flags, reinterpret_cast<unsigned long>(&thread_main), reinterpret_cast<unsigned long>(t), p,
		    0);

	struct kernel_clone_args args = {clone_flags, 0, nullptr, nullptr};
	sched_post_fork(p, &args);
	wake_up_new_task(p);
	return p;
}

extern "C" int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *p = stub_thread_create(fn, arg, flags);
	if (IS_ERR(p))
		return static_cast<int>(PTR_ERR(p));
	return p->pid;
}

extern "C" __noreturn void do_exit(long)
{
	do_task_dead();
}

extern "C" void put_task_struct_rcu_user(struct task_struct *p)
{
	if (--p->rcu_users == 0)
		put_task_struct(p);
}

extern "C" void __put_task_struct(struct task_struct *p)
{
	auto *t = container_of(p, struct stub_thread, task);
	// Only the records made here are freed.
	if (p == &init_task || t->magic != STUB_THREAD_MAGIC)
		return;
	t->magic = 0;
	free_pages(reinterpret_cast<unsigned long>(p->stack), STACK_ORDER);
	kfree(t);
}
