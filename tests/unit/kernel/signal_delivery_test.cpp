// Signal delivery with real threads: a process whose threads sit where a
// user thread returns to user space (get_signal whenever a signal is
// pending) is stopped and continued as a group, traced, and killed, and
// the parent sees what the job-control reports told it.
//
// The test body is the boot task, the idle task once the scheduler runs:
// settle() lets every member run until all of them sleep.  The boot task
// is the members' real parent (and, when a member is traced, its tracer);
// it counts the reports by the wake-ups of its child-wait queue (a second
// SIGCHLD while one is pending would be merged, the wake-ups never are)
// and reads the last report from its shared queue.
#include "ovtest.h"

#include <asm/ptrace.h>
#include <ovrin/err.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/wait.h>
#include "../image/image.h"

namespace {

constexpr unsigned STOPPED = TASK_WAKEKILL | __TASK_STOPPED;
constexpr unsigned TRACED = TASK_WAKEKILL | __TASK_TRACED;
constexpr unsigned long TRACED_BIT = 0x1;
const auto CAUGHT = reinterpret_cast<__sighandler_t>(0x8000);

struct member {
	struct task_struct *task;
	int handled[8];
	int nhandled;
	// The leader makes the other threads of its group before its loop.
	int extra_threads;
};

// Static: a member left asleep by a failed check never points into a
// finished test's stack.
member members[3];

int member_main(void *arg);

// Where a user thread would go back to user space: whatever is pending is
// taken off the queues; a signal with a handler is only recorded.
[[noreturn]] void delivery_loop(member *m)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!signal_pending(current)) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		struct ksignal k;
		if (get_signal(&k) && m->nhandled < 8)
			m->handled[m->nhandled++] = k.sig;
	}
}

int member_main(void *arg)
{
	member *m = static_cast<member *>(arg);
	// Made while this is still a kernel thread, the others are too.
	for (int i = 0; i < m->extra_threads; i++) {
		member *o = m + 1 + i;
		o->task = unit_thread_create(member_main, o, CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM);
		BUG_ON(IS_ERR(o->task));
		get_task_struct(o->task);
	}
	// A user thread as far as signals go: they carry their information.
	current->flags &= ~PF_KTHREAD;
	// Its registers are a user program's, for the reports that show them.
	struct pt_regs *regs = task_pt_regs(current);
	memset(regs, 0, sizeof *regs);
	regs->ARM_cpsr = USR_MODE;
	regs->ARM_pc = 0x8000;
	delivery_loop(m);
}

void settle()
{
	schedule();
}

// Counts the reports the boot task hears of.
unsigned reports;
int count_report(struct wait_queue_entry *, unsigned, int, void *)
{
	reports++;
	return 0;
}

// A process of n threads, children of the boot task, which catches
// SIGCHLD meanwhile (an ignored SIGCHLD would not be queued).
class job {
public:
	explicit job(int n) : n_(n)
	{
		struct task_struct *me = get_current();
		saved_chld_ = me->sighand->action[SIGCHLD - 1];
		saved_flags_ = me->flags;
		me->sighand->action[SIGCHLD - 1] = {};
		me->sighand->action[SIGCHLD - 1].sa.sa_handler = CAUGHT;
		flush_sigqueue(&me->signal->shared_pending);
		init_waitqueue_func_entry(&waiter_, count_report);
		add_wait_queue(&me->signal->wait_chldexit, &waiter_);
		reports = 0;
		for (member &m : members)
			m = {};
		members[0].extra_threads = n - 1;
		members[0].task = unit_thread_create(member_main, &members[0], 0);
		BUG_ON(IS_ERR(members[0].task));
		get_task_struct(members[0].task);
		settle();
		// A process group of its own, its parent in another group of the
		// same session: an orphaned group would drop the stop signals
		// that come from a terminal.
		{
			unsigned long irq;
			spin_lock_irqsave(&tasklist_lock, irq);
			change_pid(members[0].task, PIDTYPE_PGID, task_pid(members[0].task));
			spin_unlock_irqrestore(&tasklist_lock, irq);
		}
		// Only now (the members are made as kernel threads): the
		// reports the boot task gets keep their information.
		me->flags &= ~PF_KTHREAD;
	}

	~job()
	{
		struct task_struct *me = get_current();
		// Whatever is left of the group is killed; its threads end in
		// the fatal path of their delivery loops.
		for (int i = 0; i < n_; i++) {
			members[i].task->ptrace = 0;
			members[i].task->parent = members[i].task->real_parent;
		}
		if (members[0].task->state != TASK_DEAD)
			do_send_sig_info(SIGKILL, SIG_INFO_KERNEL, members[0].task, PIDTYPE_TGID);
		settle();
		// The boot task caught SIGCHLD, so the dead wait to be reaped.
		while (kernel_wait4(-1, user_ptr<int>(), WNOHANG | __WALL, nullptr) > 0) {
		}
		for (int i = 0; i < n_; i++) {
			if (members[i].task->state == TASK_DEAD)
				put_task_struct(members[i].task);
		}
		remove_wait_queue(&me->signal->wait_chldexit, &waiter_);
		flush_sigqueue(&me->signal->shared_pending);
		me->sighand->action[SIGCHLD - 1] = saved_chld_;
		me->flags = saved_flags_;
		recalc_sigpending();
	}

	job(const job &) = delete;
	job &operator=(const job &) = delete;

	struct task_struct *thread(int i) const { return members[i].task; }
	struct task_struct *leader() const { return members[0].task; }
	bool all_in(unsigned state) const
	{
		for (int i = 0; i < n_; i++)
			if (members[i].task->state != long(state))
				return false;
		return true;
	}
	// The SIGCHLD pending for the boot task (its code, 0 when none),
	// taken off the queue.
	kernel_siginfo_t take_report()
	{
		kernel_siginfo_t info = {};
		struct sigpending *q = &get_current()->signal->shared_pending;
		struct sigqueue *e;
		list_for_each_entry(e, &q->list, list) {
			if (e->info.si_signo == SIGCHLD)
				info = e->info;
		}
		flush_sigqueue(q);
		recalc_sigpending();
		return info;
	}

private:
	int n_;
	struct k_sigaction saved_chld_;
	unsigned int saved_flags_;
	struct wait_queue_entry waiter_;
};

} // namespace

// A stop signal stops every thread; the last one to stop reports
// CLD_STOPPED once, and SIGCONT wakes them all with one CLD_CONTINUED.
OVTEST(signal_delivery, a_group_stops_and_continues_with_one_report_each)
{
	job j(3);
	ASSERT_EQ(get_nr_threads(j.leader()), 3);
	EXPECT_TRUE(j.all_in(TASK_INTERRUPTIBLE));
	EXPECT_EQ(do_send_sig_info(SIGTSTP, SIG_INFO_USER, j.thread(1), PIDTYPE_TGID), 0);
	settle();
	EXPECT_TRUE(j.all_in(STOPPED));
	EXPECT_EQ(reports, 1u);
	EXPECT_EQ(j.leader()->signal->flags, unsigned(SGF_STOP_STOPPED));
	EXPECT_EQ(j.leader()->signal->group_stop_count, 0);
	kernel_siginfo_t r = j.take_report();
	EXPECT_EQ(r.si_code, CLD_STOPPED);
	EXPECT_EQ(r.si_status, SIGTSTP);
	EXPECT_EQ(r.si_pid, j.leader()->pid); // the group, named by its leader

	// A caught signal waits while the group is stopped.
	members[0].task->sighand->action[SIGUSR1 - 1].sa.sa_handler = CAUGHT;
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_USER, j.thread(2)), 0);
	settle();
	EXPECT_TRUE(j.all_in(STOPPED));
	EXPECT_EQ(members[2].nhandled, 0);

	EXPECT_EQ(do_send_sig_info(SIGCONT, SIG_INFO_USER, j.leader(), PIDTYPE_TGID), 0);
	settle();
	EXPECT_TRUE(j.all_in(TASK_INTERRUPTIBLE));
	EXPECT_EQ(reports, 2u);
	r = j.take_report();
	EXPECT_EQ(r.si_code, CLD_CONTINUED);
	EXPECT_EQ(r.si_status, SIGCONT);
	EXPECT_EQ(j.leader()->signal->flags, unsigned(SGF_STOP_CONTINUED));
	EXPECT_EQ(members[2].nhandled, 1);
	EXPECT_EQ(members[2].handled[0], SIGUSR1);

	// A parent that asked not to hear of stops still has its waiters woken,
	// but gets no SIGCHLD.
	get_current()->sighand->action[SIGCHLD - 1].sa.sa_flags = SA_NOCLDSTOP;
	EXPECT_EQ(do_send_sig_info(SIGSTOP, SIG_INFO_USER, j.leader(), PIDTYPE_TGID), 0);
	settle();
	EXPECT_TRUE(j.all_in(STOPPED));
	EXPECT_EQ(reports, 3u);
	EXPECT_EQ(j.take_report().si_signo, 0);
	EXPECT_EQ(j.leader()->signal->group_exit_code, SIGSTOP);
}

// A traced thread stops for its tracer with each signal; the tracer's
// answer decides what the thread gets.  SIGKILL never stops it.
OVTEST(signal_delivery, a_traced_thread_lets_its_tracer_choose)
{
	job j(1);
	struct task_struct *p = j.leader();
	p->ptrace = TRACED_BIT;
	p->parent = get_current();
	p->sighand->action[SIGUSR1 - 1].sa.sa_handler = CAUGHT;
	p->sighand->action[SIGUSR2 - 1].sa.sa_handler = CAUGHT;
	sigaddset(&p->blocked, SIGUSR2);

	static const struct {
		const char *row;
		int answer;   // the exit code the tracer leaves
		int handled;  // what the thread's handler got (0: nothing)
		int requeued; // left pending privately
	} cases[] = {
		{"the tracer passes the signal on", SIGUSR1, SIGUSR1, 0},
		{"the tracer cancels it", 0, 0, 0},
		{"the tracer swaps in a blocked signal", SIGUSR2, 0, SIGUSR2},
	};
	unsigned expected_reports = 0;
	for (const auto &c : cases) {
		t->context = c.row;
		members[0].nhandled = 0;
		EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_USER, p), 0);
		settle();
		EXPECT_EQ(p->state, long(TRACED));
		EXPECT_EQ(reports, ++expected_reports);
		kernel_siginfo_t r = j.take_report();
		EXPECT_EQ(r.si_code, CLD_TRAPPED);
		EXPECT_EQ(r.si_status, SIGUSR1);
		EXPECT_EQ(p->exit_code, SIGUSR1);
		ASSERT_TRUE(p->last_siginfo != nullptr);
		EXPECT_EQ(p->last_siginfo->si_signo, SIGUSR1);

		p->exit_code = c.answer;
		wake_up_state(p, __TASK_TRACED);
		settle();
		EXPECT_EQ(p->state, long(TASK_INTERRUPTIBLE));
		EXPECT_TRUE(p->last_siginfo == nullptr);
		EXPECT_EQ(p->exit_code, 0);
		EXPECT_EQ(members[0].nhandled, c.handled ? 1 : 0);
		if (c.handled)
			EXPECT_EQ(members[0].handled[0], c.handled);
		EXPECT_EQ(sigismember(&p->pending.signal, SIGUSR2), c.requeued == SIGUSR2);
		if (c.requeued) {
			// Requeued as the tracer's own signal.
			struct sigqueue *e = list_first_entry(&p->pending.list, struct sigqueue, list);
			EXPECT_EQ(e->info.si_signo, c.requeued);
			EXPECT_EQ(e->info.si_code, SI_USER);
			EXPECT_EQ(e->info.si_pid, task_pid_vnr(get_current()));
		}
	}
	t->context = nullptr;

	// SIGKILL ends the traced thread without a stop for the tracer: the
	// only word it gets is of the death.
	EXPECT_EQ(send_sig_info(SIGKILL, SIG_INFO_KERNEL, p), 0);
	settle();
	EXPECT_EQ(p->state, long(TASK_DEAD));
	EXPECT_EQ(reports, expected_reports + 1);
	EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
	EXPECT_EQ(j.take_report().si_code, CLD_KILLED);
}

// A fatal signal of the core-dump class is reported on the console when
// print-fatal-signals asks for it, with the thread's user registers; any
// other fatal signal, or the setting off, prints nothing.
OVTEST(signal_delivery, print_fatal_signals_reports_core_dump_signals)
{
	static const struct {
		const char *row;
		int sig;
		int print;
		const char *expected; // null: the message is absent
	} cases[] = {
		{"SIGSEGV, printing on", SIGSEGV, 1, "potentially unexpected fatal signal 11.\n"},
		{"SIGQUIT, printing on", SIGQUIT, 1, "potentially unexpected fatal signal 3.\n"},
		{"SIGTERM, printing on", SIGTERM, 1, nullptr},
		{"SIGSEGV, printing off", SIGSEGV, 0, nullptr},
	};
	const int saved = print_fatal_signals;
	for (const auto &c : cases) {
		t->context = c.row;
		job j(1);
		print_fatal_signals = c.print;
		kernel_siginfo_t info = {};
		info.si_signo = c.sig;
		info.si_code = c.sig == SIGSEGV ? SEGV_MAPERR : SICODE_KERNEL;
		ovtest_capture_start();
		EXPECT_EQ(send_sig_info(c.sig, &info, j.leader()), 0);
		settle();
		ovtest_capture_stop();
		print_fatal_signals = saved;
		EXPECT_EQ(j.leader()->state, long(TASK_DEAD));
		EXPECT_TRUE(j.leader()->flags & PF_SIGNALED);
		if (c.expected) {
			EXPECT_LOGGED(c.expected);
			EXPECT_LOGGED("pc : [<00008000>]");
		} else {
			EXPECT_FALSE(ovtest_captured_contains("fatal signal"));
		}
	}
}
