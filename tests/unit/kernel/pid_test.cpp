// Process identifiers: the cyclic allocator and its reserved range, wanted
// numbers (set_tid) with their checks, the look-ups from number to task,
// and the pidfd calls' argument checks.
#include "../image/image.h"
#include "ovtest.h"
#include "child_fixture.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>

namespace {

// Numbers taken in a test go back at its end.
struct pid_scene {
	struct pid *taken[8] = {};
	unsigned n = 0;
	unsigned allocated = init_pid_ns.pid_allocated;

	struct pid *alloc(const int *set_tid = nullptr, size_t size = 0)
	{
		struct pid *p = alloc_pid(&init_pid_ns, set_tid, size);
		if (!IS_ERR(p))
			taken[n++] = p;
		return p;
	}
	~pid_scene()
	{
		while (n)
			free_pid(taken[--n]);
	}
};

} // namespace

OVTEST(pid, numbers_wrap_to_the_end_of_the_reserved_range)
{
	pid_scene scene;
	unsigned saved = idr_get_cursor(&init_pid_ns.idr);

	// Before any wrap, the low numbers are handed out.
	idr_set_cursor(&init_pid_ns.idr, 0);
	struct pid *first = scene.alloc();
	ASSERT_TRUE(!IS_ERR(first));
	EXPECT_LT(pid_nr(first), RESERVED_PIDS);

	// The wrap takes the first free number from the end of the reserved
	// range on (threads earlier cases left running may hold the lowest).
	int low = RESERVED_PIDS;
	while (find_pid_ns(low, &init_pid_ns))
		low++;
	idr_set_cursor(&init_pid_ns.idr, unsigned(pid_max - 1));
	struct pid *last = scene.alloc();
	struct pid *wrapped = scene.alloc();
	ASSERT_TRUE(!IS_ERR(last) && !IS_ERR(wrapped));
	EXPECT_EQ(pid_nr(last), pid_max - 1);
	EXPECT_EQ(pid_nr(wrapped), low);
	EXPECT_EQ(init_pid_ns.pid_allocated, scene.allocated + 3);

	// Published, found, and the numbers in the only namespace.
	EXPECT_TRUE(find_pid_ns(pid_max - 1, &init_pid_ns) == last);
	EXPECT_EQ(pid_nr_ns(wrapped, &init_pid_ns), low);
	EXPECT_TRUE(find_ge_pid(low, &init_pid_ns) == wrapped);

	free_pid(scene.taken[--scene.n]);
	EXPECT_TRUE(find_pid_ns(low, &init_pid_ns) == nullptr);
	idr_set_cursor(&init_pid_ns.idr, saved);
}

OVTEST(pid, wanted_numbers)
{
	pid_scene scene;
	struct pid *in_use = scene.alloc();
	ASSERT_TRUE(!IS_ERR(in_use));
	int busy = pid_nr(in_use);

	static const struct {
		const char *name;
		int tids[2];
		size_t size;
		unsigned long long denied;
		long err; // 0: the number is granted
	} cases[] = {
		{"a free number", {20001}, 1, 0, 0},
		{"with restore privilege only", {20002}, 1, 1ULL << CAP_SYS_ADMIN, 0},
		{"with admin privilege only", {20003}, 1, 1ULL << CAP_CHECKPOINT_RESTORE, 0},
		{"without privilege", {20004}, 1, (1ULL << CAP_SYS_ADMIN) | (1ULL << CAP_CHECKPOINT_RESTORE), -EPERM},
		{"more levels than the namespace has", {20005, 20006}, 2, 0, -EINVAL},
		{"zero", {0}, 1, 0, -EINVAL},
		{"negative", {-5}, 1, 0, -EINVAL},
		{"pid_max", {PID_MAX_DEFAULT}, 1, 0, -EINVAL},
		{"in use", {-1}, 1, 0, -EEXIST},
	};
	for (const auto &c : cases) {
		int tids[2] = {c.tids[0] == -1 ? busy : c.tids[0], c.tids[1]};
		unsigned allocated = init_pid_ns.pid_allocated;
		stub_caps_denied = c.denied;
		struct pid *p = scene.alloc(tids, c.size);
		stub_caps_denied = 0;
		if (c.err) {
			if (!IS_ERR(p) || PTR_ERR(p) != c.err)
				ovtest_printf("  case: %s\n", c.name);
			EXPECT_EQ(PTR_ERR(p), c.err);
			EXPECT_EQ(init_pid_ns.pid_allocated, allocated);
		} else {
			ASSERT_TRUE(!IS_ERR(p));
			EXPECT_EQ(pid_nr(p), tids[0]);
		}
	}
	// A refused number was not left taken.
	EXPECT_TRUE(find_pid_ns(20004, &init_pid_ns) == nullptr);
	struct pid *again = scene.alloc(cases[3].tids, 1);
	EXPECT_TRUE(!IS_ERR(again));
}

OVTEST(pid, lookups_follow_the_attached_tasks)
{
	// The boot task hangs off the idle tasks' pid in every type; it is
	// the only task with that pid and thread group, while the kernel
	// threads it started share its process group and session.
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++) {
		bool attached = false;
		for (struct hlist_node *n = init_struct_pid.tasks[type].first; n; n = n->next)
			attached |= n == &init_task.pid_links[type];
		EXPECT_TRUE(attached);
	}
	EXPECT_TRUE(pid_task(&init_struct_pid, PIDTYPE_PID) == &init_task);
	EXPECT_TRUE(pid_task(&init_struct_pid, PIDTYPE_TGID) == &init_task);
	EXPECT_TRUE(pid_task(nullptr, PIDTYPE_PID) == nullptr);
	EXPECT_EQ(pid_nr_ns(nullptr, &init_pid_ns), 0);
	EXPECT_TRUE(task_active_pid_ns(&init_task) == &init_pid_ns);

	// A number allocated but not attached names no task.
	pid_scene scene;
	struct pid *lone = scene.alloc();
	ASSERT_TRUE(!IS_ERR(lone));
	EXPECT_TRUE(find_task_by_vpid(pid_nr(lone)) == nullptr);
	EXPECT_TRUE(find_get_pid(pid_nr(lone)) == lone);
	EXPECT_EQ(refcount_read(&lone->count), 2U);
	put_pid(lone);
	EXPECT_TRUE(find_get_pid(-3) == nullptr);
}

OVTEST(pid, pidfd_calls_check_their_arguments)
{
	static const struct {
		int pid;
		unsigned int flags;
		long err;
	} open_cases[] = {
		{1, O_CLOEXEC, -EINVAL},
		{1, O_RDWR, -EINVAL},
		{0, 0, -EINVAL},
		{-1, O_NONBLOCK, -EINVAL},
		// A free number.
		{29999, 0, -ESRCH},
	};
	for (const auto &c : open_cases)
		EXPECT_EQ(sys_pidfd_open(c.pid, c.flags), c.err);

	// A number that names no thread group.
	pid_scene scene;
	struct pid *lone = scene.alloc();
	ASSERT_TRUE(!IS_ERR(lone));
	EXPECT_EQ(sys_pidfd_open(pid_nr(lone), 0), -EINVAL);

	EXPECT_EQ(sys_pidfd_getfd(3, 0, 1), -EINVAL);
	EXPECT_EQ(sys_pidfd_getfd(-1, 0, 0), -EBADF);
	EXPECT_EQ(sys_pidfd_getfd(1000, 0, 0), -EBADF);
}

// A pidfd holds one reference on its pid while it is open and lets go of
// it when its file goes; the file's private data is the pid.
OVTEST(pid, a_pidfd_holds_its_pid_while_open)
{
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	child_fixture::held_child h;
	ASSERT_TRUE(h.p != nullptr);
	struct pid *pid = get_task_pid(h.p, PIDTYPE_PID);
	const unsigned int before = refcount_read(&pid->count);
	int fd = pidfd_create(pid, 0);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(refcount_read(&pid->count), before + 1);
	struct file *f = fget(unsigned(fd));
	ASSERT_TRUE(f != nullptr);
	EXPECT_EQ(f->private_data, static_cast<void *>(pid));
	fput(f);
	EXPECT_EQ(close_fd(unsigned(fd)), 0);
	flush_delayed_fput();
	EXPECT_EQ(refcount_read(&pid->count), before);
	put_pid(pid);
}
