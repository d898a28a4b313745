// Inheritance and release: a fork copies the caller's inheriting events
// into the child (off when the parent event is off), the child's exit
// folds and frees its copies, closing the parent while a child runs
// frees each copy once, and a fork that fails part-way leaves nothing.
#include "perf_fixture.h"
#include "../../mm/slab_hooks.h"

#include <ovrin/clone_args.h>
#include <ovrin/delayacct.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;
using perftest::settle;

namespace {

struct completion child_go, child_done;

// A child that waits to be told to end.
int waiting_child(void *)
{
	wait_for_completion(&child_go);
	complete(&child_done);
	do_exit(0);
}

int child_exits(void *)
{
	do_exit(0);
}

struct kernel_clone_args args_for(int (*fn)(void *))
{
	struct kernel_clone_args args = {};
	// Sharing the table: a close of the caller's descriptor is the last.
	args.flags = CF_SHARE_FILES;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(fn);
	return args;
}

long spawn(int (*fn)(void *))
{
	init_completion(&child_go);
	init_completion(&child_done);
	struct kernel_clone_args args = args_for(fn);
	return kernel_clone(&args);
}

// Lets a released child run to its end (and be reaped).
void finish_child()
{
	complete(&child_go);
	wait_for_completion(&child_done);
	for (int i = 0; i < 4; i++)
		schedule();
	settle();
}

int children(struct perf_event *event)
{
	int n = 0;
	struct perf_event *child;
	mutex_lock(&event->child_mutex);
	list_for_each_entry(child, &event->child_list, child_list)
		n++;
	mutex_unlock(&event->child_mutex);
	return n;
}

struct perf_event *first_child(struct perf_event *event)
{
	return list_first_entry_or_null(&event->child_list, struct perf_event, child_list);
}

// A plain event beside the inheriting one: the child's context is then
// no clone of the caller's, so no switch swaps the two under the case.
struct anchor {
	struct perf_event_attr attr;
	event_fd fd;
	explicit anchor(fake_pmu &fake) : attr(attr_of(u32(fake.pmu.type))), fd(open(&attr)) { BUG_ON(fd.fd < 0); }
};

} // namespace

OVTEST(perf_inherit, a_fork_copies_only_inheriting_events)
{
	fake_pmu fake("inh");
	struct perf_event_attr plain = attr_of(u32(fake.pmu.type));
	struct perf_event_attr inheriting = plain;
	inheriting.inherit = 1;
	event_fd a(open(&plain)), b(open(&inheriting));
	ASSERT_TRUE(a.fd >= 0L);
	ASSERT_TRUE(b.fd >= 0L);
	ASSERT_TRUE(spawn(waiting_child) > 0L);
	EXPECT_EQ(children(event_of(a.fd)), 0);
	ASSERT_EQ(children(event_of(b.fd)), 1);
	struct perf_event *copy = first_child(event_of(b.fd));
	EXPECT_TRUE(copy->parent == event_of(b.fd));
	// Not every group came along: the child's context is no clone.
	EXPECT_TRUE(copy->ctx->parent_ctx == nullptr);
	EXPECT_EQ(fake.inits, 3);
	finish_child();
	// Its exit freed the copy, once.
	EXPECT_EQ(children(event_of(b.fd)), 0);
	EXPECT_EQ(fake.destroys, 1);
}

OVTEST(perf_inherit, a_parent_off_at_the_fork_gives_an_off_child)
{
	fake_pmu fake("inhoff");
	anchor plain(fake);
	// Off by the attribute or by an ioctl after opening on.
	for (int by_ioctl = 0; by_ioctl < 2; by_ioctl++) {
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		a.inherit = 1;
		a.disabled = !by_ioctl;
		event_fd fd(open(&a));
		ASSERT_TRUE(fd.fd >= 0L);
		struct perf_event *event = event_of(fd.fd);
		if (by_ioctl)
			perf_event_disable(event);
		ASSERT_TRUE(spawn(waiting_child) > 0L);
		ASSERT_EQ(children(event), 1);
		EXPECT_EQ(int(first_child(event)->state), int(PERF_EVENT_STATE_OFF));
		// Turning the parent on turns its copies on.
		perf_event_enable(event);
		EXPECT_GE(int(first_child(event)->state), int(PERF_EVENT_STATE_INACTIVE));
		finish_child();
	}
}

OVTEST(perf_inherit, exit_folds_a_childs_count_into_its_parent)
{
	fake_pmu fake("inhfold");
	anchor plain(fake);
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.inherit = 1;
	event_fd fd(open(&a));
	ASSERT_TRUE(fd.fd >= 0L);
	struct perf_event *event = event_of(fd.fd);
	ASSERT_TRUE(spawn(waiting_child) > 0L);
	ASSERT_EQ(children(event), 1);
	first_child(event)->count = 40;
	first_child(event)->child_count = 2;
	s64 before = event->child_count;
	finish_child();
	// Once (the fake source's reads add a little on the way out).
	EXPECT_GE(event->child_count - before, 42);
	EXPECT_LT(event->child_count - before, 50);
	u64 enabled, running;
	EXPECT_GE(perf_event_read_value(event, &enabled, &running), 42ULL);
}

OVTEST(perf_inherit, closing_a_parent_while_its_child_runs_frees_each_once)
{
	fake_pmu fake("inhrel");
	anchor plain(fake);
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.inherit = 1;
	long fd = open(&a);
	ASSERT_TRUE(fd >= 0L);
	ASSERT_TRUE(spawn(waiting_child) > 0L);
	struct perf_event *copy = first_child(event_of(fd));
	ASSERT_TRUE(copy != nullptr);
	struct perf_event_context *child_ctx = copy->ctx;
	EXPECT_EQ(close_fd(unsigned(fd)), 0);
	settle();
	// The copy left the child's context with its parent.
	EXPECT_EQ(fake.destroys, 2);
	EXPECT_EQ(child_ctx->nr_events, 0);
	finish_child();
	EXPECT_EQ(fake.destroys, 2);
}

OVTEST(perf_inherit, a_failed_fork_leaves_no_copy_behind)
{
	fake_pmu fake("inhfail");
	anchor plain(fake);
	// Only the allocations a fork needs are failed (a delay record is
	// optional).
	int delays = delayacct_on;
	delayacct_on = 0;
	// Fails each allocation of a fork in turn until one goes through:
	// how many failed.  Each failure leaves no copy of the event.
	auto failures = [&](struct perf_event *event) {
		int refs = event ? atomic_read(&event->refcount) : 0;
		unsigned failed = 0;
		for (unsigned skip = 0; skip < 40; skip++) {
			struct kernel_clone_args args = args_for(child_exits);
			stub_slab_fail_from(skip, 1);
			struct task_struct *p = copy_process(nullptr, 0, -1, &args);
			stub_slab_fail_next(0);
			if (!IS_ERR(p)) {
				if (event)
					EXPECT_EQ(children(event), 1);
				wake_up_new_task(p);
				for (int i = 0; i < 4; i++)
					schedule();
				settle();
				break;
			}
			failed++;
			EXPECT_EQ(PTR_ERR(p), long(-ENOMEM));
			settle();
			if (event) {
				EXPECT_EQ(children(event), 0);
				EXPECT_EQ(atomic_read(&event->refcount), refs);
			}
			EXPECT_EQ(fake.destroys, fake.inits - 1 - (event ? 1 : 0));
		}
		return failed;
	};
	unsigned plain_fork = failures(nullptr);
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.inherit = 1;
	event_fd fd(open(&a));
	ASSERT_TRUE(fd.fd >= 0L);
	struct perf_event *event = event_of(fd.fd);
	// The child's context and its copy are made too, and failed.
	EXPECT_GE(failures(event), plain_fork + 2);
	EXPECT_EQ(children(event), 0);
	EXPECT_EQ(fake.destroys, fake.inits - 2);
	delayacct_on = delays;
}

// A group of inheriting events comes into the child whole: the sibling's
// copy joins the leader's copy, for sources of either kind of context and
// for a built-in software clock beside a hardware leader.
OVTEST(perf_inherit, a_fork_copies_a_group_with_its_siblings)
{
	static const struct {
		int ctxn;
		bool software_clock;
	} rows[] = {{perf_hw_context, false}, {perf_sw_context, false}, {perf_hw_context, true}};
	for (const auto &row : rows) {
		fake_pmu fake("inhgrp", 0, row.ctxn);
		anchor plain(fake);
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		a.inherit = 1;
		event_fd leader(open(&a));
		ASSERT_TRUE(leader.fd >= 0L);
		struct perf_event_attr s =
			row.software_clock ? attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK) : a;
		s.inherit = 1;
		event_fd sibling(open(&s, 0, -1, int(leader.fd)));
		ASSERT_TRUE(sibling.fd >= 0L);
		ASSERT_TRUE(spawn(waiting_child) > 0L);
		ASSERT_EQ(children(event_of(leader.fd)), 1);
		ASSERT_EQ(children(event_of(sibling.fd)), 1);
		struct perf_event *lcopy = first_child(event_of(leader.fd));
		struct perf_event *scopy = first_child(event_of(sibling.fd));
		EXPECT_TRUE(scopy->group_leader == lcopy);
		EXPECT_EQ(lcopy->nr_siblings, 1);
		EXPECT_TRUE(scopy->ctx == lcopy->ctx);
		finish_child();
		EXPECT_EQ(children(event_of(leader.fd)), 0);
		EXPECT_EQ(children(event_of(sibling.fd)), 0);
	}
}
