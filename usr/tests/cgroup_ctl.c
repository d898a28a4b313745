/* Controllers on a cgroup2 mount: enabling and disabling them through
 * "cgroup.subtree_control" and what it refuses, the files an enabled
 * controller brings, the process-number controller's limits on fork,
 * /proc/cgroups, and who may move a task inside a subtree delegated to a
 * user (freezing: cgroup_freeze.c; namespaces: cgroup_ns.c). */
#include "cgroup_ctl_fixture.h"

UTEST(subtree_control_words_parse_and_the_later_word_wins)
{
	UT_ASSERT(mount_cg());
	/* The root offers what has files here: perf_event is implicit,
	 * the rest have none yet. */
	UT_EXPECT_STREQ(read_text(CG "/cgroup.controllers"), "cpu io pids\n");
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"+pids -pids", 0, ""},
		{"pids", -EINVAL, ""},
		{"*pids", -EINVAL, ""},
		{"+nosuch", -EINVAL, ""},
		{"+", -EINVAL, ""},
		/* No files on this hierarchy, or known only by its legacy name. */
		{"+cpuacct", -EINVAL, ""},
		{"+blkio", -EINVAL, ""},
		/* Implicit: parsed, but never offered. */
		{"+perf_event", -ENOENT, ""},
		/* A refused word refuses the whole write. */
		{"+pids +nosuch", -EINVAL, ""},
		{"  +pids  ", 0, "pids\n"},
		{"+pids", 0, "pids\n"},
		{"-pids +pids", 0, "pids\n"},
		{"-pids", 0, ""},
		{"-pids", 0, ""},
		{"+pids\n", 0, "pids\n"},
		/* Two controllers at once, in table order whatever the
		 * words' order; a bad word anywhere changes neither. */
		{"-pids", 0, ""},
		{"+pids +cpu", 0, "cpu pids\n"},
		{"-cpu -pids", 0, ""},
		{"+cpu +pids +nosuch", -EINVAL, ""},
		{"+pids +cpuacct", -EINVAL, ""},
		{"+pids+cpu", -EINVAL, ""},
		{"+cpu", 0, "cpu\n"},
		{"+pids -cpu", 0, "pids\n"},
		{"-pids", 0, ""},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), cases[i].after);
	}
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), 0);
}

UTEST(enabling_reaches_the_children_and_disabling_takes_it_back)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/a") == 0);
	UT_ASSERT(mkdir(CG "/a/b") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "");
	UT_EXPECT(!exists(CG "/a/pids.max"));
	/* Only what the parent gave can be handed on. */
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "+pids"), -ENOENT);

	/* The root holds tasks and still enables: it is the one mixable
	 * group. */
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "pids\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.max"), "max\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "0\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.events"), "max 0\n");
	UT_EXPECT(!exists(CG "/pids.max"));
	UT_EXPECT(!exists(CG "/a/b/pids.max"));
	UT_ASSERT(write_file(CG "/a/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/b/pids.max"), "max\n");

	/* A child still handing it down keeps it in the parent. */
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), -EBUSY);
	UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), "pids\n");
	UT_ASSERT(write_file(CG "/a/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(!exists(CG "/a/b/pids.max"));

	/* A group with a process may hand down a threaded controller: it
	 * becomes the root of a threaded subtree, and its children no
	 * domains. */
	int go[2];
	long pid = start_sleeper(go, "/a");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "1\n");
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain\n");
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "+pids"), 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain threaded\n");
	UT_EXPECT_STREQ(read_text(CG "/a/b/cgroup.type"), "domain invalid\n");
	UT_EXPECT_STREQ(read_text(CG "/a/b/pids.current"), "0\n");
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "-pids"), 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain\n");
	stop_sleeper(pid, go);
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "0\n");

	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(!exists(CG "/a/pids.max"));
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "");
	/* Enabled again once the old csses are gone: fresh state. */
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/pids.max"), "max\n");
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(rmdir(CG "/a/b") == 0);
	UT_EXPECT(rmdir(CG "/a") == 0);
}

UTEST(pids_max_takes_a_number_up_to_the_pid_limit_or_max)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/m") == 0);
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"32768", 0, "32768\n"}, {"32769", -EINVAL, "32768\n"}, {"-1", -EINVAL, "32768\n"},
		{"max", 0, "max\n"},	 {"0x10", 0, "16\n"},		{"abc", -EINVAL, "16\n"},
		{"0", 0, "0\n"},	 {" max\n", 0, "max\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/m/pids.max", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/m/pids.max"), cases[i].after);
	}
	UT_EXPECT(rmdir(CG "/m") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
}

/* Run in a child moved into group: forks until one is refused, and
 * returns how many succeeded (the children wait for the pipe). */
static int fork_until_refused(const char *group, int limit_expected)
{
	char path[96];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	if (write_file(path, "0"))
		return 90;
	int go[2];
	sys_pipe2(go, 0);
	long pids[8];
	int n = 0;
	long r;
	while (n < 8 && (r = sys_fork()) != -EAGAIN) {
		if (r == 0) {
			char c;
			sys_close(go[1]);
			sys_read(go[0], &c, 1);
			sys_exit(0);
		}
		pids[n++] = r;
	}
	/* A second refusal is counted, but not logged again. */
	r = sys_fork();
	if (r == 0)
		sys_exit(0);
	sys_close(go[1]);
	for (int i = 0; i < n; i++)
		reap(pids[i]);
	if (r != -EAGAIN)
		return 92;
	return n == limit_expected ? 0 : 93;
}

UTEST(pids_refuses_the_fork_over_a_limit_up_the_tree)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/p") == 0);
	UT_ASSERT(write_file(CG "/p/pids.max", "2") == 0);
	/* Two tasks fit: the forking one and one child. */
	long child = sys_fork();
	if (child == 0)
		sys_exit(fork_until_refused("/p", 1));
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_STREQ(read_text(CG "/p/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "0\n");

	/* The ancestor's limit holds in a child group, whose own events
	 * count the refusal. */
	UT_ASSERT(write_file(CG "/p/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/p/q") == 0);
	UT_ASSERT(write_file(CG "/p/pids.max", "3") == 0);
	child = sys_fork();
	if (child == 0)
		sys_exit(fork_until_refused("/p/q", 2));
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.current"), "0\n");

	/* Moving is never refused: three tasks go into a group of one. */
	UT_ASSERT(write_file(CG "/p/q/pids.max", "1") == 0);
	int go[3][2];
	long s[3];
	for (int i = 0; i < 3; i++)
		s[i] = start_sleeper(go[i], "/p/q");
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.current"), "3\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "3\n");
	/* Each later sleeper holds the earlier ones' pipes: last first. */
	for (int i = 2; i >= 0; i--)
		stop_sleeper(s[i], go[i]);
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "0\n");
	UT_EXPECT(rmdir(CG "/p/q") == 0);
	UT_EXPECT(rmdir(CG "/p") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
}

static void refused_without_rights(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cgroup.subtree_control", "+pids"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/pids.max", "1"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cgroup.freeze", "1"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cpu.weight", "200"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cpu.weight.nice", "-5"), -EACCES);
}

UTEST(changing_controllers_or_limits_needs_the_files_owner)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids +cpu") == 0);
	UT_ASSERT(mkdir(CG "/u") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused_without_rights, 0);
	UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), "cpu pids\n");
	UT_EXPECT_STREQ(read_text(CG "/u/pids.max"), "max\n");
	UT_EXPECT_STREQ(read_text(CG "/u/cpu.weight"), "100\n");
	UT_EXPECT_STREQ(read_text(CG "/u/cgroup.subtree_control"), "");
	UT_EXPECT_STREQ(read_text(CG "/u/cgroup.freeze"), "0\n");
	UT_EXPECT(rmdir(CG "/u") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids -cpu") == 0);
}

/* The cpu controller's weight files on a child, the root having none; a
 * refused value changes nothing; a busy task moved in and out runs on. */
UTEST(cpu_weight_files_on_a_child)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+cpu") == 0);
	UT_ASSERT(mkdir(CG "/w") == 0);
	UT_EXPECT(!exists(CG "/cpu.weight"));
	UT_EXPECT(exists(CG "/cpu.stat"));
	static const struct {
		const char *file, *text;
		long ret;
		const char *weight, *nice;
	} cases[] = {
		{"cpu.weight", "1", 0, "1\n", "19\n"},
		{"cpu.weight", "10000", 0, "10000\n", "-20\n"},
		{"cpu.weight", "0", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight", "10001", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight", "abc", -EINVAL, "10000\n", "-20\n"},
		{"cpu.weight.nice", "20", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight.nice", "-5", 0, "305\n", "-5\n"},
		{"cpu.weight.nice", "0", 0, "100\n", "0\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char path[64];
		user_snprintf(path, sizeof path, CG "/w/%s", cases[i].file);
		UT_EXPECT_EQ(write_file(path, cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/w/cpu.weight"), cases[i].weight);
		UT_EXPECT_STREQ(read_text(CG "/w/cpu.weight.nice"), cases[i].nice);
	}
	int go[2];
	long pid = start_sleeper(go, "/w");
	UT_EXPECT(write_file(CG "/cgroup.procs", "0") == 0);
	char text[16];
	user_snprintf(text, sizeof text, "%ld", pid);
	UT_EXPECT_EQ(write_file(CG "/cgroup.procs", text), 0);
	stop_sleeper(pid, go);
	UT_EXPECT(rmdir(CG "/w") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-cpu") == 0);
}

/* /proc/cgroups: every controller in order, on the default hierarchy (0)
 * with that hierarchy's cgroup count, which follows a mkdir. */
static const char *proc_cgroups_text(int n)
{
	static char want[512];
	static const char *const names[] = {"cpu",     "cpuacct",    "blkio",	 "devices", "freezer",
					    "net_cls", "perf_event", "net_prio", "pids"};
	int len = user_snprintf(want, sizeof want, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n");
	for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
		len += user_snprintf(want + len, sizeof want - len, "%s\t0\t%d\t1\n", names[i], n);
	return want;
}

/* The default hierarchy's cgroup count: the cpu line's third field (-1
 * when the line is not there). */
static int cgroup_count(void)
{
	const char *cpu = strchr(read_text("/proc/cgroups"), '\n');
	if (!cpu || strncmp(cpu, "\ncpu\t0\t", 7))
		return -1;
	int n = 0;
	for (const char *p = cpu + 7; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	return n;
}

UTEST(proc_cgroups_names_every_controller_with_its_hierarchy)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	/* The count before, once the groups the cases before removed are
	 * released (they count until then): unchanged for 200 ms. */
	int n = cgroup_count(), same = 0;
	for (int i = 0; i < 200 && same < 20; i++) {
		pause_ms(10);
		int m = cgroup_count();
		same = m == n ? same + 1 : 0;
		n = m;
	}
	UT_ASSERT(n > 0);
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n));
	UT_ASSERT(mkdir(CG "/pc") == 0);
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n + 1));
	UT_EXPECT(rmdir(CG "/pc") == 0);
	/* A removed cgroup counts until it is released, after its last
	 * reference. */
	for (int i = 0; i < 100 && strcmp(read_text("/proc/cgroups"), proc_cgroups_text(n)); i++)
		pause_ms(10);
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n));
}

/* Delegation. */

static long chown_to_nobody(const char *path)
{
	return syscall5(__NR_fchownat, AT_FDCWD, __SC(path), UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID, 0);
}

static void moves_inside_the_delegation(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* /dl/a's file, where the task leaves, is root's: the one that
	 * counts is /dl's. */
	UT_EXPECT_EQ(write_file(CG "/dl/b/cgroup.procs", "0"), 0);
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/dl/b\n");
}

static void kept_out_of_the_delegation(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* /dl/own's file is this user's, but the move leaves /x, and the
	 * group holding both is the root. */
	UT_EXPECT_EQ(write_file(CG "/dl/own/cgroup.procs", "0"), -EACCES);
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/x\n");
}

static void wait_empty(const char *procs)
{
	for (int i = 0; i < 100 && strcmp(read_text(procs), ""); i++)
		pause_ms(10);
}

/* A task moves when its mover may write "cgroup.procs" of the nearest
 * group holding both ends as well as the destination's: inside a subtree
 * delegated to a user, out of a group whose file is root's, but not into
 * the subtree from outside, even into a group whose file is the user's. */
UTEST(a_move_needs_the_procs_file_of_the_group_above_both_ends)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	static const char *const groups[] = {CG "/dl", CG "/dl/a", CG "/dl/b", CG "/dl/own", CG "/x"};
	for (unsigned i = 0; i < sizeof groups / sizeof groups[0]; i++)
		UT_ASSERT(mkdir(groups[i]) == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/cgroup.procs") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/b/cgroup.procs") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/own/cgroup.procs") == 0);
	UT_ASSERT(write_file(CG "/dl/a/cgroup.procs", "0") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, moves_inside_the_delegation, 0);
	UT_ASSERT(write_file(CG "/x/cgroup.procs", "0") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, kept_out_of_the_delegation, 0);
	UT_ASSERT(write_file(CG "/cgroup.procs", "0") == 0);
	wait_empty(CG "/dl/b/cgroup.procs");
	wait_empty(CG "/x/cgroup.procs");
	for (int i = sizeof groups / sizeof groups[0] - 1; i >= 0; i--)
		UT_EXPECT(rmdir(groups[i]) == 0);
}
