// The signal core: record layouts and copies, what a new signal does to
// its group before it is queued, queuing under the per-user limit, the
// group exit of a fatal signal, permission, the sending calls' checks,
// the order in which signals leave the queues, the records of the fault
// senders and asynchronous completions; the housekeeping of exec (the
// timers' entries), of a kernel thread's own handlers, of a group's stop
// state, and whether a signal finds a handler.
//
// The target is a process made for the test and never run while it is
// one: a user process as far as signals go (not a kernel thread, whose
// signals carry no information), with its own group and handler table.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>

namespace {

int target_exits(void *)
{
	do_exit(0);
}

struct target {
	struct task_struct *p;

	target()
	{
		struct kernel_clone_args args = {};
		args.exit_signal = SIGCHLD;
		args.stack = reinterpret_cast<unsigned long>(&target_exits);
		p = copy_process(nullptr, 0, -1, &args);
		BUG_ON(IS_ERR(p));
		p->flags &= ~PF_KTHREAD;
		task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
	}
	~target()
	{
		flush_signals(p);
		p->flags |= PF_KTHREAD;
		p->signal->flags = 0;
		wake_up_new_task(p);
		schedule();
	}
	int pid() const { return p->pid; }
	struct k_sigaction &action(int sig) { return p->sighand->action[sig - 1]; }
	void catch_signal(int sig) { action(sig).sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000); }
	bool pending(int sig, bool shared = false)
	{
		return sigismember(shared ? &p->signal->shared_pending.signal : &p->pending.signal, sig);
	}
	// Queued entries of sig in the private (or shared) queue.
	int entries(int sig, bool shared = false)
	{
		int n = 0;
		struct sigqueue *q;
		list_for_each_entry(q, shared ? &p->signal->shared_pending.list : &p->pending.list, list)
			n += q->info.si_signo == sig;
		return n;
	}
};

kernel_siginfo_t make_info(int sig, int code)
{
	kernel_siginfo_t info;
	memset(&info, 0, sizeof info);
	info.si_signo = sig;
	info.si_code = code;
	return info;
}

struct user_limit {
	mm_segment_t saved = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(saved); }
};

} // namespace

OVTEST(signal_core, siginfo_layouts)
{
	static const struct {
		int sig, code;
		enum siginfo_layout layout;
	} cases[] = {
		{SIGSEGV, 1, SIL_FAULT},
		{SIGSEGV, 3, SIL_FAULT_BNDERR},
		{SIGSEGV, 4, SIL_FAULT_PKUERR},
		{SIGSEGV, 10, SIL_KILL},
		{SIGBUS, 4, SIL_FAULT_MCEERR},
		{SIGBUS, 5, SIL_FAULT_MCEERR},
		{SIGBUS, 6, SIL_POLL},
		{SIGILL, 11, SIL_FAULT},
		{SIGCHLD, 1, SIL_CHLD},
		{SIGPOLL, 3, SIL_POLL},
		{SIGSYS, 1, SIL_SYS},
		{SIGUSR1, 3, SIL_POLL},
		{SIGUSR1, 7, SIL_KILL},
		{SIGUSR1, -1, SIL_RT},
		{SIGUSR1, SI_TIMER, SIL_TIMER},
		{SIGUSR1, SICODE_SIGIO, SIL_POLL},
		{SIGUSR1, SI_USER, SIL_KILL},
		{SIGUSR1, SICODE_KERNEL, SIL_KILL},
		{40, 2, SIL_POLL},
		{40, SICODE_TKILL, SIL_RT},
	};
	for (const auto &c : cases) {
		enum siginfo_layout got = siginfo_layout(unsigned(c.sig), c.code);
		if (got != c.layout)
			ovtest_printf("  case: signal %d code %d\n", c.sig, c.code);
		EXPECT_EQ(int(got), int(c.layout));
	}
}

OVTEST(signal_core, records_from_user_space)
{
	user_limit limit;
	static struct siginfo u;
	kernel_siginfo_t k;
	static const struct {
		int code;
		bool dirty;
		long result;
	} cases[] = {
		{SI_QUEUE, true, 0},	// known: the tail is not looked at
		{SEGV_MAPERR, true, 0}, // known for SIGSEGV
		{12, false, 0},		// unknown, clean tail
		{12, true, -E2BIG},	// unknown, dirty tail
		{-8, true, -E2BIG},	// unknown negative code
		{SICODE_ASYNCNL, true, 0},
	};
	for (const auto &c : cases) {
		memset(&u, 0, sizeof u);
		u.si_signo = SIGSEGV;
		u.si_code = c.code;
		u.si_pid = 77;
		if (c.dirty)
			reinterpret_cast<u8 *>(&u)[100] = 1;
		EXPECT_EQ(long(copy_siginfo_from_user(&k, ovtest_user(static_cast<const struct siginfo *>(&u)))),
			  c.result);
		if (!c.result)
			EXPECT_EQ(k.si_pid, 77);
	}
	auto bad = user_ptr<const struct siginfo>(0xfffff000UL);
	EXPECT_EQ(copy_siginfo_from_user(&k, bad), -EFAULT);

	// Written back, the tail is always zero.
	memset(&u, 0xa5, sizeof u);
	k = make_info(SIGUSR1, SI_QUEUE);
	reinterpret_cast<u8 *>(&k)[64] = 0x5a;
	EXPECT_EQ(copy_siginfo_to_user(ovtest_user(&u), &k), 0);
	EXPECT_EQ(u.si_signo, SIGUSR1);
	bool zero = true;
	for (unsigned i = 32; i < sizeof u; i++)
		zero &= reinterpret_cast<u8 *>(&u)[i] == 0;
	EXPECT_TRUE(zero);
	EXPECT_EQ(copy_siginfo_to_user(user_ptr<struct siginfo>(0xfffff000UL), &k), -EFAULT);
}

OVTEST(signal_core, stop_and_continue_cancel_each_other)
{
	static const struct {
		const char *name;
		unsigned int flags_before;
		int stop_count;
		bool ignore_cont;
		unsigned int flags_after;
	} cases[] = {
		{"running group", 0, 0, false, 0},
		{"stopped group", SGF_STOP_STOPPED, 0, false, SGF_CLD_CONTINUED | SGF_STOP_CONTINUED},
		{"stopped group ignoring SIGCONT", SGF_STOP_STOPPED, 0, true, SGF_CLD_CONTINUED | SGF_STOP_CONTINUED},
		{"stop in progress", 0, 2, false, SGF_CLD_STOPPED | SGF_STOP_CONTINUED},
	};
	for (const auto &c : cases) {
		target tg;
		tg.catch_signal(SIGCONT);
		tg.catch_signal(SIGTSTP);
		if (c.ignore_cont)
			tg.action(SIGCONT).sa.sa_handler = SIG_IGN;
		sigaddset(&tg.p->blocked, SIGTSTP);
		sigaddset(&tg.p->blocked, SIGCONT);

		// A stop signal drops a pending SIGCONT from every queue.
		EXPECT_EQ(send_sig_info(SIGCONT, SIG_INFO_KERNEL, tg.p), 0);
		EXPECT_EQ(do_send_sig_info(SIGCONT, SIG_INFO_KERNEL, tg.p, PIDTYPE_TGID), 0);
		EXPECT_TRUE(tg.pending(SIGCONT) && tg.pending(SIGCONT, true));
		EXPECT_EQ(send_sig_info(SIGTSTP, SIG_INFO_KERNEL, tg.p), 0);
		EXPECT_FALSE(tg.pending(SIGCONT) || tg.pending(SIGCONT, true));
		EXPECT_EQ(tg.entries(SIGCONT), 0);
		EXPECT_TRUE(tg.pending(SIGTSTP));

		// SIGCONT drops the stop signals and moves the group's state,
		// even when it is itself ignored.
		tg.p->signal->flags = c.flags_before;
		tg.p->signal->group_stop_count = c.stop_count;
		tg.p->signal->group_exit_code = SIGTSTP;
		tg.p->jobctl = JC_STOP_PENDING | JC_STOP_CONSUME | SIGTSTP;
		if (c.ignore_cont)
			sigdelset(&tg.p->blocked, SIGCONT);
		EXPECT_EQ(send_sig_info(SIGCONT, SIG_INFO_KERNEL, tg.p), 0);
		EXPECT_FALSE(tg.pending(SIGTSTP));
		EXPECT_EQ(tg.entries(SIGTSTP), 0);
		EXPECT_EQ(tg.pending(SIGCONT), !c.ignore_cont);
		EXPECT_EQ(tg.p->jobctl & (JC_STOP_PENDING | JC_STOP_CONSUME), 0UL);
		if (tg.p->signal->flags != c.flags_after)
			ovtest_printf("  case: %s\n", c.name);
		EXPECT_EQ(tg.p->signal->flags, c.flags_after);
		if (c.flags_after) {
			EXPECT_EQ(tg.p->signal->group_stop_count, 0);
			EXPECT_EQ(tg.p->signal->group_exit_code, 0);
		}
	}
}

OVTEST(signal_core, queue_limit_and_lost_information)
{
	target tg;
	tg.catch_signal(SIGUSR1);
	tg.catch_signal(40);
	tg.p->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = 0;
	int charged = atomic_read(&root_user.sigpending);
	user_limit limit;

	// rt_sigqueueinfo of a real-time signal: no room, nothing pending;
	// with print-fatal-signals on, the drop is reported.
	static struct siginfo u;
	memset(&u, 0, sizeof u);
	u.si_code = SI_QUEUE;
	u.si_value.sival_int = 5;
	print_fatal_signals = 1;
	ovtest_capture_start();
	EXPECT_EQ(sys_rt_sigqueueinfo(tg.pid(), 40, ovtest_user(static_cast<const struct siginfo *>(&u))), -EAGAIN);
	ovtest_capture_stop();
	print_fatal_signals = 0;
	EXPECT_LOGGED("reached RLIMIT_SIGPENDING, dropped signal 40");
	EXPECT_FALSE(tg.pending(40, true));

	// kill of a real-time signal: pending, but without its information.
	EXPECT_EQ(sys_kill(tg.pid(), 40), 0);
	EXPECT_TRUE(tg.pending(40, true));
	EXPECT_EQ(tg.entries(40, true), 0);
	// A classic signal from kill is exempt and keeps its information.
	EXPECT_EQ(sys_kill(tg.pid(), SIGUSR1), 0);
	EXPECT_EQ(tg.entries(SIGUSR1, true), 1);
	EXPECT_EQ(atomic_read(&root_user.sigpending), charged + 1);

	// What dequeueing gives for a signal without information.
	sigset_t none = {};
	kernel_siginfo_t info;
	EXPECT_EQ(dequeue_signal(tg.p, &none, &info), SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.si_pid, task_tgid_vnr(current));
	EXPECT_EQ(dequeue_signal(tg.p, &none, &info), 40);
	EXPECT_EQ(info.si_signo, 40);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.si_pid, 0);
	EXPECT_EQ(atomic_read(&root_user.sigpending), charged);

	// With room, rt_sigqueueinfo queues every instance in order.
	tg.p->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = 16;
	for (int v = 1; v <= 2; v++) {
		u.si_value.sival_int = v;
		EXPECT_EQ(sys_rt_sigqueueinfo(tg.pid(), 40, ovtest_user(static_cast<const struct siginfo *>(&u))), 0);
	}
	EXPECT_EQ(tg.entries(40, true), 2);
	EXPECT_EQ(dequeue_signal(tg.p, &none, &info), 40);
	EXPECT_EQ(info.si_value.sival_int, 1);
	EXPECT_EQ(info.si_signo, 40);
	EXPECT_EQ(dequeue_signal(tg.p, &none, &info), 40);
	EXPECT_EQ(info.si_value.sival_int, 2);
}

OVTEST(signal_core, delivery_order)
{
	target tg;
	static const int caught[] = {SIGHUP, SIGILL, SIGUSR1, SIGSEGV, 33, 40};
	for (int sig : caught)
		tg.catch_signal(sig);
	kernel_siginfo_t fault = make_info(SIGSEGV, SEGV_MAPERR);
	// Shared first in time, private after: the private queue still wins.
	EXPECT_EQ(do_send_sig_info(SIGHUP, SIG_INFO_USER, tg.p, PIDTYPE_TGID), 0);
	EXPECT_EQ(send_sig_info(40, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(send_sig_info(33, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(send_sig_info(SIGILL, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(send_sig_info(SIGSEGV, &fault, tg.p), 0);
	// A second classic signal of a number already pending is dropped.
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(tg.entries(SIGUSR1), 1);

	static const int order[] = {SIGILL, SIGSEGV, SIGUSR1, 33, 40, SIGHUP};
	sigset_t none = {};
	kernel_siginfo_t info;
	for (int sig : order) {
		int got = dequeue_signal(tg.p, &none, &info);
		EXPECT_EQ(got, sig);
		EXPECT_EQ(info.si_signo, sig);
	}
	EXPECT_EQ(dequeue_signal(tg.p, &none, &info), 0);

	// A blocked number waits; next_signal skips it.
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_USER, tg.p), 0);
	EXPECT_EQ(send_sig_info(SIGHUP, SIG_INFO_USER, tg.p), 0);
	sigset_t mask = {};
	sigaddset(&mask, SIGHUP);
	EXPECT_EQ(next_signal(&tg.p->pending, &mask), SIGUSR1);
}

OVTEST(signal_core, a_fatal_signal_starts_a_group_exit_at_once)
{
	target tg;
	// A default-action SIGTERM: the group exits, SIGKILL for every thread.
	EXPECT_EQ(send_sig_info(SIGTERM, SIG_INFO_KERNEL, tg.p), 0);
	EXPECT_EQ(tg.p->signal->flags, unsigned(SGF_GROUP_EXIT));
	EXPECT_EQ(tg.p->signal->group_exit_code, SIGTERM);
	EXPECT_TRUE(tg.pending(SIGKILL));
	EXPECT_TRUE(signal_pending(tg.p) && fatal_signal_pending(tg.p));

	// A core-dump signal is left to the thread; an ignored one is dropped.
	target u;
	EXPECT_EQ(send_sig_info(SIGQUIT, SIG_INFO_KERNEL, u.p), 0);
	EXPECT_EQ(u.p->signal->flags, 0U);
	EXPECT_TRUE(u.pending(SIGQUIT));
	EXPECT_EQ(send_sig_info(SIGCHLD, SIG_INFO_KERNEL, u.p), 0);
	EXPECT_FALSE(u.pending(SIGCHLD));
	u.action(SIGUSR2).sa.sa_handler = SIG_IGN;
	EXPECT_EQ(send_sig_info(SIGUSR2, SIG_INFO_KERNEL, u.p), 0);
	EXPECT_FALSE(u.pending(SIGUSR2));
	EXPECT_EQ(send_sig_info(65, SIG_INFO_KERNEL, u.p), -EINVAL);
}

OVTEST(signal_core, permission_to_signal)
{
	target tg;
	tg.catch_signal(SIGUSR1);
	tg.catch_signal(SIGCONT);
	const struct cred *real = current->real_cred, *subj = current->cred;
	struct cred *user = prepare_creds();
	ASSERT_TRUE(user != nullptr);
	user->uid = user->euid = user->suid = {1000};
	user->cap_effective = {0};
	current->real_cred = current->cred = user;

	EXPECT_EQ(sys_kill(tg.pid(), SIGUSR1), -EPERM);
	EXPECT_FALSE(tg.pending(SIGUSR1, true));
	// kill(-1) tried every process and was refused by all: still 0.
	EXPECT_EQ(sys_kill(-1, SIGUSR1), 0);
	EXPECT_FALSE(tg.pending(SIGUSR1, true));
	// Signal 0 asks the question only.
	EXPECT_EQ(sys_kill(tg.pid(), 0), -EPERM);
	// SIGCONT within the session is allowed.
	EXPECT_EQ(sys_kill(tg.pid(), SIGCONT), 0);
	// The kernel's own signals are not checked.
	EXPECT_EQ(group_send_sig_info(SIGUSR1, SIG_INFO_KERNEL, tg.p, PIDTYPE_TGID), 0);
	// The capability to signal anyone.
	user->cap_effective = {1ULL << CAP_KILL};
	EXPECT_EQ(sys_kill(tg.pid(), 0), 0);
	// A target whose saved uid is the sender's.
	user->cap_effective = {0};
	struct cred *tcred = const_cast<struct cred *>(tg.p->real_cred);
	kuid_t saved = tcred->suid;
	tcred->suid = {1000};
	EXPECT_EQ(sys_kill(tg.pid(), 0), 0);
	tcred->suid = saved;

	current->real_cred = real;
	current->cred = subj;
	put_cred(user);
}

OVTEST(signal_core, sending_calls_check_their_arguments)
{
	target tg;
	tg.catch_signal(SIGUSR1);
	const struct {
		const char *name;
		long result;
		long expect;
	} cases[] = {
		{"tkill of tid 0", sys_tkill(0, SIGUSR1), -EINVAL},
		{"tkill of a negative tid", sys_tkill(-4, SIGUSR1), -EINVAL},
		{"tgkill of tgid 0", sys_tgkill(0, 1, SIGUSR1), -EINVAL},
		{"tgkill of tid 0", sys_tgkill(1, 0, SIGUSR1), -EINVAL},
		{"kill of the most negative pid", sys_kill(-2147483647 - 1, SIGUSR1), -ESRCH},
		{"kill of a free pid", sys_kill(29998, SIGUSR1), -ESRCH},
		{"kill with signal 65", sys_kill(tg.pid(), 65), -EINVAL},
		{"pidfd_send_signal with flags", sys_pidfd_send_signal(3, SIGUSR1, user_ptr<const struct siginfo>(), 1),
		 -EINVAL},
		{"pidfd_send_signal on no descriptor",
		 sys_pidfd_send_signal(-1, SIGUSR1, user_ptr<const struct siginfo>(), 0), -EBADF},
	};
	for (const auto &c : cases) {
		if (c.result != c.expect)
			ovtest_printf("  case: %s\n", c.name);
		EXPECT_EQ(c.result, c.expect);
	}
	// tgkill to a thread of another group; then to its own.
	EXPECT_EQ(sys_tgkill(tg.pid() + 1000, tg.pid(), SIGUSR1), -ESRCH);
	EXPECT_EQ(sys_tgkill(tg.pid(), tg.pid(), SIGUSR1), 0);
	EXPECT_TRUE(tg.pending(SIGUSR1));

	// User space may not pose as the kernel towards another process.
	user_limit limit;
	static struct siginfo u;
	memset(&u, 0, sizeof u);
	u.si_code = SI_USER;
	EXPECT_EQ(sys_rt_sigqueueinfo(tg.pid(), SIGUSR2, ovtest_user(static_cast<const struct siginfo *>(&u))), -EPERM);
	u.si_code = SICODE_TKILL;
	EXPECT_EQ(sys_rt_tgsigqueueinfo(tg.pid(), tg.pid(), SIGUSR2,
					ovtest_user(static_cast<const struct siginfo *>(&u))),
		  -EPERM);
	u.si_code = -60;
	EXPECT_EQ(sys_rt_tgsigqueueinfo(0, tg.pid(), SIGUSR2, ovtest_user(static_cast<const struct siginfo *>(&u))),
		  -EINVAL);
}

// The last thread to take part in a group stop completes it, and the real
// parent hears of it once (unless it asked not to hear of stops).
OVTEST(signal_core, a_group_stop_is_reported_once)
{
	struct task_struct *me = get_current();
	const struct k_sigaction saved_chld = me->sighand->action[SIGCHLD - 1];
	const unsigned int saved_flags = me->flags;
	flush_sigqueue(&me->signal->shared_pending);
	for (int nocldstop = 0; nocldstop < 2; nocldstop++) {
		target tg;
		me->sighand->action[SIGCHLD - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
		me->sighand->action[SIGCHLD - 1].sa.sa_flags = nocldstop ? SA_NOCLDSTOP : 0;
		EXPECT_TRUE(tg.p->real_parent == me);
		tg.p->signal->group_stop_count = 2; // two threads to stop
		tg.p->signal->group_exit_code = SIGTSTP;
		int reports = 0;
		// Two counted threads, then one that joined too late to count.
		for (int pass = 0; pass < 3; pass++) {
			tg.p->jobctl = JC_STOP_PENDING | (pass < 2 ? JC_STOP_CONSUME : 0) | SIGTSTP;
			if (task_participate_group_stop(tg.p)) {
				reports++;
				unsigned long irq;
				me->flags &= ~PF_KTHREAD; // the report keeps its information
				spin_lock_irqsave(&tasklist_lock, irq);
				do_notify_parent_cldstop(tg.p, false, CLD_STOPPED);
				spin_unlock_irqrestore(&tasklist_lock, irq);
				me->flags = saved_flags;
			}
			EXPECT_EQ(tg.p->jobctl & (JC_STOP_PENDING | JC_STOP_CONSUME), 0UL);
		}
		EXPECT_EQ(reports, 1);
		EXPECT_EQ(tg.p->signal->flags, unsigned(SGF_STOP_STOPPED));
		int seen = 0;
		struct sigqueue *q;
		list_for_each_entry(q, &me->signal->shared_pending.list, list) {
			seen++;
			EXPECT_EQ(q->info.si_signo, SIGCHLD);
			EXPECT_EQ(q->info.si_code, CLD_STOPPED);
			EXPECT_EQ(q->info.si_pid, tg.pid());
			EXPECT_EQ(q->info.si_status, SIGTSTP);
		}
		EXPECT_EQ(seen, nocldstop ? 0 : 1);
		flush_sigqueue(&me->signal->shared_pending);
		// The target's exit is not reported: the runner cannot reap it.
		me->sighand->action[SIGCHLD - 1] = saved_chld;
	}
	me->sighand->action[SIGCHLD - 1] = saved_chld;
	recalc_sigpending();
}

namespace {

// An entry of sig with the code in queue q of the runner, as a send would
// leave it (charged to its user).
void queue_entry(struct sigpending *q, int sig, int code)
{
	struct sigqueue *e = __sigqueue_alloc(sig, current, GFP_KERNEL, 1);
	BUG_ON(!e);
	e->info = make_info(sig, code);
	list_add_tail(&e->list, &q->list);
	sigaddset(&q->signal, sig);
}

int entries_in(struct sigpending *q, int sig)
{
	int n = 0;
	struct sigqueue *e;
	list_for_each_entry(e, &q->list, list)
		n += e->info.si_signo == sig;
	return n;
}

// The record a forced signal leaves on the current task, taken off its
// queue again: the runner is a kernel thread, whose signals carry no
// information, so it passes for a user task meanwhile.
template <typename Force>
int forced_on_current(Force force, kernel_siginfo_t *info)
{
	unsigned int flags = current->flags;
	current->flags &= ~PF_KTHREAD;
	force();
	sigset_t none = {};
	int sig = dequeue_signal(current, &none, info);
	flush_signals(current);
	current->flags = flags;
	return sig;
}

} // namespace

// At exec the entries the old program's timers queued go, in both queues;
// a number stays pending while an entry of another origin, or the bare
// pending bit of a signal sent without one, remains.
OVTEST(signal_core, exec_drops_what_timers_queued)
{
	struct task_struct *me = current;
	struct sigpending *priv = &me->pending, *shared = &me->signal->shared_pending;
	flush_sigqueue(priv);
	flush_sigqueue(shared);
	int charged = atomic_read(&root_user.sigpending);
	queue_entry(priv, SIGALRM, SI_TIMER);
	queue_entry(priv, 40, SI_TIMER);
	queue_entry(priv, 40, SI_QUEUE);
	queue_entry(shared, 41, SI_TIMER);
	queue_entry(shared, SIGUSR2, SI_USER);
	sigaddset(&shared->signal, SIGUSR1);
	flush_itimer_signals();
	static const struct {
		bool shared;
		int sig;
		bool pending;
		int entries;
	} rows[] = {
		{false, SIGALRM, false, 0}, {false, 40, true, 1},     {true, 41, false, 0},
		{true, SIGUSR2, true, 1},   {true, SIGUSR1, true, 0},
	};
	for (const auto &r : rows) {
		struct sigpending *q = r.shared ? shared : priv;
		EXPECT_EQ(sigismember(&q->signal, r.sig), r.pending);
		EXPECT_EQ(entries_in(q, r.sig), r.entries);
	}
	EXPECT_EQ(atomic_read(&root_user.sigpending), charged + 2);
	flush_sigqueue(priv);
	flush_sigqueue(shared);
	EXPECT_EQ(atomic_read(&root_user.sigpending), charged);
	recalc_sigpending();
}

// A kernel thread's own handler: one that lets forced signals through
// keeps what waits; ignoring drops that signal's entries and bits from
// both queues, and no other.
OVTEST(signal_core, kernel_sigaction_sets_the_handler_and_ignoring_drops_the_waiting)
{
	struct task_struct *me = current;
	struct sigpending *priv = &me->pending, *shared = &me->signal->shared_pending;
	const struct k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	flush_sigqueue(priv);
	flush_sigqueue(shared);
	queue_entry(priv, SIGUSR1, SI_USER);
	queue_entry(shared, SIGUSR1, SI_USER);
	queue_entry(shared, SIGUSR2, SI_USER);
	kernel_sigaction(SIGUSR1, SIG_KTHREAD_KERNEL);
	EXPECT_TRUE(me->sighand->action[SIGUSR1 - 1].sa.sa_handler == SIG_KTHREAD_KERNEL);
	EXPECT_EQ(entries_in(priv, SIGUSR1) + entries_in(shared, SIGUSR1), 2);
	kernel_sigaction(SIGUSR1, SIG_IGN);
	EXPECT_TRUE(me->sighand->action[SIGUSR1 - 1].sa.sa_handler == SIG_IGN);
	EXPECT_FALSE(sigismember(&priv->signal, SIGUSR1));
	EXPECT_FALSE(sigismember(&shared->signal, SIGUSR1));
	EXPECT_EQ(entries_in(priv, SIGUSR1) + entries_in(shared, SIGUSR1), 0);
	EXPECT_TRUE(sigismember(&shared->signal, SIGUSR2));
	EXPECT_EQ(entries_in(shared, SIGUSR2), 1);
	flush_sigqueue(shared);
	me->sighand->action[SIGUSR1 - 1] = saved;
	recalc_sigpending();
}

// The stop state is replaced whole, the group's other flags kept; setting
// it on a group that is exiting is a fault worth a warning.
OVTEST(signal_core, stop_flags_replace_the_stop_state_only)
{
	target tg;
	struct signal_struct *sig = tg.p->signal;
	sig->flags = SGF_STOP_STOPPED | SGF_CLD_STOPPED | SGF_UNKILLABLE;
	signal_set_stop_flags(sig, SGF_STOP_CONTINUED | SGF_CLD_CONTINUED);
	EXPECT_EQ(sig->flags, unsigned(SGF_UNKILLABLE | SGF_STOP_CONTINUED | SGF_CLD_CONTINUED));
	sig->flags = SGF_GROUP_EXIT | SGF_STOP_CONTINUED;
	ovtest_capture_start();
	signal_set_stop_flags(sig, SGF_STOP_STOPPED);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	EXPECT_EQ(sig->flags, unsigned(SGF_GROUP_EXIT | SGF_STOP_STOPPED));
	sig->flags = 0;
}

// A signal finds no handler of the task's own when its action is the
// default or to ignore it, unless a tracer is there to decide.
OVTEST(signal_core, unhandled_signal_by_handler_and_tracing)
{
	target tg;
	static const struct {
		__sighandler_t handler;
		unsigned int ptrace;
		bool unhandled;
	} rows[] = {
		{SIG_DFL, 0, true},
		{SIG_IGN, 0, true},
		{SIG_DFL, 1, false},
		{reinterpret_cast<__sighandler_t>(0x8000), 0, false},
		{reinterpret_cast<__sighandler_t>(0x8000), 1, false},
	};
	for (const auto &r : rows) {
		tg.action(SIGSEGV).sa.sa_handler = r.handler;
		tg.p->ptrace = r.ptrace;
		EXPECT_EQ(unhandled_signal(tg.p, SIGSEGV), r.unhandled);
	}
	tg.p->ptrace = 0;
}

// Each fault sender fills the fields of its record's layout: the address
// always, then the memory error's lowest bit, the bounds, the key or the
// error number.
OVTEST(signal_core, fault_senders_fill_their_records)
{
	target tg;
	tg.catch_signal(SIGBUS);
	tg.catch_signal(SIGFPE);
	const user_ptr<void> addr(0x4000), lower(0x1000), upper(0x2000);
	sigset_t none = {};
	kernel_siginfo_t info;

	EXPECT_EQ(send_sig_mceerr(BUS_MEMERR_REQUIRED, addr, 12, tg.p), 0);
	ASSERT_EQ(dequeue_signal(tg.p, &none, &info), SIGBUS);
	EXPECT_EQ(info.si_code, BUS_MEMERR_REQUIRED);
	EXPECT_EQ(info.si_addr.addr(), addr.addr());
	EXPECT_EQ(info.si_addr_lsb, 12);
	EXPECT_EQ(send_sig_fault(SIGFPE, FPE_FLTDIV, addr, tg.p), 0);
	ASSERT_EQ(dequeue_signal(tg.p, &none, &info), SIGFPE);
	EXPECT_EQ(info.si_code, FPE_FLTDIV);
	EXPECT_EQ(info.si_errno, 0);
	EXPECT_EQ(info.si_addr.addr(), addr.addr());

	EXPECT_EQ(forced_on_current([&] { force_sig_mceerr(BUS_MEMERR_OPTIONAL, addr, 3); }, &info), SIGBUS);
	EXPECT_EQ(info.si_code, BUS_MEMERR_OPTIONAL);
	EXPECT_EQ(info.si_addr_lsb, 3);
	EXPECT_EQ(forced_on_current([&] { force_sig_bnderr(addr, lower, upper); }, &info), SIGSEGV);
	EXPECT_EQ(info.si_code, SEGV_BOUNDS);
	EXPECT_EQ(info.si_addr.addr(), addr.addr());
	EXPECT_EQ(info.si_lower.addr(), lower.addr());
	EXPECT_EQ(info.si_upper.addr(), upper.addr());
	EXPECT_EQ(forced_on_current([&] { force_sig_pkuerr(addr, 7); }, &info), SIGSEGV);
	EXPECT_EQ(info.si_code, SEGV_PKEY);
	EXPECT_EQ(info.si_pkey, 7u);
	EXPECT_EQ(forced_on_current([&] { force_sig_ptrace_errno_trap(EIO, addr); }, &info), SIGTRAP);
	EXPECT_EQ(info.si_code, TRAP_HWBREAK);
	EXPECT_EQ(info.si_errno, EIO);
	EXPECT_EQ(info.si_addr.addr(), addr.addr());
}

// A fault signal that is sent leaves the target's choice alone (ignored:
// dropped; blocked: waiting); forced, the same signal undoes both.
OVTEST(signal_core, a_sent_fault_keeps_the_targets_choice)
{
	const user_ptr<void> addr(0x4000);
	for (int blocked = 0; blocked < 2; blocked++) {
		t->context = blocked ? "blocked" : "ignored";
		target tg;
		if (blocked)
			sigaddset(&tg.p->blocked, SIGFPE);
		else
			tg.action(SIGFPE).sa.sa_handler = SIG_IGN;
		EXPECT_EQ(send_sig_fault(SIGFPE, FPE_FLTDIV, addr, tg.p), 0);
		EXPECT_EQ(tg.pending(SIGFPE), bool(blocked));
		EXPECT_EQ(sigismember(&tg.p->blocked, SIGFPE), bool(blocked));
		EXPECT_TRUE(tg.action(SIGFPE).sa.sa_handler == (blocked ? SIG_DFL : SIG_IGN));
		flush_signals(tg.p);
		EXPECT_EQ(force_sig_fault_to_task(SIGFPE, FPE_FLTDIV, addr, tg.p), 0);
		EXPECT_TRUE(tg.pending(SIGFPE));
		EXPECT_FALSE(sigismember(&tg.p->blocked, SIGFPE));
		EXPECT_TRUE(tg.action(SIGFPE).sa.sa_handler == SIG_DFL);
	}
}

// An asynchronous completion reaches the process with the request's
// sigval where a kill's pid would be, judged by the credentials the
// request was made with: no capability stands in for a matching uid.
OVTEST(signal_core, asynchronous_completions_check_the_requesters_credentials)
{
	target tg;
	tg.catch_signal(SIGUSR1);
	struct pid *pid = get_task_pid(tg.p, PIDTYPE_PID);
	struct cred *other = prepare_creds();
	ASSERT_TRUE(other != nullptr);
	other->uid = other->euid = other->suid = {1000};
	other->cap_effective = {1ULL << CAP_KILL};
	sigval_t val;
	val.sival_int = 0x1234;
	const struct {
		const char *row;
		const struct cred *cred;
		int sig, error;
		bool queued;
	} cases[] = {
		{"same user", current_cred(), SIGUSR1, 0, true},
		{"signal 0", current_cred(), 0, 0, false},
		{"another user", other, SIGUSR1, -EPERM, false},
		{"no such signal", current_cred(), 65, -EINVAL, false},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(kill_pid_usb_asyncio(c.sig, -EPIPE, val, pid, c.cred), c.error);
		EXPECT_EQ(tg.pending(SIGUSR1, true), c.queued);
		if (!c.queued)
			continue;
		sigset_t none = {};
		kernel_siginfo_t info;
		ASSERT_EQ(dequeue_signal(tg.p, &none, &info), SIGUSR1);
		EXPECT_EQ(info.si_code, SI_ASYNCIO);
		EXPECT_EQ(info.si_errno, -EPIPE);
		EXPECT_EQ(info.si_pid, 0x1234);
	}
	put_cred(other);
	put_pid(pid);
}
