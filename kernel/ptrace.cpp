// Process tracing: a tracer attaches to a thread, sees it stop for
// signals, events and system calls, reads and changes its memory,
// registers and signal state while it is stopped, and resumes or detaches
// it.  Here are the system call, the generic requests, the tracer-tracee
// link and the access rule that also guards /proc.  The processor's
// requests and the system-call stops are in arch/arm/kernel/ptrace.cpp;
// the stops themselves are in kernel/signal_deliver.cpp, the copies of
// register sets in kernel/regset.cpp.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/pid.h>
#include <ovrin/ptrace.h>
#include <ovrin/regset.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/task.h>
#include <ovrin/wait_bit.h>

namespace {

constexpr unsigned int TASK_TRACED_STATE = TASK_WAKEKILL | __TASK_TRACED;
constexpr int JC_TRAPPING_BIT = 21;
static_assert(JC_TRAPPING == 1UL << JC_TRAPPING_BIT, "trapping bit");
// A tracee's memory moves through the kernel in pieces of this size.
constexpr int PEEK_CHUNK = 128;

bool task_is_traced(const struct task_struct *t)
{
	return t->state & __TASK_TRACED;
}

// The tracer's capability to trace anything in the namespace.
bool may_trace_any(const struct cred *cred, struct user_namespace *ns, unsigned int mode)
{
	unsigned int opts = (mode & PTRACE_MODE_NOAUDIT) ? CAP_OPT_NOAUDIT : CAP_OPT_NONE;
	return security_capable(cred, ns, CAP_SYS_PTRACE, opts) == 0;
}

struct user_namespace *cred_ns(const struct cred *cred)
{
	return cred && cred->user_ns ? cred->user_ns : &init_user_ns;
}

// An exec stop whose old pid (the event message) is no longer the
// tracee's: the tracer has not seen the exec's change of pid yet.
bool looks_like_a_spurious_pid(struct task_struct *task)
{
	if (task->exit_code != ((PTEV_EXEC << 8) | SIGTRAP))
		return false;
	return task->ptrace_message != unsigned(task_pid_vnr(task));
}

// While a request works on the tracee, nothing but its tracer may wake
// it: not even SIGKILL, which the unfreeze looks at again.
bool ptrace_freeze_traced(struct task_struct *task)
{
	if (task->jobctl & JC_LISTENING)
		return false;
	ovrin::spin_lock_irqsave_guard lock(task->sighand->siglock);
	if (task_is_traced(task) && !looks_like_a_spurious_pid(task) && !fatal_signal_pending(task)) {
		task->state = __TASK_TRACED;
		return true;
	}
	return false;
}

void ptrace_unfreeze_traced(struct task_struct *task)
{
	if (task->state != __TASK_TRACED)
		return;
	WARN_ON(!task->ptrace || task->parent != current);
	ovrin::spin_lock_irqsave_guard lock(task->sighand->siglock);
	if (task->state == __TASK_TRACED) {
		if (fatal_signal_pending(task))
			wake_up_state(task, __TASK_TRACED);
		else
			task->state = TASK_TRACED_STATE;
	}
}

// The caller must be the child's tracer; unless ignore_state, the child
// must be stopped for it, and is frozen.
int ptrace_check_attach(struct task_struct *child, bool ignore_state)
{
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	if (!child->ptrace || child->parent != current)
		return -ESRCH;
	WARN_ON(child->state == __TASK_TRACED);
	if (ignore_state || ptrace_freeze_traced(child))
		return 0;
	return -ESRCH;
}

void clear_trapping(struct task_struct *task)
{
	if (task->jobctl & JC_TRAPPING) {
		task->jobctl &= ~JC_TRAPPING;
		barrier();
		wake_up_bit(&task->jobctl, JC_TRAPPING_BIT);
	}
}

int ptrace_attach(struct task_struct *task, long request, unsigned long addr, unsigned long flags)
{
	const bool seize = request == PTREQ_SEIZE;
	audit_ptrace(task);
	if (seize) {
		if (addr != 0)
			return -EIO;
		if (flags & ~static_cast<unsigned long>(PTOPT_MASK))
			return -EIO;
		// Seccomp's suspension is not offered.
		if (flags & PTOPT_SUSPEND_SECCOMP)
			return -EINVAL;
		flags = PT_TRACED | PT_SEIZED | (flags << PT_OPT_SHIFT);
	} else {
		flags = PT_TRACED;
	}

	if (task->flags & PF_KTHREAD)
		return -EPERM;
	if (same_thread_group(task, current))
		return -EPERM;

	// No exec may change the target's credentials between the check and
	// the link.
	if (mutex_lock_interruptible(&task->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	int retval = __ptrace_may_access(task, PTRACE_MODE_ATTACH_REALCREDS);
	if (!retval) {
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		if (task->exit_state || task->ptrace) {
			retval = -EPERM;
		} else {
			task->ptrace = unsigned(flags);
			__ptrace_link(task, current, current_cred());
			if (!seize)
				send_sig_info(SIGSTOP, SIG_INFO_KERNEL, task);
			ovrin::spin_lock_guard sig(task->sighand->siglock);
			// A task stopped already moves on to the traced state (a
			// trap the tracer's wait sees) without running in between.
			if ((task->state & __TASK_STOPPED) && task_set_jobctl_pending(task, JC_TRAP_STOP | JC_TRAPPING))
				signal_wake_up_state(task, __TASK_STOPPED);
		}
	}
	mutex_unlock(&task->signal->cred_guard_mutex);
	if (!retval) {
		// The tracer's wait must not find the tracee between the two
		// states.
		wait_on_bit(&task->jobctl, JC_TRAPPING_BIT, TASK_KILLABLE);
	}
	return retval;
}

int ptrace_traceme(void)
{
	int ret = -EPERM;
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	if (!current->ptrace) {
		ret = security_ptrace_traceme(current->parent);
		// A parent on its way out cannot trace: the call succeeds
		// without tracing.
		if (!ret && !(current->real_parent->flags & PF_EXITING)) {
			current->ptrace = PT_TRACED;
			__ptrace_link(current, current->real_parent, current_cred());
		}
	}
	return ret;
}

bool valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

int ptrace_detach(struct task_struct *child, unsigned long data)
{
	if (!valid_signal(data))
		return -EIO;
	ptrace_disable(child);
	LIST_HEAD(dead);
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		WARN_ON(!child->ptrace || child->exit_state);
		child->exit_code = int(data);
		__ptrace_unlink(child);
		if (__ptrace_detach_zombie(current, child))
			list_add(&child->ptrace_entry, &dead);
	}
	struct task_struct *p, *n;
	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
	return 0;
}

int ptrace_resume(struct task_struct *child, long request, unsigned long data)
{
	if (!valid_signal(data))
		return -EIO;
	// The tracee's flags word is one its timers' signals change from
	// interrupts too.
	if (request == PTREQ_SYSCALL)
		set_tsk_thread_flag(child, TIF_SYSCALL_TRACE);
	else
		clear_tsk_thread_flag(child, TIF_SYSCALL_TRACE);
	// No single-step on this processor.
	if (request == PTREQ_SINGLESTEP)
		return -EIO;
	{
		ovrin::spin_lock_irqsave_guard lock(child->sighand->siglock);
		child->exit_code = int(data);
		wake_up_state(child, __TASK_TRACED);
	}
	return 0;
}

int ptrace_setoptions(struct task_struct *child, unsigned long data)
{
	if (data & ~static_cast<unsigned long>(PTOPT_MASK & ~PTOPT_SUSPEND_SECCOMP))
		return -EINVAL;
	unsigned int flags = child->ptrace & ~PT_OPT_BITS;
	child->ptrace = flags | unsigned(data << PT_OPT_SHIFT);
	return 0;
}

// fn's result with the child's handler table locked, or none when the
// child has no table any more.
template <class F>
int with_siglock(struct task_struct *child, int none, F fn)
{
	unsigned long flags;
	struct sighand_struct *sighand = __lock_task_sighand(child, &flags);
	if (!sighand)
		return none;
	int ret = fn();
	spin_unlock_irqrestore(&sighand->siglock, flags);
	return ret;
}

int ptrace_getsiginfo(struct task_struct *child, kernel_siginfo_t *info)
{
	return with_siglock(child, -ESRCH, [&] {
		if (!child->last_siginfo)
			return -EINVAL;
		*info = *child->last_siginfo;
		return 0;
	});
}

int ptrace_setsiginfo(struct task_struct *child, const kernel_siginfo_t *info)
{
	return with_siglock(child, -ESRCH, [&] {
		if (!child->last_siginfo)
			return -EINVAL;
		*child->last_siginfo = *info;
		return 0;
	});
}

int ptrace_peek_siginfo(struct task_struct *child, unsigned long addr, unsigned long data)
{
	struct ptrace_peeksiginfo_args arg;
	if (copy_from_user(&arg, user_ptr<const void>(addr), sizeof arg))
		return -EFAULT;
	if (arg.flags & ~u32(PTRACE_PEEKSIGINFO_SHARED))
		return -EINVAL;
	if (arg.nr < 0)
		return -EINVAL;
	if (arg.off > 0xffffffffull)
		return 0;
	struct sigpending *pending =
		(arg.flags & PTRACE_PEEKSIGINFO_SHARED) ? &child->signal->shared_pending : &child->pending;

	int i;
	int ret = 0;
	for (i = 0; i < arg.nr;) {
		kernel_siginfo_t info;
		unsigned long off = static_cast<unsigned long>(arg.off) + unsigned(i);
		bool found = false;
		{
			ovrin::spin_lock_irqsave_guard lock(child->sighand->siglock);
			struct sigqueue *q;
			list_for_each_entry(q, &pending->list, list) {
				if (!off--) {
					info = q->info;
					found = true;
					break;
				}
			}
		}
		if (!found)
			break;
		if (copy_siginfo_to_user(user_ptr<struct siginfo>(data) + i, &info)) {
			ret = -EFAULT;
			break;
		}
		i++;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	return i > 0 ? i : ret;
}

int ptrace_getsigmask(struct task_struct *child, unsigned long addr, unsigned long data)
{
	if (addr != sizeof(sigset_t))
		return -EINVAL;
	const sigset_t *mask =
		(task_thread_info(child)->flags & _TIF_RESTORE_SIGMASK) ? &child->saved_sigmask : &child->blocked;
	if (copy_to_user(user_ptr<void>(data), mask, sizeof(sigset_t)))
		return -EFAULT;
	return 0;
}

int ptrace_setsigmask(struct task_struct *child, unsigned long addr, unsigned long data)
{
	if (addr != sizeof(sigset_t))
		return -EINVAL;
	sigset_t new_set;
	if (copy_from_user(&new_set, user_ptr<const void>(data), sizeof new_set))
		return -EFAULT;
	sigdelset(&new_set, SIGKILL);
	sigdelset(&new_set, SIGSTOP);
	{
		ovrin::spin_lock_irqsave_guard lock(child->sighand->siglock);
		child->blocked = new_set;
	}
	// The tracee works out its pending flag again when it resumes.
	clear_tsk_thread_flag(child, TIF_RESTORE_SIGMASK);
	return 0;
}

// Traps a seized tracee: -EIO when it is not seized or has no handler
// table any more.
int ptrace_interrupt(struct task_struct *child)
{
	if (!(child->ptrace & PT_SEIZED))
		return -EIO;
	return with_siglock(child, -EIO, [&] {
		// A tracee already in a trap keeps it; the new one follows when
		// it resumes.
		if (task_set_jobctl_pending(child, JC_TRAP_STOP))
			signal_wake_up_state(child, (child->jobctl & JC_LISTENING) ? __TASK_TRACED : 0);
		return 0;
	});
}

// Leaves a seized tracee in its STOP trap listening for notifications.
int ptrace_listen(struct task_struct *child)
{
	if (!(child->ptrace & PT_SEIZED))
		return -EIO;
	return with_siglock(child, -EIO, [&] {
		const kernel_siginfo_t *si = child->last_siginfo;
		if (!si || (si->si_code >> 8) != PTEV_STOP)
			return -EIO;
		child->jobctl |= JC_LISTENING;
		// A notification that came meanwhile traps it again at once.
		if (child->jobctl & JC_TRAP_NOTIFY)
			signal_wake_up_state(child, __TASK_TRACED);
		return 0;
	});
}

int ptrace_regset(struct task_struct *child, long request, unsigned int type, unsigned long data)
{
	struct kiov {
		u32 base;
		u32 len;
	} kiov;
	user_ptr<struct kiov> uiov(data);
	if (copy_from_user(&kiov, uiov, sizeof kiov))
		return -EFAULT;
	const struct user_regset_view *view = task_user_regset_view(child);
	const struct user_regset *regset = nullptr;
	unsigned int setno;
	for (setno = 0; setno < view->n; setno++) {
		if (view->regsets[setno].core_note_type == type) {
			regset = &view->regsets[setno];
			break;
		}
	}
	if (!regset || kiov.len % regset->size)
		return -EINVAL;
	if (kiov.len > regset->n * regset->size)
		kiov.len = regset->n * regset->size;
	int ret;
	if (request == PTREQ_GETREGSET) {
		ret = copy_regset_to_user(child, view, setno, 0, kiov.len, user_ptr<void>(kiov.base));
	} else {
		if (!regset->set)
			return -EOPNOTSUPP;
		if (!access_ok(user_ptr<const void>(kiov.base), kiov.len))
			return -EFAULT;
		ret = regset->set(child, regset, 0, kiov.len, nullptr, user_ptr<const void>(kiov.base));
	}
	if (!ret && put_user(kiov.len, user_member(uiov, len)))
		ret = -EFAULT;
	return ret;
}

// The record of GET_SYSCALL_INFO for the stop the tracee is in.
unsigned long syscall_info(struct task_struct *child, struct ptrace_syscall_info *info)
{
	struct pt_regs *regs = task_pt_regs(child);
	memset(info, 0, sizeof *info);
	info->op = SYSINFO_NONE;
	info->arch = SYSINFO_ARCH_ARM;
	info->instruction_pointer = instruction_pointer(regs);
	info->stack_pointer = user_stack_pointer(regs);
	const unsigned long none = __builtin_offsetof(struct ptrace_syscall_info, entry);
	const kernel_siginfo_t *si = child->last_siginfo;
	if (!si)
		return none;
	auto fill_entry = [&](u64 *nr, u64 *args) {
		*nr = u32(syscall_get_nr(task_thread_info(child)));
		unsigned long a[6];
		syscall_get_arguments(regs, a);
		for (int i = 0; i < 6; i++)
			args[i] = a[i];
	};
	if (si->si_code == (SIGTRAP | 0x80)) {
		if (child->ptrace_message == 1) {
			info->op = SYSINFO_ENTRY;
			fill_entry(&info->entry.nr, info->entry.args);
			return __builtin_offsetof(struct ptrace_syscall_info, entry.args) + sizeof info->entry.args;
		}
		if (child->ptrace_message == 2) {
			info->op = SYSINFO_EXIT;
			long rval = long(regs->ARM_r0);
			info->exit.rval = rval;
			info->exit.is_error = rval >= -4095 && rval <= -1;
			return __builtin_offsetof(struct ptrace_syscall_info, exit.is_error) +
			       sizeof info->exit.is_error;
		}
		return none;
	}
	if (si->si_code == ((PTEV_SECCOMP << 8) | SIGTRAP)) {
		info->op = SYSINFO_SECCOMP;
		fill_entry(&info->seccomp.nr, info->seccomp.args);
		info->seccomp.ret_data = u32(child->ptrace_message);
		return __builtin_offsetof(struct ptrace_syscall_info, seccomp.ret_data) + sizeof info->seccomp.ret_data;
	}
	return none;
}

int ptrace_get_syscall_info(struct task_struct *child, unsigned long user_size, unsigned long data)
{
	struct ptrace_syscall_info info;
	unsigned long actual = syscall_info(child, &info);
	unsigned long n = user_size < actual ? user_size : actual;
	if (copy_to_user(user_ptr<void>(data), &info, n))
		return -EFAULT;
	return int(actual);
}

// A zombie detached from its tracer: whether it is dead now.  Its real
// parent hears of it unless the tracer's group is that parent, in which
// case a tracer that ignores SIGCHLD lets it go.
bool ignoring_children(struct sighand_struct *sigh)
{
	ovrin::spin_lock_irqsave_guard lock(sigh->siglock);
	const struct k_sigaction *ka = &sigh->action[SIGCHLD - 1];
	return ka->sa.sa_handler == SIG_IGN || (ka->sa.sa_flags & SA_NOCLDWAIT);
}

} // namespace

extern "C" {

int __ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	const bool fscreds = mode & PTRACE_MODE_FSCREDS, realcreds = mode & PTRACE_MODE_REALCREDS;
	if (fscreds == realcreds) {
		WARN(1, "denying ptrace access check without PTRACE_MODE_*CREDS\n");
		return -EPERM;
	}
	// Threads of one process may always look at each other.
	if (same_thread_group(task, current))
		return 0;
	const struct cred *cred = current_cred();
	kuid_t caller_uid = fscreds ? cred->fsuid : cred->uid;
	kgid_t caller_gid = fscreds ? cred->fsgid : cred->gid;
	const struct cred *tcred = task->real_cred ? task->real_cred : task->cred;
	if (!tcred)
		return -EPERM;
	if (!(uid_eq(caller_uid, tcred->euid) && uid_eq(caller_uid, tcred->suid) && uid_eq(caller_uid, tcred->uid) &&
	      gid_eq(caller_gid, tcred->egid) && gid_eq(caller_gid, tcred->sgid) && gid_eq(caller_gid, tcred->gid)) &&
	    !may_trace_any(cred, cred_ns(tcred), mode))
		return -EPERM;
	// A space its owner may not dump (after a change of identity) is for
	// the privileged only.
	struct mm_struct *mm = task->mm;
	if (mm && get_dumpable(mm) != 1) {
		struct user_namespace *ns =
			mm->user_ns ? static_cast<struct user_namespace *>(mm->user_ns) : &init_user_ns;
		if (!may_trace_any(cred, ns, mode))
			return -EPERM;
	}
	return security_ptrace_access_check(task, mode);
}

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	ovrin::spin_lock_guard lock(task->alloc_lock);
	return __ptrace_may_access(task, mode) == 0;
}

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	const struct cred *cred = READ_ONCE(tsk->ptracer_cred);
	// Not traced, or traced by one that attached with no credentials to
	// speak of: nothing stands in the way.
	if (!cred)
		return true;
	return security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT) == 0;
}

struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	struct mm_struct *mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		return static_cast<struct mm_struct *>(ERR_PTR(-EACCES));
	}
	return mm;
}

void __ptrace_link(struct task_struct *child, struct task_struct *new_parent, const struct cred *ptracer_cred)
{
	BUG_ON(!list_empty(&child->ptrace_entry));
	list_add(&child->ptrace_entry, &new_parent->ptraced);
	child->parent = new_parent;
	child->ptracer_cred = get_cred(ptracer_cred);
}

void __ptrace_unlink(struct task_struct *child)
{
	BUG_ON(!child->ptrace);
	task_thread_info(child)->flags &= ~_TIF_SYSCALL_TRACE;
	child->parent = child->real_parent;
	list_del_init(&child->ptrace_entry);
	const struct cred *old_cred = child->ptracer_cred;
	child->ptracer_cred = nullptr;
	put_cred(old_cred);

	ovrin::spin_lock_guard lock(child->sighand->siglock);
	child->ptrace = 0;
	child->jobctl &= ~(JC_TRAP_MASK | JC_LISTENING);
	clear_trapping(child);
	// Back into a group stop still in force, as a stopped task would be.
	if (!(child->flags & PF_EXITING) &&
	    ((child->signal->flags & SGF_STOP_STOPPED) || child->signal->group_stop_count)) {
		child->jobctl |= JC_STOP_PENDING;
		if (!(child->jobctl & JC_STOP_SIGMASK))
			child->jobctl |= SIGSTOP;
	}
	if ((child->jobctl & JC_STOP_PENDING) || task_is_traced(child))
		signal_wake_up_state(child, __TASK_TRACED);
}

__cold bool __ptrace_detach_zombie(struct task_struct *tracer, struct task_struct *p)
{
	if (p->exit_state != EXIT_ZOMBIE)
		return false;
	bool dead = !thread_group_leader(p);
	if (!dead && thread_group_empty(p)) {
		if (!same_thread_group(p->real_parent, tracer))
			dead = do_notify_parent(p, p->exit_signal);
		else if (ignoring_children(tracer->sighand)) {
			__wake_up_parent(p, tracer);
			dead = true;
		}
	}
	if (dead)
		p->exit_state = EXIT_DEAD;
	return dead;
}

__cold void exit_ptrace(struct task_struct *tracer, struct list_head *dead)
{
	struct task_struct *p, *n;
	list_for_each_entry_safe(p, n, &tracer->ptraced, ptrace_entry) {
		if (unlikely(p->ptrace & PT_EXITKILL))
			send_sig_info(SIGKILL, SIG_INFO_KERNEL, p);
		__ptrace_unlink(p);
		if (__ptrace_detach_zombie(tracer, p))
			list_add(&p->ptrace_entry, dead);
	}
}

bool ptrace_event_enabled(struct task_struct *task, int event)
{
	return task->ptrace & PT_EVENT_FLAG(event);
}

void ptrace_event(int event, unsigned long message)
{
	struct task_struct *me = current;
	if (unlikely(ptrace_event_enabled(me, event))) {
		me->ptrace_message = message;
		ptrace_notify((event << 8) | SIGTRAP);
	} else if (event == PTEV_EXEC) {
		// A tracer of the old kind learns of an exec by a plain trap.
		if ((me->ptrace & (PT_TRACED | PT_SEIZED)) == PT_TRACED)
			send_sig(SIGTRAP, me, 0);
	}
}

void ptrace_event_pid(int event, struct pid *pid)
{
	unsigned long message = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		struct pid_namespace *ns = task_active_pid_ns(current->parent);
		if (ns)
			message = unsigned(pid_nr_ns(pid, ns));
	}
	ptrace_event(event, message);
}

void ptrace_init_task(struct task_struct *child, bool ptrace)
{
	INIT_LIST_HEAD(&child->ptrace_entry);
	INIT_LIST_HEAD(&child->ptraced);
	child->jobctl = 0;
	child->ptrace = 0;
	child->parent = child->real_parent;
	child->ptracer_cred = nullptr;
	child->ptrace_message = 0;
	if (unlikely(ptrace) && current->ptrace) {
		child->ptrace = current->ptrace;
		__ptrace_link(child, current->parent, current->ptracer_cred);
		if (child->ptrace & PT_SEIZED)
			task_set_jobctl_pending(child, JC_TRAP_STOP);
		else
			sigaddset(&child->pending.signal, SIGSTOP);
	}
}

__cold int ptrace_access_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	const struct user_namespace *ns =
		mm->user_ns ? static_cast<struct user_namespace *>(mm->user_ns) : &init_user_ns;
	if (!tsk->ptrace || current != tsk->parent ||
	    (get_dumpable(mm) != 1 && !ptracer_capable(tsk, const_cast<struct user_namespace *>(ns)))) {
		mmput(mm);
		return 0;
	}
	int done = __access_remote_vm(tsk, mm, addr, buf, len, gup_flags);
	mmput(mm);
	return done;
}

__cold int ptrace_readdata(struct task_struct *tsk, unsigned long src, user_ptr<void> dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[PEEK_CHUNK];
		int this_len = len > PEEK_CHUNK ? PEEK_CHUNK : len;
		int retval = ptrace_access_vm(tsk, src, buf, this_len, GUP_FORCE);
		if (!retval) {
			if (copied)
				break;
			return -EIO;
		}
		if (copy_to_user(dst, buf, unsigned(retval)))
			return -EFAULT;
		copied += retval;
		src += unsigned(retval);
		dst = dst.cast<u8>() + retval;
		len -= retval;
	}
	return copied;
}

__cold int ptrace_writedata(struct task_struct *tsk, user_ptr<const void> src, unsigned long dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[PEEK_CHUNK];
		int this_len = len > PEEK_CHUNK ? PEEK_CHUNK : len;
		if (copy_from_user(buf, src, unsigned(this_len)))
			return -EFAULT;
		int retval = ptrace_access_vm(tsk, dst, buf, this_len, GUP_FORCE | GUP_WRITE);
		if (!retval) {
			if (copied)
				break;
			return -EIO;
		}
		copied += retval;
		src = src.cast<const u8>() + retval;
		dst += unsigned(retval);
		len -= retval;
	}
	return copied;
}

int generic_ptrace_peekdata(struct task_struct *child, unsigned long addr, unsigned long data)
{
	unsigned long tmp;
	int copied = ptrace_access_vm(child, addr, &tmp, sizeof tmp, GUP_FORCE);
	if (copied != sizeof tmp)
		return -EIO;
	return put_user(tmp, user_ptr<unsigned long>(data));
}

int generic_ptrace_pokedata(struct task_struct *child, unsigned long addr, unsigned long data)
{
	int copied = ptrace_access_vm(child, addr, &data, sizeof data, GUP_FORCE | GUP_WRITE);
	return copied == sizeof data ? 0 : -EIO;
}

__cold long ptrace_request(struct task_struct *child, long request, unsigned long addr, unsigned long data)
{
	switch (request) {
	case PTREQ_PEEKTEXT:
	case PTREQ_PEEKDATA:
		return generic_ptrace_peekdata(child, addr, data);
	case PTREQ_POKETEXT:
	case PTREQ_POKEDATA:
		return generic_ptrace_pokedata(child, addr, data);
	case PTREQ_OLDSETOPTIONS:
	case PTREQ_SETOPTIONS:
		return ptrace_setoptions(child, data);
	case PTREQ_GETEVENTMSG:
		return put_user(child->ptrace_message, user_ptr<unsigned long>(data));
	case PTREQ_PEEKSIGINFO:
		return ptrace_peek_siginfo(child, addr, data);
	case PTREQ_GETSIGINFO: {
		kernel_siginfo_t info;
		int ret = ptrace_getsiginfo(child, &info);
		if (!ret)
			ret = copy_siginfo_to_user(user_ptr<struct siginfo>(data), &info);
		return ret;
	}
	case PTREQ_SETSIGINFO: {
		kernel_siginfo_t info;
		int ret = copy_siginfo_from_user(&info, user_ptr<const struct siginfo>(data));
		if (!ret)
			ret = ptrace_setsiginfo(child, &info);
		return ret;
	}
	case PTREQ_GETSIGMASK:
		return ptrace_getsigmask(child, addr, data);
	case PTREQ_SETSIGMASK:
		return ptrace_setsigmask(child, addr, data);
	case PTREQ_INTERRUPT:
		return ptrace_interrupt(child);
	case PTREQ_LISTEN:
		return ptrace_listen(child);
	case PTREQ_DETACH:
		return ptrace_detach(child, data);
	case PTREQ_SINGLESTEP:
	case PTREQ_SYSCALL:
	case PTREQ_CONT:
		return ptrace_resume(child, request, data);
	case PTREQ_KILL:
		send_sig_info(SIGKILL, SIG_INFO_USER, child);
		return 0;
	case PTREQ_GETREGSET:
	case PTREQ_SETREGSET:
		return ptrace_regset(child, request, unsigned(addr), data);
	case PTREQ_GET_SYSCALL_INFO:
		return ptrace_get_syscall_info(child, addr, data);
	case PTREQ_SECCOMP_GET_FILTER:
	case PTREQ_SECCOMP_GET_METADATA:
		return -EINVAL;
	default:
		return -EIO;
	}
}

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data)
{
	if (request == PTREQ_TRACEME)
		return ptrace_traceme();

	struct task_struct *child = find_get_task_by_vpid(int(pid));
	if (!child)
		return -ESRCH;
	long ret;
	if (request == PTREQ_ATTACH || request == PTREQ_SEIZE) {
		ret = ptrace_attach(child, request, addr, data);
	} else {
		ret = ptrace_check_attach(child, request == PTREQ_KILL || request == PTREQ_INTERRUPT);
		if (!ret) {
			ret = arch_ptrace(child, request, addr, data);
			if (ret || request != PTREQ_DETACH)
				ptrace_unfreeze_traced(child);
		}
	}
	put_task_struct(child);
	return ret;
}

} // extern "C"
