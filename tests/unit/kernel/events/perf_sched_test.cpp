// Events on their sources: groups that do not all fit take turns on the
// multiplexing timer, a pinned group that cannot go on is in error and
// keeps later hardware groups of its pass off, exclusive groups, the
// switch hooks' key, and the controls and reads of the event file.
#include "perf_fixture.h"

#include <asm/uaccess.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>

#include "../../image/image.h"
#include "../child_fixture.h"
#include "../../drivers/base/dm_fixture.h"

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;
using perftest::settle;

namespace {
enum perf_event_state state_of(const event_fd &fd)
{
	return event_of(fd.fd)->state;
}

long ioctl(const event_fd &fd, unsigned int cmd, unsigned long arg)
{
	return sys_ioctl(unsigned(fd.fd), cmd, arg);
}

u64 read_buf[64];

long read_event(const event_fd &fd, size_t count)
{
	memset(read_buf, 0xa5, sizeof read_buf);
	return sys_read(unsigned(fd.fd), ovtest_user(reinterpret_cast<char *>(read_buf)), count);
}
} // namespace

OVTEST(perf_sched, flexible_groups_take_turns)
{
	fake_pmu fake;
	fake.counters = 2;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	event_fd a0(open(&a)), a1(open(&a, 0, -1, int(a0.fd)));
	event_fd b0(open(&a)), b1(open(&a, 0, -1, int(b0.fd)));
	ASSERT_TRUE(a1.fd >= 0 && b1.fd >= 0);
	struct perf_cpu_context *cpuctx = fake.pmu.pmu_cpu_context;
	struct perf_event_context *ctx = event_of(a0.fd)->ctx;

	// The first group fills both counters; the second waits its turn.
	EXPECT_EQ(state_of(a0), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(a1), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(b0), PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(ctx->rotate_necessary, 1);
	EXPECT_EQ(cpuctx->hrtimer_active, 1U);
	EXPECT_EQ(cpuctx->task_ctx, ctx);

	for (int turn = 0; turn < 4; turn++) {
		const bool b_on = turn % 2 == 0;
		EXPECT_EQ(perf_mux_hrtimer_handler(&cpuctx->hrtimer), HRTIMER_RESTART);
		EXPECT_EQ(state_of(b0), b_on ? PERF_EVENT_STATE_ACTIVE : PERF_EVENT_STATE_INACTIVE);
		EXPECT_EQ(state_of(b1), b_on ? PERF_EVENT_STATE_ACTIVE : PERF_EVENT_STATE_INACTIVE);
		EXPECT_EQ(state_of(a0), b_on ? PERF_EVENT_STATE_INACTIVE : PERF_EVENT_STATE_ACTIVE);
		EXPECT_EQ(fake.used, 2);
	}

	// With rotation off the timer still fires but the order stays.
	ctx->rotate_disable = 1;
	EXPECT_EQ(perf_mux_hrtimer_handler(&cpuctx->hrtimer), HRTIMER_RESTART);
	EXPECT_EQ(state_of(a0), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(b0), PERF_EVENT_STATE_INACTIVE);
	ctx->rotate_disable = 0;

	// Once everything fits, the timer finds nothing to do and stops.
	close_fd(unsigned(b1.fd));
	b1.fd = -1;
	close_fd(unsigned(b0.fd));
	b0.fd = -1;
	settle();
	perf_mux_hrtimer_handler(&cpuctx->hrtimer);
	EXPECT_EQ(perf_mux_hrtimer_handler(&cpuctx->hrtimer), HRTIMER_NORESTART);
	EXPECT_EQ(cpuctx->hrtimer_active, 0U);
	EXPECT_EQ(fake.used, 2);
}

OVTEST(perf_sched, a_pinned_group_that_cannot_go_on)
{
	fake_pmu fake;
	fake.counters = 2;
	struct perf_event_attr pinned = attr_of(u32(fake.pmu.type));
	pinned.pinned = 1;
	pinned.disabled = 1;
	struct perf_event_attr member = attr_of(u32(fake.pmu.type));
	member.disabled = 1;
	struct perf_event_attr flexible = attr_of(u32(fake.pmu.type));
	// Three members for two counters.
	event_fd p0(open(&pinned)), p1(open(&member, 0, -1, int(p0.fd))), p2(open(&member, 0, -1, int(p0.fd)));
	event_fd f(open(&flexible));
	ASSERT_TRUE(p2.fd >= 0 && f.fd >= 0);
	EXPECT_EQ(state_of(f), PERF_EVENT_STATE_ACTIVE);

	// Enabled as a group, it fails as a whole, goes to error and leaves
	// no counter taken; the flexible group after it in the same pass is
	// kept off too (it waits for the timer).
	EXPECT_EQ(ioctl(p1, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP), 0);
	EXPECT_EQ(state_of(p0), PERF_EVENT_STATE_ERROR);
	EXPECT_EQ(state_of(p1), PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(state_of(f), PERF_EVENT_STATE_INACTIVE);
	struct perf_event_context *ctx = event_of(p0.fd)->ctx;
	EXPECT_EQ(ctx->rotate_necessary, 1);
	EXPECT_EQ(fake.used, 0);
	EXPECT_EQ(read_event(p0, sizeof read_buf), 0); // no meaningful count

	// In error it is passed over: at the next turn the flexible group
	// goes on; an enable tries the pinned group again.
	EXPECT_EQ(perf_mux_hrtimer_handler(&fake.pmu.pmu_cpu_context->hrtimer), HRTIMER_RESTART);
	EXPECT_EQ(state_of(f), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(p0), PERF_EVENT_STATE_ERROR);
	EXPECT_EQ(ioctl(p2, PERF_EVENT_IOC_DISABLE, 0), 0);
	EXPECT_EQ(ioctl(p0, PERF_EVENT_IOC_ENABLE, 0), 0);
	EXPECT_EQ(state_of(p0), PERF_EVENT_STATE_ACTIVE); // two members fit now
	EXPECT_EQ(state_of(p1), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(f), PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(fake.used, 2);
}

OVTEST(perf_sched, exclusive_groups)
{
	// An exclusive group holds a hardware source alone; software groups
	// go on all the same.
	static const struct {
		int ctxn; // the second group's source class
		enum perf_event_state second;
	} rows[] = {
		{perf_hw_context, PERF_EVENT_STATE_INACTIVE},
		{perf_sw_context, PERF_EVENT_STATE_ACTIVE},
	};
	for (const auto &r : rows) {
		fake_pmu fake("excl", 0, r.ctxn);
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		a.exclusive = 1;
		event_fd first(open(&a));
		a.exclusive = 0;
		event_fd second(open(&a));
		ASSERT_TRUE(second.fd >= 0);
		EXPECT_EQ(state_of(first), PERF_EVENT_STATE_ACTIVE);
		EXPECT_EQ(state_of(second), r.second);
		EXPECT_EQ(fake.pmu.pmu_cpu_context->exclusive, 1);
	}
	settle();
}

OVTEST(perf_sched, the_switch_hooks_follow_task_events)
{
	fake_pmu fake;
	EXPECT_FALSE(static_key_enabled(&perf_sched_events));
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	{
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		EXPECT_TRUE(static_key_enabled(&perf_sched_events));
		// A switch away and back takes the context off and on again.
		struct perf_event_context *ctx = event_of(e.fd)->ctx;
		struct perf_cpu_context *cpuctx = fake.pmu.pmu_cpu_context;
		{
			ovrin::irq_save_guard irq;
			__perf_event_task_sched_out(current, current);
			EXPECT_EQ(cpuctx->task_ctx, nullptr);
			EXPECT_EQ(state_of(e), PERF_EVENT_STATE_INACTIVE);
			EXPECT_EQ(fake.used, 0);
			__perf_event_task_sched_in(current, current);
		}
		EXPECT_EQ(cpuctx->task_ctx, ctx);
		EXPECT_EQ(state_of(e), PERF_EVENT_STATE_ACTIVE);
	}
	settle();
	EXPECT_FALSE(static_key_enabled(&perf_sched_events));
}

namespace {

// The switch calls a source heard: the task context it was given and the
// direction.
struct switch_call {
	struct perf_event_context *ctx;
	bool in;
};
switch_call heard[8];
unsigned nheard;

void hear(struct perf_event_context *ctx, bool sched_in)
{
	if (nheard < 8)
		heard[nheard] = {ctx, sched_in};
	nheard++;
}

// A switch from the test's task to the child and back.
void switch_away_and_back(struct task_struct *child)
{
	nheard = 0;
	ovrin::irq_save_guard irq;
	__perf_event_task_sched_out(current, child);
	__perf_event_task_sched_in(child, current);
}

} // namespace

// A driver that asks for switch calls gets one on the way out and one on
// the way in, with its task context when one is on the CPU (the task
// context's switch makes that call), until its last user gives up.
OVTEST(perf_sched, switch_calls_while_a_driver_asks)
{
	fake_pmu fake;
	fake.pmu.sched_task = hear;
	struct perf_cpu_context *cpuctx = fake.pmu.pmu_cpu_context;
	held_child child;
	ASSERT_TRUE(child.p != nullptr);
	const int users = perf_sched_cb_usages;
	perf_sched_cb_inc(&fake.pmu);
	perf_sched_cb_inc(&fake.pmu);
	EXPECT_EQ(perf_sched_cb_usages, users + 2);

	// No task context: the list's calls, out then in.
	switch_away_and_back(child.p);
	ASSERT_EQ(nheard, 2u);
	EXPECT_TRUE(heard[0].ctx == nullptr && !heard[0].in);
	EXPECT_TRUE(heard[1].ctx == nullptr && heard[1].in);
	// A switch to the same task is none.
	nheard = 0;
	{
		ovrin::irq_save_guard irq;
		perf_pmu_sched_task(current, current, false);
	}
	EXPECT_EQ(nheard, 0u);

	{
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		struct perf_event_context *ctx = event_of(e.fd)->ctx;
		ASSERT_TRUE(cpuctx->task_ctx == ctx);
		// Once each way, with the context, never twice.
		switch_away_and_back(child.p);
		ASSERT_EQ(nheard, 2u);
		EXPECT_TRUE(heard[0].ctx == ctx && !heard[0].in);
		EXPECT_TRUE(heard[1].ctx == ctx && heard[1].in);
	}
	settle();

	// One user left still hears; none left, nothing.
	perf_sched_cb_dec(&fake.pmu);
	switch_away_and_back(child.p);
	EXPECT_EQ(nheard, 2u);
	perf_sched_cb_dec(&fake.pmu);
	EXPECT_EQ(perf_sched_cb_usages, users);
	switch_away_and_back(child.p);
	EXPECT_EQ(nheard, 0u);
}

namespace {
enum clone_relation { NONE, CHILD_CLONES_OURS, OURS_CLONES_CHILD };

// Makes ctx a clone of parent, generation gen.
void clone_of(struct perf_event_context *ctx, struct perf_event_context *parent)
{
	get_ctx(parent);
	ctx->parent_ctx = parent;
	ctx->parent_gen = parent->generation;
}

void unclone(struct perf_event_context *ctx)
{
	if (ctx->parent_ctx)
		put_ctx(ctx->parent_ctx);
	ctx->parent_ctx = nullptr;
}
} // namespace

// A switch between two tasks whose contexts are unchanged clones of one
// another swaps the contexts: the events stay on the source, and those
// with inherit_stat exchange their counts.  A context changed since the
// cloning, a pinned one or two unrelated ones are switched out and in.
OVTEST(perf_sched, equivalent_clones_swap_on_a_switch)
{
	static const struct {
		const char *what;
		clone_relation relation;
		bool changed_since; // the parent got another event
		bool pinned;
		bool swaps;
	} rows[] = {
		{"the child's a clone of ours", CHILD_CLONES_OURS, false, false, true},
		{"ours a clone of the child's", OURS_CLONES_CHILD, false, false, true},
		{"ours changed since the cloning", CHILD_CLONES_OURS, true, false, false},
		{"the child's pinned", CHILD_CLONES_OURS, false, true, false},
		{"no clones", NONE, false, false, false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fake_pmu fake;
		held_child child;
		ASSERT_TRUE(child.p != nullptr);
		struct perf_event_attr a = attr_of(u32(fake.pmu.type));
		a.inherit_stat = 1;
		event_fd ours(open(&a)), theirs(open(&a, child.pid()));
		ASSERT_TRUE(ours.fd >= 0 && theirs.fd >= 0);
		struct perf_event *our_event = event_of(ours.fd), *their_event = event_of(theirs.fd);
		struct perf_event_context *our_ctx = our_event->ctx, *child_ctx = their_event->ctx;
		struct perf_cpu_context *cpuctx = fake.pmu.pmu_cpu_context;
		if (r.relation == CHILD_CLONES_OURS)
			clone_of(child_ctx, our_ctx);
		else if (r.relation == OURS_CLONES_CHILD)
			clone_of(our_ctx, child_ctx);
		if (r.changed_since)
			our_ctx->generation++;
		if (r.pinned)
			child_ctx->pin_count++;
		our_event->count = 5;
		their_event->count = 7;
		{
			ovrin::irq_save_guard irq;
			__perf_event_task_sched_out(current, child.p);
			if (r.swaps) {
				EXPECT_TRUE(current->perf_event_ctxp[perf_hw_context] == child_ctx);
				EXPECT_TRUE(child.p->perf_event_ctxp[perf_hw_context] == our_ctx);
				EXPECT_TRUE(our_ctx->task == child.p);
				EXPECT_TRUE(child_ctx->task == current);
				EXPECT_TRUE(cpuctx->task_ctx == our_ctx);
				EXPECT_EQ(state_of(ours), PERF_EVENT_STATE_ACTIVE);
				EXPECT_EQ(fake.used, 1);
				// The active one was read first (the fake adds one).
				EXPECT_EQ(our_event->count, s64(7));
				EXPECT_EQ(their_event->count, s64(6));
			} else {
				EXPECT_TRUE(current->perf_event_ctxp[perf_hw_context] == our_ctx);
				EXPECT_TRUE(cpuctx->task_ctx == nullptr);
				EXPECT_EQ(fake.used, 0);
			}
			__perf_event_task_sched_in(current, child.p);
			// The child's events (the swapped-in context) are on.
			EXPECT_EQ(fake.used, 1);
			EXPECT_TRUE(cpuctx->task_ctx == child.p->perf_event_ctxp[perf_hw_context]);
			// And back again.
			__perf_event_task_sched_out(child.p, current);
			__perf_event_task_sched_in(child.p, current);
		}
		EXPECT_TRUE(current->perf_event_ctxp[perf_hw_context] == our_ctx);
		EXPECT_TRUE(child.p->perf_event_ctxp[perf_hw_context] == child_ctx);
		EXPECT_TRUE(our_ctx->task == current);
		EXPECT_TRUE(cpuctx->task_ctx == our_ctx);
		EXPECT_EQ(state_of(ours), PERF_EVENT_STATE_ACTIVE);
		if (r.pinned)
			child_ctx->pin_count--;
		if (r.relation == CHILD_CLONES_OURS && !r.changed_since && !r.pinned) {
			// A new event makes the clone differ from its parent.
			u64 gen = child_ctx->generation;
			event_fd more(open(&a, child.pid()));
			EXPECT_TRUE(more.fd >= 0);
			EXPECT_TRUE(child_ctx->parent_ctx == nullptr);
			EXPECT_GT(child_ctx->generation, gen);
			{
				ovrin::irq_save_guard irq;
				__perf_event_task_sched_out(current, child.p);
				EXPECT_TRUE(cpuctx->task_ctx == nullptr);
				__perf_event_task_sched_in(child.p, current);
			}
		}
		unclone(child_ctx);
		unclone(our_ctx);
	}
	settle();
}

OVTEST(perf_read, formats_and_sizes)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID;
	struct perf_event_attr g = a;
	g.read_format |= PERF_FORMAT_GROUP;
	event_fd leader(open(&g)), s1(open(&a, 0, -1, int(leader.fd))), s2(open(&a, 0, -1, int(leader.fd)));
	ASSERT_TRUE(s2.fd >= 0);
	struct perf_event *e[] = {event_of(leader.fd), event_of(s1.fd), event_of(s2.fd)};
	e[0]->count = 10;
	e[1]->count = 20;
	e[2]->count = 30;
	unit_sched_clock_ns += 5000;

	// nr, enabled, running, then {value, id} per member; each read of an
	// active member adds one (the fake's read).
	EXPECT_EQ(read_event(leader, 71), -ENOSPC);
	EXPECT_EQ(read_event(leader, 72), 72);
	EXPECT_EQ(read_buf[0], 3U);
	EXPECT_TRUE(read_buf[1] >= 5000 && read_buf[1] == read_buf[2]);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(read_buf[3 + 2 * i], u64(10 * (i + 1) + 1));
		EXPECT_EQ(read_buf[4 + 2 * i], e[i]->id);
	}
	EXPECT_EQ(read_buf[9], 0xa5a5a5a5a5a5a5a5ULL); // nothing past it

	EXPECT_EQ(read_event(s1, 31), -ENOSPC);
	EXPECT_EQ(read_event(s1, sizeof read_buf), 32);
	EXPECT_EQ(read_buf[0], 22U);
	EXPECT_TRUE(read_buf[1] >= 5000 && read_buf[1] == read_buf[2]);
	EXPECT_EQ(read_buf[3], e[1]->id);

	// Stopped, the count and the running time stand still.
	EXPECT_EQ(ioctl(leader, PERF_EVENT_IOC_DISABLE, 0), 0);
	EXPECT_EQ(read_event(s1, 32), 32);
	const u64 running = read_buf[2];
	unit_sched_clock_ns += 5000;
	EXPECT_EQ(read_event(s1, 32), 32);
	EXPECT_EQ(read_buf[0], 22U);
	EXPECT_EQ(read_buf[2], running);
	EXPECT_EQ(ioctl(s1, PERF_EVENT_IOC_RESET, 0), 0);
	EXPECT_EQ(read_event(s1, 32), 32);
	EXPECT_EQ(read_buf[0], 0U);
}

OVTEST(perf_ioctl, commands)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.disabled = 1;
	event_fd leader(open(&a)), sibling(open(&a, 0, -1, int(leader.fd)));
	struct perf_event_attr sampling = attr_of(u32(fake.pmu.type));
	sampling.sample_period = 100;
	sampling.inherit = 1;
	event_fd inheriting(open(&sampling));
	sampling.inherit = 0;
	event_fd plain(open(&sampling));
	ASSERT_TRUE(sibling.fd >= 0 && inheriting.fd >= 0 && plain.fd >= 0);

	// Enable from a sibling with the group flag: the whole group.
	EXPECT_EQ(ioctl(sibling, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP), 0);
	EXPECT_EQ(state_of(leader), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(state_of(sibling), PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(ioctl(leader, PERF_EVENT_IOC_DISABLE, 0), 0);
	EXPECT_EQ(state_of(leader), PERF_EVENT_STATE_OFF);
	EXPECT_EQ(fake.used, 2); // the two sampling events

	static u64 value;
	static const struct {
		const event_fd *fd;
		unsigned int cmd;
		u64 value; // for the period command
		long result;
	} rows[] = {
		{&inheriting, PERF_EVENT_IOC_REFRESH, 0, -EINVAL},
		{&leader, PERF_EVENT_IOC_REFRESH, 0, -EINVAL}, // not sampling
		{&plain, PERF_EVENT_IOC_PERIOD, 0, -EINVAL},
		{&plain, PERF_EVENT_IOC_PERIOD, 1ULL << 63, -EINVAL},
		{&leader, PERF_EVENT_IOC_PERIOD, 10, -EINVAL},
		{&plain, PERF_EVENT_IOC_PERIOD, 4000, 0},
		{&plain, PERF_EVENT_IOC_PAUSE_OUTPUT, 1, -EINVAL},
		{&plain, PERF_EVENT_IOC_SET_FILTER, 0, -EINVAL},
		{&plain, PERF_EVENT_IOC_QUERY_BPF, 0, -EOPNOTSUPP},
		{&plain, 0x2499, 0, -ENOTTY},
		{&plain, PERF_EVENT_IOC_SET_OUTPUT, 0, -EBADF}, // no such descriptor (below)
	};
	for (const auto &r : rows) {
		value = r.value;
		unsigned long arg = r.cmd == PERF_EVENT_IOC_PERIOD ? ovtest_user(&value).addr() : 0;
		if (r.cmd == PERF_EVENT_IOC_SET_OUTPUT)
			arg = 999;
		EXPECT_EQ(ioctl(*r.fd, r.cmd, arg), r.result);
	}
	EXPECT_EQ(event_of(plain.fd)->hw.sample_period, 4000U);
	value = 0;
	EXPECT_EQ(ioctl(plain, PERF_EVENT_IOC_ID, ovtest_user(&value).addr()), 0);
	EXPECT_EQ(value, event_of(plain.fd)->id);
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(ioctl(plain, PERF_EVENT_IOC_PERIOD, USER_DS), -EFAULT);
	EXPECT_EQ(ioctl(plain, PERF_EVENT_IOC_ID, USER_DS), -EFAULT);
	set_fs(fs);
}

OVTEST(perf_pmu, devices_on_the_event_source_bus)
{
	fake_pmu before("before");
	fake_pmu unnamed(nullptr);
	EXPECT_EQ(before.pmu.dev, nullptr);
	// The bus's start makes the devices of the sources already there;
	// later ones get theirs at registration, unnamed ones none.
	ASSERT_EQ(perf_event_sysfs_init(), 0);
	ASSERT_TRUE(before.pmu.dev != nullptr);
	EXPECT_STREQ(dev_name(before.pmu.dev), "before");
	EXPECT_EQ(unnamed.pmu.dev, nullptr);
	fake_pmu after("after");
	ASSERT_TRUE(after.pmu.dev != nullptr);
	EXPECT_STREQ(dev_name(after.pmu.dev), "after");
	ASSERT_TRUE(perf_swevent.dev != nullptr);

	// The interval: at least 1 ms, in nanoseconds past 32 bits.
	const struct attribute_group *group = after.pmu.dev->bus->dev_groups[0];
	auto *type = container_of(group->attrs[0], struct device_attribute, attr);
	auto *mux = container_of(group->attrs[1], struct device_attribute, attr);
	static char page[PAGE_SIZE] __aligned(PAGE_SIZE);
	EXPECT_EQ(type->show(after.pmu.dev, type, page), 2);
	EXPECT_EQ(page[0], char('0' + after.pmu.type));
	// The source that made the CPU context has its timer's interval.
	EXPECT_EQ(mux->show(before.pmu.dev, mux, page), 2);
	EXPECT_STREQ(page, "4\n");
	EXPECT_EQ(mux->store(before.pmu.dev, mux, "0", 1), -EINVAL);
	EXPECT_EQ(mux->store(before.pmu.dev, mux, "x", 1), -EINVAL);
	EXPECT_EQ(mux->store(before.pmu.dev, mux, "3000", 4), 4);
	EXPECT_EQ(before.pmu.hrtimer_interval_ms, 3000);
	EXPECT_EQ(before.pmu.pmu_cpu_context->hrtimer_interval, ktime_t(3000000000LL));
	// No address filters: the file is hidden.
	EXPECT_EQ(group->is_visible(&after.pmu.dev->kobj, group->attrs[2], 2), umode_t(0));
	EXPECT_EQ(group->is_visible(&after.pmu.dev->kobj, group->attrs[0], 0), umode_t(0444));

	// A source's named events: each file shows the string selecting it,
	// one without a string shows nothing.
	PMU_EVENT_ATTR_STRING(cycles, cycles_attr, "event=0x11");
	PMU_EVENT_ATTR_STRING(unnamed, unnamed_attr, nullptr);
	static struct attribute *event_attrs[] = {&cycles_attr.attr.attr, &unnamed_attr.attr.attr, nullptr};
	static const struct attribute_group events_group = {.name = "events", .attrs = event_attrs};
	static const struct attribute_group *groups[] = {&events_group, nullptr};
	fake_pmu named("named_events", 0, perf_hw_context, groups);
	ASSERT_TRUE(named.pmu.dev != nullptr);
	EXPECT_EQ(dmtest::read(&named.pmu.dev->kobj, "events/cycles", page, sizeof page), 11);
	EXPECT_STREQ(page, "event=0x11\n");
	EXPECT_EQ(dmtest::read(&named.pmu.dev->kobj, "events/unnamed", page, sizeof page), 0);
	EXPECT_STREQ(page, "");
}
