// Stand-in for process exit and for the kernel-thread machinery until they
// are built.  Exit does the least: the task leaves its pid, family and
// counts (as its release would) and then the run queue for good; its
// record and stack go when the scheduler drops the last reference.  A test
// (or a stand-in of kernel threads) gets a kernel thread of its own with
// stub_thread_create, made by the real creation path.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/task.h>

#include "fork.h"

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

void release_stand_in(struct task_struct *p)
{
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	// Its signals and handler table go (and the group's with the last
	// thread).
	struct sighand_struct *sighand = p->sighand;
	{
		ovrin::spin_lock_guard siglock(sighand->siglock);
		flush_sigqueue(&p->pending);
		if (atomic_read(&p->signal->live) == 0)
			flush_sigqueue(&p->signal->shared_pending);
		p->sighand = nullptr;
	}
	__cleanup_sighand(sighand);
	if (thread_group_leader(p)) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_init(&p->tasks);
		list_del_init(&p->sibling);
		process_counts--;
	} else {
		list_del_init(&p->thread_group);
		list_del_init(&p->thread_node);
		p->signal->nr_threads--;
	}
	detach_pid(p, PIDTYPE_PID);
	nr_threads--;
}

} // namespace

extern "C" struct task_struct *stub_thread_create(int (*fn)(void *), void *arg, unsigned long clone_flags)
{
	auto *start = static_cast<struct thread_start *>(kmalloc(sizeof(struct thread_start), GFP_KERNEL));
	if (!start)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	start->fn = fn;
	start->arg = arg;
	struct kernel_clone_args args = {};
	args.flags = (clone_flags & ~CSIGNAL) | CF_SHARE_VM | CF_NO_TRACE;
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

extern "C" __noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;
	tsk->exit_code = static_cast<int>(code);
	tsk->flags |= PF_EXITING;
	exit_tasks_rcu_finish();
	atomic_dec(&tsk->signal->live);
	if (tsk->mm || tsk->vfork_done)
		exit_mm_release(tsk, tsk->mm);
	if (tsk->mm) {
		struct mm_struct *mm = tsk->mm;
		mmgrab(mm);
		tsk->mm = nullptr;
		mmput(mm);
	}
	// Only tasks that got a pid are linked anywhere.
	if (tsk->thread_pid && tsk->thread_pid != &init_struct_pid) {
		tsk->exit_state = EXIT_DEAD;
		atomic_dec(&tsk->real_cred->user->processes);
		release_stand_in(tsk);
		put_task_struct_rcu_user(tsk);
	}
	do_task_dead();
}

// The group's other threads are told to die, then the caller goes.
extern "C" __noreturn void do_group_exit(int exit_code)
{
	struct signal_struct *sig = current->signal;
	if (sig->flags & SGF_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(current)) {
		spin_lock_irq(&current->sighand->siglock);
		if (sig->flags & SGF_GROUP_EXIT) {
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SGF_GROUP_EXIT;
			zap_other_threads(current);
		}
		spin_unlock_irq(&current->sighand->siglock);
	}
	do_exit(exit_code);
}

// No session keeps track of its groups yet: never orphaned.
extern "C" bool is_current_pgrp_orphaned(void)
{
	return false;
}

extern "C" void __wake_up_parent(struct task_struct *, struct task_struct *parent)
{
	wake_up_interruptible_sync(&parent->signal->wait_chldexit);
}
