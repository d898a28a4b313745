// Job control on a fixture line with real tasks: acquiring the controlling
// terminal, background readers and writers, the foreground group's
// requests and their errors, and input auditing of what a process reads.
#include "../../image/image.h"
#include "ovtest.h"
#include "tty_fixture.h"
#include "../../kernel/actors.h"
#include "kernel/audit_internal.h"

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

using namespace actors;

namespace {

// A session of its own for a (session leader, group leader) and, for b,
// a group of its own in a's session.
void make_session(struct task_struct *a)
{
	ovrin::spin_lock_irqsave_guard g(tasklist_lock);
	change_pid(a, PIDTYPE_SID, task_pid(a));
	change_pid(a, PIDTYPE_PGID, task_pid(a));
	a->signal->leader = 1;
}

void join_as_group(struct task_struct *b, struct task_struct *a)
{
	ovrin::spin_lock_irqsave_guard g(tasklist_lock);
	change_pid(b, PIDTYPE_SID, task_pid(a));
	change_pid(b, PIDTYPE_PGID, task_pid(b));
}

void clear_signals(struct task_struct *p)
{
	flush_sigqueue(&p->signal->shared_pending);
	stub_set_signal(p, false, false);
}

bool group_pending(struct task_struct *p, int sig)
{
	return sigismember(&p->signal->shared_pending.signal, sig);
}

tty_file f_a, f_b, f_c;
long res_a, res_b;
char io_buf[16];

} // namespace

OVTEST(tty_jobctrl, acquiring_the_controlling_terminal)
{
	setup();
	scene s;
	make_session(s.A);
	// A write-only open by a session leader acquires nothing.
	s.run(s.A, [] { res_a = f_a.open(0, O_WRONLY | O_NONBLOCK); });
	ASSERT_EQ(res_a, 0);
	EXPECT_EQ(s.A.task->signal->tty, nullptr);
	EXPECT_EQ(f_a.tty()->session, nullptr);
	// /dev/tty needs one.
	s.run(s.A, [] { res_a = f_b.open(0, O_RDWR, MKDEV(5, 0)); });
	EXPECT_EQ(res_a, -ENXIO);
	// A read-write open does; /dev/tty then opens the same line.
	s.run(s.A, [] { res_a = f_c.open(0, O_RDWR | O_NONBLOCK); });
	ASSERT_EQ(res_a, 0);
	EXPECT_EQ(s.A.task->signal->tty, f_c.tty());
	EXPECT_EQ(f_c.tty()->session, task_pid(s.A));
	EXPECT_EQ(f_c.tty()->pgrp, task_pid(s.A));
	s.run(s.A, [] { res_a = f_b.open(0, O_RDWR, MKDEV(5, 0)); });
	EXPECT_EQ(res_a, 0);
	EXPECT_EQ(f_b.tty(), f_c.tty());
	int sid = 0;
	s.run(s.A, [] {
		int v = 0;
		res_a = f_c.ioctl(TIOCGSID, &v);
		res_b = v;
	});
	EXPECT_EQ(res_a, 0);
	EXPECT_EQ(res_b, long(task_pid_nr(s.A)));
	// Not the caller's terminal: no session to tell.
	EXPECT_EQ(f_c.ioctl(TIOCGSID, &sid), -ENOTTY);

	// Giving it up (TIOCNOTTY) clears both sides.
	s.run(s.A, [] { res_a = f_c.ioctl(TIOCNOTTY, 0UL); });
	EXPECT_EQ(res_a, 0);
	// The foreground (A itself) was told.
	EXPECT_TRUE(group_pending(s.A, SIGHUP));
	clear_signals(s.A);
	EXPECT_EQ(s.A.task->signal->tty, nullptr);
	EXPECT_EQ(f_c.tty()->session, nullptr);
	// And it can be asked for again.
	s.run(s.A, [] { res_a = f_c.ioctl(TIOCSCTTY, 0UL); });
	EXPECT_EQ(res_a, 0);
	EXPECT_EQ(s.A.task->signal->tty, f_c.tty());

	// Simulated input: from a reader of the controlling terminal, not
	// from a write-only file of it, nor (unprivileged) from elsewhere.
	stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
	static char ch;
	ch = '\n';
	s.run(s.A, [] { res_a = f_c.ioctl(TIOCSTI, &ch); });
	EXPECT_EQ(res_a, 0);
	s.run(s.A, [] { res_a = f_a.ioctl(TIOCSTI, &ch); });
	EXPECT_EQ(res_a, -EPERM);
	EXPECT_EQ(f_c.ioctl(TIOCSTI, &ch), -EPERM);
	stub_caps_denied = 0;
	int inq = -1;
	EXPECT_EQ(f_c.ioctl(FIONREAD, &inq), 0);
	EXPECT_EQ(inq, 1);

	f_b.close();
	f_c.close();
	f_a.close();
	proc_clear_tty(s.A);
}

OVTEST(tty_jobctrl, background_readers_and_writers)
{
	setup();
	scene s;
	make_session(s.A);
	join_as_group(s.B, s.A);
	s.run(s.A, [] { res_a = f_a.open(1, O_RDWR | O_NONBLOCK); });
	ASSERT_EQ(res_a, 0);
	struct tty_struct *tty = f_a.tty();
	ASSERT_EQ(tty->pgrp, task_pid(s.A));
	// B shares the controlling terminal, as a child of A's would.
	s.B.task->signal->tty = tty_kref_get(tty);
	struct task_struct *b_parent = s.B.task->real_parent;

	enum op { READ_OP, WRITE_OP };
	static const struct {
		const char *what;
		op what_op;
		bool tostop;
		bool ignored;  // the stop signal ignored
		bool orphaned; // B's group orphaned
		long result;
		int signal; // sent to B's group, or 0
	} cases[] = {
		{"read", READ_OP, false, false, false, -ERESTARTSYS, SIGTTIN},
		{"read, SIGTTIN ignored", READ_OP, false, true, false, -EIO, 0},
		{"read, orphaned", READ_OP, false, false, true, -EIO, 0},
		{"write", WRITE_OP, false, false, false, 2, 0},
		{"write, TOSTOP", WRITE_OP, true, false, false, -ERESTARTSYS, SIGTTOU},
		{"write, TOSTOP, SIGTTOU ignored", WRITE_OP, true, true, false, 2, 0},
		{"write, TOSTOP, orphaned", WRITE_OP, true, false, true, -EIO, 0},
	};
	static op cur_op;
	for (const auto &c : cases) {
		t->context = c.what;
		change_termios(tty, [&](struct ktermios &k) {
			k.c_lflag = c.tostop ? (k.c_lflag | TOSTOP) : (k.c_lflag & ~TOSTOP);
		});
		int sig = c.what_op == READ_OP ? SIGTTIN : SIGTTOU;
		s.B.task->sighand->action[sig - 1].sa.sa_handler = c.ignored ? SIG_IGN : SIG_DFL;
		// Orphaned unless a parent sits in another group of the session.
		s.B.task->real_parent = c.orphaned ? b_parent : s.A.task;
		clear_signals(s.B);
		cur_op = c.what_op;
		s.run(s.B, [] { res_b = cur_op == READ_OP ? f_a.read(io_buf, sizeof io_buf) : f_a.write("hi"); });
		EXPECT_EQ(res_b, c.result);
		if (c.signal)
			EXPECT_TRUE(group_pending(s.B, c.signal));
		else
			EXPECT_FALSE(group_pending(s.B, sig));
		s.B.task->sighand->action[sig - 1].sa.sa_handler = SIG_DFL;
	}
	t->context = nullptr;
	s.B.task->real_parent = b_parent;
	clear_signals(s.B);
	// The foreground reads without a check: nothing there yet.
	s.run(s.A, [] { res_a = f_a.read(io_buf, sizeof io_buf); });
	EXPECT_EQ(res_a, -EAGAIN);
	proc_clear_tty(s.B);
	f_a.close();
	proc_clear_tty(s.A);
}

OVTEST(tty_jobctrl, setting_the_foreground_group)
{
	setup();
	scene s;
	make_session(s.A);
	join_as_group(s.B, s.A);
	make_session(s.C);
	s.run(s.A, [] { res_a = f_a.open(2, O_RDWR | O_NONBLOCK); });
	ASSERT_EQ(res_a, 0);
	struct tty_struct *tty = f_a.tty();

	static const struct {
		const char *what;
		int pgrp; // 0: B's group, -1: C's group, else the number itself
		long result;
	} cases[] = {
		{"negative", -5, -EINVAL},
		{"no such group", 0x7ffe, -ESRCH},
		{"a group of another session", -1, -EPERM},
		{"a group of the session", 0, 0},
	};
	static int want;
	for (const auto &c : cases) {
		t->context = c.what;
		want = c.pgrp == 0 ? task_pid_nr(s.B) : c.pgrp == -1 ? task_pid_nr(s.C) : c.pgrp;
		s.run(s.A, [] { res_a = f_a.ioctl(TIOCSPGRP, &want); });
		EXPECT_EQ(res_a, c.result);
		EXPECT_EQ(tty->pgrp, c.result ? task_pid(s.A) : task_pid(s.B));
	}
	t->context = nullptr;
	s.run(s.A, [] {
		int v = 0;
		res_a = f_a.ioctl(TIOCGPGRP, &v);
		res_b = v;
	});
	EXPECT_EQ(res_a, 0);
	EXPECT_EQ(res_b, long(task_pid_nr(s.B)));
	// A process whose terminal it is not: -ENOTTY; so for TIOCGPGRP.
	want = task_pid_nr(s.A);
	EXPECT_EQ(f_a.ioctl(TIOCSPGRP, &want), -ENOTTY);
	EXPECT_EQ(f_a.ioctl(TIOCGPGRP, &want), -ENOTTY);
	// A now in the background, its group orphaned (its parent is outside
	// the session): the check's -EIO reads as -ENOTTY here.
	clear_signals(s.A);
	s.run(s.A, [] { res_a = f_a.ioctl(TIOCSPGRP, &want); });
	EXPECT_EQ(res_a, -ENOTTY);
	EXPECT_FALSE(group_pending(s.A, SIGTTOU));
	// With a parent in another group of the session: told to stop.
	struct task_struct *a_parent = s.A.task->real_parent;
	s.A.task->real_parent = s.B.task;
	s.run(s.A, [] { res_a = f_a.ioctl(TIOCSPGRP, &want); });
	s.A.task->real_parent = a_parent;
	EXPECT_EQ(res_a, -ERESTARTSYS);
	EXPECT_TRUE(group_pending(s.A, SIGTTOU));
	clear_signals(s.A);
	EXPECT_EQ(tty->pgrp, task_pid(s.B));

	// A hangup tells the session leader and ends the terminal's session.
	tty_vhangup(tty);
	EXPECT_TRUE(group_pending(s.A, SIGHUP));
	EXPECT_EQ(s.A.task->signal->tty, nullptr);
	EXPECT_EQ(tty->session, nullptr);
	EXPECT_EQ(tty->pgrp, nullptr);
	clear_signals(s.A);
	put_pid(s.A.task->signal->tty_old_pgrp);
	s.A.task->signal->tty_old_pgrp = nullptr;
	f_a.close();
}

namespace {

// The records audit queued since the last call, for kauditd is not
// running: their count, and the text of the last.
int take_records(char *last, size_t size)
{
	int n = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		if (audit_msg_type(m) == AUDIT_TTY) {
			strscpy(last, audit_msg_text(m), size);
			n++;
		}
		audit_msg_free(m);
	}
	return n;
}

} // namespace

OVTEST(tty_jobctrl, input_auditing)
{
	setup();
	int initialized = audit_initialized;
	u32 enabled = audit_enabled;
	audit_records_init();
	audit_initialized = AUDIT_INITIALIZED;
	audit_enabled = 1;
	static char last[12000];
	take_records(last, sizeof last);

	open_file f(3, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag &= ~(ICANON | ECHO); });
	static char data[5000];
	static char buf[5000];
	memset(data, 'k', sizeof data);

	// Auditing off for the caller: nothing collected, a push refused.
	current->signal->audit_tty = 0;
	EXPECT_EQ(tty_audit_push(), -1);
	inject(3, "abc");
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_EQ(take_records(last, sizeof last), 0);

	// On: a full buffer goes out at once, the rest on a push.
	current->signal->audit_tty = 1;
	inject(3, data, 4000);
	inject(3, data, 1000);
	EXPECT_EQ(f.read(buf, sizeof buf), 4095);
	rcu_test::run_workers();
	EXPECT_EQ(f.read(buf, sizeof buf), 905);
	EXPECT_EQ(take_records(last, sizeof last), 1);
	EXPECT_NE(strstr(last, "tty pid="), nullptr);
	EXPECT_EQ(tty_audit_push(), 0);
	EXPECT_EQ(take_records(last, sizeof last), 1);
	const char *data_at = strstr(last, " data=");
	ASSERT_NE(data_at, nullptr);
	EXPECT_EQ(strlen(data_at + 6), size_t(2 * 904));
	EXPECT_NE(strstr(last, "major=150 minor=3 comm="), nullptr);

	// Canonical input with echo off (a password) stays out.
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag |= ICANON; });
	inject(3, "secret\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 7);
	EXPECT_EQ(tty_audit_push(), 0);
	EXPECT_EQ(take_records(last, sizeof last), 0);

	current->signal->audit_tty = 0;
	audit_enabled = enabled;
	audit_initialized = initialized;
}
