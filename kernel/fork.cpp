// Process creation: copy_process (ordered checks, ordered steps, and an
// unwind that returns exactly what the steps took) with the records a new
// task copies or shares, kernel_clone and the kernel's own callers.  The
// task record's cache, its first copy and its release are in
// fork_task.cpp, the system calls that make processes in fork_calls.cpp.
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/audit.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/clone_args.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/ipc.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/kthread.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/perf_event.h>
#include <ovrin/pid.h>
#include <ovrin/ptrace.h>
#include <ovrin/random.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/futex.h>
#include <ovrin/delayacct.h>
#include <ovrin/taskstats.h>
#include <ovrin/tsacct.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/io_uring.h>
#include <ovrin/iocontext.h>
#include <ovrin/ioprio.h>
#include <ovrin/mmzone.h>
#include <ovrin/task.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tty.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/nsproxy.h>
#include <ovrin/signalfd.h>
#include <ovrin/trace_sched.h>
#include <ovrin/trace_task.h>
#include <ovrin/uaccess.h>

#include "fork_internal.h"

extern "C" {
int nr_threads;
int max_threads;
unsigned long total_forks;
unsigned long process_counts;
DEFINE_SPINLOCK(tasklist_lock);
}

namespace {

int copy_sighand(u64 clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CF_SHARE_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	auto *sig = static_cast<struct sighand_struct *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!sig)
		return -ENOMEM;
	tsk->sighand = sig;
	refcount_set(&sig->count, 1);
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		memcpy(sig->action, current->sighand->action, sizeof sig->action);
	}
	// A clone3 caller asked for a child with default handlers: what it
	// catches goes back to the default, what it ignores stays ignored.
	if (clone_flags & CF_RESET_HANDLERS)
		flush_signal_handlers(tsk, 0);
	return 0;
}

int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CF_SAME_GROUP)
		return 0;
	auto *sig = static_cast<struct signal_struct *>(kmem_cache_zalloc(signal_cachep, GFP_KERNEL));
	if (!sig)
		return -ENOMEM;
	tsk->signal = sig;
	sig->nr_threads = 1;
	atomic_set(&sig->live, 1);
	refcount_set(&sig->sigcnt, 1);
	INIT_LIST_HEAD(&sig->thread_head);
	list_add_tail(&tsk->thread_node, &sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_HLIST_HEAD(&sig->multiprocess);
	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);
	// The interval timers start disarmed.
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = it_real_fn;
	{
		ovrin::spin_lock_guard lock(current->alloc_lock);
		memcpy(sig->rlim, current->signal->rlim, sizeof sig->rlim);
	}
	INIT_LIST_HEAD(&sig->posix_timers);
	posix_cputimers_group_init(&sig->posix_cputimers, sig->rlim[RLIMIT_CPU].rlim_cur);
	// The new process shares its creator's controlling terminal but does
	// not lead its session.
	sig->tty = tty_kref_get(current->signal->tty);
	tty_audit_fork(sig);
	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;
	sched_autogroup_fork(sig);
	return 0;
}

void free_signal_struct(struct signal_struct *sig)
{
	sched_autogroup_exit(sig);
	tty_kref_put(sig->tty);
	put_pid(sig->tty_old_pgrp);
	taskstats_tgid_free(sig);
	// Freeing the victim's space can sleep, and a signal record goes
	// with its last task, from wherever that is put.
	if (sig->oom_mm)
		mmdrop_async(sig->oom_mm);
	kmem_cache_free(signal_cachep, sig);
}

} // namespace

void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

namespace {

int copy_mm(u64 clone_flags, struct task_struct *tsk)
{
	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->last_switch_count = 0;
	tsk->last_switch_time = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	struct mm_struct *oldmm = current->mm;
	if (!oldmm)
		return 0;
	tsk->vmacache = {};
	struct mm_struct *mm;
	if (clone_flags & CF_SHARE_VM) {
		atomic_inc(&oldmm->mm_users);
		mm = oldmm;
	} else {
		mm = dup_mm(tsk, oldmm);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

int copy_files(u64 clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files;
	// A task made by an exiting one (an I/O worker) has nothing to copy.
	if (!oldf)
		return 0;
	if (clone_flags & CF_SHARE_FILES) {
		atomic_inc(&oldf->count);
		return 0;
	}
	int error;
	struct files_struct *newf = dup_fd(oldf, ~0U, &error);
	if (!newf)
		return error;
	tsk->files = newf;
	return 0;
}

// CLONE_IO shares the caller's I/O context; otherwise a caller with a
// priority gives the child a context of its own with that priority.
int copy_io(u64 clone_flags, struct task_struct *tsk)
{
	auto *ioc = static_cast<struct io_context *>(current->io_context);
	if (!ioc)
		return 0;
	if (clone_flags & CF_SHARE_IO) {
		WARN_ON_ONCE(atomic_long_read(&ioc->refcount) <= 0);
		atomic_long_inc(&ioc->refcount);
		WARN_ON_ONCE(atomic_read(&ioc->active_ref) <= 0);
		atomic_inc(&ioc->active_ref);
		WARN_ON_ONCE(atomic_read(&ioc->nr_tasks) <= 0);
		atomic_inc(&ioc->nr_tasks);
		tsk->io_context = ioc;
	} else if (ioprio_valid(ioc->ioprio)) {
		struct io_context *new_ioc = get_task_io_context(tsk, GFP_KERNEL, NUMA_NO_NODE);
		if (unlikely(!new_ioc))
			return -ENOMEM;
		new_ioc->ioprio = ioc->ioprio;
		put_io_context(new_ioc);
	}
	return 0;
}

int copy_fs(u64 clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;
	if (clone_flags & CF_SHARE_FS) {
		ovrin::spin_lock_guard lock(fs->lock);
		// An exec in progress decides alone whether it may change
		// credentials: no new task may start sharing the record meanwhile.
		if (fs->in_exec)
			return -EAGAIN;
		fs->users++;
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	if (type == PIDTYPE_PID)
		task->thread_pid = pid;
	else
		task->signal->pids[type] = pid;
}

} // namespace

extern "C" void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count)) {
		signalfd_cleanup(sighand);
		kmem_cache_free(sighand_cachep, sighand);
	}
}

extern "C" int nr_processes(void)
{
	return static_cast<int>(process_counts);
}

extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args)
{
	(void)node;
	u64 clone_flags = args->flags;
	struct task_struct *p;
	struct multiprocess_signals delayed;
	int retval;
	int pidfd = -1;
	struct file *pidfile = nullptr;

	if ((clone_flags & (CF_NEW_MOUNT_NS | CF_SHARE_FS)) == (CF_NEW_MOUNT_NS | CF_SHARE_FS))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & (CF_NEW_USER_NS | CF_SHARE_FS)) == (CF_NEW_USER_NS | CF_SHARE_FS))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & CF_NEW_USER_NS) && !unprivileged_userns_clone && !capable(CAP_SYS_ADMIN))
		return static_cast<struct task_struct *>(ERR_PTR(-EPERM));
	if ((clone_flags & CF_SAME_GROUP) && !(clone_flags & CF_SHARE_SIGHAND))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & CF_SHARE_SIGHAND) && !(clone_flags & CF_SHARE_VM))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & CF_SIBLING) && (current->signal->flags & SGF_UNKILLABLE))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & CF_SAME_GROUP) && (clone_flags & (CF_NEW_USER_NS | CF_NEW_PID_NS)))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	// A thread is in its group's pid namespace: not in one the caller
	// made for its children.  (No time namespaces: check 9 always holds.)
	if ((clone_flags & CF_SAME_GROUP) && task_active_pid_ns(current) != current->nsproxy->pid_ns_for_children)
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	if ((clone_flags & CF_PIDFD) && (clone_flags & (CF_RESERVED_DETACHED | CF_SAME_GROUP)))
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));

	// Group-wide signals sent while the fork runs reach the child too.
	sigemptyset(&delayed.signal);
	INIT_HLIST_NODE(&delayed.node);
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		if (!(clone_flags & CF_SAME_GROUP))
			hlist_add_head(&delayed.node, &current->signal->multiprocess);
		recalc_sigpending();
	}
	retval = -ERESTARTNOINTR;
	if (task_sigpending(current))
		goto fork_out;

	retval = -ENOMEM;
	p = dup_task_struct(current);
	if (!p)
		goto fork_out;
	// The parent's io_uring context is its own, even on a failure here.
	p->io_uring = nullptr;
	cgroup_fork(p);
	if (args->io_thread) {
		p->flags |= PF_IO_WORKER;
		siginitsetinv(&p->blocked, sigmask(SIGKILL) | sigmask(SIGSTOP));
	}
	p->set_child_tid = (clone_flags & CF_STORE_TID_CHILD) ? args->child_tid : user_ptr<int>();
	p->clear_child_tid = (clone_flags & CF_CLEAR_TID_AT_EXIT) ? args->child_tid : user_ptr<int>();
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_top_task = nullptr;
	p->pi_blocked_on = nullptr;
	p->trc_reader_nesting = 0;
	p->trc_ipi_to_cpu = -1;
	p->trc_reader_special.s = 0;
	p->trc_reader_checked = false;
	INIT_LIST_HEAD(&p->trc_holdout_list);

	retval = -EAGAIN;
	// Compared unsigned: an unlimited limit is the largest count of all.
	if (static_cast<unsigned long>(atomic_read(&p->real_cred->user->processes)) >=
	    task_rlimit(current, RLIMIT_NPROC)) {
		if (p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN))
			goto bad_fork_free;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (nr_threads >= max_threads)
		goto bad_fork_cleanup_count;

	__delayacct_tsk_init(p);
	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER | PF_IDLE);
	p->flags |= PF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	spin_lock_init(&p->pi_lock);
	p->task_works = nullptr;
	init_sigpending(&p->pending);
	p->utime = p->stime = p->gtime = 0;
	p->prev_cputime = {0, 0, __SPIN_LOCK_UNLOCKED(lock)};
	posix_cputimers_init(&p->posix_cputimers);
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->io_context = nullptr;
	p->splice_pipe = nullptr;
	acct_clear_integrals(p);
	p->pagefault_disabled = 0;

	retval = sched_fork(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_policy;
	retval = perf_event_init_task(p);
	if (retval)
		goto bad_fork_cleanup_policy;
	retval = security_task_alloc(p, static_cast<unsigned long>(clone_flags));
	if (retval)
		goto bad_fork_cleanup_perf;
	retval = audit_alloc(p);
	if (retval)
		goto bad_fork_cleanup_security;
	INIT_LIST_HEAD(&p->sysvshm.shm_clist);
	retval = copy_semundo(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_audit;
	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_semundo;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_io(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_namespaces;
	retval = copy_thread(static_cast<unsigned long>(clone_flags), args->stack, args->stack_size, p, args->tls);
	if (retval)
		goto bad_fork_cleanup_io;

	if (pid != &init_struct_pid) {
		pid = alloc_pid(p->nsproxy->pid_ns_for_children, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = static_cast<int>(PTR_ERR(pid));
			goto bad_fork_cleanup_thread;
		}
	}
	if (clone_flags & CF_PIDFD) {
		// The number is reserved now and the file made, but both are
		// the caller's only once nothing can fail any more: until then
		// another thread sharing the table cannot see (or close and
		// reuse) the descriptor.
		retval = get_unused_fd_flags(O_RDWR | O_CLOEXEC);
		if (retval < 0)
			goto bad_fork_free_pid;
		pidfd = retval;
		pidfile = anon_inode_getfile("[pidfd]", &pidfd_fops, pid, O_RDWR | O_CLOEXEC);
		if (IS_ERR(pidfile)) {
			put_unused_fd(unsigned(pidfd));
			retval = int(PTR_ERR(pidfile));
			goto bad_fork_free_pid;
		}
		get_pid(pid);
		retval = -EFAULT;
		if (put_user(pidfd, args->pidfd))
			goto bad_fork_put_pidfd;
	}

	p->plug = nullptr;
	p->bio_list = nullptr;
	if ((clone_flags & (CF_SHARE_VM | CF_VFORK)) == CF_SHARE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}
	task_thread_info(p)->flags &= ~_TIF_SYSCALL_TRACE;

	p->pid = pid_nr(pid);
	if (clone_flags & CF_SAME_GROUP) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->nr_dirtied = 0;
	p->nr_dirtied_pause = 32;
	p->dirty_paused_when = 0;
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);

	// From here until the child is linked or the fork fails, no
	// migration runs (and with clone-into-cgroup, no hierarchy change).
	retval = cgroup_can_fork(p, args);
	if (retval)
		goto bad_fork_put_pidfd;

	p->start_time = ktime_get_ns();
	p->start_boottime = ktime_get_boottime_ns();

	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		if (clone_flags & (CF_SIBLING | CF_SAME_GROUP)) {
			p->real_parent = current->real_parent;
			p->parent_exec_id = current->parent_exec_id;
			p->exit_signal = (clone_flags & CF_SAME_GROUP) ? -1 : current->group_leader->exit_signal;
		} else {
			p->real_parent = current;
			p->parent_exec_id = current->self_exec_id;
			p->exit_signal = args->exit_signal;
		}
		if (clone_flags & CF_SHARE_VM) {
			p->rseq = user_ptr<struct rseq>();
			p->rseq_sig = 0;
			p->rseq_event_mask = 0;
		}

		if (pid != &init_struct_pid && !(pid->numbers[pid->level].ns->pid_allocated & PID_NS_ACCEPTING)) {
			retval = -ENOMEM;
			goto bad_fork_cancel;
		}
		if (fatal_signal_pending(current)) {
			retval = -EINTR;
			goto bad_fork_cancel;
		}

		p->atomic_flags = (p->atomic_flags & ~1UL) | (current->atomic_flags & 1UL);
		{
			// The caller's mode and chain as they are now: filters
			// are added under this lock.
			ovrin::spin_lock_guard siglock(current->sighand->siglock);
			copy_seccomp(p);
		}
		for (auto &link : p->pid_links)
			INIT_HLIST_NODE(&link);
		if (pid != &init_struct_pid) {
			// Traced too when the caller's tracer asked for this
			// kind of child; never tracing its calls from the start.
			task_thread_info(p)->flags &= ~_TIF_SYSCALL_TRACE;
			ptrace_init_task(p, (clone_flags & CF_TRACE_CHILD) || trace);
			init_task_pid(p, PIDTYPE_PID, pid);
			if (thread_group_leader(p)) {
				init_task_pid(p, PIDTYPE_TGID, pid);
				init_task_pid(p, PIDTYPE_PGID, current->signal->pids[PIDTYPE_PGID]);
				init_task_pid(p, PIDTYPE_SID, current->signal->pids[PIDTYPE_SID]);
				if (pid->numbers[pid->level].nr == 1) {
					pid->numbers[pid->level].ns->child_reaper = p;
					p->signal->flags |= SGF_UNKILLABLE;
				}
				p->signal->shared_pending.signal = delayed.signal;
				p->signal->has_child_subreaper = p->real_parent->signal->has_child_subreaper ||
								 p->real_parent->signal->is_child_subreaper;
				list_add_tail(&p->sibling, &p->real_parent->children);
				list_add_tail(&p->tasks, &init_task.tasks);
				attach_pid(p, PIDTYPE_TGID);
				attach_pid(p, PIDTYPE_PGID);
				attach_pid(p, PIDTYPE_SID);
				process_counts++;
			} else {
				current->signal->nr_threads++;
				atomic_inc(&current->signal->live);
				refcount_inc(&current->signal->sigcnt);
				task_join_group_stop(p);
				list_add_tail(&p->thread_group, &p->group_leader->thread_group);
				list_add_tail(&p->thread_node, &p->signal->thread_head);
			}
			attach_pid(p, PIDTYPE_PID);
			nr_threads++;
		}
		total_forks++;
		hlist_del_init(&delayed.node);
	}
	if (pidfile)
		fd_install(unsigned(pidfd), pidfile);

	cgroup_post_fork(p, args);
	sched_post_fork(p, args);
	trace_task_newtask(p, static_cast<unsigned long>(clone_flags & 0xffffffffu));
	if (p->mm && (clone_flags & (CF_SHARE_VM | CF_SAME_GROUP | CF_VFORK)) == CF_SHARE_VM)
		p->mm->flags |= 1UL << MMF_MULTIPROCESS;
	return p;

bad_fork_cancel:
	// The guard above has dropped the task-list lock.
	cgroup_cancel_fork(p, args);
bad_fork_put_pidfd:
	if (pidfile) {
		fput(pidfile);
		put_unused_fd(unsigned(pidfd));
	}
bad_fork_free_pid:
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_io:
	if (p->io_context)
		exit_io_context(p);
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CF_SAME_GROUP))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_semundo:
	exit_sem(p);
bad_fork_cleanup_audit:
	__audit_free(p);
bad_fork_cleanup_security:
	security_task_free(p);
bad_fork_cleanup_perf:
	perf_event_free_task(p);
bad_fork_cleanup_policy:
	delayacct_tsk_free(p);
bad_fork_cleanup_count:
	atomic_dec(&p->cred->user->processes);
	exit_creds(p);
bad_fork_free:
	p->state = TASK_DEAD;
	free_task(p);
fork_out : {
	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	hlist_del_init(&delayed.node);
}
	return static_cast<struct task_struct *>(ERR_PTR(retval));
}

namespace {

void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	if (tsk->clear_child_tid && mm) {
		// Another user of the space may wait on the word: a thread
		// library joining this thread.
		if (!(tsk->signal->flags & SGF_GROUP_COREDUMP) && atomic_read(&mm->mm_users) > 1) {
			(void)put_user(0, tsk->clear_child_tid);
			do_futex(tsk->clear_child_tid.cast<u32>(), FUTEX_WAKE, 1, nullptr, user_ptr<u32>(), 0, 0);
		}
		tsk->clear_child_tid = user_ptr<int>();
	}
	if (tsk->vfork_done) {
		struct completion *vfork;
		{
			ovrin::spin_lock_guard lock(tsk->alloc_lock);
			vfork = tsk->vfork_done;
			tsk->vfork_done = nullptr;
		}
		if (vfork)
			complete(vfork);
	}
}

} // namespace

extern "C" void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	futex_exit_release(tsk);
	mm_release(tsk, mm);
}

extern "C" void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	futex_exec_release(tsk);
	mm_release(tsk, mm);
}

extern "C" int unshare_fd(unsigned long unshare_flags, unsigned int max_fds, struct files_struct **new_fdp)
{
	struct files_struct *fd = current->files;
	*new_fdp = nullptr;
	if ((unshare_flags & CF_SHARE_FILES) && fd && atomic_read(&fd->count) > 1) {
		int error;
		*new_fdp = dup_fd(fd, max_fds, &error);
		if (!*new_fdp)
			return error;
	}
	return 0;
}

extern "C" int unshare_files(void)
{
	struct task_struct *task = current;
	struct files_struct *copy;
	int error = unshare_fd(CF_SHARE_FILES, ~0U, &copy);
	if (error || !copy)
		return error;
	struct files_struct *old = task->files;
	{
		ovrin::spin_lock_guard lock(task->alloc_lock);
		task->files = copy;
	}
	put_files_struct(old);
	return 0;
}

extern "C" pid_t kernel_clone(struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	if ((clone_flags & CF_PIDFD) && (clone_flags & CF_STORE_TID_PARENT) && args->parent_tid == args->pidfd)
		return -EINVAL;

	// The event the caller's tracer hears of, when it asked for it.
	int trace = 0;
	if (!(clone_flags & CF_NO_TRACE)) {
		if (clone_flags & CF_VFORK)
			trace = PTEV_VFORK;
		else if (args->exit_signal != SIGCHLD)
			trace = PTEV_CLONE;
		else
			trace = PTEV_FORK;
		if (!ptrace_event_enabled(current, trace))
			trace = 0;
	}

	struct task_struct *p = copy_process(nullptr, trace, -1, args);
	add_device_randomness(nullptr, 0);
	if (IS_ERR(p))
		return static_cast<pid_t>(PTR_ERR(p));

	struct pid *pid = get_task_pid(p, PIDTYPE_PID);
	pid_t nr = pid_vnr(pid);
	if (clone_flags & CF_STORE_TID_PARENT)
		(void)put_user(nr, args->parent_tid);

	struct completion vfork;
	if (clone_flags & CF_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	perf_event_fork(p);
	trace_sched_process_fork(current, p);
	wake_up_new_task(p);
	if (unlikely(trace))
		ptrace_event_pid(trace, pid);

	if (clone_flags & CF_VFORK) {
		current->flags |= PF_FREEZE_SKIP;
		int killed = wait_for_completion_killable(&vfork);
		current->flags &= ~PF_FREEZE_SKIP;
		if (killed) {
			ovrin::spin_lock_guard lock(p->alloc_lock);
			p->vfork_done = nullptr;
		}
		put_task_struct(p);
		if (!killed)
			ptrace_event_pid(PTEV_VFORK_DONE, pid);
	}
	put_pid(pid);
	return nr;
}

extern "C" int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};
	args.flags = ((flags & ~CSIGNAL) | CF_SHARE_VM | CF_NO_TRACE);
	args.exit_signal = static_cast<int>(flags & CSIGNAL);
	args.stack = reinterpret_cast<unsigned long>(fn);
	args.stack_size = reinterpret_cast<unsigned long>(arg);
	return kernel_clone(&args);
}

extern "C" struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node)
{
	struct kernel_clone_args args = {};
	args.flags = CF_SHARE_FS | CF_SHARE_FILES | CF_SHARE_SIGHAND | CF_SAME_GROUP | CF_SHARE_IO | CF_SHARE_VM |
		     CF_NO_TRACE;
	args.io_thread = 1;
	args.stack = reinterpret_cast<unsigned long>(fn);
	args.stack_size = reinterpret_cast<unsigned long>(arg);
	return copy_process(nullptr, 0, node, &args);
}

extern "C" long sys_set_tid_address(user_ptr<int> tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}

extern "C" bool current_is_single_threaded(void)
{
	struct task_struct *task = current;
	struct mm_struct *mm = task->mm;
	if (atomic_read(&task->signal->live) != 1)
		return false;
	if (!mm || atomic_read(&mm->mm_users) == 1)
		return true;
	// Another process (a vfork child, or one made with CF_SHARE_VM) may
	// hold the space.
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	struct task_struct *p;
	for_each_process(p) {
		if (p->signal == task->signal)
			continue;
		struct task_struct *t;
		for_each_thread(p, t) {
			if (t->mm == mm)
				return false;
		}
	}
	return true;
}
