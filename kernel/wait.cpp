// Waiting for children: do_wait scans the caller's children (and those of
// the other threads of its group) for an exit, a stop or a continue worth
// reporting, reaps an exited child, and otherwise sleeps on the group's
// child-exit queue until a child changes state.  wait4 and waitid, and
// the resource usage reported with a child.
//
// A system call makes sure its status, record and usage pointers can be
// written before anything is consumed: a child reaped (or a stop taken)
// whose report then faults would be lost for good.
#include <asm/cmpxchg.h>
#include <asm/uaccess.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/time.h>
#include <ovrin/trace_sched.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <ovrin/err.h>
#include <ovrin/resource.h>
#include <uapi/ovrin/wait.h>

namespace {

struct wait_opts {
	enum pid_type wo_type;
	int wo_flags;
	struct pid *wo_pid;
	struct waitid_info *wo_info;
	int wo_stat;
	struct rusage *wo_rusage;
	wait_queue_entry_t child_wait;
	int notask_error;
};

struct pid *task_pid_type(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? task->thread_pid : task->signal->pids[type];
}

bool eligible_pid(const struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid_type(p, wo->wo_type) == wo->wo_pid;
}

// 1 when p may be reported to this wait, 0 when not.
int eligible_child(const struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	// A natural child whose exit signal is not SIGCHLD is a "clone"
	// child: seen only with __WCLONE (or __WALL), the others only without.
	if (ptrace || (wo->wo_flags & __WALL))
		return 1;
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE))
		return 0;
	return 1;
}

int child_wait_callback(wait_queue_entry_t *wait, unsigned int mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	auto *p = static_cast<struct task_struct *>(key);
	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

uid_t task_real_uid(struct task_struct *p)
{
	return task_uid(p).val;
}

void accumulate_child(struct signal_struct *psig, struct task_struct *p)
{
	struct signal_struct *sig = p->signal;
	u64 tgutime, tgstime;
	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	psig->cutime += tgutime + sig->cutime;
	psig->cstime += tgstime + sig->cstime;
	psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
	psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
	psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
	psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
	psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
	psig->cinblock += static_cast<unsigned long>(p->ioac.read_bytes >> 9) + sig->inblock + sig->cinblock;
	psig->coublock += static_cast<unsigned long>(p->ioac.write_bytes >> 9) + sig->oublock + sig->coublock;
	unsigned long maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
	if (psig->cmaxrss < maxrss)
		psig->cmaxrss = maxrss;
	psig->ioac.read_bytes += p->ioac.read_bytes + sig->ioac.read_bytes;
	psig->ioac.write_bytes += p->ioac.write_bytes + sig->ioac.write_bytes;
	psig->ioac.cancelled_write_bytes += p->ioac.cancelled_write_bytes + sig->ioac.cancelled_write_bytes;
}

int wait_task_zombie(struct wait_opts *wo, struct task_struct *p)
{
	pid_t pid = task_pid_vnr(p);
	uid_t uid = task_real_uid(p);
	if (!(wo->wo_flags & WEXITED))
		return 0;

	int status;
	if (wo->wo_flags & WNOWAIT) {
		status = p->exit_code;
		get_task_struct(p);
		if (wo->wo_rusage)
			getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
		put_task_struct(p);
	} else {
		// A leader traced from outside its parent's group goes back to
		// the parent once the tracer has seen it.
		int state = (p->ptrace && thread_group_leader(p) && p->parent->signal != p->real_parent->signal)
				    ? EXIT_TRACE
				    : EXIT_DEAD;
		if (cmpxchg(&p->exit_state, EXIT_ZOMBIE, state) != EXIT_ZOMBIE)
			return 0;
		if (state == EXIT_DEAD && thread_group_leader(p)) {
			struct sighand_struct *sighand = current->sighand;
			ovrin::spin_lock_irqsave_guard lock(sighand->siglock);
			accumulate_child(current->signal, p);
		}
		if (wo->wo_rusage)
			getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
		status = (p->signal->flags & SGF_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
		wo->wo_stat = status;
		if (state == EXIT_TRACE) {
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			__ptrace_unlink(p);
			state = do_notify_parent(p, p->exit_signal) ? EXIT_DEAD : EXIT_ZOMBIE;
			p->exit_state = state;
		}
		if (state == EXIT_DEAD)
			release_task(p);
	}

	if (struct waitid_info *infop = wo->wo_info) {
		if ((status & 0x7f) == 0) {
			infop->cause = CLD_EXITED;
			infop->status = status >> 8;
		} else {
			infop->cause = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
			infop->status = status & 0x7f;
		}
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

// The stop code a wait reports for p: a tracer reads the trap's code, a
// parent the group stop's.
int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		if ((p->state & __TASK_TRACED) && !(p->jobctl & JC_LISTENING))
			return &p->exit_code;
	} else if (p->signal->flags & SGF_STOP_STOPPED) {
		return &p->signal->group_exit_code;
	}
	return nullptr;
}

int wait_task_stopped(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	int *p_code = task_stopped_code(p, ptrace);
	if (!p_code || !*p_code)
		return 0;

	int exit_code = 0;
	uid_t uid = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(p->sighand->siglock);
		p_code = task_stopped_code(p, ptrace);
		if (!p_code)
			return 0;
		exit_code = *p_code;
		if (!exit_code)
			return 0;
		if (!(wo->wo_flags & WNOWAIT))
			*p_code = 0;
		uid = task_real_uid(p);
	}

	get_task_struct(p);
	pid_t pid = task_pid_vnr(p);
	int why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
	put_task_struct(p);
	if (!(wo->wo_flags & WNOWAIT))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	if (struct waitid_info *infop = wo->wo_info) {
		infop->cause = why;
		infop->status = exit_code;
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

int wait_task_continued(struct wait_opts *wo, struct task_struct *p)
{
	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SGF_STOP_CONTINUED))
		return 0;
	uid_t uid;
	{
		ovrin::spin_lock_irqsave_guard lock(p->sighand->siglock);
		if (!(p->signal->flags & SGF_STOP_CONTINUED))
			return 0;
		if (!(wo->wo_flags & WNOWAIT))
			p->signal->flags &= ~SGF_STOP_CONTINUED;
		uid = task_real_uid(p);
	}
	pid_t pid = task_pid_vnr(p);
	get_task_struct(p);
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
	put_task_struct(p);
	if (!wo->wo_info) {
		wo->wo_stat = 0xffff;
	} else {
		wo->wo_info->cause = CLD_CONTINUED;
		wo->wo_info->pid = pid;
		wo->wo_info->uid = uid;
		wo->wo_info->status = SIGCONT;
	}
	return pid;
}

// 0 when p has nothing for this wait, a pid when it reported, or -errno.
int wait_consider_task(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	int exit_state = READ_ONCE(p->exit_state);
	if (exit_state == EXIT_DEAD)
		return 0;
	if (!eligible_child(wo, ptrace, p))
		return 0;
	if (exit_state == EXIT_TRACE) {
		// The tracer hands it back to its parent.
		if (!ptrace)
			wo->notask_error = 0;
		return 0;
	}
	if (!ptrace && p->ptrace && p->parent->signal == current->signal)
		ptrace = true;

	if (exit_state == EXIT_ZOMBIE) {
		// A leader whose threads still run is not reported yet.
		if (!(thread_group_leader(p) && !thread_group_empty(p)) && (ptrace || !p->ptrace))
			return wait_task_zombie(wo, p);
		if (!ptrace || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}

	int ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

int do_wait_thread(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;
	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, false, p);
		if (ret)
			return ret;
	}
	return 0;
}

// The tasks tsk traces, as their tracer sees them.
int ptrace_do_wait(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;
	list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
		int ret = wait_consider_task(wo, true, p);
		if (ret)
			return ret;
	}
	return 0;
}

long do_wait(struct wait_opts *wo)
{
	trace_sched_process_wait(wo->wo_pid);
	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	long retval;
	for (;;) {
		wo->notask_error = -ECHILD;
		if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || hlist_empty(&wo->wo_pid->tasks[wo->wo_type]))) {
			retval = wo->notask_error;
			break;
		}
		set_current_state(TASK_INTERRUPTIBLE);
		// Nothing preempts this scan and no interrupt changes a task's
		// family, so it runs without the task-list lock.
		retval = 0;
		struct task_struct *tsk = current;
		do {
			retval = do_wait_thread(wo, tsk);
			if (retval)
				break;
			retval = ptrace_do_wait(wo, tsk);
			if (retval || (wo->wo_flags & __WNOTHREAD))
				break;
			tsk = next_thread(tsk);
		} while (tsk != current);
		if (retval)
			break;
		retval = wo->notask_error;
		if (retval || (wo->wo_flags & WNOHANG))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

// Faults the pages of a user record in for writing (a zero store, then
// the record's last byte), so that the copy after the reap cannot fail.
bool user_writable(user_ptr<void> p, size_t size)
{
	if (!p)
		return true;
	if (!access_ok(p, size))
		return false;
	user_ptr<char> c = p.cast<char>();
	for (size_t off = 0; off < size; off += PAGE_SIZE - (c + off).addr() % PAGE_SIZE) {
		char v;
		if (get_user(v, c + off) || put_user(v, c + off))
			return false;
	}
	char v;
	return !get_user(v, c + (size - 1)) && !put_user(v, c + (size - 1));
}

} // namespace

extern "C" void getrusage(struct task_struct *p, int who, struct rusage *r)
{
	*r = {};
	u64 utime = 0, stime = 0;
	unsigned long maxrss = 0;
	struct signal_struct *sig = p->signal;
	struct sighand_struct *sighand = p->sighand;
	if (!sighand)
		return;
	{
		ovrin::spin_lock_irqsave_guard lock(sighand->siglock);
		if (who == RUSAGE_THREAD) {
			task_cputime_adjusted(p, &utime, &stime);
			r->ru_nvcsw = long(p->nvcsw);
			r->ru_nivcsw = long(p->nivcsw);
			r->ru_minflt = long(p->min_flt);
			r->ru_majflt = long(p->maj_flt);
			r->ru_inblock = long(p->ioac.read_bytes >> 9);
			r->ru_oublock = long(p->ioac.write_bytes >> 9);
			maxrss = sig->maxrss;
		} else {
			if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
				utime = sig->cutime;
				stime = sig->cstime;
				r->ru_nvcsw = long(sig->cnvcsw);
				r->ru_nivcsw = long(sig->cnivcsw);
				r->ru_minflt = long(sig->cmin_flt);
				r->ru_majflt = long(sig->cmaj_flt);
				r->ru_inblock = long(sig->cinblock);
				r->ru_oublock = long(sig->coublock);
				maxrss = sig->cmaxrss;
			}
			if (who == RUSAGE_SELF || who == RUSAGE_BOTH) {
				u64 tgutime, tgstime;
				thread_group_cputime_adjusted(p, &tgutime, &tgstime);
				utime += tgutime;
				stime += tgstime;
				r->ru_nvcsw += long(sig->nvcsw);
				r->ru_nivcsw += long(sig->nivcsw);
				r->ru_minflt += long(sig->min_flt);
				r->ru_majflt += long(sig->maj_flt);
				r->ru_inblock += long(sig->inblock);
				r->ru_oublock += long(sig->oublock);
				if (maxrss < sig->maxrss)
					maxrss = sig->maxrss;
				struct task_struct *t;
				for_each_thread(p, t) {
					r->ru_nvcsw += long(t->nvcsw);
					r->ru_nivcsw += long(t->nivcsw);
					r->ru_minflt += long(t->min_flt);
					r->ru_majflt += long(t->maj_flt);
					r->ru_inblock += long(t->ioac.read_bytes >> 9);
					r->ru_oublock += long(t->ioac.write_bytes >> 9);
				}
			}
		}
	}
	if (who != RUSAGE_CHILDREN && p->mm) {
		unsigned long rss = get_mm_rss(p->mm);
		unsigned long hiwater = p->mm->hiwater_rss > rss ? p->mm->hiwater_rss : rss;
		if (maxrss < hiwater)
			maxrss = hiwater;
	}
	r->ru_utime = ns_to_kernel_old_timeval(s64(utime));
	r->ru_stime = ns_to_kernel_old_timeval(s64(stime));
	r->ru_maxrss = long(maxrss * (PAGE_SIZE / 1024));
}

extern "C" long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru)
{
	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;

	struct pid *pid = nullptr;
	enum pid_type type;
	bool nonblock = false;
	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		pid = upid ? find_get_pid(upid) : get_pid(current->signal->pids[PIDTYPE_PGID]);
		break;
	case P_PIDFD: {
		type = PIDTYPE_PID;
		if (upid < 0)
			return -EINVAL;
		unsigned int f_flags = 0;
		pid = pidfd_get_pid(static_cast<unsigned int>(upid), &f_flags);
		if (IS_ERR(pid))
			return PTR_ERR(pid);
		nonblock = f_flags & O_NONBLOCK;
		break;
	}
	default:
		return -EINVAL;
	}

	struct wait_opts wo = {};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	if (nonblock)
		wo.wo_flags |= WNOHANG;
	long ret = do_wait(&wo);
	if (!ret && !(options & WNOHANG) && (wo.wo_flags & WNOHANG))
		ret = -EAGAIN;
	put_pid(pid);
	return ret;
}

extern "C" long kernel_wait4(pid_t upid, user_ptr<int> stat_addr, int options, struct rusage *ru)
{
	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	// The one pid whose negation is not a pid.
	if (upid == -2147483647 - 1)
		return -ESRCH;
	if (!user_writable(stat_addr.cast<void>(), sizeof(int)))
		return -EFAULT;

	struct pid *pid = nullptr;
	enum pid_type type;
	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_pid(current->signal->pids[PIDTYPE_PGID]);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}

	struct wait_opts wo = {};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr && put_user(wo.wo_stat, stat_addr))
		ret = -EFAULT;
	return ret;
}

extern "C" pid_t kernel_wait(pid_t pid, int *stat)
{
	struct wait_opts wo = {};
	wo.wo_type = PIDTYPE_PID;
	wo.wo_pid = find_get_pid(pid);
	wo.wo_flags = WEXITED;
	long ret = do_wait(&wo);
	put_pid(wo.wo_pid);
	// A status word of 0 (a clean exit) is a status too.
	if (ret > 0 && stat)
		*stat = wo.wo_stat;
	return static_cast<pid_t>(ret);
}

extern "C" long sys_wait4(pid_t upid, user_ptr<int> stat_addr, int options, user_ptr<struct rusage> ru)
{
	if (!user_writable(ru.cast<void>(), sizeof(struct rusage)))
		return -EFAULT;
	struct rusage r;
	long result = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);
	if (result > 0 && ru && copy_to_user(ru, &r, sizeof(struct rusage)))
		return -EFAULT;
	return result;
}

extern "C" long sys_waitid(int which, pid_t upid, user_ptr<struct siginfo> infop, int options,
			   user_ptr<struct rusage> ru)
{
	// The whole record must be there before anything is consumed.
	if (infop && !user_writable(infop.cast<void>(), sizeof(struct siginfo)))
		return -EFAULT;
	if (!user_writable(ru.cast<void>(), sizeof(struct rusage)))
		return -EFAULT;
	struct rusage r;
	struct waitid_info info = {};
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);
	int signo = 0;
	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(struct rusage)))
			return -EFAULT;
	}
	if (!infop)
		return err;
	user_ptr<int> w = infop.cast<int>();
	const int words[6] = {signo, 0, info.cause, info.pid, static_cast<int>(info.uid), info.status};
	if (copy_to_user(w, words, sizeof words))
		return -EFAULT;
	return err;
}
