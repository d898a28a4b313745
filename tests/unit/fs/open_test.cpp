// Opening and closing files by name on ofs: the open flags' rules, the
// openat2 record, creation and its refusals, write access against running
// programs and read-only mounts, the file object's counts and the release
// of the last reference on the way back to user space.
#include "../image/image.h"
#include "ovtest.h"
#include "ofs.h"
#include "../kernel/printk/log_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <uapi/ovrin/openat2.h>

namespace {

using ofs::session;

struct open_case {
	const char *name;
	int flags;
	umode_t mode;
	long expect; // 0: opens, else the error
};

void run_cases(struct ovtest *t, const open_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const open_case &c = cases[i];
		long fd = session::open(c.name, c.flags, c.mode);
		long got = fd >= 0 ? 0 : fd;
		if (got != c.expect)
			ovtest_printf("  case: \"%s\" flags %#x\n", c.name, c.flags);
		EXPECT_EQ(got, c.expect);
		if (fd >= 0)
			session::close(fd);
	}
}

} // namespace

OVTEST(open, flag_and_name_table)
{
	session s;
	const open_case cases[] = {
		{"file", O_RDONLY, 0, 0},
		{"file", O_RDWR | int(0x80000000), 0, 0}, // unknown bits are dropped
		{"nothing", O_RDONLY, 0, -ENOENT},
		{"file/", O_RDONLY, 0, -ENOTDIR},
		{"file", O_DIRECTORY, 0, -ENOTDIR},
		{"dir/", O_RDONLY, 0, 0},
		{"dir", O_WRONLY, 0, -EISDIR},
		{"dir", O_CREAT, 0644, -EISDIR},
		{"made/", O_CREAT, 0644, -EISDIR},
		{"file", O_CREAT | O_EXCL, 0644, -EEXIST},
		// An exclusive create never follows a final link, even a dangling one.
		{"link", O_CREAT | O_EXCL, 0644, -EEXIST},
		{"dangling", O_CREAT | O_EXCL, 0644, -EEXIST},
		{"link", O_RDONLY, 0, 0},
		{"link", O_NOFOLLOW, 0, -ELOOP},
		{"link", O_PATH | O_NOFOLLOW, 0, 0},
		{"dangling", O_RDONLY, 0, -ENOENT},
		// Unnamed files: only with a directory, write access, no O_CREAT.
		{"dir", __O_TMPFILE | O_RDWR, 0600, -EINVAL},
		{"dir", O_TMPFILE | O_RDONLY, 0600, -EINVAL},
		{"dir", O_TMPFILE | O_CREAT | O_RDWR, 0600, -EINVAL},
		{"dir", O_TMPFILE | O_RDWR, 0600, 0},
	};
	run_cases(t, cases, ARRAY_SIZE(cases));
	EXPECT_EQ(session::open("missing", O_RDONLY), long(-ENOENT));
}

OVTEST(open, creation_and_what_the_file_keeps)
{
	session s;
	const int saved_umask = current_fs()->umask;
	current_fs()->umask = 022;
	long fd = session::open("made", O_CREAT | O_RDWR | O_SYNC | O_EXCL | O_NOCTTY, 0666);
	ASSERT_TRUE(fd >= 0);
	struct file *f = session::file(fd);
	struct inode *inode = file_inode(f);
	EXPECT_EQ(inode->i_mode, umode_t(S_IFREG | 0644));
	// Creation-time bits are gone; a full sync is stored with data sync.
	EXPECT_EQ(f->f_flags & (OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_CTTY | OPEN_TRUNCATE), 0U);
	EXPECT_EQ(f->f_flags & (OPEN_FILE_SYNC | OPEN_DATA_SYNC), OPEN_FILE_SYNC | OPEN_DATA_SYNC);
	EXPECT_EQ(f->f_mode & (FM_READ | FM_WRITE | FM_OPENED | FM_CAN_READ | FM_CAN_WRITE | FM_WRITER),
		  FM_READ | FM_WRITE | FM_OPENED | FM_CAN_READ | FM_CAN_WRITE | FM_WRITER);
	EXPECT_EQ(atomic_read(&inode->i_writecount), 1);
	session::close(fd);
	EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
	// An existing file opened again with O_CREAT is opened, not made anew.
	fd = session::open("made", O_CREAT | O_WRONLY | O_TRUNC, 0600);
	EXPECT_TRUE(fd >= 0);
	EXPECT_EQ(ofs::seen.opens, 2);
	session::close(fd);
	// The path-only form: no open call, nothing but the two bits.
	fd = session::open("file", O_PATH | O_APPEND | O_RDWR);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(session::file(fd)->f_mode, FM_PATH | FM_OPENED);
	EXPECT_EQ(session::file(fd)->f_op, &empty_fops);
	EXPECT_EQ(ofs::seen.opens, 2);
	session::close(fd);
	current_fs()->umask = saved_umask;
}

OVTEST(open, read_counts_and_access_mode_three)
{
	session s;
	struct inode *inode = nullptr;
	const struct {
		int flags;
		int readers, writers;
	} cases[] = {{O_RDONLY, 1, 0}, {O_WRONLY, 0, 1}, {O_RDWR, 0, 1}, {3, 0, 0}};
	for (const auto &c : cases) {
		long fd = session::open("file", c.flags);
		ASSERT_TRUE(fd >= 0);
		inode = file_inode(session::file(fd));
		EXPECT_EQ(atomic_read(&inode->i_readcount), c.readers);
		EXPECT_EQ(atomic_read(&inode->i_writecount), c.writers);
		session::close(fd);
		EXPECT_EQ(atomic_read(&inode->i_readcount), 0);
		EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
	}
}

OVTEST(open, openat2_record_table)
{
	session s;
	struct {
		struct open_how how;
		u64 tail;
	} rec;
	const struct {
		u64 flags, mode, resolve;
		size_t size;
		u64 tail;
		long expect;
	} cases[] = {
		{O_RDONLY, 0, 0, 24, 0, 0},
		{O_RDONLY, 0, 0, 23, 0, -EINVAL},
		{O_RDONLY, 0, 0, 4097, 0, -E2BIG},
		{O_RDONLY, 0, 0, 32, 0, 0},
		{O_RDONLY, 0, 0, 32, 1ULL << 56, -E2BIG},
		{O_RDONLY | 0x80000000ULL, 0, 0, 24, 0, -EINVAL},
		{O_RDONLY | (1ULL << 40), 0, 0, 24, 0, -EINVAL},
		{O_RDONLY | OPEN_NO_NOTIFY, 0, 0, 24, 0, 0},
		{O_RDONLY, 0644, 0, 24, 0, -EINVAL},
		{O_CREAT | O_WRONLY, 010000, 0, 24, 0, -EINVAL},
		{O_PATH | O_APPEND, 0, 0, 24, 0, -EINVAL},
		{O_RDONLY, 0, RES_BENEATH | RES_IN_ROOT, 24, 0, -EINVAL},
		{O_RDONLY, 0, 0x40, 24, 0, -EINVAL},
		{O_RDONLY | O_TRUNC, 0, RES_CACHED, 24, 0, -EAGAIN},
		{O_CREAT | O_RDWR, 0600, RES_CACHED, 24, 0, -EAGAIN},
		{O_DIRECTORY, 0, RES_CACHED, 24, 0, -EAGAIN}, // "dir" is not cached yet
		{O_DIRECTORY, 0, 0, 24, 0, 0},
		{O_DIRECTORY, 0, RES_CACHED, 24, 0, 0},
	};
	for (const auto &c : cases) {
		rec.how = {c.flags, c.mode, c.resolve};
		rec.tail = c.tail;
		long fd = sys_openat2(ofs::ROOTFD, ovtest_user(c.flags & O_DIRECTORY ? "dir" : "file"),
				      ovtest_user(&rec.how), c.size);
		long got = fd >= 0 ? 0 : fd;
		if (got != c.expect)
			ovtest_printf("  case: flags %#llx mode %#llo resolve %#llx size %zu\n", c.flags, c.mode,
				      c.resolve, c.size);
		EXPECT_EQ(got, c.expect);
		if (fd >= 0)
			session::close(fd);
	}
	// A record that cannot be read.
	ofs::user_limit ul;
	EXPECT_EQ(sys_openat2(ofs::ROOTFD, ovtest_user("file"), ul.bad<struct open_how>(), 24), long(-EFAULT));
}

OVTEST(open, write_access_refused_to_running_programs_and_read_only_mounts)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	struct file *prog = session::file(fd);
	ASSERT_EQ(deny_write_access(prog), 0); // as exec does for the program it runs
	const open_case busy[] = {
		{"file", O_WRONLY, 0, -ETXTBSY},
		{"file", O_RDONLY | O_TRUNC, 0, -ETXTBSY}, // truncation needs write access
		{"file", O_RDONLY, 0, 0},
		{"fifo", O_RDONLY | O_TRUNC, 0, 0}, // not truncated: nothing to deny
	};
	run_cases(t, busy, ARRAY_SIZE(busy));
	allow_write_access(prog);
	session::close(fd);

	ASSERT_EQ(mnt_make_readonly(s.mnt), 0);
	const open_case ro[] = {
		{"file", O_RDONLY, 0, 0},
		{"file", O_WRONLY, 0, -EROFS},
		{"new", O_CREAT | O_RDONLY, 0644, -EROFS},
		{"file", O_CREAT | O_RDONLY, 0644, 0},
		{"fifo", O_WRONLY, 0, 0}, // a FIFO's writes do not reach the mount
	};
	run_cases(t, ro, ARRAY_SIZE(ro));
	s.mnt->mnt_flags &= ~MOUNT_READONLY;
}

OVTEST(open, permission_and_sticky_directory_rules)
{
	session s;
	ofs::as_user(1000, [&] {
		const open_case cases[] = {
			{"ro", O_RDONLY, 0, 0},
			{"ro", O_WRONLY, 0, -EACCES},
			{"file", O_WRONLY, 0, -EACCES},
			{"dir/new", O_CREAT | O_WRONLY, 0644, -EACCES}, // no write on dir
			{"file", O_RDONLY | O_NOATIME, 0, -EPERM},	// not the owner
			{"tmp/mine", O_CREAT | O_WRONLY, 0644, 0},
			// Another user's file in a sticky, world-writable directory.
			{"tmp/theirs", O_WRONLY, 0, 0},
		};
		run_cases(t, cases, ARRAY_SIZE(cases));
		sysctl_protected_regular = 1;
		EXPECT_EQ(session::open("tmp/theirs", O_CREAT | O_WRONLY, 0644), long(-EACCES));
		sysctl_protected_regular = 0;
	});
}

OVTEST(open, descriptor_given_back_when_the_open_fails)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(session::open("nothing", O_RDONLY), long(-ENOENT));
	// The failed open's reserved descriptor is the next one handed out.
	long next = session::open("file", O_RDONLY | O_CLOEXEC);
	EXPECT_EQ(next, fd + 1);
	EXPECT_TRUE(get_close_on_exec(unsigned(next)));
	EXPECT_FALSE(get_close_on_exec(unsigned(fd)));
	// A faulting name fails before any look-up.
	{
		ofs::user_limit ul;
		EXPECT_EQ(sys_openat(ofs::ROOTFD, ul.bad<const char>(), O_RDONLY, 0), long(-EFAULT));
	}
	EXPECT_EQ(sys_openat(7, ovtest_user("file"), O_RDONLY, 0), long(-EBADF));
	session::close(next);
	session::close(fd);
}

OVTEST(open, last_reference_released_before_return_to_user)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	struct file *f = session::file(fd);
	get_file(f);
	EXPECT_EQ(sys_close(unsigned(fd)), 0L);
	EXPECT_EQ(sys_close(unsigned(fd)), long(-EBADF));
	EXPECT_EQ(ofs::seen.releases, 0);
	fput(f); // the last reference, from a user task: queued as task work
	EXPECT_EQ(ofs::seen.releases, 0);
	task_work_run();
	EXPECT_EQ(ofs::seen.releases, 1);

	// A kernel thread's last reference goes to the work item a tick later.
	struct task_struct *me = current;
	me->flags |= PF_KTHREAD;
	fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	sys_close(unsigned(fd));
	EXPECT_EQ(ofs::seen.releases, 1);
	flush_delayed_fput();
	EXPECT_EQ(ofs::seen.releases, 2);
	me->flags &= ~PF_KTHREAD;

	// So does the last reference dropped in an interrupt handler.
	fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	f = get_file(session::file(fd));
	session::close(fd);
	__preempt_count_add(HARDIRQ_OFFSET);
	fput(f);
	__preempt_count_sub(HARDIRQ_OFFSET);
	task_work_run();
	EXPECT_EQ(ofs::seen.releases, 2);
	flush_delayed_fput();
	EXPECT_EQ(ofs::seen.releases, 3);
}

OVTEST(open, file_limit_refuses_unprivileged_openers_logged_once)
{
	session s;
	unsigned long old_max = files_stat.max_files;
	files_stat.max_files = static_cast<unsigned long>(get_nr_files());
	stub_caps_denied |= 1ULL << CAP_SYS_ADMIN;
	{
		// The message comes once per new high of the count.
		static logtest::ring_storage<12, 5> storage;
		logtest::isolated_log log(storage);
		EXPECT_EQ(session::open("file", O_RDONLY), long(-ENFILE));
		EXPECT_EQ(session::open("file", O_RDONLY), long(-ENFILE));
		int seen = 0;
		for (u64 seq = 0; seq < prb_next_seq(log.ring()); seq++) {
			printk_info info;
			char text[128];
			if (logtest::read_record(log.ring(), seq, &info, text, sizeof(text)) &&
			    strstr(text, "VFS: file-max limit"))
				seen++;
		}
		EXPECT_EQ(seen, 1);
	}
	stub_caps_denied &= ~(1ULL << CAP_SYS_ADMIN);
	long fd = session::open("file", O_RDONLY); // the privileged pass
	EXPECT_TRUE(fd >= 0);
	EXPECT_TRUE(get_nr_files() > long(files_stat.max_files));
	session::close(fd);
	files_stat.max_files = old_max;
}
