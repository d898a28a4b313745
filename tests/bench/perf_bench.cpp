// Performance-event benchmarks: a switch between two kernel threads while
// one of them has a task event counting its switches (the hooks take its
// software context off and on each time), and the read of a group of
// three software events with times and ids, and a page-fault sample
// written into a mapped buffer; and a fork that copies one inheriting
// counter, against a plain one.
#include "bench.h"
#include "switch_pair.h"
#include "../unit/kernel/events/perf_fixture.h"

#include <ovrin/clone_args.h>
#include <ovrin/err.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include "../unit/image/image.h"

using namespace switch_pair;

OVTEST(bench, perf_switch_with_one_task_event_counting)
{
	go = done = started = 0;
	switch_name = "perf.switch_one_task_event";
	struct task_struct *threads[2];
	for (auto &t : threads) {
		t = unit_thread_create(yielder, nullptr, 0);
		BUG_ON(IS_ERR(t));
		get_task_struct(t);
	}
	schedule(); // both wait for go
	struct perf_event_attr a = perftest::attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
	perftest::event_fd e(perftest::open(&a, threads[0]->pid));
	ASSERT_TRUE(e.fd >= 0);
	go = 1;
	wake_up_process(threads[0]);
	wake_up_process(threads[1]);
	schedule(); // returns once both have ended
	EXPECT_EQ(done, 2ul);
	EXPECT_TRUE(perftest::event_of(e.fd)->count >= s64(rounds));
	for (auto *t : threads)
		put_task_struct(t);
}

OVTEST(bench, perf_read_of_a_group_of_three)
{
	struct perf_event_attr a = perftest::attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.read_format =
		PERF_FORMAT_GROUP | PERF_FORMAT_ID | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
	perftest::event_fd leader(perftest::open(&a));
	a.config = PERF_COUNT_SW_PAGE_FAULTS_MIN;
	perftest::event_fd min(perftest::open(&a, 0, -1, int(leader.fd)));
	a.config = PERF_COUNT_SW_CONTEXT_SWITCHES;
	perftest::event_fd sw(perftest::open(&a, 0, -1, int(leader.fd)));
	ASSERT_TRUE(sw.fd >= 0);
	static u64 values[9];
	constexpr unsigned reads = 200;
	long got = 0;
	ovbench_start();
	for (unsigned i = 0; i < reads; i++)
		got += sys_read(unsigned(leader.fd), ovtest_user(reinterpret_cast<char *>(values)), sizeof values);
	ovbench_stop("perf.group_read", reads, "read");
	EXPECT_EQ(got, long(reads * 72));
	EXPECT_EQ(values[0], 3U);
}

// What sampling adds to a page fault: the software event's report with one
// event sampling every fault (IP, TID and time) into a mapped buffer that
// the kernel overwrites.
OVTEST(bench, perf_page_fault_sample)
{
	struct perf_event_attr a = perftest::attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
	perftest::event_fd e(perftest::open(&a));
	ASSERT_TRUE(e.fd >= 0);
	struct perf_event *event = perftest::event_of(e.fd);
	struct perf_buffer *rb = rb_alloc(4, 0, -1, 0);
	ASSERT_TRUE(rb != nullptr);
	atomic_set(&rb->mmap_count, 1);
	{
		ovrin::mutex_guard guard(event->mmap_mutex);
		ring_buffer_attach(event, rb);
	}
	struct pt_regs regs = {};
	regs.ARM_pc = 0x8000;
	regs.ARM_cpsr = 0x10;
	constexpr unsigned faults = 500;
	ovbench_start();
	for (unsigned i = 0; i < faults; i++)
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0x10000 + i * 4096);
	ovbench_stop("perf.fault_sample", faults, "sample");
	EXPECT_EQ(rb->user_page->data_head, u64(faults) * 32);
	ovrin::mutex_guard guard(event->mmap_mutex);
	ring_buffer_attach(event, nullptr);
}

namespace {
int fork_child_ends(void *)
{
	do_exit(0);
}

// Copies of the caller as sharing threads, timed; each is then let run
// to its end.  How many were made.
unsigned time_copies(const char *name)
{
	constexpr unsigned copies = 32;
	static struct task_struct *made[copies];
	struct kernel_clone_args args = {};
	args.flags = CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM | CF_SHARE_FS | CF_SHARE_FILES;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&fork_child_ends);
	unsigned n = 0;
	ovbench_start();
	for (; n < copies; n++) {
		made[n] = copy_process(nullptr, 0, -1, &args);
		if (IS_ERR(made[n]))
			break;
	}
	ovbench_stop(name, n, "fork");
	for (unsigned i = 0; i < n; i++)
		wake_up_new_task(made[i]);
	for (int i = 0; i < 4; i++)
		schedule();
	perftest::settle();
	return n;
}
} // namespace

OVTEST(bench, perf_fork_with_one_inherited_counting_event)
{
	EXPECT_EQ(time_copies("perf.fork_plain"), 32U);
	struct perf_event_attr a = perftest::attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.inherit = 1;
	perftest::event_fd e(perftest::open(&a));
	ASSERT_TRUE(e.fd >= 0);
	EXPECT_EQ(time_copies("perf.fork_one_inherited_event"), 32U);
}
