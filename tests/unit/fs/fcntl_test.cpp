// File control: descriptor and file flags (only append, non-blocking,
// direct I/O and no-access-time come from the argument), owners and their
// numbers, the I/O signal an owner gets when a pipe becomes readable (its
// chosen signal with information, SIGIO when that cannot be queued or none
// was chosen, nothing when the setter may not signal it), the
// notification lists, path-only descriptors, the lock records and the
// commands fcntl does not know.
//
// Signals go to a process made for the test and never run while it is
// one, so what arrives stays queued for the checks.
#include "ovtest.h"
#include "call_args.h"
#include "ofs.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>

namespace {

using ofs::session;

int target_exits(void *)
{
	do_exit(0);
}

// A user process that owners name and signals queue on.
struct target {
	struct task_struct *p;
	bool reaped = false;

	target()
	{
		struct kernel_clone_args args = {};
		args.exit_signal = SIGCHLD;
		args.stack = reinterpret_cast<unsigned long>(&target_exits);
		// Made as a kernel thread (the test poses as a user task, whose
		// child would return to user mode), then marked a user process.
		const unsigned int flags = current->flags;
		current->flags |= PF_KTHREAD;
		p = copy_process(nullptr, 0, -1, &args);
		current->flags = flags;
		BUG_ON(IS_ERR(p));
		p->flags &= ~PF_KTHREAD;
		task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
	}
	~target() { end(); }
	// Lets it exit and reaps it.
	void end()
	{
		if (reaped)
			return;
		reaped = true;
		int pid = p->pid;
		flush_signals(p);
		p->flags |= PF_KTHREAD;
		p->signal->flags = 0;
		wake_up_new_task(p);
		while (!READ_ONCE(p->exit_state))
			schedule();
		sys_wait4(pid, user_ptr<int>(), 0, user_ptr<struct rusage>());
	}
	int pid() const { return p->pid; }
	// The queued entry of sig in its group's queue, or null.
	const kernel_siginfo_t *queued(int sig)
	{
		struct sigqueue *q;
		list_for_each_entry(q, &p->signal->shared_pending.list, list) {
			if (q->info.si_signo == sig)
				return &q->info;
		}
		return nullptr;
	}
	bool pending(int sig) { return sigismember(&p->signal->shared_pending.signal, sig); }
	void clear() { flush_signals(p); }
};

long fcntl(long fd, unsigned int cmd, unsigned long arg = 0)
{
	return sys_fcntl(unsigned(fd), cmd, arg);
}

using call_args::uarg;

// Both ends of a new pipe as descriptors.
struct pipe_fds : call_args::pipe_fds {
	long write(const char *s) { return sys_write(unsigned(fd[1]), ovtest_user(s), strlen(s)); }
};

// Runs body with the given real and effective uid.
template <class F>
void with_uid(unsigned int uid, F body)
{
	struct cred *c = prepare_creds();
	BUG_ON(!c);
	c->uid = c->euid = c->fsuid = {uid};
	const struct cred *old = override_creds(c);
	body();
	revert_creds(old);
	put_cred(c);
}

} // namespace

OVTEST(fcntl, descriptor_commands)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	long dup = fcntl(fd, F_DUPFD, 10);
	EXPECT_TRUE(dup >= 10);
	EXPECT_EQ(fcntl(dup, F_GETFD), 0L);
	long cloexec = fcntl(fd, F_DUPFD_CLOEXEC, 10);
	EXPECT_TRUE(cloexec > dup);
	EXPECT_EQ(session::file(cloexec), session::file(fd));
	EXPECT_EQ(fcntl(cloexec, F_GETFD), long(FD_CLOEXEC));
	// Only bit 0 of the argument counts.
	EXPECT_EQ(fcntl(cloexec, F_SETFD, 2), 0L);
	EXPECT_EQ(fcntl(cloexec, F_GETFD), 0L);
	EXPECT_EQ(fcntl(dup, F_SETFD, 3), 0L);
	EXPECT_EQ(fcntl(dup, F_GETFD), long(FD_CLOEXEC));
	ofs::rlimit_override nofile(RLIMIT_NOFILE, 64);
	EXPECT_EQ(fcntl(fd, F_DUPFD, 64), long(-EINVAL));
	EXPECT_EQ(fcntl(40, F_GETFD), long(-EBADF));
}

OVTEST(fcntl, set_flags_takes_only_the_settable_bits)
{
	session s;
	pipe_fds p;
	struct file *rd = session::file(p.fd[0]);
	unsigned int before = rd->f_flags;
	// Every bit: the four settable ones, and async through the pipe's own
	// list (direct I/O is packet mode on a pipe).
	EXPECT_EQ(fcntl(p.fd[0], F_SETFL, ~0UL), 0L);
	EXPECT_EQ(unsigned(fcntl(p.fd[0], F_GETFL)), before | 0x50c00U | FASYNC);
	EXPECT_EQ(get_pipe_info(rd, false)->fasync_readers->fa_file, rd);
	EXPECT_EQ(fcntl(p.fd[0], F_SETFL, 0), 0L);
	EXPECT_EQ(unsigned(fcntl(p.fd[0], F_GETFL)), before);
	EXPECT_EQ(get_pipe_info(rd, false)->fasync_readers, nullptr);

	// A file without a fasync operation never gets the async flag, and
	// direct I/O needs the mapping's support.
	long fd = session::open("file", O_RDWR);
	struct file *f = session::file(fd);
	unsigned int fb = f->f_flags;
	EXPECT_EQ(fcntl(fd, F_SETFL, ~0UL & ~O_DIRECT), 0L);
	EXPECT_EQ(f->f_flags, fb | O_APPEND | O_NONBLOCK | O_NOATIME);
	EXPECT_EQ(fcntl(fd, F_SETFL, O_DIRECT), long(-EINVAL));
	EXPECT_EQ(f->f_flags, fb | O_APPEND | O_NONBLOCK | O_NOATIME);
}

OVTEST(fcntl, set_flags_refusals_table)
{
	session s;
	long rd = session::open("file", O_RDONLY), app = session::open("file", O_WRONLY | O_APPEND);
	long theirs = session::open("tmp/theirs", O_RDONLY);
	ASSERT_TRUE(rd >= 0 && app >= 0 && theirs >= 0);
	struct inode *inode = file_inode(session::file(rd));
	inode->i_flags |= IFLAG_APPEND;
	const struct {
		const char *what;
		long fd;
		unsigned long flags;
		long expect;
	} cases[] = {
		// The append-only mark binds even a descriptor open for reading.
		{"setting append on an append-only file", rd, O_APPEND, -EPERM},
		{"clearing append on an append-only file", app, 0, -EPERM},
		{"keeping append on an append-only file", app, O_APPEND | O_NONBLOCK, 0},
		{"keeping no append on an append-only file", rd, O_NONBLOCK, 0},
	};
	for (const auto &c : cases) {
		unsigned int old = session::file(c.fd)->f_flags;
		long got = fcntl(c.fd, F_SETFL, c.flags);
		if (got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		if (c.expect)
			EXPECT_EQ(session::file(c.fd)->f_flags, old);
	}
	inode->i_flags &= ~IFLAG_APPEND;
	// No access-time updates: the owner (2000) or the capability.
	ofs::as_user(1000, [&] { EXPECT_EQ(fcntl(theirs, F_SETFL, O_NOATIME), long(-EPERM)); });
	ofs::as_user(2000, [&] { EXPECT_EQ(fcntl(theirs, F_SETFL, O_NOATIME), 0L); });
	// Already set, it may stay.
	ofs::as_user(1000, [&] { EXPECT_EQ(fcntl(theirs, F_SETFL, O_NOATIME | O_NONBLOCK), 0L); });
}

OVTEST(fcntl, owners)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct file *f = session::file(fd);
	target tg;
	const struct {
		const char *what;
		long arg;
		long expect, owner;
	} cases[] = {
		{"a process", tg.pid(), 0, tg.pid()},
		{"the most negative number", long(0x80000000L), -EINVAL, tg.pid()},
		{"a process that does not exist", 30000, -ESRCH, tg.pid()},
		{"a group that does not exist", -30000, -ESRCH, tg.pid()},
		// Its number exists, but names no group: set, but nobody there.
		{"a process's number as a group", -long(tg.pid()), 0, 0},
		{"none", 0, 0, 0},
		{"the process again", tg.pid(), 0, tg.pid()},
	};
	for (const auto &c : cases) {
		long got = fcntl(fd, F_SETOWN, unsigned(c.arg));
		if (got != c.expect || fcntl(fd, F_GETOWN) != c.owner)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(fcntl(fd, F_GETOWN), c.owner);
	}

	// Once the target leads a group of its own, its number names that
	// group, and the group's members get the signal.
	change_pid(tg.p, PIDTYPE_PGID, task_pid(tg.p));
	EXPECT_EQ(fcntl(fd, F_SETOWN, unsigned(-tg.pid())), 0L);
	EXPECT_EQ(fcntl(fd, F_GETOWN), -long(tg.pid()));
	send_sigio(&f->f_owner, int(fd), POLL_IN);
	EXPECT_TRUE(tg.pending(SIGIO));
	tg.clear();

	// The extended form names the type.
	struct f_owner_ex ex = {FOWNER_THREAD, tg.pid()};
	EXPECT_EQ(fcntl(fd, 15, uarg(&ex)), 0L);
	EXPECT_EQ(f->f_owner.pid_type, PIDTYPE_PID);
	struct f_owner_ex out = {-1, -1};
	EXPECT_EQ(fcntl(fd, 16, uarg(&out)), 0L);
	EXPECT_EQ(out.type, FOWNER_THREAD);
	EXPECT_EQ(out.pid, tg.pid());
	ex = {3, tg.pid()};
	EXPECT_EQ(fcntl(fd, 15, uarg(&ex)), long(-EINVAL));
	ex = {FOWNER_PROCESS, 30000};
	EXPECT_EQ(fcntl(fd, 15, uarg(&ex)), long(-ESRCH));
	{
		ofs::user_limit limit;
		EXPECT_EQ(fcntl(fd, 15, ofs::user_limit::bad<char>().addr()), long(-EFAULT));
		EXPECT_EQ(fcntl(fd, 16, ofs::user_limit::bad<char>().addr()), long(-EFAULT));
	}
	// None of the refusals changed the owner.
	EXPECT_EQ(f->f_owner.pid_type, PIDTYPE_PID);
	EXPECT_EQ(pid_vnr(f->f_owner.pid), tg.pid());

	// Gone and reaped: no owner to report, though the record is kept.
	tg.end();
	EXPECT_EQ(fcntl(fd, F_GETOWN), 0L);
	EXPECT_EQ(fcntl(fd, 16, uarg(&out)), 0L);
	EXPECT_EQ(out.pid, 0);
}

OVTEST(fcntl, pipe_readiness_signals_the_owner)
{
	session s;
	// Made first, so that its copy of the descriptor table does not hold
	// the pipe's ends.
	target tg;
	pipe_fds p;
	long rd = p.fd[0];
	ASSERT_EQ(fcntl(rd, F_SETOWN, unsigned(tg.pid())), 0L);
	ASSERT_EQ(fcntl(rd, F_SETFL, FASYNC | O_NONBLOCK), 0L);
	// No signal chosen: the plain SIGIO, from the kernel, without the
	// descriptor.
	EXPECT_EQ(p.write("x"), 1L);
	ASSERT_TRUE(tg.queued(SIGIO) != nullptr);
	EXPECT_EQ(tg.queued(SIGIO)->si_code, SICODE_KERNEL);
	EXPECT_EQ(tg.queued(SIGIO)->si_fd, 0);
	tg.clear();

	// A chosen signal carries the reason, the poll bits and the descriptor.
	EXPECT_EQ(fcntl(rd, F_SETSIG, 65), long(-EINVAL));
	EXPECT_EQ(fcntl(rd, F_SETSIG, 64), 0L);
	EXPECT_EQ(fcntl(rd, F_GETSIG), 64L);
	EXPECT_EQ(fcntl(rd, F_SETSIG, 40), 0L);
	EXPECT_EQ(p.write("y"), 1L);
	const kernel_siginfo_t *info = tg.queued(40);
	ASSERT_TRUE(info != nullptr);
	EXPECT_EQ(info->si_code, POLL_IN);
	EXPECT_EQ(info->si_band, 0x41L);
	EXPECT_EQ(info->si_fd, int(rd));
	EXPECT_FALSE(tg.pending(SIGIO));
	tg.clear();

	// A signal with codes of its own gets the generic I/O code.
	EXPECT_EQ(fcntl(rd, F_SETSIG, SIGSEGV), 0L);
	EXPECT_EQ(p.write("z"), 1L);
	info = tg.queued(SIGSEGV);
	ASSERT_TRUE(info != nullptr);
	EXPECT_EQ(info->si_code, SICODE_SIGIO);
	tg.clear();

	// The chosen signal cannot be queued: SIGIO all the same.
	EXPECT_EQ(fcntl(rd, F_SETSIG, 40), 0L);
	struct rlimit &queue_limit = tg.p->signal->rlim[RLIMIT_SIGPENDING];
	unsigned long limit = queue_limit.rlim_cur;
	queue_limit.rlim_cur = 0;
	EXPECT_EQ(p.write("w"), 1L);
	queue_limit.rlim_cur = limit;
	EXPECT_EQ(tg.queued(40), nullptr);
	EXPECT_TRUE(tg.pending(SIGIO));
	tg.clear();

	// An owner set by a user the target does not match: nothing at all.
	with_uid(1000, [&] { EXPECT_EQ(fcntl(rd, F_SETOWN, unsigned(tg.pid())), 0L); });
	EXPECT_EQ(p.write("v"), 1L);
	EXPECT_FALSE(tg.pending(SIGIO));
	EXPECT_FALSE(tg.pending(40));

	// Closing the end takes it off the pipe's list.
	struct pipe_inode_info *pipe = get_pipe_info(session::file(p.fd[1]), false);
	ASSERT_TRUE(pipe->fasync_readers != nullptr);
	session::close(rd);
	EXPECT_EQ(pipe->fasync_readers, nullptr);
}

OVTEST(fcntl, notification_lists)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct file *f = session::file(fd);
	target tg;
	struct fasync_struct *list = nullptr;
	EXPECT_EQ(fasync_helper(int(fd), f, 1, &list), 1);
	EXPECT_TRUE(f->f_flags & FASYNC);
	// Once per file: the entry is kept and its descriptor updated.
	EXPECT_EQ(fasync_helper(7, f, 1, &list), 0);
	EXPECT_EQ(list->fa_fd, 7);
	EXPECT_EQ(list->fa_next, nullptr);
	ASSERT_EQ(f_setown(f, tg.pid(), 1), 0);
	// SIGURG reaches only owners that chose a signal.
	kill_fasync(&list, SIGURG, POLL_PRI);
	EXPECT_FALSE(tg.pending(SIGIO));
	f->f_owner.signum = 40;
	kill_fasync(&list, SIGURG, POLL_PRI);
	const kernel_siginfo_t *info = tg.queued(40);
	ASSERT_TRUE(info != nullptr);
	EXPECT_EQ(info->si_code, POLL_PRI);
	EXPECT_EQ(info->si_band, 0x82L);
	EXPECT_EQ(info->si_fd, 7);
	tg.clear();
	EXPECT_EQ(fasync_helper(-1, f, 0, &list), 1);
	EXPECT_EQ(list, nullptr);
	EXPECT_FALSE(f->f_flags & FASYNC);
	EXPECT_EQ(fasync_helper(-1, f, 0, &list), 0);
	// An empty list signals nobody.
	kill_fasync(&list, SIGIO, POLL_IN);
	EXPECT_FALSE(tg.pending(40));
	f_delown(f);
	EXPECT_EQ(f->f_owner.pid, nullptr);
}

OVTEST(fcntl, path_only_descriptors)
{
	session s;
	long fd = session::open("file", O_PATH);
	ASSERT_TRUE(fd >= 0);
	int owner = 0;
	const struct {
		unsigned int cmd;
		unsigned long arg;
		bool allowed;
	} cases[] = {
		{F_DUPFD, 0, true},	    {F_GETFD, 0, true},	       {F_SETFD, 1, true},	 {F_GETFL, 0, true},
		{F_DUPFD_CLOEXEC, 0, true}, {F_SETFL, 0, false},       {F_SETOWN, 0, false},	 {F_GETOWN, 0, false},
		{F_SETSIG, 0, false},	    {15, uarg(&owner), false}, {F_GETPIPE_SZ, 0, false}, {F_GETLK, 0, false},
	};
	for (const auto &c : cases) {
		long got = fcntl(fd, c.cmd, c.arg);
		if ((got >= 0) != c.allowed)
			ovtest_printf("  case: command %u\n", c.cmd);
		if (c.allowed)
			EXPECT_TRUE(got >= 0);
		else
			EXPECT_EQ(got, long(-EBADF));
	}
	EXPECT_EQ(unsigned(fcntl(fd, F_GETFL)) & O_PATH, unsigned(O_PATH));
}

OVTEST(fcntl, lock_records_pipe_sizes_and_unknown_commands)
{
	session s;
	long fd = session::open("file", O_RDWR);
	pipe_fds p;
	{
		// fcntl64 reads the 16-byte record for the 32-bit commands: one
		// right before a hole is whole.
		user_window w;
		auto rec = w.at<struct flock>(PG_RW0, PAGE - sizeof(struct flock));
		struct flock fl = {F_WRLCK, SEEK_SET, 0, 10, 0};
		memcpy(&backing[0][PAGE - sizeof fl], &fl, sizeof fl);
		EXPECT_EQ(sys_fcntl64(unsigned(fd), F_GETLK, rec.addr()), 0L);
		memcpy(&fl, &backing[0][PAGE - sizeof fl], sizeof fl);
		EXPECT_EQ(fl.l_type, F_UNLCK); // nothing in the way
		EXPECT_EQ(sys_fcntl64(unsigned(fd), F_GETLK64, rec.addr()), long(-EFAULT));
		EXPECT_EQ(fcntl(fd, F_SETLK, w.at<char>(PG_HOLE, 0).addr()), long(-EFAULT));
	}
	struct flock64 fl64 = {F_RDLCK, SEEK_SET, 0, 0, 0};
	EXPECT_EQ(sys_fcntl64(unsigned(fd), F_GETLK64, uarg(&fl64)), 0L);
	EXPECT_EQ(fl64.l_type, F_UNLCK);
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"the 64-bit record through fcntl", fcntl(fd, F_GETLK64, uarg(&fl64)), -EINVAL},
		{"an OFD command through fcntl", fcntl(fd, 37, uarg(&fl64)), -EINVAL},
		{"an unknown command", fcntl(fd, 999), -EINVAL},
		{"an unknown command on fcntl64", sys_fcntl64(unsigned(fd), 999, 0), -EINVAL},
		{"a closed descriptor", fcntl(40, F_GETFL), -EBADF},
		{"the pipe's size", fcntl(p.fd[0], F_GETPIPE_SZ), 65536},
		{"a pipe size rounded up", fcntl(p.fd[1], F_SETPIPE_SZ, 5000), 8192},
		{"a pipe size on a file", fcntl(fd, F_GETPIPE_SZ), -EBADF},
		{"seals on a file", fcntl(fd, 1034), -EINVAL},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
}

OVTEST(fcntl, write_lifetime_hints)
{
	session s;
	long fd = session::open("file", O_RDWR);
	struct file *f = session::file(fd);
	u64 hint = 3;
	EXPECT_EQ(fcntl(fd, 1036, uarg(&hint)), 0L);
	EXPECT_EQ(file_inode(f)->i_write_hint, 3);
	// Without a hint of its own the file reports the inode's.
	hint = 0;
	EXPECT_EQ(fcntl(fd, 1037, uarg(&hint)), 0L);
	EXPECT_EQ(hint, 3ULL);
	const struct {
		unsigned int cmd;
		u64 value;
		long expect;
	} sets[] = {
		{1036, 6, -EINVAL},
		{1038, 6, -EINVAL},
		{1038, 0x100000002ULL, 0},
		{1036, 5, 0},
	};
	for (const auto &c : sets) {
		u64 v = c.value;
		EXPECT_EQ(fcntl(fd, c.cmd, uarg(&v)), c.expect);
	}
	// Only the low 32 bits were looked at.
	EXPECT_EQ(f->f_write_hint, 2);
	EXPECT_EQ(fcntl(fd, 1037, uarg(&hint)), 0L);
	EXPECT_EQ(hint, 2ULL);
	EXPECT_EQ(fcntl(fd, 1035, uarg(&hint)), 0L);
	EXPECT_EQ(hint, 5ULL);
}
