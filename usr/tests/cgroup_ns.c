/* cgroup namespaces on a cgroup2 mount: the namespace's cgroup seen as
 * the root, one cloned into a group rooted there, nsdelegate's boundary,
 * and the refusals without rights or over the count. */
#define CG "/cgns"

#include <ovrin/mount.h>

#include "cgroup_ctl_fixture.h"

static long clone3(struct clone_args *args, unsigned long size)
{
	return syscall2(__NR_clone3, __SC(args), __SC(size));
}

/* 0 when path reads exactly want. */
static int reads(const char *path, const char *want)
{
	return strcmp(read_text(path), want) != 0;
}

UTEST(a_new_cgroup_namespace_sees_its_cgroup_as_the_root)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mkdir(CG "/n") == 0);
	UT_ASSERT(mkdir(CG "/n/b") == 0);
	UT_ASSERT(mkdir(CG "/n/b/d") == 0);
	UT_ASSERT(mkdir(CG "/n/c") == 0);
	int go[2];
	long sib = start_sleeper(go, "/n/c");
	long pid = sys_fork();
	if (pid == 0) {
		char path[48];
		user_snprintf(path, sizeof path, "/proc/%ld/cgroup", sib);
		if (write_file(CG "/n/b/cgroup.procs", "0") || sys_unshare(CLONE_NEWCGROUP))
			sys_exit(1);
		if (reads("/proc/self/cgroup", "0::/\n"))
			sys_exit(2);
		if (reads(path, "0::/../c\n"))
			sys_exit(3);
		/* Entering the namespace it already has changes nothing. */
		long fd = sys_openat(AT_FDCWD, "/proc/self/ns/cgroup", O_RDONLY, 0);
		if (fd < 0 || sys_setns((int)fd, CLONE_NEWCGROUP) || reads("/proc/self/cgroup", "0::/\n"))
			sys_exit(4);
		/* A mount made inside starts at the namespace's root. */
		mkdir("/cgn");
		if (sys_mount("none", "/cgn", "cgroup2", 0, 0))
			sys_exit(5);
		int seen = exists("/cgn/d") && !exists("/cgn/b") && !exists("/cgn/n");
		syscall2(__NR_umount, __SC("/cgn"), 0);
		if (!seen)
			sys_exit(6);
		if (write_file(CG "/n/b/d/cgroup.procs", "0") || reads("/proc/self/cgroup", "0::/d\n"))
			sys_exit(7);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	/* Outside, the same sibling keeps its whole path. */
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/cgroup", sib);
	UT_EXPECT_STREQ(read_text(path), "0::/n/c\n");
	stop_sleeper(sib, go);
	UT_EXPECT(rmdir(CG "/n/b/d") == 0);
	UT_EXPECT(rmdir(CG "/n/b") == 0);
	UT_EXPECT(rmdir(CG "/n/c") == 0);
	UT_EXPECT(rmdir(CG "/n") == 0);
}

/* A clone that makes a namespace and starts in another cgroup is rooted
 * where it starts, not where its parent is. */
UTEST(a_namespace_cloned_into_a_cgroup_is_rooted_there)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mkdir(CG "/k") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/k", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(fd >= 0);
	struct clone_args args = {
		.flags = CLONE_NEWCGROUP | 0x200000000ULL, .exit_signal = SIGCHLD, .cgroup = (__u64)fd};
	long pid = clone3(&args, sizeof args);
	if (pid == 0)
		sys_exit(reads("/proc/self/cgroup", "0::/\n") ? 1 : 0);
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)fd);
	UT_EXPECT(rmdir(CG "/k") == 0);
}

/* Under "nsdelegate" a namespace's root cgroup is the boundary of what
 * its tasks may do: from inside, only the delegatable files of the root
 * change, and tasks move only within its subtree, neither out of it nor
 * into it. */
UTEST(nsdelegate_makes_the_namespace_root_a_boundary)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/g") == 0);
	UT_ASSERT(mkdir(CG "/g/b") == 0);
	UT_ASSERT(mkdir(CG "/g/b/x") == 0);
	UT_ASSERT(mkdir(CG "/g/c") == 0);
	UT_ASSERT(sys_mount("none", CG, 0, 0x20, "nsdelegate") == 0);
	/* A task outside the namespace's subtree, which may not be pulled in. */
	int go[2];
	long outside = start_sleeper(go, "/g/c");
	char outside_pid[16];
	user_snprintf(outside_pid, sizeof outside_pid, "%ld", outside);
	long pid = sys_fork();
	if (pid == 0) {
		if (write_file(CG "/g/b/cgroup.procs", "0") || sys_unshare(CLONE_NEWCGROUP))
			sys_exit(1);
		if (write_file(CG "/g/b/cgroup.max.depth", "1") != -EPERM)
			sys_exit(2);
		if (write_file(CG "/g/b/x/cgroup.max.depth", "1"))
			sys_exit(3);
		if (write_file(CG "/g/c/cgroup.procs", "0") != -ENOENT)
			sys_exit(4);
		if (write_file(CG "/g/b/x/cgroup.procs", "0") || write_file(CG "/g/b/cgroup.procs", "0"))
			sys_exit(5);
		if (write_file(CG "/g/b/x/cgroup.procs", outside_pid) != -ENOENT)
			sys_exit(6);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	stop_sleeper(outside, go);
	/* Outside the namespace the same root's files change. */
	UT_EXPECT_EQ(write_file(CG "/g/b/cgroup.max.depth", "2"), 0);
	UT_EXPECT_STREQ(read_text(CG "/g/b/cgroup.max.depth"), "2\n");
	UT_EXPECT_STREQ(read_text(CG "/g/b/x/cgroup.max.depth"), "1\n");
	UT_EXPECT(sys_mount("none", CG, 0, 0x20, "") == 0);
	UT_EXPECT(rmdir(CG "/g/b/x") == 0);
	UT_EXPECT(rmdir(CG "/g/b") == 0);
	UT_EXPECT(rmdir(CG "/g/c") == 0);
	UT_EXPECT(rmdir(CG "/g") == 0);
}

static void cgroup_ns_refused(int who, void *arg)
{
	/* The initial namespace belongs to the initial user namespace,
	 * where neither identity has the right to enter it. */
	UT_EXPECT_EQ(sys_setns((int)(long)arg, CLONE_NEWCGROUP), -EPERM);
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(sys_unshare(CLONE_NEWCGROUP), -EPERM);
	} else {
		/* Root of its own user namespace may make one, and is then
		 * still kept out of the initial one. */
		UT_EXPECT_EQ(sys_unshare(CLONE_NEWCGROUP), 0);
		UT_EXPECT_EQ(sys_setns((int)(long)arg, CLONE_NEWCGROUP), -EPERM);
		UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/\n");
	}
}

static int contains(const char *text, const char *part)
{
	__kernel_size_t n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* Found by the system-call fuzzer (seed 349, phase nobody): a group
 * bound elsewhere, then removed, left a mount whose root's node no longer
 * names its cgroup; the next read of mountinfo, by any user, took the
 * hierarchy from that node and dereferenced a null pointer. */
UTEST(a_mount_of_a_removed_group_still_shows_its_path)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mkdir(CG "/gone") == 0);
	mkdir("/cgbound");
	UT_ASSERT(sys_mount(CG "/gone", "/cgbound", 0, MS_BIND, 0) == 0);
	UT_EXPECT_EQ(rmdir(CG "/gone"), 0);
	/* Its release is the kernel's work, done once nothing holds it. */
	for (int i = 0; i < 50 && !contains(read_text(CG "/cgroup.stat"), "nr_dying_descendants 0"); i++)
		pause_ms(10);
	static char info[16384];
	for (int i = 0; i < 3; i++) {
		UT_EXPECT(utest_read_file("/proc/self/mountinfo", info, sizeof info) > 0);
		UT_EXPECT(contains(info, " /gone /cgbound "));
		pause_ms(10);
	}
	syscall2(__NR_umount, __SC("/cgbound"), 0);
}

UTEST(cgroup_namespaces_refused_without_rights_or_over_the_count)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	long fd = sys_openat(AT_FDCWD, "/proc/self/ns/cgroup", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, cgroup_ns_refused, (void *)fd);
	sys_close((int)fd);

	/* No namespace left in the count: refused, nothing changed. */
	char old[32];
	UT_ASSERT(utest_read_file("/proc/sys/user/max_cgroup_namespaces", old, sizeof old) > 0);
	UT_ASSERT(write_file("/proc/sys/user/max_cgroup_namespaces", "0") == 0);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWCGROUP) == -ENOSPC ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT(write_file("/proc/sys/user/max_cgroup_namespaces", old) == 0);
	pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWCGROUP) == 0 ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
}
