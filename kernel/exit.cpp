// Process exit: do_exit lets go of what a task owns in a fixed order,
// hands its children to a new parent, turns it into a zombie (or reaps it
// at once) and switches away for the last time; release_task later takes
// the dead task off every list and pid and folds its statistics into its
// group.  Also the group exit, the orphaned-process-group rules, the death
// report to the parent, the two exit calls, and the end of a task after an
// oops with the count of oopses (/sys/kernel/oops_count) and its limit.
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/acct.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/completion.h>
#include <ovrin/coredump.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/io_uring.h>
#include <ovrin/iocontext.h>
#include <ovrin/taskstats.h>
#include <ovrin/file.h>
#include <ovrin/freezer.h>
#include <ovrin/fs_struct.h>
#include <ovrin/futex.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/ipc.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kobject.h>
#include <ovrin/mm_struct.h>
#include <ovrin/nsproxy.h>
#include <ovrin/oom.h>
#include <ovrin/panic.h>
#include <ovrin/perf_event.h>
#include <ovrin/pid.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/ptrace.h>
#include <ovrin/proc_fs.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/rcuwait.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysfs.h>
#include <ovrin/task.h>
#include <ovrin/task_work.h>
#include <ovrin/tty.h>
#include <ovrin/wait.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace_sched.h>
#include <ovrin/writeback.h>

extern "C" {
constinit unsigned int oops_count = 0;
constinit unsigned int oops_limit = 10000;
}

namespace {

void task_io_accounting_add(struct task_io_accounting *dst, const struct task_io_accounting *src)
{
	dst->read_bytes += src->read_bytes;
	dst->write_bytes += src->write_bytes;
	dst->cancelled_write_bytes += src->cancelled_write_bytes;
}

// Takes p off the pid hashes, the task list and its family (task-list
// lock held).
void unhash_process(struct task_struct *p, bool group_dead)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_init(&p->tasks);
		list_del_init(&p->sibling);
		process_counts--;
	}
	list_del_init(&p->thread_group);
	list_del_init(&p->thread_node);
}

// The signal-struct side of a release (task-list lock held): what the
// thread used goes into its group's sums, its queues and handler table go.
void exit_signal_struct(struct task_struct *p)
{
	struct signal_struct *sig = p->signal;
	bool group_dead = thread_group_leader(p);
	struct sighand_struct *sighand = p->sighand;
	{
		ovrin::spin_lock_guard siglock(sighand->siglock);
		posix_cpu_timers_exit(p);
		if (group_dead) {
			posix_cpu_timers_exit_group(p);
		} else {
			// An exec in another thread waits for the others to go.
			if (sig->notify_count > 0 && !--sig->notify_count)
				wake_up_process(sig->group_exit_task);
			if (p == sig->curr_target)
				sig->curr_target = next_thread(p);
		}
		add_device_randomness(&p->se.sum_exec_runtime, sizeof p->se.sum_exec_runtime);

		sig->utime += p->utime;
		sig->stime += p->stime;
		sig->gtime += p->gtime;
		sig->min_flt += p->min_flt;
		sig->maj_flt += p->maj_flt;
		sig->nvcsw += p->nvcsw;
		sig->nivcsw += p->nivcsw;
		sig->inblock += static_cast<unsigned long>(p->ioac.read_bytes >> 9);
		sig->oublock += static_cast<unsigned long>(p->ioac.write_bytes >> 9);
		task_io_accounting_add(&sig->ioac, &p->ioac);
		sig->sum_sched_runtime += p->se.sum_exec_runtime;
		sig->nr_threads--;
		unhash_process(p, group_dead);

		flush_sigqueue(&p->pending);
		if (group_dead)
			flush_sigqueue(&sig->shared_pending);
		p->sighand = nullptr;
	}
	__cleanup_sighand(sighand);
	task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
}

// The reaper of the task's pid namespace, or a live thread of the task's
// own group when the task was that reaper.  When the last thread of the
// namespace's init goes, the namespace's other tasks go first: the
// task-list lock (held with interrupts disabled) is dropped meanwhile and
// the dead found so far are released.
struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
{
	struct pid_namespace *ns = task_active_pid_ns(father);
	struct task_struct *reaper = ns->child_reaper;
	if (reaper != father)
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		ns->child_reaper = reaper;
		return reaper;
	}
	spin_unlock_irq(&tasklist_lock);
	struct task_struct *p, *n;
	list_for_each_entry_safe(p, n, dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
	zap_pid_ns_processes(ns);
	spin_lock_irq(&tasklist_lock);
	return father;
}

// Who takes the children of father: a live thread of its own group, else
// the nearest subreaper ancestor with a live thread, else the reaper.
struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
{
	struct task_struct *thread = find_alive_thread(father);
	if (thread)
		return thread;
	if (father->signal->has_child_subreaper) {
		unsigned int level = task_pid(father)->level;
		for (struct task_struct *reaper = father->real_parent; reaper != &init_task && reaper;
		     reaper = reaper->real_parent) {
			if (!reaper->thread_pid || reaper->thread_pid->level != level)
				break;
			if (reaper == child_reaper)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

// A child that changes parent for good (the new parent is in another
// group): it reports to its new parent with SIGCHLD, a zombie at once.
void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
{
	if (p->exit_state == EXIT_DEAD)
		return;
	p->exit_signal = SIGCHLD;
	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

void forget_original_parent(struct task_struct *father, struct list_head *dead)
{
	if (unlikely(!list_empty(&father->ptraced)))
		exit_ptrace(father, dead);
	struct task_struct *reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;
	reaper = find_new_reaper(father, reaper);
	struct task_struct *p;
	list_for_each_entry(p, &father->children, sibling) {
		struct task_struct *t;
		for_each_thread(p, t) {
			t->real_parent = reaper;
			BUG_ON(!t->ptrace != (t->parent == father));
			if (!t->ptrace)
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				group_send_sig_info(t->pdeath_signal, SIG_INFO_KERNEL, t, PIDTYPE_TGID);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

// Hands the children on, makes the task a zombie and decides whether
// anyone will wait for it; the dead are released once the lock is gone.
void exit_notify(struct task_struct *tsk, bool group_dead)
{
	LIST_HEAD(dead);
	// By hand: finding the reaper may drop the lock on the way.
	spin_lock_irq(&tasklist_lock);
	{
		forget_original_parent(tsk, &dead);
		if (group_dead)
			kill_orphaned_pgrp(tsk->group_leader, nullptr);

		tsk->exit_state = EXIT_ZOMBIE;
		bool autoreap;
		if (tsk->ptrace) {
			int sig = thread_group_leader(tsk) && thread_group_empty(tsk) &&
						  same_thread_group(tsk->parent, tsk->real_parent)
					  ? tsk->exit_signal
					  : SIGCHLD;
			autoreap = do_notify_parent(tsk, sig);
		} else if (thread_group_leader(tsk)) {
			// With other threads left the leader waits as a zombie; the
			// last thread's release reports it.
			autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
		} else {
			autoreap = true;
		}
		if (autoreap) {
			tsk->exit_state = EXIT_DEAD;
			list_add(&tsk->ptrace_entry, &dead);
		}
		if (tsk->signal->notify_count < 0 && tsk->signal->group_exit_task)
			wake_up_process(tsk->signal->group_exit_task);
	}
	spin_unlock_irq(&tasklist_lock);
	struct task_struct *p, *n;
	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

// The task lets go of its address space: the child-tid word and a vfork
// parent first, then the space itself (kept as the active one until the
// last switch away).
void exit_mm(void)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	exit_mm_release(tsk, mm);
	if (!mm)
		return;
	// A dump of this space waits for every thread that shares it: check
	// in, and stay until the dump is written so its registers hold.
	mmap_read_lock(mm);
	if (struct core_state *core_state = static_cast<struct core_state *>(mm->core_state)) {
		struct core_thread self;
		mmap_read_unlock(mm);
		self.task = tsk;
		if (tsk->flags & PF_SIGNALED)
			self.next = xchg(&core_state->dumper.next, &self);
		else
			self.task = nullptr;
		{
			ovrin::irq_save_guard irqs;
			if (atomic_dec_and_test(&core_state->nr_threads))
				complete(&core_state->startup);
		}
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!READ_ONCE(self.task))
				break;
			freezer_do_not_count();
			schedule();
			freezer_count();
		}
		__set_current_state(TASK_RUNNING);
		mmap_read_lock(mm);
	}
	mmap_read_unlock(mm);
	mmgrab(mm);
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		tsk->mm = nullptr;
	}
	mmput(mm);
}

} // namespace

extern "C" struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;
	for_each_thread(p, t) {
		if (!(t->flags & PF_EXITING))
			return t;
	}
	return nullptr;
}

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *task = READ_ONCE(w->task);
	if (task)
		wake_up_process(task);
	return task != nullptr;
}

extern "C" bool thread_group_exited(struct pid *pid)
{
	struct task_struct *task = pid_task(pid, PIDTYPE_PID);
	return !task || (READ_ONCE(task->exit_state) && thread_group_empty(task));
}

extern "C" int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored)
{
	struct task_struct *p;
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		if (p == ignored || (p->exit_state && thread_group_empty(p)) || is_global_init(p->real_parent))
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p))
			return 0;
	}
	return 1;
}

extern "C" bool is_current_pgrp_orphaned(void)
{
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	return will_become_orphaned_pgrp(task_pgrp(current), nullptr);
}

extern "C" void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = task_pgrp(tsk);
	struct task_struct *ignored_task = tsk;
	if (!parent)
		// The exiting task is the one whose parent counts.
		parent = tsk->real_parent;
	else
		// The parent is the one exiting.
		ignored_task = nullptr;
	if (task_pgrp(parent) == pgrp || task_session(parent) != task_session(tsk))
		return;
	if (!will_become_orphaned_pgrp(pgrp, ignored_task))
		return;
	struct task_struct *p;
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		if (p->signal->flags & SGF_STOP_STOPPED) {
			__kill_pgrp_info(SIGHUP, SIG_INFO_KERNEL, pgrp);
			__kill_pgrp_info(SIGCONT, SIG_INFO_KERNEL, pgrp);
			return;
		}
	}
}

extern "C" bool do_notify_parent(struct task_struct *tsk, int sig)
{
	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(tsk->state & (__TASK_STOPPED | __TASK_TRACED));
	WARN_ON_ONCE(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));

	// pidfd pollers learn that the process has gone.
	WARN_ON_ONCE(!tsk->exit_state);
	if (tsk->thread_pid)
		wake_up_all(&tsk->thread_pid->wait_pidfd);

	struct task_struct *parent = tsk->parent;
	// A parent that ran a new program gets a plain SIGCHLD.
	if (sig != SIGCHLD && tsk->parent_exec_id != READ_ONCE(parent->self_exec_id))
		sig = SIGCHLD;

	kernel_siginfo_t info = {};
	info.si_signo = sig;
	info.si_errno = 0;
	info.si_pid = __task_pid_nr_ns(tsk, PIDTYPE_PID, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(task_cred_xxx(parent, user_ns), task_uid(tsk));
	info._sifields._sigchld._utime = long(nsec_to_clock_t(tsk->utime + tsk->signal->utime));
	info._sifields._sigchld._stime = long(nsec_to_clock_t(tsk->stime + tsk->signal->stime));
	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80) {
		info.si_code = CLD_DUMPED;
	} else if (tsk->exit_code & 0x7f) {
		info.si_code = CLD_KILLED;
	} else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	bool autoreap = false;
	struct sighand_struct *psig = parent->sighand;
	ovrin::spin_lock_irqsave_guard lock(psig->siglock);
	const struct k_sigaction *ka = &psig->action[SIGCHLD - 1];
	if (!tsk->ptrace && sig == SIGCHLD && (ka->sa.sa_handler == SIG_IGN || (ka->sa.sa_flags & SA_NOCLDWAIT))) {
		// Nobody will wait: the child is reaped at once, and with the
		// signal ignored not even told about.
		autoreap = true;
		if (ka->sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (sig > 0 && sig <= _NSIG)
		__group_send_sig_info(sig, &info, parent);
	__wake_up_parent(tsk, parent);
	return autoreap;
}

extern "C" void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

extern "C" void release_task(struct task_struct *p)
{
	for (;;) {
		atomic_dec(&p->real_cred->user->processes);
		cgroup_release(p);

		struct task_struct *leader;
		struct pid *thread_pid;
		bool zap_leader = false;
		{
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			BUG_ON(!list_empty(&p->ptraced));
			if (unlikely(p->ptrace))
				__ptrace_unlink(p);
			BUG_ON(!list_empty(&p->ptrace_entry));
			thread_pid = get_pid(p->thread_pid);
			exit_signal_struct(p);

			// The last thread of a group whose leader is a zombie
			// already: the leader is reported now.
			leader = p->group_leader;
			if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
				zap_leader = do_notify_parent(leader, leader->exit_signal);
				if (zap_leader)
					leader->exit_state = EXIT_DEAD;
			}
		}
		// Its /proc directories go from every mount's cache.
		proc_flush_pid(thread_pid);
		put_pid(thread_pid);
		release_thread(p);
		seccomp_filter_release(p);
		trace_sched_process_free(p);
		put_task_struct_rcu_user(p);
		if (!zap_leader)
			return;
		p = leader;
	}
}

extern "C" __noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;

	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->pid)
		panic("Attempted to kill the idle task!");

	set_fs(USER_DS);
	int preempt = preempt_count();
	if (preempt) {
		char comm[16];
		pr_info("note: %s[%d] exited with preempt_count %d\n", __get_task_comm(comm, sizeof comm, tsk),
			task_pid_nr(tsk), preempt);
		current_thread_info()->preempt_count = 0;
	}

	// A tracer that asked to see exits stops the task here first.
	ptrace_event(PTEV_EXIT, static_cast<unsigned long>(code));

	// A fault on the way out: nothing below can be trusted to finish.
	if (tsk->flags & PF_EXITING) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		futex_exit_recursive(tsk);
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
		}
	}

	io_uring_files_cancel();
	exit_signals(tsk);
	acct_update_integrals(tsk);
	bool group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead) {
		if (is_global_init(tsk))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      tsk->signal->group_exit_code ?: static_cast<int>(code));
		hrtimer_cancel(&tsk->signal->real_timer);
		exit_itimers(tsk);
		if (tsk->mm) {
			unsigned long rss = get_mm_rss(tsk->mm);
			unsigned long hiwater = tsk->mm->hiwater_rss > rss ? tsk->mm->hiwater_rss : rss;
			if (tsk->signal->maxrss < hiwater)
				tsk->signal->maxrss = hiwater;
		}
	}
	acct_collect(code, group_dead);
	if (group_dead)
		tty_audit_exit();
	// An event still due is written while the task still has its memory.
	__audit_free(tsk);
	tsk->exit_code = static_cast<int>(code);
	taskstats_exit(tsk, group_dead);

	exit_mm();
	if (group_dead)
		acct_process();
	trace_sched_process_exit(tsk);
	exit_sem(tsk);
	exit_shm(tsk);
	exit_files(tsk);
	exit_fs(tsk);
	if (tsk->splice_pipe) {
		free_pipe_info(tsk->splice_pipe);
		tsk->splice_pipe = nullptr;
	}
	if (group_dead)
		disassociate_ctty(1);
	exit_task_namespaces(tsk);
	task_work_run();
	// A victim of the OOM killer has given back its space, its files and
	// its namespaces: it gives the reserves back too.
	if (test_thread_flag(TIF_MEMDIE))
		exit_oom_victim();
	exit_thread(tsk);
	perf_event_exit_task(tsk);
	sched_autogroup_exit_task(tsk);
	cgroup_exit(tsk);

	if (tsk->io_context)
		exit_io_context(tsk);
	// Pages it dirtied but never paid for are paid by the next dirtier.
	if (tsk->nr_dirtied)
		dirty_throttle_leaks += tsk->nr_dirtied;
	exit_tasks_rcu_start();
	exit_notify(tsk, group_dead);
	exit_tasks_rcu_stop();
	// Out of any trace read-side section it was still in.
	exit_tasks_rcu_finish();
	do_task_dead();
}

extern "C" __noreturn void complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}

namespace {

ssize_t oops_count_show(struct kobject *, struct kobj_attribute *, char *page)
{
	return sysfs_emit(page, "%d\n", READ_ONCE(oops_count));
}

constinit struct kobj_attribute oops_count_attr = {
	.attr = {"oops_count", 0444},
	.show = oops_count_show,
};

int __init kernel_exit_sysfs_init(void)
{
	sysfs_add_file_to_group(kernel_kobj, &oops_count_attr.attr, nullptr);
	return 0;
}

} // namespace

late_initcall(kernel_exit_sysfs_init);

// After an oops the task cannot go on, but the system may: it ends as an
// ordinary exit unless oopses have become so frequent that the kernel can
// no longer be trusted (a leak or a corrupted lock per oops would pile up).
extern "C" __noreturn void make_task_dead(int signr)
{
	unsigned int count;
	{
		ovrin::irq_save_guard irqs;
		count = ++oops_count;
	}
	unsigned int limit = READ_ONCE(oops_limit);
	if (limit && count >= limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", int(limit));
	do_exit(signr);
}

extern "C" __noreturn void do_group_exit(int exit_code)
{
	BUG_ON(exit_code & 0x80);
	struct signal_struct *sig = current->signal;
	if (sig->flags & SGF_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (sig->group_exit_task) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(current)) {
		struct sighand_struct *const sighand = current->sighand;
		ovrin::spin_lock_irqsave_guard lock(sighand->siglock);
		if (sig->flags & SGF_GROUP_EXIT) {
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SGF_GROUP_EXIT;
			zap_other_threads(current);
		}
	}
	do_exit(exit_code);
}

extern "C" long sys_exit(int error_code)
{
	do_exit((error_code & 0xff) << 8);
}

extern "C" long sys_exit_group(int error_code)
{
	do_group_exit((error_code & 0xff) << 8);
}

namespace {

constinit struct ctl_table kern_exit_table[] = {
	{.procname = "oops_limit",
	 .data = &oops_limit,
	 .maxlen = sizeof(oops_limit),
	 .mode = 0644,
	 .proc_handler = proc_douintvec},
	{},
};

int __init kernel_exit_sysctls_init()
{
	register_sysctl_init("kernel", kern_exit_table);
	return 0;
}

} // namespace

late_initcall(kernel_exit_sysctls_init);
