// Counters for kernel code: made without a file on a CPU or a task, on no
// task's owner list, refused for AUX output and for a task that ended,
// and ended by their creator's release; and the lookups other subsystems
// reach an event through, which refuse any other file.
#include "perf_fixture.h"

#include <ovrin/clone_args.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/pid.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::fake_pmu;
using perftest::open;
using perftest::settle;

namespace {
struct completion child_go;

int waits_then_exits(void *)
{
	wait_for_completion(&child_go);
	do_exit(0);
}

int owned_events(struct task_struct *task)
{
	int n = 0;
	struct perf_event *event;
	mutex_lock(&task->perf_event_mutex);
	list_for_each_entry(event, &task->perf_event_list, owner_entry)
		n++;
	mutex_unlock(&task->perf_event_mutex);
	return n;
}

const struct file_operations other_fops = {};
} // namespace

OVTEST(perf_kernel_counter, made_on_a_cpu_and_a_task_and_released)
{
	fake_pmu fake("kcount");
	// Events of files earlier cases closed leave the owner list when
	// their release runs: before the count, not in the middle.
	settle();
	int owned = owned_events(current);
	for (int on_task = 0; on_task < 2; on_task++) {
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		struct perf_event *event = perf_event_create_kernel_counter(
			&a, on_task ? -1 : 0, on_task ? current : nullptr, nullptr, nullptr);
		ASSERT_TRUE(!(IS_ERR(event)));
		EXPECT_TRUE(event->owner == TASK_TOMBSTONE);
		EXPECT_EQ(owned_events(current), owned);
		EXPECT_EQ(int(event->state) >= int(PERF_EVENT_STATE_INACTIVE), true);
		u64 enabled, running;
		perf_event_read_value(event, &enabled, &running);
		EXPECT_EQ(perf_event_release_kernel(event), 0);
		settle();
		EXPECT_EQ(fake.destroys, on_task + 1);
		EXPECT_EQ(owned_events(current), owned);
	}
}

OVTEST(perf_kernel_counter, refusals)
{
	fake_pmu fake("kcrefuse");
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.aux_output = 1;
	struct perf_event *event = perf_event_create_kernel_counter(&a, 0, nullptr, nullptr, nullptr);
	EXPECT_EQ(PTR_ERR(event), long(-EINVAL));
	EXPECT_EQ(fake.inits, 0);

	// A task that has ended.
	init_completion(&child_go);
	struct kernel_clone_args args = {};
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&waits_then_exits);
	long pid = kernel_clone(&args);
	ASSERT_TRUE(pid > 0L);
	struct task_struct *task = find_get_task_by_vpid(int(pid));
	ASSERT_TRUE(task != nullptr);
	complete(&child_go);
	for (int i = 0; i < 8 && !(task->flags & PF_EXITING); i++)
		schedule();
	ASSERT_TRUE(task->flags & PF_EXITING);
	a.aux_output = 0;
	event = perf_event_create_kernel_counter(&a, -1, task, nullptr, nullptr);
	EXPECT_EQ(PTR_ERR(event), long(-ESRCH));
	settle();
	EXPECT_EQ(fake.destroys, fake.inits);
	put_task_struct(task);
	schedule();
}

OVTEST(perf_kernel_counter, lookups_refuse_other_files)
{
	fake_pmu fake("kclook");
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	event_fd perf(open(&a));
	ASSERT_TRUE(perf.fd >= 0L);
	struct file *mine = perf_event_get(unsigned(perf.fd));
	ASSERT_TRUE(!(IS_ERR(mine)));
	EXPECT_TRUE(perf_get_event(mine) == perftest::event_of(perf.fd));
	EXPECT_TRUE(perf_event_attrs(perf_get_event(mine))->type == a.type);
	fput(mine);
	EXPECT_EQ(PTR_ERR(perf_event_attrs(nullptr)), long(-EINVAL));

	struct file *other = anon_inode_getfile("[other]", &other_fops, nullptr, O_RDWR);
	ASSERT_TRUE(!(IS_ERR(other)));
	EXPECT_EQ(PTR_ERR(perf_get_event(other)), long(-EINVAL));
	int fd = get_unused_fd_flags(O_RDWR);
	ASSERT_TRUE(fd >= 0);
	fd_install(unsigned(fd), other);
	EXPECT_EQ(PTR_ERR(perf_event_get(unsigned(fd))), long(-EBADF));
	EXPECT_EQ(PTR_ERR(perf_event_get(9999)), long(-EBADF));
	close_fd(unsigned(fd));
}
