/* File notification as watchers use it: inotify records for creates,
 * writes, closes, renames and deletes in a watched directory, the watch's
 * own end and the records' size rules. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/inotify.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define FIONREAD 0x541b

/* Ends the case when a read gave another number of records. */
#define EXPECT_RECORDS(n, want)        \
	do {                           \
		UT_EXPECT_EQ(n, want); \
		if ((n) != (want))     \
			return;        \
	} while (0)

static long inotify_init1(int flags)
{
	return syscall1(__NR_inotify_init1, flags);
}

static long add_watch(int fd, const char *path, unsigned int mask)
{
	return syscall3(__NR_inotify_add_watch, fd, __SC(path), (long)mask);
}

static long rm_watch(int fd, int wd)
{
	return syscall2(__NR_inotify_rm_watch, fd, wd);
}

static long rename_to(const char *from, const char *to)
{
	return syscall4(__NR_renameat, AT_FDCWD, __SC(from), AT_FDCWD, __SC(to));
}

static int make_file(const char *path)
{
	return (int)sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600);
}

/* The records one read returns, taken apart. */
struct record {
	int wd;
	unsigned int mask, cookie, len;
	char name[32];
};

static int read_records(int fd, struct record *out, int max)
{
	static char buf[1024] __attribute__((aligned(4)));
	long n = sys_read(fd, buf, sizeof buf);
	if (n < 0)
		return (int)n;
	int count = 0;
	for (long at = 0; at < n && count < max; count++) {
		struct inotify_event *e = (struct inotify_event *)(buf + at);
		out[count].wd = e->wd;
		out[count].mask = e->mask;
		out[count].cookie = e->cookie;
		out[count].len = e->len;
		out[count].name[0] = 0;
		for (unsigned int i = 0; i < e->len && i + 1 < sizeof out[count].name; i++)
			out[count].name[i] = e->name[i];
		out[count].name[e->len < sizeof out[count].name ? e->len : sizeof out[count].name - 1] = 0;
		at += (long)sizeof *e + (long)e->len;
	}
	return count;
}

static int contains(const char *text, const char *part)
{
	__kernel_size_t n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* Creates, writes, closes, a rename inside the directory and a delete,
 * each reported once and in order with the child's name. */
UTEST(inotify_reports_a_directory_s_changes_in_order)
{
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/watched", 0755) == 0);
	int in = (int)inotify_init1(IN_NONBLOCK);
	UT_ASSERT(in >= 0);
	long wd = add_watch(in, "/watched", IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE | IN_DELETE);
	UT_ASSERT(wd >= 1);
	struct record r[8];
	UT_EXPECT_EQ(read_records(in, r, 8), -EAGAIN);

	int f = make_file("/watched/a");
	UT_ASSERT(f >= 0);
	/* Two identical writes in a row give one record. */
	UT_EXPECT_EQ(sys_write(f, "x", 1), 1);
	UT_EXPECT_EQ(sys_write(f, "y", 1), 1);
	sys_close(f);
	UT_EXPECT_EQ(rename_to("/watched/a", "/watched/b"), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/watched/b", 0), 0);

	static const struct {
		unsigned int mask;
		const char *name;
	} want[] = {
		{IN_CREATE, "a"},     {IN_MODIFY, "a"},	  {IN_CLOSE_WRITE, "a"},
		{IN_MOVED_FROM, "a"}, {IN_MOVED_TO, "b"}, {IN_DELETE, "b"},
	};
	int queued = 0;
	UT_EXPECT_EQ(sys_ioctl(in, FIONREAD, __SC(&queued)), 0);
	UT_EXPECT_EQ(queued, 6 * 32);
	int n = read_records(in, r, 8);
	EXPECT_RECORDS(n, 6);
	for (int i = 0; i < n; i++) {
		UT_EXPECT_EQ(r[i].wd, wd);
		UT_EXPECT_EQ(r[i].mask, want[i].mask);
		UT_EXPECT_STREQ(r[i].name, want[i].name);
		UT_EXPECT_EQ(r[i].len, 16u);
	}
	/* The descriptor's information lists the watch: its descriptor, the
	 * inode and the mask asked for. */
	UT_ASSERT(utest_mount_proc());
	char path[48], info[256], want_line[48];
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, "/watched", &st, 0) == 0);
	user_snprintf(path, sizeof path, "/proc/self/fdinfo/%d", in);
	user_snprintf(want_line, sizeof want_line, "inotify wd:%lx ino:%llx ", wd, (unsigned long long)st.st_ino);
	UT_EXPECT(utest_read_file(path, info, sizeof info) > 0);
	UT_EXPECT(contains(info, want_line));
	UT_EXPECT(contains(info, "mask:3ca ignored_mask:0"));
	/* The two halves of the rename share a cookie no other record has. */
	UT_EXPECT(r[3].cookie != 0 && r[3].cookie == r[4].cookie);
	UT_EXPECT_EQ(r[0].cookie, 0u);
	UT_EXPECT_EQ(sys_ioctl(in, FIONREAD, __SC(&queued)), 0);
	UT_EXPECT_EQ(queued, 0);
	sys_close(in);
	sys_unlinkat(AT_FDCWD, "/watched", AT_REMOVEDIR);
}

/* A watch's end: the directory's own deletion without IN_ISDIR, then
 * IN_IGNORED; rm_watch and a one-shot watch end with IN_IGNORED too. */
UTEST(inotify_watch_ends_with_one_ignored_record)
{
	int in = (int)inotify_init1(IN_NONBLOCK), n;
	UT_ASSERT(in >= 0);
	struct record r[4];

	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/gone", 0755) == 0);
	long wd = add_watch(in, "/gone", IN_DELETE_SELF);
	UT_ASSERT(wd >= 1);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/gone", AT_REMOVEDIR), 0);
	n = read_records(in, r, 4);
	EXPECT_RECORDS(n, 2);
	UT_EXPECT_EQ(r[0].mask, (unsigned int)IN_DELETE_SELF);
	UT_EXPECT_EQ(r[1].mask, (unsigned int)IN_IGNORED);
	UT_EXPECT_EQ(r[1].wd, wd);

	int f = make_file("/watched.one");
	UT_ASSERT(f >= 0);
	long w1 = add_watch(in, "/watched.one", IN_MODIFY | IN_ONESHOT);
	UT_ASSERT(w1 >= 1 && w1 != wd);
	/* Watching again replaces the mask and keeps the descriptor. */
	UT_EXPECT_EQ(add_watch(in, "/watched.one", IN_MODIFY | IN_ONESHOT), w1);
	UT_EXPECT_EQ(add_watch(in, "/watched.one", IN_MODIFY | IN_MASK_CREATE), -EEXIST);
	UT_EXPECT_EQ(sys_write(f, "a", 1), 1);
	UT_EXPECT_EQ(sys_write(f, "b", 1), 1);
	n = read_records(in, r, 4);
	EXPECT_RECORDS(n, 2);
	UT_EXPECT_EQ(r[0].mask, (unsigned int)IN_MODIFY);
	UT_EXPECT_EQ(r[1].mask, (unsigned int)IN_IGNORED);
	UT_EXPECT_EQ(r[1].wd, w1);
	UT_EXPECT_EQ(rm_watch(in, (int)w1), -EINVAL);

	long w2 = add_watch(in, "/watched.one", IN_MODIFY);
	UT_ASSERT(w2 >= 1);
	UT_EXPECT_EQ(rm_watch(in, (int)w2), 0);
	UT_EXPECT_EQ(sys_write(f, "c", 1), 1);
	n = read_records(in, r, 4);
	EXPECT_RECORDS(n, 1);
	UT_EXPECT_EQ(r[0].mask, (unsigned int)IN_IGNORED);
	UT_EXPECT_EQ(r[0].wd, w2);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/watched.one", 0);
	sys_close(in);
}

/* Bad requests change nothing; a buffer too small for the next record,
 * or one that faults, leaves the record queued. */
UTEST(inotify_refuses_bad_requests_and_keeps_what_it_cannot_deliver)
{
	int in = (int)inotify_init1(IN_NONBLOCK);
	UT_ASSERT(in >= 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(inotify_init1(1), -EINVAL);
	UT_EXPECT_EQ(add_watch(in, "/", 0), -EINVAL);
	UT_EXPECT_EQ(add_watch(in, "/", 0x1000), -EINVAL);
	UT_EXPECT_EQ(add_watch(in, "/", IN_MODIFY | IN_MASK_ADD | IN_MASK_CREATE), -EINVAL);
	UT_EXPECT_EQ(add_watch(p[0], "/", IN_MODIFY), -EINVAL);
	UT_EXPECT_EQ(add_watch(999, "/", IN_MODIFY), -EBADF);
	UT_EXPECT_EQ(add_watch(in, "/no-such", IN_MODIFY), -ENOENT);
	UT_EXPECT_EQ(add_watch(in, "/notify.plain", IN_MODIFY | IN_ONLYDIR), -ENOENT);
	int f = make_file("/notify.plain");
	UT_ASSERT(f >= 0);
	UT_EXPECT_EQ(add_watch(in, "/notify.plain", IN_MODIFY | IN_ONLYDIR), -ENOTDIR);
	UT_EXPECT_EQ(rm_watch(in, 12345), -EINVAL);
	UT_EXPECT_EQ(rm_watch(p[0], 1), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(in, 0x5401, 0), -ENOTTY);

	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/short", 0755) == 0);
	long wd = add_watch(in, "/short", IN_CREATE);
	UT_ASSERT(wd >= 1);
	int g = make_file("/short/abc");
	UT_ASSERT(g >= 0);
	sys_close(g);
	/* Name "abc": 16 bytes of header and 16 of padded name. */
	char small[31];
	UT_EXPECT_EQ(sys_read(in, small, sizeof small), -EINVAL);
	void *ro = (void *)sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT((unsigned long)ro < 0xfffff000ul);
	UT_EXPECT_EQ(sys_read(in, ro, 64), -EFAULT);
	struct record r[2];
	int n = read_records(in, r, 2);
	EXPECT_RECORDS(n, 1);
	UT_EXPECT_EQ(r[0].mask, (unsigned int)IN_CREATE);
	UT_EXPECT_STREQ(r[0].name, "abc");
	sys_munmap(ro, 4096);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/notify.plain", 0);
	sys_unlinkat(AT_FDCWD, "/short/abc", 0);
	sys_unlinkat(AT_FDCWD, "/short", AT_REMOVEDIR);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(in);
}

/* A blocking read sleeps until an event arrives; poll reports it. */
UTEST(inotify_descriptor_is_readable_when_records_wait)
{
	int in = (int)inotify_init1(0);
	UT_ASSERT(in >= 0);
	int f = make_file("/notify.poll");
	UT_ASSERT(f >= 0);
	UT_ASSERT(add_watch(in, "/notify.poll", IN_ATTRIB | IN_MODIFY) >= 1);
	struct pollfd pfd = {in, POLLIN, 0};
	UT_EXPECT_EQ(syscall3(__NR_poll, __SC(&pfd), 1, 0), 0);
	UT_EXPECT_EQ(sys_write(f, "z", 1), 1);
	UT_EXPECT_EQ(syscall3(__NR_poll, __SC(&pfd), 1, 0), 1);
	UT_EXPECT_EQ(pfd.revents, POLLIN);
	struct record r[2];
	UT_EXPECT_EQ(read_records(in, r, 2), 1);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/notify.poll", 0);
	sys_close(in);
}

/* A name's room is its NUL rounded up to 16 bytes. */
UTEST(inotify_record_length_follows_the_name)
{
	static const struct {
		const char *name;
		unsigned int len;
	} cases[] = {
		{"abc", 16},
		{"fifteen-chars-x", 16},
		{"sixteen-chars-xy", 32},
	};
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/names", 0755) == 0);
	int in = (int)inotify_init1(IN_NONBLOCK);
	UT_ASSERT(in >= 0);
	UT_ASSERT(add_watch(in, "/names", IN_CREATE) >= 1);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char path[40] = "/names/";
		strcpy(path + 7, cases[i].name);
		int f = make_file(path);
		UT_ASSERT(f >= 0);
		sys_close(f);
		int queued = 0;
		UT_EXPECT_EQ(sys_ioctl(in, FIONREAD, __SC(&queued)), 0);
		UT_EXPECT_EQ(queued, 16 + (int)cases[i].len);
		struct record r[1];
		int n = read_records(in, r, 1);
		EXPECT_RECORDS(n, 1);
		UT_EXPECT_EQ(r[0].len, cases[i].len);
		UT_EXPECT_STREQ(r[0].name, cases[i].name);
		sys_unlinkat(AT_FDCWD, path, 0);
	}
	sys_close(in);
	sys_unlinkat(AT_FDCWD, "/names", AT_REMOVEDIR);
}

/* A blocking read sleeps until another process's write is reported. */
UTEST(inotify_blocking_read_waits_for_an_event)
{
	int in = (int)inotify_init1(0);
	UT_ASSERT(in >= 0);
	int f = make_file("/notify.wait");
	UT_ASSERT(f >= 0);
	UT_ASSERT(add_watch(in, "/notify.wait", IN_MODIFY) >= 1);
	long child = sys_fork();
	if (child == 0) {
		struct __kernel_timespec ten_ms = {0, 10000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ten_ms, 0);
		sys_write(f, "w", 1);
		sys_exit(0);
	}
	UT_ASSERT(child > 0);
	struct record r[2];
	int n = read_records(in, r, 2);
	EXPECT_RECORDS(n, 1);
	UT_EXPECT_EQ(r[0].mask, (unsigned int)IN_MODIFY);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/notify.wait", 0);
	sys_close(in);
}

/* dnotify: the signal F_SETSIG chose, carrying the descriptor, for the
 * first matching change only unless multi-shot; a close of the
 * descriptor in the table that asked ends the request. */
#define DN_CREATE 0x00000004
#define DN_MULTISHOT 0x80000000

static long fcntl3(int fd, int cmd, unsigned long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, (long)arg);
}

/* The descriptor the pending SIGUSR1 names, 0 when none is pending, or
 * -1 for a signal without the notification's band. */
static int take_sigusr1(void)
{
	unsigned long long set = 1ull << (SIGUSR1 - 1);
	struct __kernel_timespec now = {0, 0};
	siginfo_t info;
	memset(&info, 0, sizeof info);
	long r = sys_rt_sigtimedwait(&set, &info, &now);
	if (r == -EAGAIN)
		return 0;
	if (r != SIGUSR1)
		return -1;
	/* The band word, then the descriptor. */
	const int *words = (const int *)&info._sifields;
	return info.si_code == 3 && words[0] != 0 ? words[1] : -1;
}

UTEST(dnotify_signals_the_directory_s_watcher)
{
	unsigned long long set = 1ull << (SIGUSR1 - 1);
	sys_rt_sigprocmask(SIG_BLOCK, &set, 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/dn", 0755) == 0);
	int dir = (int)sys_openat(AT_FDCWD, "/dn", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	int plain = make_file("/dn.plain");
	UT_ASSERT(plain >= 0);
	UT_EXPECT_EQ(fcntl3(plain, F_NOTIFY, DN_CREATE), -ENOTDIR);
	UT_EXPECT_EQ(fcntl3(dir, F_SETSIG, SIGUSR1), 0);

	/* One-shot: the first create signals, the second does not. */
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_CREATE), 0);
	sys_close(make_file("/dn/a"));
	UT_EXPECT_EQ(take_sigusr1(), dir);
	sys_close(make_file("/dn/b"));
	UT_EXPECT_EQ(take_sigusr1(), 0);

	/* Multi-shot: every create, until the request is cleared. */
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_CREATE | DN_MULTISHOT), 0);
	sys_close(make_file("/dn/c"));
	UT_EXPECT_EQ(take_sigusr1(), dir);
	sys_close(make_file("/dn/d"));
	UT_EXPECT_EQ(take_sigusr1(), dir);
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_MULTISHOT), 0);
	sys_close(make_file("/dn/e"));
	UT_EXPECT_EQ(take_sigusr1(), 0);

	/* Closing a duplicate in this table ends the request too. */
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_CREATE | DN_MULTISHOT), 0);
	int dup = (int)sys_dup(dir);
	UT_ASSERT(dup >= 0);
	sys_close(dup);
	sys_close(make_file("/dn/f"));
	UT_EXPECT_EQ(take_sigusr1(), 0);

	static const char *const names[] = {"/dn/a", "/dn/b", "/dn/c", "/dn/d", "/dn/e", "/dn/f"};
	for (unsigned int i = 0; i < sizeof names / sizeof names[0]; i++)
		sys_unlinkat(AT_FDCWD, names[i], 0);
	sys_close(plain);
	sys_unlinkat(AT_FDCWD, "/dn.plain", 0);
	sys_close(dir);
	sys_unlinkat(AT_FDCWD, "/dn", AT_REMOVEDIR);
	sys_rt_sigprocmask(SIG_UNBLOCK, &set, 0);
}

/* Writes text to a file of /proc/sys: 0 or -errno. */
static long write_sysctl(const char *path, const char *text)
{
	int fd = (int)sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write(fd, text, (long)strlen(text));
	sys_close(fd);
	return r < 0 ? r : 0;
}

/* With a queue of 3, the fourth distinct event becomes the one overflow
 * record; later ones are dropped until it is read. */
UTEST(inotify_full_queue_reports_one_overflow)
{
	UT_ASSERT(utest_mount_proc());
	char old[16] = "";
	UT_ASSERT(utest_read_file("/proc/sys/fs/inotify/max_queued_events", old, sizeof old) > 0);
	UT_ASSERT(write_sysctl("/proc/sys/fs/inotify/max_queued_events", "3\n") == 0);
	int in = (int)inotify_init1(IN_NONBLOCK);
	UT_EXPECT_EQ(write_sysctl("/proc/sys/fs/inotify/max_queued_events", old), 0);
	UT_ASSERT(in >= 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/full", 0755) == 0);
	UT_ASSERT(add_watch(in, "/full", IN_CREATE) >= 1);
	static const char *const names[] = {"/full/1", "/full/2", "/full/3", "/full/4", "/full/5"};
	for (unsigned int i = 0; i < 5; i++)
		sys_close(make_file(names[i]));
	struct record r[8];
	int n = read_records(in, r, 8);
	EXPECT_RECORDS(n, 4);
	UT_EXPECT_STREQ(r[2].name, "3");
	UT_EXPECT_EQ(r[3].wd, -1);
	UT_EXPECT_EQ(r[3].mask, (unsigned int)IN_Q_OVERFLOW);
	UT_EXPECT_EQ(r[3].len, 0u);
	/* Read, the queue takes events again. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/full/1", 0), 0);
	sys_close(make_file("/full/6"));
	n = read_records(in, r, 8);
	EXPECT_RECORDS(n, 1);
	UT_EXPECT_STREQ(r[0].name, "6");
	for (unsigned int i = 1; i < 5; i++)
		sys_unlinkat(AT_FDCWD, names[i], 0);
	sys_unlinkat(AT_FDCWD, "/full/6", 0);
	sys_unlinkat(AT_FDCWD, "/full", AT_REMOVEDIR);
	sys_close(in);
}

/* Turned off, dnotify refuses new requests. */
UTEST(dnotify_can_be_turned_off)
{
	UT_ASSERT(utest_mount_proc());
	int dir = (int)sys_openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	UT_ASSERT(write_sysctl("/proc/sys/fs/dir-notify-enable", "0\n") == 0);
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_CREATE), -EINVAL);
	UT_EXPECT_EQ(write_sysctl("/proc/sys/fs/dir-notify-enable", "1\n"), 0);
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, DN_CREATE), 0);
	UT_EXPECT_EQ(fcntl3(dir, F_NOTIFY, 0), 0);
	sys_close(dir);
}

/* ---- fanotify ---- */

#include <ovrin/fanotify.h>
#include <ovrin/resource.h>

static long fanotify_init(unsigned int flags, unsigned int f_flags)
{
	return syscall2(__NR_fanotify_init, (long)flags, (long)f_flags);
}

static long fanotify_mark(int fd, unsigned int flags, unsigned long long mask, int dfd, const char *path)
{
	/* The 64-bit mask in an even register pair. */
	return syscall6(__NR_fanotify_mark, fd, (long)flags, (long)(unsigned int)mask, (long)(mask >> 32), dfd,
			__SC(path));
}

/* fd mode: two writes and the close of one file by this process make one
 * record, whose descriptor names the file. */
UTEST(fanotify_reports_open_descriptors_as_root)
{
	UT_ASSERT(utest_mount_proc());
	int fan = (int)fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK, O_RDONLY);
	UT_ASSERT(fan >= 0);
	int f = make_file("/fan.file");
	UT_ASSERT(f >= 0);
	UT_EXPECT_EQ(fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_REMOVE, FAN_MODIFY, AT_FDCWD, "/fan.file"), -EINVAL);
	UT_EXPECT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_CREATE, AT_FDCWD, "/fan.file"), -EINVAL);
	UT_EXPECT_EQ(fanotify_mark(fan, FAN_MARK_ADD, 0, AT_FDCWD, "/fan.file"), -EINVAL);
	UT_EXPECT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_MODIFY | FAN_CLOSE_WRITE, AT_FDCWD, "/fan.file"), 0);
	UT_EXPECT_EQ(sys_write(f, "a", 1), 1);
	UT_EXPECT_EQ(sys_write(f, "b", 1), 1);
	sys_close(f);
	int queued = 0;
	UT_EXPECT_EQ(sys_ioctl(fan, FIONREAD, __SC(&queued)), 0);
	UT_EXPECT_EQ(queued, 24);
	char small[16];
	UT_EXPECT_EQ(sys_read(fan, small, sizeof small), -EINVAL);
	UT_EXPECT_EQ(sys_write(fan, small, sizeof small), -EINVAL);
	static struct fanotify_event_metadata md[4];
	long n = sys_read(fan, md, sizeof md);
	UT_EXPECT_EQ(n, 24);
	UT_EXPECT_EQ(md[0].event_len, 24u);
	UT_EXPECT_EQ(md[0].vers, FANOTIFY_METADATA_VERSION);
	UT_EXPECT_EQ(md[0].mask, (unsigned long long)(FAN_MODIFY | FAN_CLOSE_WRITE));
	UT_EXPECT_EQ(md[0].pid, sys_getpid());
	UT_ASSERT(md[0].fd >= 0);
	char link[40], target[64] = "";
	user_snprintf(link, sizeof link, "/proc/self/fd/%d", md[0].fd);
	long len = syscall4(__NR_readlinkat, AT_FDCWD, __SC(link), __SC(target), sizeof target - 1);
	UT_ASSERT(len > 0);
	target[len] = 0;
	UT_EXPECT_STREQ(target, "/fan.file");
	sys_close(md[0].fd);
	UT_EXPECT_EQ(sys_read(fan, md, sizeof md), -EAGAIN);

	/* A table without room keeps the record until it has room. */
	f = (int)sys_openat(AT_FDCWD, "/fan.file", O_WRONLY, 0);
	UT_EXPECT_EQ(sys_write(f, "c", 1), 1);
	struct rlimit64 old, tight;
	UT_ASSERT(sys_prlimit64(0, RLIMIT_NOFILE, 0, &old) == 0);
	tight.rlim_cur = (unsigned long long)f + 1;
	tight.rlim_max = old.rlim_max;
	UT_ASSERT(sys_prlimit64(0, RLIMIT_NOFILE, &tight, 0) == 0);
	UT_EXPECT_EQ(sys_read(fan, md, sizeof md), -EMFILE);
	UT_ASSERT(sys_prlimit64(0, RLIMIT_NOFILE, &old, 0) == 0);
	n = sys_read(fan, md, sizeof md);
	UT_EXPECT_EQ(n, 24);
	UT_EXPECT_EQ(md[0].mask, (unsigned long long)FAN_MODIFY);
	if (n == 24 && md[0].fd >= 0)
		sys_close(md[0].fd);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/fan.file", 0);
	sys_close(fan);
}

/* Without the administrator's capability: identifier mode only, and no
 * mount marks. */
UTEST(fanotify_unprivileged_gets_identifier_mode_only)
{
	long child = sys_fork();
	if (child == 0) {
		unsigned long long none[2] = {0, 0};
		(void)none;
		if (sys_setresuid(1000, 1000, 1000))
			sys_exit(10);
		if (fanotify_init(FAN_CLASS_NOTIF, O_RDONLY) != -EPERM)
			sys_exit(1);
		if (fanotify_init(FAN_REPORT_FID | FAN_UNLIMITED_QUEUE, O_RDONLY) != -EPERM)
			sys_exit(2);
		int fan = (int)fanotify_init(FAN_REPORT_FID, O_RDONLY);
		if (fan < 0)
			sys_exit(3);
		if (fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_MODIFY, AT_FDCWD, "/") != -EPERM)
			sys_exit(4);
		sys_exit(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
}
