// Signals: the pending flag, what a new signal does to its group before
// it is queued (stop cancels continue and the other way round), queuing
// with or without information, the choice of the thread to wake and the
// group exit a fatal signal starts, permission to signal, sending, and
// taking signals off the queues in delivery order.  The queue entries,
// with the per-user limit they are charged to, are in sigqueue.cpp, the
// sending calls in signal_send.cpp, what delivery does with each signal
// in signal_deliver.cpp, the layouts of signal information and its copies
// to and from user space in signal_siginfo.cpp.
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/audit.h>
#include <ovrin/freezer.h>
#include <ovrin/cgroup.h>
#include <ovrin/task.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/ratelimit.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/task_work.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/signalfd.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace_signal.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait_bit.h>

#include "signal_internal.h"

extern "C" {
// kernel.print-fatal-signals.
int print_fatal_signals;
}

namespace {

int __init setup_print_fatal_signals(char *str)
{
	int v;
	if (!kstrtoint(str, 0, &v))
		print_fatal_signals = v;
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

constexpr unsigned long SYNCHRONOUS_MASK = M(SIGSEGV) | M(SIGBUS) | M(SIGILL) | M(SIGTRAP) | M(SIGFPE) | M(SIGSYS);

// An entry that a fault raised for a synchronous signal.
constexpr bool synchronous_fault(int sig, int code)
{
	return code > SI_USER && sig < SIGRTMIN && (M(sig) & SYNCHRONOUS_MASK);
}
// Every number a queue may hold is judged without a shift past the word.
static_assert([] {
	for (int sig = 1; sig <= _NSIG; sig++)
		if (synchronous_fault(sig, 1) != (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGTRAP ||
						  sig == SIGFPE || sig == SIGSYS))
			return false;
	return true;
}());
bool valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

bool sig_fatal(struct task_struct *t, int sig)
{
	return !in_class(sig, IGNORE_MASK | STOP_MASK) && t->sighand->action[sig - 1].sa.sa_handler == SIG_DFL;
}

bool is_si_special(const kernel_siginfo_t *info)
{
	return info == SIG_INFO_USER || info == SIG_INFO_KERNEL;
}

bool si_fromuser(const kernel_siginfo_t *info)
{
	return info == SIG_INFO_USER || (!is_si_special(info) && info->si_code <= 0);
}

void sigdelsetmask_all(sigset_t *set, const sigset_t *mask)
{
	set->sig[0] &= ~mask->sig[0];
	set->sig[1] &= ~mask->sig[1];
}

bool sigsets_intersect(const sigset_t *a, const sigset_t *b)
{
	return (a->sig[0] & b->sig[0]) | (a->sig[1] & b->sig[1]);
}

bool task_is_stopped_or_traced(struct task_struct *t)
{
	return t->state & (__TASK_STOPPED | __TASK_TRACED);
}

// A thread wants sig when it can act on it now.
bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_is_stopped_or_traced(p))
		return false;
	return task_curr(p) || !task_sigpending(p);
}

} // namespace

// A tracer that attached to a stopped task waits on JC_TRAPPING until the
// task is in its trap (or will never get there).
extern "C" void clear_jobctl_trapping(struct task_struct *t)
{
	if (t->jobctl & JC_TRAPPING) {
		t->jobctl &= ~JC_TRAPPING;
		barrier();
		wake_up_bit(&t->jobctl, 21);
	}
}

namespace {

void complete_signal(int sig, struct task_struct *p, enum pid_type type)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	if (sig_fatal(p, sig) && !(signal->flags & SGF_GROUP_EXIT) && !sigismember(&t->real_blocked, sig) &&
	    (sig == SIGKILL || !p->ptrace)) {
		if (!sig_kernel_coredump(sig)) {
			signal->flags = SGF_GROUP_EXIT;
			signal->group_exit_code = sig;
			signal->group_stop_count = 0;
			struct task_struct *th;
			for_each_thread(p, th) {
				th->jobctl &= ~JC_PENDING_MASK;
				clear_jobctl_trapping(th);
				sigaddset(&th->pending.signal, SIGKILL);
				signal_wake_up(th, true);
			}
			return;
		}
	}
	signal_wake_up(t, sig == SIGKILL);
}

bool sig_task_ignored(struct task_struct *t, int sig, bool force)
{
	__sighandler_t handler = t->sighand->action[sig - 1].sa.sa_handler;
	if (is_global_init(t) && sig_kernel_only(sig))
		return true;
	if ((t->signal->flags & SGF_UNKILLABLE) && handler == SIG_DFL && !(force && sig_kernel_only(sig)))
		return true;
	if ((t->flags & PF_KTHREAD) && handler == SIG_KTHREAD_KERNEL && !force)
		return true;
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

bool sig_ignored(struct task_struct *t, int sig, bool force)
{
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	if (t->ptrace && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

} // namespace

extern "C" void ptrace_trap_notify(struct task_struct *t)
{
	t->jobctl |= JC_TRAP_NOTIFY;
	signal_wake_up_state(t, (t->jobctl & JC_LISTENING) ? __TASK_TRACED : 0);
}

namespace {

bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;
	sigset_t flush;

	if (signal->flags & (SGF_GROUP_EXIT | SGF_GROUP_COREDUMP)) {
		if (!(signal->flags & SGF_GROUP_EXIT))
			return sig == SIGKILL;
	} else if (sig_kernel_stop(sig)) {
		sigemptyset(&flush);
		sigaddset(&flush, SIGCONT);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		sigemptyset(&flush);
		flush.sig[0] = STOP_MASK;
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			flush_sigqueue_mask(&flush, &t->pending);
			t->jobctl &= ~(JC_STOP_PENDING | JC_STOP_CONSUME | JC_STOP_DEQUEUED);
			if (likely(!(t->ptrace & 0x10000)))
				wake_up_state(t, __TASK_STOPPED);
			else
				ptrace_trap_notify(t);
		}
		unsigned int why = 0;
		if (signal->flags & SGF_STOP_STOPPED)
			why = SGF_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why = SGF_CLD_STOPPED;
		if (why) {
			signal_set_stop_flags(signal, why | SGF_STOP_CONTINUED);
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

bool legacy_queue(struct sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

} // namespace

// The pid and uid of the sender as its own namespaces know them, as a
// record it could have written itself: send_signal gives the target what
// its own namespaces know (no pid below the sender's pid namespace, the
// uid in the target's user namespace).
extern "C" void fill_user_info(kernel_siginfo_t *info, int sig, int code)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_code = code;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = from_kuid_munged(current_user_ns(), current_uid());
}

namespace {

// The queueing of __send_signal, with what became of the signal in
// *result (a TRACE_SIGNAL_ value).
int queue_signal(int sig, kernel_siginfo_t *info, struct task_struct *t, enum pid_type type, bool force, int *result)
{
	*result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, force))
		return 0;
	struct sigpending *pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	*result = TRACE_SIGNAL_ALREADY_PENDING;
	if (legacy_queue(pending, sig))
		return 0;
	*result = TRACE_SIGNAL_DELIVERED;

	if (sig != SIGKILL && !(t->flags & PF_KTHREAD)) {
		int override_rlimit;
		if (sig < SIGRTMIN)
			override_rlimit = is_si_special(info) || info->si_code >= 0;
		else
			override_rlimit = 0;
		struct sigqueue *q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit);
		if (q) {
			list_add_tail(&q->list, &pending->list);
			if (info == SIG_INFO_USER) {
				fill_user_info(&q->info, sig, SI_USER);
				q->info.si_uid = from_kuid_munged(task_cred_xxx(t, user_ns), current_uid());
			} else if (info == SIG_INFO_KERNEL) {
				clear_siginfo(&q->info);
				q->info.si_signo = sig;
				q->info.si_code = SICODE_KERNEL;
			} else {
				clear_siginfo(&q->info);
				memcpy(&q->info, info, 32);
			}
		} else if (sig >= SIGRTMIN && !is_si_special(info) && info->si_code != SI_USER) {
			// A real-time signal with information found no room.
			*result = TRACE_SIGNAL_OVERFLOW_FAIL;
			return -EAGAIN;
		} else {
			// The signal is pending without its information.
			*result = TRACE_SIGNAL_LOSE_INFO;
		}
	}

	signalfd_notify(t, sig);
	sigaddset(&pending->signal, sig);
	if (type > PIDTYPE_TGID) {
		struct multiprocess_signals *delayed;
		hlist_for_each_entry(delayed, &t->signal->multiprocess, node) {
			sigset_t *signal = &delayed->signal;
			if (sig == SIGCONT)
				signal->sig[0] &= ~STOP_MASK;
			else if (sig_kernel_stop(sig))
				sigdelset(signal, SIGCONT);
			sigaddset(signal, sig);
		}
	}
	complete_signal(sig, t, type);
	return 0;
}

int __send_signal(int sig, kernel_siginfo_t *info, struct task_struct *t, enum pid_type type, bool force)
{
	int result;
	int ret = queue_signal(sig, info, t, type, force, &result);
	trace_event_unpatched(signal_generate, sig, info, t, type != PIDTYPE_PID, result);
	return ret;
}

} // namespace

extern "C" int do_tkill(pid_t tgid, pid_t pid, int sig, kernel_siginfo_t *info)
{
	struct task_struct *p = find_task_by_vpid(pid);
	if (!p || (tgid > 0 && p->tgid != tgid))
		return -ESRCH;
	int error = check_kill_permission(sig, info, p);
	if (!error && sig) {
		error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
		// It lost its handler table in between: it is gone, not refused.
		if (error == -ESRCH)
			error = 0;
	}
	return error;
}

namespace {

// kill(-1): every process but process 1 and the caller's own group.
int kill_everyone(int sig, kernel_siginfo_t *info)
{
	int retval = 0, count = 0;
	struct task_struct *p;
	for_each_process(p) {
		if (task_pid_vnr(p) > 1 && !(p->tgid == current->tgid)) {
			int err = group_send_sig_info(sig, info, p, PIDTYPE_MAX);
			++count;
			if (err != -EPERM)
				retval = err;
		}
	}
	return count ? retval : -ESRCH;
}

} // namespace

extern "C" int kill_something_info(int sig, kernel_siginfo_t *info, pid_t pid)
{
	if (pid > 0)
		return kill_pid_info(sig, info, find_vpid(pid));
	if (pid == -2147483647 - 1)
		return -ESRCH;
	if (pid == 0)
		return __kill_pgrp_info(sig, info, current->signal->pids[PIDTYPE_PGID]);
	if (pid != -1)
		return __kill_pgrp_info(sig, info, find_vpid(-pid));
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	return kill_everyone(sig, info);
}

// User space may not pose as the kernel or as kill/tgkill towards others.
extern "C" __cold bool bad_user_code(const kernel_siginfo_t *info, bool to_self)
{
	return !to_self && (info->si_code >= 0 || info->si_code == SICODE_TKILL);
}

namespace {

struct sigqueue *collect_one(int sig, struct sigpending *list, bool *more)
{
	struct sigqueue *first = nullptr, *q;
	*more = false;
	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first) {
				*more = true;
				break;
			}
			first = q;
		}
	}
	return first;
}

// Takes the oldest entry of sig off the queue into info; *rearm tells
// whether it was a POSIX timer's own entry, whose delivery re-arms the
// timer (a record of the same shape queued by a process is only data).
void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info, bool *rearm)
{
	bool more;
	struct sigqueue *first = collect_one(sig, list, &more);
	*rearm = false;
	if (!more)
		sigdelset(&list->signal, sig);
	if (first) {
		list_del_init(&first->list);
		memcpy(info, &first->info, sizeof *info);
		*rearm = (first->flags & SQ_PREALLOC) && info->si_code == SI_TIMER && info->si_sys_private;
		__sigqueue_free(first);
	} else {
		// Pending without information: as if sent by kill from nowhere.
		clear_siginfo(info);
		info->si_signo = sig;
		info->si_code = SI_USER;
	}
}

int __dequeue_signal(struct sigpending *pending, const sigset_t *mask, kernel_siginfo_t *info, bool *rearm)
{
	int sig = next_signal(pending, mask);
	if (sig)
		collect_signal(sig, pending, info, rearm);
	return sig;
}

} // namespace

extern "C" int task_sigpending(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING);
}

extern "C" int signal_pending(struct task_struct *p)
{
	return task_sigpending(p) || test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL);
}

extern "C" int fatal_signal_pending(struct task_struct *p)
{
	return task_sigpending(p) && sigismember(&p->pending.signal, SIGKILL);
}

extern "C" int signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

extern "C" int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	if (WARN_ON_ONCE(!(q->flags & SQ_PREALLOC)) || WARN_ON_ONCE(q->info.si_code != SI_TIMER))
		return 0;
	int sig = q->info.si_signo;
	struct task_struct *t = pid_task(pid, type);
	unsigned long flags;
	if (!t || !__lock_task_sighand(t, &flags))
		return -1;
	int ret = 1;
	int result = TRACE_SIGNAL_IGNORED;
	if (prepare_signal(sig, t, false)) {
		ret = 0;
		if (unlikely(!list_empty(&q->list))) {
			// Still queued from the last expiry: one more missed.
			q->info.si_overrun++;
			result = TRACE_SIGNAL_ALREADY_PENDING;
		} else {
			result = TRACE_SIGNAL_DELIVERED;
			q->info.si_overrun = 0;
			struct sigpending *pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
			list_add_tail(&q->list, &pending->list);
			signalfd_notify(t, sig);
			sigaddset(&pending->signal, sig);
			complete_signal(sig, t, type);
		}
	}
	trace_event_unpatched(signal_generate, sig, &q->info, t, type != PIDTYPE_PID, result);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

extern "C" struct sighand_struct *__lock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	for (;;) {
		struct sighand_struct *sighand = READ_ONCE(t->sighand);
		if (!sighand)
			return nullptr;
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == t->sighand))
			return sighand;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
}

extern "C" void flush_sigqueue(struct sigpending *queue)
{
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		struct sigqueue *q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

extern "C" void flush_sigqueue_mask(const sigset_t *mask, struct sigpending *s)
{
	if (!sigsets_intersect(mask, &s->signal))
		return;
	sigdelsetmask_all(&s->signal, mask);
	struct sigqueue *q, *n;
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

extern "C" void task_join_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = current->signal;
	unsigned long mask = current->jobctl & JC_STOP_SIGMASK;
	if (sig->group_stop_count) {
		sig->group_stop_count++;
		task->jobctl = (task->jobctl & ~JC_STOP_SIGMASK) | mask | JC_STOP_PENDING | JC_STOP_CONSUME;
	} else if (sig->flags & SGF_STOP_STOPPED) {
		task->jobctl = (task->jobctl & ~JC_STOP_SIGMASK) | mask | JC_STOP_PENDING;
	}
}

extern "C" void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	task_thread_info(t)->flags |= _TIF_SIGPENDING;
	wake_up_state(t, state | TASK_INTERRUPTIBLE);
}

extern "C" bool recalc_sigpending_tsk(struct task_struct *t)
{
	if ((t->jobctl & (JC_PENDING_MASK | JC_TRAP_FREEZE)) || has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		task_thread_info(t)->flags |= _TIF_SIGPENDING;
		return true;
	}
	return false;
}

extern "C" void recalc_sigpending(void)
{
	// A task that must freeze keeps its pending flag, so that it reaches
	// the freezer in get_signal.
	if (!recalc_sigpending_tsk(current) && !freezing(current))
		current_thread_info()->flags &= ~_TIF_SIGPENDING;
}

extern "C" void recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up_state(t, 0);
}

// A new task notices the signals that arrived while it was made.
extern "C" void calculate_sigpending(void)
{
	unsigned long flags = arch_local_irq_save();
	current_thread_info()->flags |= _TIF_SIGPENDING;
	recalc_sigpending();
	arch_local_irq_restore(flags);
}

namespace {

// Whether the sender has no pid in t's namespace: it is above it (the
// kernel's own idle context, pid 0 of the first namespace, is above only
// the namespaces below that).
bool sent_from_above(struct task_struct *t)
{
	// Nothing is above the first namespace, where most targets are.
	const struct pid *target = task_pid(t);
	if (!target || !target->level)
		return false;
	const struct pid *sender = task_pid(current);
	unsigned int level = target->level;
	return sender && (level > sender->level || sender->numbers[level].ns != target->numbers[level].ns);
}

// A record a process made that names it by its pid and uid.  A record
// the kernel made (a child's exit or stop, a kernel signal) names ids the
// receiver already knows, and is never converted again.
bool names_its_sender(int sig, const kernel_siginfo_t *info)
{
	if (info->si_code > 0)
		return false;
	enum siginfo_layout layout = siginfo_layout(unsigned(sig), info->si_code);
	return layout == SIL_KILL || layout == SIL_RT;
}

} // namespace

extern "C" int send_signal(int sig, kernel_siginfo_t *info, struct task_struct *t, enum pid_type type)
{
	bool force = info == SIG_INFO_KERNEL || (!is_si_special(info) && info->si_code == SICODE_KERNEL);
	// From above the target's pid namespace, SIGKILL and SIGSTOP reach
	// even its process 1, and the record names no sender, which has no
	// pid there.
	bool above = !force && sent_from_above(t);
	// The caller's record stays as it is: a group or everyone's kill gives
	// it to targets in other namespaces too.
	kernel_siginfo_t seen;
	if (info == SIG_INFO_USER && above) {
		fill_user_info(&seen, sig, SI_USER);
		seen.si_pid = 0;
		seen.si_uid = from_kuid_munged(task_cred_xxx(t, user_ns), current_uid());
		info = &seen;
	} else if (!is_si_special(info) && names_its_sender(sig, info)) {
		// The sender wrote its uid as its user namespace knows it.
		struct user_namespace *from = current_user_ns(), *to = task_cred_xxx(t, user_ns);
		if (from != to || above) {
			memcpy(&seen, info, sizeof seen);
			if (from != to)
				seen.si_uid = from_kuid_munged(to, make_kuid(from, info->si_uid));
			if (above)
				seen.si_pid = 0;
			info = &seen;
		}
	}
	return __send_signal(sig, info, t, type, force || above);
}

extern "C" int do_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p, enum pid_type type)
{
	unsigned long flags;
	if (!__lock_task_sighand(p, &flags))
		return -ESRCH;
	int ret = send_signal(sig, info, p, type);
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	return ret;
}

extern "C" int check_kill_permission(int sig, kernel_siginfo_t *info, struct task_struct *t)
{
	if (!valid_signal(static_cast<unsigned long>(sig)))
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;
	if (current->tgid != t->tgid || current->signal != t->signal) {
		const struct cred *cred = current_cred();
		const struct cred *tcred = t->real_cred;
		bool allowed = uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
			       uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid) ||
			       security_capable(cred, &init_user_ns, CAP_KILL, CAP_OPT_NONE) == 0;
		if (!allowed) {
			struct pid *sid = t->signal->pids[PIDTYPE_SID];
			if (sig != SIGCONT || (sid && sid != current->signal->pids[PIDTYPE_SID]))
				return -EPERM;
		}
	}
	int error = audit_signal_info(sig, t);
	if (error)
		return error;
	return security_task_kill(t, is_si_special(info) ? nullptr : info, sig, nullptr);
}

extern "C" int group_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p, enum pid_type type)
{
	int ret = check_kill_permission(sig, info, p);
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

extern "C" int __group_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p)
{
	return send_signal(sig, info, p, PIDTYPE_TGID);
}

extern "C" int send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p)
{
	if (!valid_signal(static_cast<unsigned long>(sig)))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

extern "C" int kill_pid_info(int sig, kernel_siginfo_t *info, struct pid *pid)
{
	for (;;) {
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (!p)
			return -ESRCH;
		int error = group_send_sig_info(sig, info, p, PIDTYPE_TGID);
		if (error != -ESRCH)
			return error;
	}
}

extern "C" int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SIG_INFO_KERNEL : SIG_INFO_USER, pid);
}

extern "C" int __kill_pgrp_info(int sig, kernel_siginfo_t *info, struct pid *pgrp)
{
	if (!pgrp)
		return -ESRCH;
	bool success = false;
	int retval = -ESRCH;
	struct task_struct *p;
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		int err = group_send_sig_info(sig, info, p, PIDTYPE_PGID);
		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

extern "C" int kill_pgrp(struct pid *pid, int sig, int priv)
{
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	return __kill_pgrp_info(sig, priv ? SIG_INFO_KERNEL : SIG_INFO_USER, pid);
}

// The completion of an asynchronous request (a USB transfer) signals the
// process that made it with the credentials it had then: the sigval it
// gave rides where a kill record's pid lies.
extern "C" __cold int kill_pid_usb_asyncio(int sig, int errno_, sigval_t addr, struct pid *pid, const struct cred *cred)
{
	if (!valid_signal(static_cast<unsigned long>(sig)))
		return -EINVAL;
	kernel_siginfo_t info;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = errno_;
	info.si_code = SI_ASYNCIO;
	static_assert(sizeof addr <= sizeof info._sifields._kill);
	memcpy(&info._sifields._kill, &addr, sizeof addr);
	struct task_struct *p = pid_task(pid, PIDTYPE_PID);
	if (!p)
		return -ESRCH;
	// As kill's check, but with the credentials given and no capability
	// that would let them reach anyone.
	const struct cred *pcred = p->real_cred;
	if (!uid_eq(cred->euid, pcred->suid) && !uid_eq(cred->euid, pcred->uid) && !uid_eq(cred->uid, pcred->suid) &&
	    !uid_eq(cred->uid, pcred->uid))
		return -EPERM;
	int ret = security_task_kill(p, &info, sig, cred);
	if (ret || !sig)
		return ret;
	unsigned long flags;
	if (!__lock_task_sighand(p, &flags))
		return -ESRCH;
	ret = __send_signal(sig, &info, p, PIDTYPE_TGID, false);
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	return ret;
}

extern "C" int force_sig_info_to_task(kernel_siginfo_t *info, struct task_struct *t)
{
	unsigned long flags;
	int sig = info->si_signo;
	spin_lock_irqsave(&t->sighand->siglock, flags);
	struct k_sigaction *action = &t->sighand->action[sig - 1];
	bool blocked = sigismember(&t->blocked, sig);
	if (blocked || action->sa.sa_handler == SIG_IGN) {
		action->sa.sa_handler = SIG_DFL;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	// A traced namespace init stays unkillable.
	if (action->sa.sa_handler == SIG_DFL && !t->ptrace)
		t->signal->flags &= ~SGF_UNKILLABLE;
	int ret = send_signal(sig, info, t, PIDTYPE_PID);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

extern "C" int force_sig_info(kernel_siginfo_t *info)
{
	return force_sig_info_to_task(info, current);
}

extern "C" int zap_other_threads(struct task_struct *p)
{
	int count = 0;
	p->signal->group_stop_count = 0;
	for (struct task_struct *t = next_thread(p); t != p; t = next_thread(t)) {
		t->jobctl &= ~JC_PENDING_MASK;
		count++;
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

extern "C" int next_signal(struct sigpending *pending, const sigset_t *mask)
{
	unsigned long x = pending->signal.sig[0] & ~mask->sig[0];
	if (x) {
		if (x & SYNCHRONOUS_MASK)
			x &= SYNCHRONOUS_MASK;
		return __builtin_ctzl(x) + 1;
	}
	x = pending->signal.sig[1] & ~mask->sig[1];
	return x ? __builtin_ctzl(x) + 33 : 0;
}

extern "C" int dequeue_signal(struct task_struct *tsk, const sigset_t *mask, kernel_siginfo_t *info)
{
	bool rearm = false;
	int signr = __dequeue_signal(&tsk->pending, mask, info, &rearm);
	if (!signr) {
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &rearm);
		// A periodic ITIMER_REAL runs again from the moment its signal is
		// taken, so that a blocked SIGALRM does not pile up expiries.
		if (unlikely(signr == SIGALRM))
			itimer_real_rearm(tsk->signal);
	}
	recalc_sigpending();
	if (!signr)
		return 0;
	// Likewise a periodic POSIX timer, which publishes its overrun count
	// in what is delivered.
	if (unlikely(rearm)) {
		// A CPU-time timer re-arms under its target's handler lock,
		// which may be this one: it is let go meanwhile (interrupts
		// stay off).
		spinlock_t *siglock = &tsk->sighand->siglock;
		bool held = spin_is_locked(siglock);
		if (held)
			spin_unlock(siglock);
		posixtimer_rearm(info);
		if (held)
			spin_lock(siglock);
		info->si_sys_private = 0;
	}
	if (sig_kernel_stop(signr))
		current->jobctl |= JC_STOP_DEQUEUED;
	return signr;
}

// The fault signals taken before everything else: the oldest queued
// entry of a synchronous signal raised by a fault (code above 0).
extern "C" int dequeue_synchronous_signal(kernel_siginfo_t *info)
{
	struct task_struct *tsk = current;
	struct sigpending *pending = &tsk->pending;
	if (!((pending->signal.sig[0] & ~tsk->blocked.sig[0]) & SYNCHRONOUS_MASK))
		return 0;
	struct sigqueue *q, *sync = nullptr;
	list_for_each_entry(q, &pending->list, list) {
		if (synchronous_fault(q->info.si_signo, q->info.si_code)) {
			sync = q;
			break;
		}
	}
	if (!sync)
		return 0;
	bool more = false;
	for (q = list_next_entry(sync, list); &q->list != &pending->list; q = list_next_entry(q, list))
		if (q->info.si_signo == sync->info.si_signo) {
			more = true;
			break;
		}
	if (!more) {
		sigdelset(&pending->signal, sync->info.si_signo);
		recalc_sigpending();
	}
	list_del_init(&sync->list);
	memcpy(info, &sync->info, sizeof *info);
	__sigqueue_free(sync);
	return info->si_signo;
}
