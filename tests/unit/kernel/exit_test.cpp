// Process exit and waiting for children, with real tasks: actor A is the
// parent (it takes SIGCHLD at its default, so its children stay zombies
// until it waits), its children are "kids" that sleep until the test lets
// them end the way a row says.  The status words and waitid reports, the
// options and their errors, a thread group that ends together or thread
// by thread, reparenting to process 1 or a subreaper, the parent-death
// signal, and the hang-up of a stopped group that becomes orphaned.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/wait.h>

namespace {

const auto CAUGHT = reinterpret_cast<__sighandler_t>(0x8000);

// A child task: it first makes its own child and threads (if it has
// any), then sleeps until released (or killed), then ends.
struct kid {
	struct task_struct *task;
	bool go;
	bool group;   // do_group_exit instead of do_exit
	bool syscall; // through the exit call, with code as its argument
	long code;
	struct kid *child; // made as its child
	struct kid *threads[2];
};

int kid_main(void *arg)
{
	kid *k = static_cast<kid *>(arg);
	if (k->child)
		k->child->task = get_task_struct(unit_thread_create(kid_main, k->child, 0));
	for (kid *t : k->threads) {
		if (t)
			t->task = get_task_struct(
				unit_thread_create(kid_main, t, CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM));
	}
	for (;;) {
		set_current_state(TASK_KILLABLE);
		if (READ_ONCE(k->go))
			break;
		if (fatal_signal_pending(current)) {
			// As on the way back to user space: the group exit.
			__set_current_state(TASK_RUNNING);
			struct ksignal ks;
			get_signal(&ks);
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	if (k->syscall)
		sys_exit(static_cast<int>(k->code));
	if (k->group)
		do_group_exit(static_cast<int>(k->code));
	do_exit(k->code);
}

// Kids live in static storage, so that one left asleep by a failed check
// never points into a finished test's stack.
kid kids[6];
kid *made; // what A makes next

void release(kid &k)
{
	WRITE_ONCE(k.go, true);
	wake_up_process(k.task);
}

void forget(kid &k)
{
	put_task_struct(k.task);
	k = {};
}

// A's state for the steps.
long ret;
int status;
struct waitid_info info;
struct rusage usage;
int wait_pid, wait_options, wait_which;

class family : public actors::scene {
public:
	explicit family(struct ovtest *test) : t(test)
	{
		for (kid &k : kids)
			k = {};
		// A waits for its children: SIGCHLD at its default.
		run(A, [] { current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_DFL; });
		threads_ = nr_threads;
		processes_ = process_counts;
	}
	~family()
	{
		// Whatever is left ends and is reaped by A, so that nothing
		// outlives the case.
		for (kid &k : kids) {
			if (k.task) {
				release(k);
			}
		}
		actors::settle();
		run(A, [] {
			while (kernel_wait4(-1, user_ptr<int>(), WNOHANG | __WALL, nullptr) > 0) {
			}
			current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
		});
		for (kid &k : kids) {
			if (k.task)
				forget(k);
		}
		EXPECT_EQ(nr_threads, threads_);
		EXPECT_EQ(process_counts, processes_);
	}

	// A makes k (and what k makes) as its child; k then sleeps.
	void make(kid &k)
	{
		made = &k;
		run(A, [] { made->task = get_task_struct(unit_thread_create(kid_main, made, 0)); });
	}
	void wait4(int pid, int options)
	{
		wait_pid = pid;
		wait_options = options;
		status = -1;
		run(A, [] { ret = kernel_wait4(wait_pid, ovtest_user(&status), wait_options, &usage); });
	}
	// The in-kernel wait a helper's starter uses.
	void kwait(int pid)
	{
		wait_pid = pid;
		status = -1;
		run(A, [] { ret = kernel_wait(wait_pid, &status); });
	}
	void waitid(int which, int pid, int options)
	{
		wait_which = which;
		wait_pid = pid;
		wait_options = options;
		info = {};
		run(A, [] { ret = kernel_waitid(wait_which, wait_pid, &info, wait_options, nullptr); });
	}

private:
	struct ovtest *t;
	int threads_;
	unsigned long processes_;
};

} // namespace

// What the exit code becomes in wait4's status word and in waitid's
// report; a group exit reports the group's code.
OVTEST(exit, status_words_and_causes)
{
	static const struct {
		const char *row;
		bool syscall, group;
		long code;
		int status, cause, reported;
	} rows[] = {
		{"exit(0x1234): the low byte, shifted", true, false, 0x1234, 0x3400, CLD_EXITED, 0x34},
		{"exit(0): a status word of 0", true, false, 0, 0, CLD_EXITED, 0},
		{"killed by SIGKILL", false, false, SIGKILL, SIGKILL, CLD_KILLED, SIGKILL},
		{"killed by SIGSEGV, core dumped", false, false, 0x80 | SIGSEGV, 0x8b, CLD_DUMPED, SIGSEGV},
		{"group exit with status 3", false, true, 3 << 8, 0x300, CLD_EXITED, 3},
	};
	for (const auto &r : rows) {
		family f(t);
		t->context = r.row;
		for (int way = 0; way < 3; way++) {
			kid &k = kids[way];
			k.syscall = r.syscall;
			k.group = r.group;
			k.code = r.code;
			f.make(k);
			int pid = k.task->pid;
			release(k);
			actors::settle();
			EXPECT_EQ(k.task->exit_state, EXIT_ZOMBIE);
			if (way == 0) {
				f.wait4(pid, 0);
				EXPECT_EQ(ret, long(pid));
				EXPECT_EQ(status, r.status);
				EXPECT_TRUE(WIFSIGNALED(status) == (r.cause != CLD_EXITED));
			} else if (way == 2) {
				f.kwait(pid);
				EXPECT_EQ(ret, long(pid));
				EXPECT_EQ(status, r.status);
			} else {
				f.waitid(P_PID, pid, WEXITED);
				EXPECT_EQ(ret, long(pid));
				EXPECT_EQ(info.pid, pid);
				EXPECT_EQ(info.cause, r.cause);
				EXPECT_EQ(info.status, r.reported);
			}
			// Reaped: released, and nothing left to wait for.
			EXPECT_EQ(k.task->exit_state, EXIT_DEAD);
			forget(k);
		}
		f.wait4(-1, WNOHANG);
		EXPECT_EQ(ret, long(-ECHILD));
	}
	t->context = nullptr;
}

// The options: WNOHANG with a live child, stops and continues consumed
// once, WNOWAIT leaving the zombie, a clone child seen only with __WCLONE
// or __WALL, and the errors of bad options and ids.
OVTEST(exit, options_and_errors)
{
	family f(t);
	f.wait4(-1, WNOHANG);
	EXPECT_EQ(ret, long(-ECHILD));
	f.make(kids[0]);
	struct task_struct *p = kids[0].task;
	f.wait4(-1, WNOHANG);
	EXPECT_EQ(ret, 0L);
	f.waitid(P_ALL, 0, WEXITED | WNOHANG);
	EXPECT_EQ(ret, 0L);
	EXPECT_EQ(info.pid, 0);

	static const struct {
		const char *row;
		int which, id, options;
		long err;
	} bad[] = {
		{"wait4 with WEXITED", -1, -1, WEXITED, -EINVAL},
		{"wait4 with WNOWAIT", -1, -1, WNOWAIT, -EINVAL},
		{"wait4 of the lowest pid", -1, -2147483647 - 1, 0, -ESRCH},
		{"waitid without an event", P_ALL, 0, WNOHANG, -EINVAL},
		{"waitid of pid 0", P_PID, 0, WEXITED, -EINVAL},
		{"waitid of group -1", P_PGID, -1, WEXITED, -EINVAL},
		{"waitid of an unknown id type", 4, 1, WEXITED, -EINVAL},
		{"waitid of a pid that is not a child", P_PID, 1, WEXITED | WNOHANG, -ECHILD},
	};
	for (const auto &b : bad) {
		t->context = b.row;
		if (b.which < 0)
			f.wait4(b.id, b.options);
		else
			f.waitid(b.which, b.id, b.options);
		EXPECT_EQ(ret, b.err);
	}
	t->context = nullptr;

	// A group stop is reported once to WUNTRACED, a continue once to
	// WCONTINUED.
	p->signal->group_exit_code = SIGTSTP;
	p->signal->flags = SGF_STOP_STOPPED;
	f.wait4(p->pid, WNOHANG);
	EXPECT_EQ(ret, 0L);
	f.wait4(p->pid, WUNTRACED | WNOHANG);
	EXPECT_EQ(ret, long(p->pid));
	EXPECT_EQ(status, 0x147f);
	f.wait4(p->pid, WUNTRACED | WNOHANG);
	EXPECT_EQ(ret, 0L);
	p->signal->flags = SGF_STOP_CONTINUED;
	f.waitid(P_PID, p->pid, WCONTINUED | WNOWAIT | WNOHANG);
	EXPECT_EQ(info.cause, CLD_CONTINUED);
	EXPECT_EQ(info.status, SIGCONT);
	f.wait4(p->pid, WCONTINUED | WNOHANG);
	EXPECT_EQ(ret, long(p->pid));
	EXPECT_EQ(status, 0xffff);
	f.wait4(p->pid, WCONTINUED | WNOHANG);
	EXPECT_EQ(ret, 0L);
	p->signal->flags = 0;

	// WNOWAIT reports the zombie and leaves it.
	release(kids[0]);
	actors::settle();
	for (int pass = 0; pass < 2; pass++) {
		f.waitid(P_PID, p->pid, WEXITED | WNOWAIT);
		EXPECT_EQ(ret, long(p->pid));
		EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
	}

	// A child whose exit signal is not SIGCHLD.
	f.make(kids[1]);
	struct task_struct *c = kids[1].task;
	c->exit_signal = 0;
	release(kids[1]);
	actors::settle();
	f.wait4(c->pid, WNOHANG);
	EXPECT_EQ(ret, long(-ECHILD));
	f.wait4(-1, __WCLONE);
	EXPECT_EQ(ret, long(c->pid));
	f.wait4(-1, __WCLONE | WNOHANG);
	EXPECT_EQ(ret, long(-ECHILD));
	f.wait4(-1, 0);
	EXPECT_EQ(ret, long(p->pid));
	forget(kids[0]);
	forget(kids[1]);
}

// A waiting parent sleeps until a child ends, and a signal ends the sleep
// with the restart code.
OVTEST(exit, a_wait_sleeps_until_a_child_ends)
{
	family f(t);
	f.make(kids[0]);
	wait_pid = -1;
	f.post(f.A, [] { ret = kernel_wait4(wait_pid, ovtest_user(&status), 0, nullptr); });
	actors::settle();
	EXPECT_TRUE(f.A.busy());
	release(kids[0]);
	actors::settle();
	EXPECT_FALSE(f.A.busy());
	EXPECT_EQ(ret, long(kids[0].task->pid));
	forget(kids[0]);

	f.make(kids[1]);
	f.post(f.A, [] { ret = kernel_wait4(wait_pid, ovtest_user(&status), 0, nullptr); });
	actors::settle();
	EXPECT_TRUE(f.A.busy());
	stub_set_signal(f.A, true, false);
	wake_up_process(f.A);
	actors::settle();
	EXPECT_FALSE(f.A.busy());
	EXPECT_EQ(ret, long(-ERESTARTSYS));
	stub_set_signal(f.A, false, false);
}

// A thread that is not the leader is reaped as it ends; the leader is
// reported only once its last thread has gone; a group exit ends every
// thread with the group's code.
OVTEST(exit, thread_groups)
{
	family f(t);
	kids[0].threads[0] = &kids[1];
	kids[0].threads[1] = &kids[2];
	f.make(kids[0]);
	struct task_struct *leader = kids[0].task;
	ASSERT_EQ(get_nr_threads(leader), 3);

	release(kids[1]);
	actors::settle();
	EXPECT_EQ(kids[1].task->exit_state, EXIT_DEAD);
	EXPECT_EQ(get_nr_threads(leader), 2);

	release(kids[0]);
	actors::settle();
	EXPECT_EQ(leader->exit_state, EXIT_ZOMBIE);
	f.wait4(leader->pid, WNOHANG);
	EXPECT_EQ(ret, 0L);

	release(kids[2]);
	actors::settle();
	f.wait4(leader->pid, WNOHANG);
	EXPECT_EQ(ret, long(leader->pid));
	for (int i = 0; i < 3; i++)
		forget(kids[i]);

	// exit_group(3) from a thread: all three end, the parent sees 3.
	kids[0].threads[0] = &kids[1];
	kids[0].threads[1] = &kids[2];
	f.make(kids[0]);
	leader = kids[0].task;
	kids[2].group = true;
	kids[2].code = 3 << 8;
	release(kids[2]);
	actors::settle();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(kids[i].task->state, long(TASK_DEAD));
	f.wait4(-1, 0);
	EXPECT_EQ(ret, long(leader->pid));
	EXPECT_EQ(status, 0x300);
	for (int i = 0; i < 3; i++)
		forget(kids[i]);
}

// The children of an ending process go to its nearest subreaper
// ancestor, else to process 1, and get their parent-death signal; a
// stopped process group that becomes orphaned gets SIGHUP and SIGCONT.
OVTEST(exit, orphans_find_a_new_parent)
{
	struct task_struct *init = find_task_by_pid_ns(1, &init_pid_ns);
	ASSERT_TRUE(init != nullptr);
	for (int subreaper = 0; subreaper < 2; subreaper++) {
		family f(t);
		t->context = subreaper ? "A is a subreaper" : "no subreaper";
		f.A.task->signal->is_child_subreaper = subreaper;
		kids[0].child = &kids[1];
		f.make(kids[0]);
		struct task_struct *g = kids[1].task;
		g->pdeath_signal = SIGUSR1;
		g->sighand->action[SIGUSR1 - 1].sa.sa_handler = CAUGHT;
		EXPECT_TRUE(g->real_parent == kids[0].task);

		release(kids[0]);
		actors::settle();
		EXPECT_TRUE(g->real_parent == (subreaper ? f.A.task : init));
		EXPECT_TRUE(sigismember(&g->signal->shared_pending.signal, SIGUSR1));
		flush_signals(g);

		// The middle process is A's to reap; the grandchild is A's too
		// with the subreaper, else process 1 reaps it as it ends.
		release(kids[1]);
		actors::settle();
		EXPECT_EQ(g->exit_state, subreaper ? EXIT_ZOMBIE : EXIT_DEAD);
		f.wait4(-1, 0);
		f.wait4(-1, WNOHANG);
		EXPECT_EQ(ret, subreaper ? long(g->pid) : long(-ECHILD));
		f.A.task->signal->is_child_subreaper = 0;
		forget(kids[0]);
		forget(kids[1]);
	}

	for (int stopped = 0; stopped < 2; stopped++) {
		family f(t);
		t->context = stopped ? "a stopped member" : "no stopped member";
		kids[0].child = &kids[1];
		f.make(kids[0]);
		struct task_struct *c = kids[1].task;
		// c in a group of its own, its parent in another group of the
		// same session: the group is not orphaned until the parent ends.
		{
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			change_pid(c, PIDTYPE_PGID, task_pid(c));
			EXPECT_EQ(will_become_orphaned_pgrp(task_pid(c), nullptr), 0);
		}
		c->sighand->action[SIGHUP - 1].sa.sa_handler = CAUGHT;
		c->sighand->action[SIGCONT - 1].sa.sa_handler = CAUGHT;
		if (stopped)
			c->signal->flags = SGF_STOP_STOPPED;
		release(kids[0]);
		actors::settle();
		EXPECT_EQ(sigismember(&c->signal->shared_pending.signal, SIGHUP), stopped);
		EXPECT_EQ(sigismember(&c->signal->shared_pending.signal, SIGCONT), stopped);
		flush_signals(c);
		c->signal->flags = 0;
		forget(kids[0]);
		release(kids[1]);
		actors::settle();
		forget(kids[1]);
	}
	t->context = nullptr;
}

// A status or usage pointer that cannot be written fails the call before
// anything is consumed: the zombie stays to be reaped.
OVTEST(exit, a_bad_pointer_leaves_the_child_reapable)
{
	family f(t);
	f.make(kids[0]);
	struct task_struct *p = kids[0].task;
	wait_pid = p->pid;
	release(kids[0]);
	actors::settle();
	static const unsigned long kernel_address = 0xc0001000;
	f.run(f.A, [] {
		mm_segment_t fs = get_fs();
		set_fs(USER_DS);
		ret = sys_wait4(wait_pid, user_ptr<int>(kernel_address), 0, user_ptr<struct rusage>());
		set_fs(fs);
	});
	EXPECT_EQ(ret, long(-EFAULT));
	EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
	f.run(f.A, [] {
		mm_segment_t fs = get_fs();
		set_fs(USER_DS);
		ret = sys_wait4(wait_pid, user_ptr<int>(), 0, user_ptr<struct rusage>(kernel_address));
		set_fs(fs);
	});
	EXPECT_EQ(ret, long(-EFAULT));
	f.run(f.A, [] {
		mm_segment_t fs = get_fs();
		set_fs(USER_DS);
		ret = sys_waitid(P_PID, wait_pid, user_ptr<struct siginfo>(kernel_address), WEXITED,
				 user_ptr<struct rusage>());
		set_fs(fs);
	});
	EXPECT_EQ(ret, long(-EFAULT));
	EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);

	// Written in full once it can be: the six words of the report.
	static int words[32];
	f.run(f.A, [] {
		for (int &w : words)
			w = -1;
		ret = sys_waitid(P_PID, wait_pid, ovtest_user(reinterpret_cast<struct siginfo *>(words)), WEXITED,
				 user_ptr<struct rusage>());
	});
	EXPECT_EQ(ret, 0L);
	EXPECT_EQ(words[0], SIGCHLD);
	EXPECT_EQ(words[1], 0);
	EXPECT_EQ(words[2], CLD_EXITED);
	EXPECT_EQ(words[3], p->pid);
	EXPECT_EQ(words[5], 0);
	EXPECT_EQ(words[6], -1);
	EXPECT_EQ(p->exit_state, EXIT_DEAD);
	forget(kids[0]);
}
