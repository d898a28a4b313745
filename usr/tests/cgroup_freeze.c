/* Freezing groups on a cgroup2 mount through "cgroup.freeze": the values
 * it takes, a child frozen on its own under a thawing parent, empty groups
 * and new children, a frozen task moved out, and a parent whose own tasks
 * park while its children freeze. */
#define CG "/cgfz"

#include "cgroup_ctl_fixture.h"

/* The "frozen" line of a group's events file. */
static const char *frozen_line(const char *group)
{
	char path[96];
	user_snprintf(path, sizeof path, CG "%s/cgroup.events", group);
	const char *text = read_text(path);
	for (const char *p = text; *p; p++)
		if (*p == '\n' && !strncmp(p + 1, "frozen ", 7))
			return p + 1;
	return text;
}

/* Waits up to two seconds for the group to reach the state. */
static int settles(const char *group, int frozen)
{
	const char *want = frozen ? "frozen 1\n" : "frozen 0\n";
	for (int i = 0; i < 200; i++) {
		if (!strcmp(frozen_line(group), want))
			return 1;
		pause_ms(10);
	}
	return 0;
}

/* A child that counts in shared memory as fast as it can, started in
 * group. */
static volatile unsigned long *counter;

static long start_counter(const char *group)
{
	if (!counter)
		counter = (volatile unsigned long *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE,
							      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	*counter = 0;
	long pid = sys_fork();
	if (pid == 0) {
		char path[96];
		user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
		if (write_file(path, "0"))
			sys_exit(97);
		for (;;) {
			(*counter)++;
			sys_sched_yield();
		}
	}
	while (!*counter)
		sys_sched_yield();
	return pid;
}

/* Whether the counter moves within 50 ms. */
static int counting(void)
{
	unsigned long before = *counter;
	pause_ms(50);
	return *counter != before;
}

static void kill_counter(long pid)
{
	sys_kill((int)pid, SIGKILL);
	reap(pid);
}

static long move_to(const char *group, long pid)
{
	char path[96], text[16];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", pid);
	return write_file(path, text);
}

UTEST(freeze_takes_numbers_0_and_1_on_groups_below_the_root)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/w") == 0);
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"1", 0, "1\n"},   {"2", -ERANGE, "1\n"}, {"-1", -ERANGE, "1\n"}, {"x", -EINVAL, "1\n"},
		{"0\n", 0, "0\n"}, {" 1 ", 0, "1\n"},	  {"0", 0, "0\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/w/cgroup.freeze", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/w/cgroup.freeze"), cases[i].after);
	}
	UT_EXPECT(!exists(CG "/cgroup.freeze"));
	UT_EXPECT(rmdir(CG "/w") == 0);
}

UTEST(a_child_frozen_on_its_own_stays_frozen_when_the_parent_thaws)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/f") == 0);
	UT_ASSERT(mkdir(CG "/f/c") == 0);
	long pid = start_counter("/f/c");
	UT_EXPECT(counting());
	UT_ASSERT(write_file(CG "/f/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/f/c", 1));
	UT_EXPECT(settles("/f", 1));
	UT_EXPECT(!counting());
	/* The child's own request, with the parent's in force: nothing
	 * changes, and its "cgroup.freeze" reads its own request. */
	UT_EXPECT_STREQ(read_text(CG "/f/c/cgroup.freeze"), "0\n");
	UT_ASSERT(write_file(CG "/f/c/cgroup.freeze", "1") == 0);
	UT_EXPECT_STREQ(frozen_line("/f/c"), "frozen 1\n");

	UT_ASSERT(write_file(CG "/f/cgroup.freeze", "0") == 0);
	UT_EXPECT(settles("/f", 0));
	UT_EXPECT_STREQ(frozen_line("/f/c"), "frozen 1\n");
	UT_EXPECT(!counting());

	UT_ASSERT(write_file(CG "/f/c/cgroup.freeze", "0") == 0);
	UT_EXPECT(settles("/f/c", 0));
	UT_EXPECT(counting());
	kill_counter(pid);
	UT_EXPECT(rmdir(CG "/f/c") == 0);
	UT_EXPECT(rmdir(CG "/f") == 0);
}

UTEST(an_empty_group_is_frozen_at_once_and_so_are_new_children)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/e") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/e/cgroup.events", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0};
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "1") == 0);
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 1\n");
	UT_ASSERT(mkdir(CG "/e/n") == 0);
	UT_EXPECT_STREQ(frozen_line("/e/n"), "frozen 1\n");
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 1\n");
	/* Past the notification interval, the same request again tells
	 * nobody anything. */
	pause_ms(50);
	UT_ASSERT(sys_pread64((int)fd, buf, sizeof buf - 1, 0) > 0);
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "1") == 0);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);

	/* A task moved into the frozen child parks there; the groups stay
	 * frozen once it has. */
	long pid = start_counter("");
	UT_EXPECT_EQ(move_to("/e/n", pid), 0);
	UT_EXPECT(settles("/e/n", 1));
	UT_EXPECT(settles("/e", 1));
	UT_EXPECT(!counting());
	kill_counter(pid);
	UT_EXPECT(rmdir(CG "/e/n") == 0);
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "0") == 0);
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 0\n");
	sys_close((int)fd);
	UT_EXPECT(rmdir(CG "/e") == 0);
}

UTEST(a_frozen_task_moved_out_runs_and_both_groups_stay_counted)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/m") == 0);
	UT_ASSERT(mkdir(CG "/m/a") == 0);
	UT_ASSERT(mkdir(CG "/m/b") == 0);
	long pid = start_counter("/m/a");
	UT_ASSERT(write_file(CG "/m/a/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m/a", 1));
	UT_EXPECT(!counting());
	UT_EXPECT_EQ(move_to("/m/b", pid), 0);
	UT_EXPECT(counting());
	UT_EXPECT_STREQ(frozen_line("/m/b"), "frozen 0\n");
	UT_EXPECT_STREQ(frozen_line("/m/a"), "frozen 1\n");
	/* Back in: it parks again and /m/a counts exactly it. */
	UT_EXPECT_EQ(move_to("/m/a", pid), 0);
	UT_EXPECT(settles("/m/a", 1));
	UT_EXPECT(!counting());
	/* Killed while parked: it leaves the trap and the group, which
	 * stays frozen with no task. */
	kill_counter(pid);
	UT_EXPECT_STREQ(frozen_line("/m/a"), "frozen 1\n");
	UT_ASSERT(write_file(CG "/m/b/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m", 0));
	UT_ASSERT(write_file(CG "/m/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m", 1));
	UT_EXPECT(rmdir(CG "/m/a") == 0);
	UT_EXPECT(rmdir(CG "/m/b") == 0);
	UT_EXPECT(rmdir(CG "/m") == 0);
}

/* A group is frozen only once its descendants are: the parent's own
 * task parks at once, while the child's task waits for a vfork child
 * (a killable sleep the freeze trap does not break) and parks only when
 * that child has gone. */
UTEST(a_parent_whose_own_tasks_park_waits_for_its_children_to_freeze)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/v") == 0);
	UT_ASSERT(mkdir(CG "/v/c") == 0);
	int go[2], hold[2];
	long own = start_sleeper(go, "/v");
	sys_pipe2(hold, 0);
	long waiter = sys_fork();
	if (waiter == 0) {
		sys_close(hold[1]);
		if (write_file(CG "/v/c/cgroup.procs", "0"))
			sys_exit(97);
		long r = sys_clone(CLONE_VFORK | 17, 0, 0, 0, 0);
		if (r == 0) {
			/* Out of the freezing tree, until the pipe closes. */
			char c;
			write_file(CG "/cgroup.procs", "0");
			sys_read(hold[0], &c, 1);
			sys_exit(0);
		}
		sys_exit(r > 0 && reap(r) == 0 ? 0 : 98);
	}
	sys_close(hold[0]);
	pause_ms(50);
	UT_ASSERT(write_file(CG "/v/cgroup.freeze", "1") == 0);
	pause_ms(200);
	UT_EXPECT_STREQ(frozen_line("/v/c"), "frozen 0\n");
	UT_EXPECT_STREQ(frozen_line("/v"), "frozen 0\n");
	sys_close(hold[1]);
	UT_EXPECT(settles("/v/c", 1));
	UT_EXPECT(settles("/v", 1));
	UT_ASSERT(write_file(CG "/v/cgroup.freeze", "0") == 0);
	UT_EXPECT_EQ(reap(waiter), 0);
	stop_sleeper(own, go);
	UT_EXPECT(rmdir(CG "/v/c") == 0);
	UT_EXPECT(rmdir(CG "/v") == 0);
}
