/* Namespaces as a program sees them: unshare and setns, the host name of
 * a private UTS namespace, and the id maps of a user namespace written
 * through /proc, and the per-user limit of each kind of namespace.  Every
 * case that moves into a namespace does it in a child, so the cases after
 * it start from the initial namespaces. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/utsname.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define BAD_POINTER ((void *)0xc0000000)

static long unshare(unsigned long flags)
{
	return syscall1(__NR_unshare, (long)flags);
}

static long setns(int fd, int flags)
{
	return syscall2(__NR_setns, fd, flags);
}

static long sethostname(const char *name, int len)
{
	return syscall2(__NR_sethostname, __SC(name), len);
}

static void nodename(char *out)
{
	struct new_utsname u;
	memset(&u, 0, sizeof u);
	sys_newuname(&u);
	memcpy(out, u.nodename, sizeof u.nodename);
}

/* Writes text to the file at path in one write: its result. */
static long write_file(const char *path, const char *text, long len)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, (__kernel_size_t)len);
	sys_close((int)fd);
	return r;
}

static char text[16384];

static long read_file(const char *path)
{
	return utest_read_file(path, text, sizeof text);
}

/* The exit status of a child, or -1. */
static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

/* A child that unshares flags, names its host (when name is set), tells
 * the parent it is ready and waits until the parent is done with it. */
struct holder {
	long pid;
	int go[2];
};

static int start_holder(struct holder *h, unsigned long flags, const char *name)
{
	int ready[2];
	if (sys_pipe2(ready, 0) || sys_pipe2(h->go, 0))
		return -1;
	h->pid = sys_fork();
	if (h->pid == 0) {
		char r = 'n';
		if (unshare(flags) == 0 && (!name || sethostname(name, (int)strlen(name)) == 0))
			r = 'y';
		sys_write(ready[1], &r, 1);
		char c;
		sys_read(h->go[0], &c, 1);
		sys_exit(0);
	}
	char r = 0;
	sys_read(ready[0], &r, 1);
	sys_close(ready[0]);
	sys_close(ready[1]);
	return h->pid > 0 && r == 'y' ? 0 : -1;
}

static void stop_holder(struct holder *h)
{
	sys_write(h->go[1], "x", 1);
	reap(h->pid);
	sys_close(h->go[0]);
	sys_close(h->go[1]);
}

UTEST(unshare_of_nothing_or_of_a_bad_flag_changes_nothing)
{
	char before[65], after[65];
	nodename(before);
	UT_EXPECT_EQ(unshare(0), 0);
	static const struct {
		unsigned long flags;
		long err;
	} bad[] = {
		{0x00000080, -EINVAL}, /* no time namespaces */
		{0x00000001, -EINVAL}, /* a signal number is no unshare flag */
		{0x00001000, -EINVAL}, /* CLONE_PIDFD */
		{CLONE_NEWUTS | 0x80, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++)
		UT_EXPECT_EQ(unshare(bad[i].flags), bad[i].err);
	/* Still in the initial UTS namespace: a name set now would be seen by
	 * everyone, so only compare. */
	nodename(after);
	UT_EXPECT_STREQ(after, before);
}

UTEST(a_host_name_set_after_unshare_stays_private)
{
	char before[65], now[65];
	nodename(before);
	long child = sys_fork();
	if (child == 0) {
		char seen[65];
		if (unshare(CLONE_NEWUTS) || sethostname("private", 7))
			sys_exit(1);
		nodename(seen);
		sys_exit(strcmp(seen, "private") ? 2 : 0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	nodename(now);
	UT_EXPECT_STREQ(now, before);
}

UTEST(sethostname_lengths_pointers_and_privilege)
{
	long child = sys_fork();
	if (child == 0) {
		if (unshare(CLONE_NEWUTS))
			sys_exit(1);
		char name[66], seen[65];
		memset(name, 'h', sizeof name);
		if (sethostname(name, 64))
			sys_exit(2);
		nodename(seen);
		if (strlen(seen) != 64)
			sys_exit(3);
		static const struct {
			const void *name;
			int len;
			long err;
		} bad[] = {
			{"x", 65, -EINVAL},
			{"x", -1, -EINVAL},
			{BAD_POINTER, 5, -EFAULT},
		};
		for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++) {
			if (sethostname(bad[i].name, bad[i].len) != bad[i].err)
				sys_exit(10 + (int)i);
			nodename(seen);
			if (strlen(seen) != 64)
				sys_exit(20 + (int)i);
		}
		/* A shorter name clears the rest of the field. */
		if (sethostname("ab", 2))
			sys_exit(4);
		struct new_utsname u;
		memset(&u, 0x55, sizeof u);
		sys_newuname(&u);
		for (unsigned i = 2; i < sizeof u.nodename; i++)
			if (u.nodename[i])
				sys_exit(5);
		if (strcmp(u.sysname, "Ovrin"))
			sys_exit(6);
		/* Without CAP_SYS_ADMIN. */
		if (syscall3(__NR_setresuid, 1000, 1000, 1000) || sethostname("cd", 2) != -EPERM)
			sys_exit(7);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_EQ(sys_newuname(BAD_POINTER), -EFAULT);
}

static void map_path(char *path, long pid, const char *file)
{
	user_snprintf(path, 64, "/proc/%ld/%s", pid, file);
}

/* In a child: setns through a pidfd of the holder, then report what the
 * host name and the user namespace became. */
static int enter(struct holder *h, int flags, long want, const char *want_name)
{
	long child = sys_fork();
	if (child == 0) {
		long pidfd = syscall2(__NR_pidfd_open, h->pid, 0);
		if (pidfd < 0)
			sys_exit(1);
		char before[65], seen[65];
		nodename(before);
		if (setns((int)pidfd, flags) != want)
			sys_exit(2);
		nodename(seen);
		if (strcmp(seen, want_name ? want_name : before))
			sys_exit(3);
		/* Inside a fresh user namespace without maps, root is
		 * nobody. */
		long uid = syscall0(__NR_getuid);
		int in_user = want == 0 && (flags & CLONE_NEWUSER);
		if (uid != (in_user ? 65534 : 0))
			sys_exit(4);
		sys_exit(0);
	}
	return reap(child);
}

UTEST(setns_through_a_pidfd_enters_every_kind_or_none)
{
	struct holder both, uts_only;
	UT_ASSERT(start_holder(&both, CLONE_NEWUSER | CLONE_NEWUTS, "both") == 0);
	UT_ASSERT(start_holder(&uts_only, CLONE_NEWUTS, "utsonly") == 0);
	UT_EXPECT_EQ(enter(&both, CLONE_NEWUSER | CLONE_NEWUTS, 0, "both"), 0);
	/* The holder's user namespace is the caller's own: the user part
	 * fails, and the UTS part must not happen either. */
	UT_EXPECT_EQ(enter(&uts_only, CLONE_NEWUSER | CLONE_NEWUTS, -EINVAL, 0), 0);
	UT_EXPECT_EQ(enter(&uts_only, CLONE_NEWUTS, 0, "utsonly"), 0);
	/* The namespace file of the holder's UTS namespace: its own kind or
	 * none, and no other. */
	utest_mount_proc();
	long child = sys_fork();
	if (child == 0) {
		char path[64], before[65], seen[65];
		map_path(path, uts_only.pid, "ns/uts");
		long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
		nodename(before);
		if (fd < 0 || setns((int)fd, CLONE_NEWIPC) != -EINVAL)
			sys_exit(1);
		nodename(seen);
		if (strcmp(seen, before) || setns((int)fd, CLONE_NEWUTS))
			sys_exit(2);
		nodename(seen);
		sys_exit(strcmp(seen, "utsonly") ? 3 : 0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	/* Kinds a pidfd cannot name, and descriptors that name nothing. */
	UT_EXPECT_EQ(enter(&both, 0, -EINVAL, 0), 0);
	UT_EXPECT_EQ(enter(&both, 0x80, -EINVAL, 0), 0);
	UT_EXPECT_EQ(enter(&both, CLONE_NEWUTS | 0x1, -EINVAL, 0), 0);
	UT_EXPECT_EQ(setns(-1, CLONE_NEWUTS), -EBADF);
	long fd = sys_openat(AT_FDCWD, "/bin/ns", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(setns((int)fd, CLONE_NEWUTS), -EINVAL);
	sys_close((int)fd);
	stop_holder(&both);
	stop_holder(&uts_only);
}

UTEST(a_uid_map_is_written_once)
{
	utest_mount_proc();
	struct holder h;
	UT_ASSERT(start_holder(&h, CLONE_NEWUSER, 0) == 0);
	char path[64];
	map_path(path, h.pid, "uid_map");
	UT_EXPECT_EQ(read_file(path), 0);
	UT_EXPECT_EQ(write_file(path, "0 1000 1\n", 9), 9);
	UT_EXPECT_EQ(write_file(path, "0 1000 1\n", 9), -EPERM);
	UT_EXPECT_EQ(write_file(path, "1 2000 1\n", 9), -EPERM);
	UT_EXPECT_EQ(read_file(path), 33);
	UT_EXPECT_STREQ(text, "         0       1000          1\n");
	/* The initial namespace's map is never written. */
	UT_EXPECT_EQ(write_file("/proc/self/uid_map", "0 0 1\n", 6), -EPERM);
	UT_EXPECT_EQ(read_file("/proc/self/uid_map"), 33);
	UT_EXPECT_STREQ(text, "         0          0 4294967295\n");
	stop_holder(&h);
}

/* Every refused map leaves the map empty and writable. */
UTEST(bad_maps_are_refused_and_leave_the_map_empty)
{
	utest_mount_proc();
	struct holder h;
	UT_ASSERT(start_holder(&h, CLONE_NEWUSER, 0) == 0);
	char path[64];
	map_path(path, h.pid, "uid_map");
	static char many[341 * 12 + 1];
	long len = 0;
	for (int i = 0; i < 341; i++)
		len += user_snprintf(many + len, sizeof many - (unsigned long)len, "%d %d 1\n", i, i);
	static const struct {
		const char *text;
		long err;
	} bad[] = {
		{"0 0 0\n", -EINVAL},
		{"4294967295 0 1\n", -EINVAL},
		{"0 4294967295 1\n", -EINVAL},
		{"4294967290 0 10\n", -EINVAL},
		{"0 0 1\n0 5 1\n", -EINVAL},
		{"0 0 10\n5 100 1\n", -EINVAL},
		{"0 0 1\n5 0 1\n", -EINVAL},
		{"0 0 1 x\n", -EINVAL},
		{"0 0\n", -EINVAL},
		{"00 1 99999999999\n", -EINVAL},
		{"\n", -EINVAL},
	};
	for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		long r = write_file(path, bad[i].text, (long)strlen(bad[i].text));
		if (r != bad[i].err)
			utest_fail(__FILE__, __LINE__, bad[i].text, "%ld != %ld", r, bad[i].err);
	}
	UT_EXPECT_EQ(write_file(path, many, len), -EINVAL);
	UT_EXPECT_EQ(write_file(path, BAD_POINTER, 6), -EFAULT);
	UT_EXPECT_EQ(read_file(path), 0);
	/* 340 lines are the most a map holds. */
	long len340 = 0;
	for (int i = 0; i < 340; i++)
		len340 += user_snprintf(many + len340, sizeof many - (unsigned long)len340, "%d %d 1\n", i, i);
	UT_EXPECT_EQ(write_file(path, many, len340), len340);
	UT_EXPECT_EQ(read_file(path), 340 * 33);
	stop_holder(&h);
}

/* The namespace's owner may map its own group only after giving up
 * setgroups, and never gets it back. */
UTEST(gid_map_by_its_owner_after_deny)
{
	utest_mount_proc();
	long child = sys_fork();
	if (child == 0) {
		if (unshare(CLONE_NEWUSER))
			sys_exit(1);
		if (read_file("/proc/self/setgroups") != 6 || strcmp(text, "allow\n"))
			sys_exit(2);
		if (write_file("/proc/self/gid_map", "0 0 1\n", 6) != -EPERM)
			sys_exit(3);
		if (write_file("/proc/self/setgroups", "maybe", 5) != -EINVAL)
			sys_exit(4);
		if (write_file("/proc/self/setgroups", "deny\n", 5) != 5)
			sys_exit(5);
		if (write_file("/proc/self/gid_map", "0 0 1\n", 6) != 6)
			sys_exit(6);
		if (write_file("/proc/self/setgroups", "allow", 5) != -EPERM)
			sys_exit(7);
		if (read_file("/proc/self/setgroups") != 5 || strcmp(text, "deny\n"))
			sys_exit(8);
		/* Its own uid mapped onto another: not without privilege in
		 * the parent. */
		if (write_file("/proc/self/uid_map", "0 1000 1\n", 9) != -EPERM)
			sys_exit(9);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
}

/* What a uid-1000, gid-1000 process that owns a fresh user namespace may
 * map without privilege: its own ids alone, once each, the group only after
 * "deny", whether it writes from the parent namespace or from inside.  A
 * process that has just given up root is not dumpable, so the files of its
 * children belong to root and it cannot open them for writing at all. */
static const struct own_map_case {
	const char *what;
	int undumpable;
	int from_inside; /* the namespace's task writes /proc/self/... */
	int deny;	 /* "deny" goes to setgroups first */
	const char *file;
	const char *map;
	long want; /* the first write's result; a second after success -EPERM */
} own_map_cases[] = {
	{"parent, not dumpable", 1, 0, 0, "uid_map", "0 1000 1\n", -EACCES},
	{"inside, not dumpable", 1, 1, 0, "uid_map", "0 1000 1\n", -EACCES},
	{"parent maps its uid", 0, 0, 0, "uid_map", "0 1000 1\n", 9},
	{"inside maps its uid", 0, 1, 0, "uid_map", "0 1000 1\n", 9},
	{"parent maps its gid after deny", 0, 0, 1, "gid_map", "0 1000 1\n", 9},
	{"inside maps its gid after deny", 0, 1, 1, "gid_map", "0 1000 1\n", 9},
	{"its gid while setgroups is allowed", 0, 0, 0, "gid_map", "0 1000 1\n", -EPERM},
	{"another uid", 0, 0, 0, "uid_map", "0 1001 1\n", -EPERM},
	{"another gid", 0, 1, 1, "gid_map", "0 1001 1\n", -EPERM},
	{"the parent's root", 0, 1, 0, "uid_map", "0 0 1\n", -EPERM},
	{"its uid and one more", 0, 0, 0, "uid_map", "0 1000 2\n", -EPERM},
	{"its uid in two lines", 0, 0, 0, "uid_map", "0 1000 1\n1 1001 1\n", -EPERM},
};

/* One case in a fresh namespace: 0 when every result was the expected one,
 * else a code naming the first that was not. */
static int own_map_case(const struct own_map_case *c)
{
	int ready[2], go[2], done[2];
	if (sys_prctl(PR_SET_DUMPABLE, !c->undumpable, 0, 0, 0))
		return 4;
	if (sys_pipe2(ready, 0) || sys_pipe2(go, 0) || sys_pipe2(done, 0))
		return 1;
	long len = (long)strlen(c->map), again = c->want > 0 ? -EPERM : c->want;
	long pid = sys_fork();
	if (pid == 0) {
		char r = unshare(CLONE_NEWUSER) ? 'n' : 'y', x;
		if (r == 'y' && c->from_inside) {
			char path[64];
			user_snprintf(path, sizeof path, "/proc/self/%s", c->file);
			if (c->deny && write_file("/proc/self/setgroups", "deny", 4) != 4)
				r = 'd';
			else if (write_file(path, c->map, len) != c->want)
				r = 'w';
			else if (write_file(path, c->map, len) != again)
				r = 'a';
			else if (read_file(path) != (c->want > 0 ? 33 : 0))
				r = 'r';
		}
		sys_write(ready[1], &r, 1);
		sys_read(go[0], &x, 1);
		/* Mapped, root here is the owner's own id outside. */
		x = c->want > 0 && !c->deny && syscall0(__NR_getuid) != 0 ? 'u' : r;
		sys_write(done[1], &x, 1);
		sys_exit(0);
	}
	char r = 0;
	int code = 0;
	if (pid < 0 || sys_read(ready[0], &r, 1) != 1 || r == 'n')
		code = 2;
	else if (r != 'y')
		code = r;
	else if (!c->from_inside) {
		char path[64], setgroups[64];
		map_path(path, pid, c->file);
		map_path(setgroups, pid, "setgroups");
		long got;
		if (c->deny && write_file(setgroups, "deny", 4) != 4)
			code = 'D';
		else if ((got = write_file(path, c->map, len)) != c->want)
			code = got < 0 ? 100 - (int)got : 'W';
		else if (write_file(path, c->map, len) != again)
			code = 'A';
		else if (read_file(path) != (c->want > 0 ? 33 : 0))
			code = 'R';
	}
	sys_write(go[1], "g", 1);
	char x = 0;
	if (!code && (sys_read(done[0], &x, 1) != 1 || x != 'y'))
		code = x ? x : 3;
	if (pid > 0)
		reap(pid);
	for (int i = 0; i < 2; i++) {
		sys_close(ready[i]);
		sys_close(go[i]);
		sys_close(done[i]);
	}
	return code;
}

UTEST(an_unprivileged_owner_maps_its_own_ids_once)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_file("/proc/sys/kernel/unprivileged_userns_clone", "1", 1) == 1);
	long child = sys_fork();
	if (child == 0) {
		if (syscall3(__NR_setresgid, 1000, 1000, 1000) || syscall3(__NR_setresuid, 1000, 1000, 1000))
			sys_exit(1);
		int failed = 0;
		for (unsigned i = 0; i < sizeof own_map_cases / sizeof own_map_cases[0]; i++) {
			int code = own_map_case(&own_map_cases[i]);
			if (code) {
				utest_fail(__FILE__, __LINE__, own_map_cases[i].what, "code %d", code);
				failed = 1;
			}
		}
		sys_exit(failed ? 3 : 0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	write_file("/proc/sys/kernel/unprivileged_userns_clone", "0", 1);
}

/* Six ranges or more go to sorted arrays; ids still translate both ways:
 * an id set inside is the right kernel id (seen by the parent in /proc)
 * and reads back as itself. */
UTEST(more_than_five_ranges_translate_both_ways)
{
	utest_mount_proc();
	int ready[2], go[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		char c;
		if (unshare(CLONE_NEWUSER))
			sys_exit(1);
		sys_write(ready[1], "u", 1);
		sys_read(go[0], &c, 1);
		/* Unmapped ids are refused, mapped ones taken. */
		if (syscall3(__NR_setresuid, 100, 100, 100) != -EINVAL)
			sys_exit(2);
		if (syscall3(__NR_setresuid, 7, 7, 7) != 0)
			sys_exit(3);
		if (syscall0(__NR_getuid) != 7)
			sys_exit(4);
		sys_write(ready[1], "s", 1);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	char c = 0;
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1 && c == 'u');
	char path[64];
	map_path(path, child, "uid_map");
	/* Written out of order both inside and outside. */
	static const char map[] = "50 9000 10\n0 0 1\n6 7000 3\n1 8000 1\n2 6000 1\n3 5000 1\n";
	UT_EXPECT_EQ(write_file(path, map, sizeof map - 1), (long)sizeof map - 1);
	UT_EXPECT_EQ(read_file(path), 6 * 33);
	UT_EXPECT_EQ(strncmp(text, "         0          0          1\n", 33), 0);
	UT_EXPECT_EQ(strncmp(text + 5 * 33, "        50       9000         10\n", 33), 0);
	sys_write(go[1], "g", 1);
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1 && c == 's');
	char status[64];
	map_path(status, child, "status");
	UT_ASSERT(read_file(status) > 0);
	const char *uid = 0;
	for (const char *p = text; *p; p++)
		if (!strncmp(p, "\nUid:\t", 6)) {
			uid = p + 6;
			break;
		}
	UT_ASSERT(uid);
	UT_EXPECT_EQ(strncmp(uid, "7001\t7001\t7001\t", 15), 0);
	sys_write(go[1], "g", 1);
	UT_EXPECT_EQ(reap(child), 0);
}

/* clone makes both namespaces at once, the new UTS one owned by the new
 * user namespace, so the child may rename its host there. */
UTEST(clone_into_new_user_and_uts_namespaces)
{
	char before[65], now[65];
	nodename(before);
	long child = sys_clone(CLONE_NEWUSER | CLONE_NEWUTS | 17 /* SIGCHLD */, 0, 0, 0, 0);
	if (child == 0) {
		char seen[65];
		if (sethostname("cloned", 6))
			sys_exit(1);
		nodename(seen);
		if (strcmp(seen, "cloned"))
			sys_exit(2);
		/* No maps written yet: root is nobody here. */
		sys_exit(syscall0(__NR_getuid) == 65534 ? 0 : 3);
	}
	UT_ASSERT(child > 0);
	UT_EXPECT_EQ(reap(child), 0);
	nodename(now);
	UT_EXPECT_STREQ(now, before);
}

/* Without privilege nothing is made or entered, and the caller stays
 * where it was. */
UTEST(unprivileged_callers_make_and_enter_nothing)
{
	struct holder h;
	UT_ASSERT(start_holder(&h, CLONE_NEWUTS, "held") == 0);
	long child = sys_fork();
	if (child == 0) {
		long pidfd = syscall2(__NR_pidfd_open, h.pid, 0);
		char before[65], seen[65];
		nodename(before);
		if (pidfd < 0 || syscall3(__NR_setresuid, 1000, 1000, 1000))
			sys_exit(1);
		static const unsigned long flags[] = {CLONE_NEWUSER, CLONE_NEWUTS, CLONE_NEWUSER | CLONE_NEWUTS};
		for (unsigned i = 0; i < sizeof flags / sizeof flags[0]; i++)
			if (unshare(flags[i]) != -EPERM)
				sys_exit(10 + (int)i);
		if (sys_clone(CLONE_NEWUTS | 17, 0, 0, 0, 0) != -EPERM)
			sys_exit(2);
		/* The holder belongs to root: no access to its namespaces. */
		if (setns((int)pidfd, CLONE_NEWUTS) != -EPERM)
			sys_exit(3);
		nodename(seen);
		sys_exit(strcmp(seen, before) ? 4 : 0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	stop_holder(&h);
}

/* Every kind of namespace a user may make, with its per-user limit. */
static const struct ns_kind {
	const char *limit;
	unsigned long flag;
} ns_kinds[] = {
	{"/proc/sys/user/max_user_namespaces", CLONE_NEWUSER},	   {"/proc/sys/user/max_pid_namespaces", CLONE_NEWPID},
	{"/proc/sys/user/max_uts_namespaces", CLONE_NEWUTS},	   {"/proc/sys/user/max_ipc_namespaces", CLONE_NEWIPC},
	{"/proc/sys/user/max_net_namespaces", CLONE_NEWNET},	   {"/proc/sys/user/max_mnt_namespaces", CLONE_NEWNS},
	{"/proc/sys/user/max_cgroup_namespaces", CLONE_NEWCGROUP},
};

/* What unshare(flags) answers in a child, which takes the namespaces
 * with it. */
static long unshare_in_child(unsigned long flags)
{
	int p[2];
	if (sys_pipe2(p, 0))
		return -1000;
	long pid = sys_fork();
	if (pid == 0) {
		long r = unshare(flags);
		sys_write(p[1], &r, sizeof r);
		sys_exit(0);
	}
	long r = -1001;
	if (pid < 0 || sys_read(p[0], &r, sizeof r) != sizeof r)
		r = -1002;
	reap(pid);
	sys_close(p[0]);
	sys_close(p[1]);
	return r;
}

/* Root of a user namespace sets its own namespace's limit of each kind
 * to 0: the next one is refused, and allowed again once it is back. */
static void own_limit_of_each_kind(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned i = 0; i < sizeof ns_kinds / sizeof ns_kinds[0]; i++) {
		const struct ns_kind *k = &ns_kinds[i];
		long len = read_file(k->limit);
		UT_ASSERT(len > 0);
		char old[32];
		memcpy(old, text, (unsigned long)len);
		UT_ASSERT(write_file(k->limit, "0", 1) == 1);
		long r = unshare_in_child(k->flag);
		if (r != -ENOSPC)
			utest_fail(__FILE__, __LINE__, k->limit, "at 0, unshare(%#lx) gave %ld", k->flag, r);
		UT_ASSERT(write_file(k->limit, old, len) == len);
		UT_EXPECT_EQ(unshare_in_child(k->flag), 0);
	}
}

/* A user with no privilege who makes a user namespace with each kind at
 * once meets the initial namespace's limit of that kind. */
static void initial_limit_of_each_kind(int who, void *arg)
{
	(void)who;
	const struct ns_kind *k = arg;
	long r = unshare_in_child(CLONE_NEWUSER | k->flag);
	if (r != -ENOSPC)
		utest_fail(__FILE__, __LINE__, k->limit, "at 0, unshare(%#lx) gave %ld", CLONE_NEWUSER | k->flag, r);
}

/* Users without privilege may make user namespaces here, so that every
 * kind's limit is what refuses them. */
UTEST(each_kind_of_namespace_is_limited_per_user)
{
	UT_ASSERT(utest_mount_proc());
	static const char clone_switch[] = "/proc/sys/kernel/unprivileged_userns_clone";
	UT_ASSERT(read_file(clone_switch) > 0);
	char was[8];
	memcpy(was, text, 2);
	UT_ASSERT(write_file(clone_switch, "1", 1) == 1);
	utest_unprivileged(UTEST_USERNS_ROOT, own_limit_of_each_kind, 0);
	for (unsigned i = 0; i < sizeof ns_kinds / sizeof ns_kinds[0]; i++) {
		const struct ns_kind *k = &ns_kinds[i];
		long len = read_file(k->limit);
		UT_ASSERT(len > 0);
		char old[32];
		memcpy(old, text, (unsigned long)len);
		UT_ASSERT(write_file(k->limit, "0", 1) == 1);
		utest_unprivileged(UTEST_NOBODY, initial_limit_of_each_kind, (void *)k);
		UT_EXPECT_EQ(write_file(k->limit, old, len), len);
	}
	UT_EXPECT_EQ(write_file(clone_switch, was, 1), 1);
}
