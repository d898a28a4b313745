/* Who may open what under /proc/N: "setgroups" for writing only with the
 * administration capability in the process's user namespace, the id maps
 * and "setgroups" of a process that is gone, "map_files" of a process
 * that is not dumpable (which may still look at its own), the owner of
 * such a process's files when it runs in a user namespace of its own, and
 * another process's "timerslack_ns".  Each actor is a child of the test,
 * so that dropping rights or joining a namespace stays with it. */
#include <ovrin/capability.h>
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/proc_rights"
#define NOBODY 1000u
/* The administration capability's number. */
#define CAP_SYS_ADMIN 21

static long hold(void);

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc > 1 && !strcmp(argv[1], "hold"))
		return (int)hold();
	return utest_run(argc > 0 ? argv[0] : 0);
}

/* Runs fn in a child and gives back the number it returned, or -EPIPE
 * when the child reported nothing. */
static long in_child(long (*fn)(void))
{
	int p[2];
	if (sys_pipe2(p, 0))
		return -EPIPE;
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(p[0]);
		long r = fn();
		sys_write(p[1], &r, sizeof r);
		sys_exit(0);
	}
	sys_close(p[1]);
	long r = -EPIPE;
	if (sys_read(p[0], &r, sizeof r) != sizeof r)
		r = -EPIPE;
	sys_close(p[0]);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	return r;
}

/* The open's result: 0 when it opened (the file is closed again). */
static long try_open(const char *path, int flags)
{
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	if (sys_failed(fd))
		return fd;
	sys_close((int)fd);
	return 0;
}

static long drop_to_nobody(void)
{
	return sys_setresuid(NOBODY, NOBODY, NOBODY);
}

static long unshare_user(void)
{
	return syscall1(__NR_unshare, CLONE_NEWUSER);
}

static char parent_setgroups[40];

/* Root without the administration capability: still the owner of its
 * files, so only the capability stands in the way. */
static long drop_admin(void)
{
	struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];
	long r = sys_capget(&hdr, data);
	if (r)
		return r;
	data[0].permitted &= ~(1u << CAP_SYS_ADMIN);
	data[0].effective &= ~(1u << CAP_SYS_ADMIN);
	return sys_capset(&hdr, data);
}

static long no_admin_opens_own_for_writing(void)
{
	long r = drop_admin();
	return r ? r : try_open("/proc/self/setgroups", O_WRONLY);
}

static long no_admin_opens_own_for_reading(void)
{
	long r = drop_admin();
	return r ? r : try_open("/proc/self/setgroups", O_RDONLY);
}

/* Administration in a namespace of its own: its own file opens for
 * writing and takes "deny"; the file of a process outside does not. */
static long new_namespace_writes_own(void)
{
	long r = unshare_user();
	if (r)
		return r;
	long fd = sys_openat(AT_FDCWD, "/proc/self/setgroups", O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	r = sys_write((int)fd, "deny", 4);
	sys_close((int)fd);
	return r;
}

static long new_namespace_opens_parents(void)
{
	long r = unshare_user();
	return r ? r : try_open(parent_setgroups, O_WRONLY);
}

UTEST(setgroups_opens_for_writing_with_admin_in_its_namespace)
{
	static const struct {
		const char *who;
		long (*fn)(void);
		long result;
	} cases[] = {
		{"no administration, own file for writing", no_admin_opens_own_for_writing, -EACCES},
		{"no administration, own file for reading", no_admin_opens_own_for_reading, 0},
		{"new user namespace, own file", new_namespace_writes_own, 4},
		{"new user namespace, parent's file", new_namespace_opens_parents, -EACCES},
	};
	utest_mount_proc();
	user_snprintf(parent_setgroups, sizeof parent_setgroups, "/proc/%ld/setgroups", sys_getpid());
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = in_child(cases[i].fn);
		if (r != cases[i].result)
			utest_fail(__FILE__, __LINE__, cases[i].who, "%ld, want %ld", r, cases[i].result);
	}
}

/* Files reached through a descriptor kept from before the process went:
 * the maps answer -EINVAL, "setgroups" -ESRCH. */
UTEST(id_maps_of_a_process_that_is_gone)
{
	static const struct {
		const char *name;
		long result;
	} files[] = {
		{"uid_map", -EINVAL},
		{"gid_map", -EINVAL},
		{"projid_map", -EINVAL},
		{"setgroups", -ESRCH},
	};
	enum { N = sizeof files / sizeof files[0] };
	utest_mount_proc();
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_close(p[1]);
		sys_read(p[0], &c, 1);
		sys_exit(0);
	}
	sys_close(p[0]);
	long fds[N];
	for (unsigned int i = 0; i < N; i++) {
		char path[48];
		user_snprintf(path, sizeof path, "/proc/%ld/%s", pid, files[i].name);
		fds[i] = sys_openat(AT_FDCWD, path, O_PATH, 0);
		UT_EXPECT(!sys_failed(fds[i]));
	}
	/* While it lives, the files open. */
	char link[32];
	user_snprintf(link, sizeof link, "/proc/self/fd/%ld", fds[0]);
	UT_EXPECT_EQ(try_open(link, O_RDONLY), 0);
	sys_close(p[1]);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	for (unsigned int i = 0; i < N; i++) {
		if (sys_failed(fds[i]))
			continue;
		user_snprintf(link, sizeof link, "/proc/self/fd/%ld", fds[i]);
		long r = try_open(link, O_RDONLY);
		if (r != files[i].result)
			utest_fail(__FILE__, __LINE__, files[i].name, "%ld, want %ld", r, files[i].result);
		sys_close((int)fds[i]);
	}
}

/* The names listed in path, or the listing's error. */
static long count_names(const char *path)
{
	static char buf[1024] __attribute__((aligned(8)));
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return fd;
	long names = 0, n;
	while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf, sizeof buf)) > 0)
		for (long off = 0; off < n; off += ((struct dirent64 *)(buf + off))->d_reclen)
			names++;
	sys_close((int)fd);
	return n < 0 ? n : names;
}

/* Dropping its ids makes the process undumpable, so its files belong to
 * root; it may still list its own descriptors and file mappings. */
static long undumpable_lists_own_map_files(void)
{
	long r = drop_to_nobody();
	if (r)
		return r;
	long fd_names = count_names("/proc/self/fd");
	if (fd_names < 0)
		return fd_names - 1000;
	return count_names("/proc/self/map_files");
}

UTEST(an_undumpable_process_lists_its_own_map_files)
{
	utest_mount_proc();
	/* ".", "..", and at least the program's own mappings. */
	long r = in_child(undumpable_lists_own_map_files);
	UT_EXPECT(r > 2);
	if (r <= 2)
		utest_fail(__FILE__, __LINE__, "map_files", "%ld", r);
}

/* The held program: in the user namespace it was started in, it gives up
 * root (becoming undumpable), says so on descriptor 3 and waits for
 * descriptor 4 to close. */
static long hold(void)
{
	char c = 'h';
	if (sys_setresuid(1, 1, 1))
		c = 'e';
	sys_write(3, &c, 1);
	while (sys_read(4, &c, 1) > 0)
		;
	return 0;
}

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

/* A process that runs a program in a user namespace of its own and is
 * then not dumpable: its files belong to the root of that namespace
 * (the global id 1000 here), its directory to its effective user. */
UTEST(files_of_an_undumpable_process_belong_to_its_namespace_root)
{
	utest_mount_proc();
	int up[2], down[2];
	UT_ASSERT(sys_pipe2(up, 0) == 0 && sys_pipe2(down, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c = 'u';
		if (unshare_user())
			c = 'e';
		sys_write(up[1], &c, 1);
		sys_read(down[0], &c, 1);
		/* Root of the namespace, the global id 1000. */
		syscall3(__NR_setresgid, 0, 0, 0);
		sys_setresuid(0, 0, 0);
		sys_dup2(up[1], 3);
		sys_dup2(down[0], 4);
		syscall3(__NR_close_range, 5, ~0U, 0);
		char *argv[] = {"proc_rights", "hold", 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit(9);
	}
	sys_close(up[1]);
	sys_close(down[0]);
	char c = 0;
	UT_ASSERT(sys_read(up[0], &c, 1) == 1 && c == 'u');
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/uid_map", pid);
	UT_EXPECT_EQ(write_text(path, "0 1000 2\n"), 9);
	user_snprintf(path, sizeof path, "/proc/%ld/gid_map", pid);
	UT_EXPECT_EQ(write_text(path, "0 1000 2\n"), 9);
	UT_EXPECT_EQ(sys_write(down[1], "g", 1), 1);
	c = 0;
	UT_EXPECT_EQ(sys_read(up[0], &c, 1), 1);
	UT_EXPECT_EQ(c, 'h');
	struct stat64 st;
	user_snprintf(path, sizeof path, "/proc/%ld/status", pid);
	UT_ASSERT(sys_fstatat64(AT_FDCWD, path, &st, 0) == 0);
	UT_EXPECT_EQ(st.st_uid, 1000);
	UT_EXPECT_EQ(st.st_gid, 1000);
	user_snprintf(path, sizeof path, "/proc/%ld", pid);
	UT_ASSERT(sys_fstatat64(AT_FDCWD, path, &st, 0) == 0);
	UT_EXPECT_EQ(st.st_uid, 1001);
	sys_close(down[1]);
	sys_close(up[0]);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

/* Another process's timer slack needs the nice capability in that
 * process's user namespace: a process holding it in a namespace of its
 * own may set and read a child's; one without any may not. */
static long slack_of_child(int drop)
{
	long r = drop ? drop_to_nobody() : unshare_user();
	if (r)
		return r;
	int p[2];
	if (sys_pipe2(p, 0))
		return -EPIPE;
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_close(p[1]);
		sys_read(p[0], &c, 1);
		sys_exit(0);
	}
	sys_close(p[0]);
	char path[48], text[32];
	user_snprintf(path, sizeof path, "/proc/%ld/timerslack_ns", pid);
	long written = write_text(path, "12345");
	long shown = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (!sys_failed(shown)) {
		int fd = (int)shown;
		shown = sys_read(fd, text, sizeof text - 1);
		if (shown >= 0) {
			text[shown] = 0;
			shown = strcmp(text, "12345\n") ? -2 : 1;
		}
		sys_close(fd);
	}
	sys_close(p[1]);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	return written * 100 + shown;
}

static long namespace_admin_slack(void)
{
	return slack_of_child(0);
}

static long unprivileged_slack(void)
{
	return slack_of_child(1);
}

UTEST(timerslack_of_another_process_needs_nice_in_its_namespace)
{
	utest_mount_proc();
	/* Written (5 bytes) and read back. */
	UT_EXPECT_EQ(in_child(namespace_admin_slack), 5 * 100 + 1);
	/* Neither. */
	UT_EXPECT_EQ(in_child(unprivileged_slack), -EPERM * 100 - EPERM);
}
