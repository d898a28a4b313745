// perf_event_open as callers meet it: the attribute block's sizes and
// checks, the call's refusals in their order, the paranoia levels for
// callers without privilege, groups and their contexts, exclusive
// sources, and what closing and a task's exit leave behind.
#include "perf_fixture.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>

#include "../child_fixture.h"

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;
using perftest::paranoid;
using perftest::settle;
using perftest::unprivileged;

namespace {
// The caller's block with room past this version's 120 bytes.
union big_attr {
	struct perf_event_attr attr;
	u8 bytes[PERF_ATTR_SIZE_MAX + 8];
};
big_attr ubuf;
} // namespace

OVTEST(perf_attr, sizes_and_tails)
{
	static const struct {
		u32 size;
		int tail_byte; // a non-zero byte at this offset, or -1
		int result;
		u32 size_after; // the caller's size field afterwards
	} rows[] = {
		{0, 100, 0, 0}, // 64: bytes past it are not read
		{63, -1, -E2BIG, 120}, {64, -1, 0, 64},		  {128, 125, -E2BIG, 120}, {128, -1, 0, 128},
		{4096, -1, 0, 4096},   {4096, 4095, -E2BIG, 120}, {4097, -1, -E2BIG, 120},
	};
	for (const auto &r : rows) {
		memset(&ubuf, 0, sizeof ubuf);
		ubuf.attr.type = 9;
		ubuf.attr.size = r.size;
		ubuf.attr.config = 0x1234;
		ubuf.attr.sample_regs_user = 0xff; // at 80: past 64
		if (r.tail_byte >= 0)
			ubuf.bytes[r.tail_byte] = 1;
		struct perf_event_attr k;
		EXPECT_EQ(perf_copy_attr(ovtest_user(&ubuf.attr), &k), r.result);
		EXPECT_EQ(ubuf.attr.size, u32(r.size_after));
		if (r.result)
			continue;
		EXPECT_EQ(k.type, 9U);
		EXPECT_EQ(k.config, 0x1234ULL);
		EXPECT_EQ(k.size, r.size ? r.size : 64U);
		// A 64-byte block leaves the rest of the copy zero.
		EXPECT_EQ(k.sample_regs_user, r.size == 0 || r.size == 64 ? 0ULL : 0xffULL);
		EXPECT_EQ(k.sample_max_stack, 127);
	}

	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	struct perf_event_attr k;
	EXPECT_EQ(perf_copy_attr(user_ptr<struct perf_event_attr>(USER_DS), &k), -EFAULT);
	set_fs(fs);
}

OVTEST(perf_attr, field_checks)
{
	static const struct {
		const char *what;
		void (*set)(struct perf_event_attr *);
		int result;
	} rows[] = {
		{"reserved flag bit", [](struct perf_event_attr *a) { a->__reserved_1 = 1; }, -EINVAL},
		{"reserved_2", [](struct perf_event_attr *a) { a->__reserved_2 = 1; }, -EINVAL},
		{"reserved_3", [](struct perf_event_attr *a) { a->__reserved_3 = 1; }, -EINVAL},
		{"sample bit 22", [](struct perf_event_attr *a) { a->sample_type = PERF_SAMPLE_MAX; }, -EINVAL},
		{"sample bit 63", [](struct perf_event_attr *a) { a->sample_type = 1ULL << 63; }, -EINVAL},
		{"sample bits 0-21",
		 [](struct perf_event_attr *a) {
			 a->sample_type = (PERF_SAMPLE_MAX - 1) & ~(PERF_SAMPLE_BRANCH_STACK | PERF_SAMPLE_REGS_USER |
								    PERF_SAMPLE_STACK_USER | PERF_SAMPLE_REGS_INTR);
		 },
		 0},
		{"read bit 5", [](struct perf_event_attr *a) { a->read_format = PERF_FORMAT_MAX; }, -EINVAL},
		{"branch USER alone",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_BRANCH_STACK;
			 a->branch_sample_type = PERF_SAMPLE_BRANCH_USER;
		 },
		 -EINVAL},
		{"branch bit 18",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_BRANCH_STACK;
			 a->branch_sample_type = PERF_SAMPLE_BRANCH_ANY | PERF_SAMPLE_BRANCH_MAX;
		 },
		 -EINVAL},
		{"regs mask 0", [](struct perf_event_attr *a) { a->sample_type = PERF_SAMPLE_REGS_USER; }, -EINVAL},
		{"regs mask bit 16",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_REGS_USER;
			 a->sample_regs_user = 0x10000;
		 },
		 -EINVAL},
		{"regs mask r0-r15",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_REGS_USER | PERF_SAMPLE_REGS_INTR;
			 a->sample_regs_user = a->sample_regs_intr = 0xffff;
		 },
		 0},
		{"intr mask 0", [](struct perf_event_attr *a) { a->sample_type = PERF_SAMPLE_REGS_INTR; }, -EINVAL},
		{"stack 65535",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_STACK_USER;
			 a->sample_stack_user = 65535;
		 },
		 -EINVAL},
		{"stack 65532",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_STACK_USER;
			 a->sample_stack_user = 65532;
		 },
		 -EINVAL},
		{"stack 65528",
		 [](struct perf_event_attr *a) {
			 a->sample_type = PERF_SAMPLE_STACK_USER;
			 a->sample_stack_user = 65528;
		 },
		 0},
	};
	for (const auto &r : rows) {
		struct perf_event_attr a = attr_of(1);
		r.set(&a);
		struct perf_event_attr k;
		int got = perf_copy_attr(ovtest_user(&a), &k);
		if (got != r.result)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "other result");
	}

	// Branch levels not given come from the exclude bits, and asking
	// for the kernel's needs the right to see it.
	struct perf_event_attr a = attr_of(1), k;
	a.sample_type = PERF_SAMPLE_BRANCH_STACK;
	a.branch_sample_type = PERF_SAMPLE_BRANCH_ANY;
	ASSERT_EQ(perf_copy_attr(ovtest_user(&a), &k), 0);
	EXPECT_EQ(k.branch_sample_type, u64(PERF_SAMPLE_BRANCH_ANY | PERF_SAMPLE_BRANCH_PLM_ALL));
	a.exclude_kernel = 1;
	ASSERT_EQ(perf_copy_attr(ovtest_user(&a), &k), 0);
	EXPECT_EQ(k.branch_sample_type, u64(PERF_SAMPLE_BRANCH_ANY | PERF_SAMPLE_BRANCH_USER | PERF_SAMPLE_BRANCH_HV));
	a.exclude_hv = 1;
	paranoid level(2);
	for (int userns = 0; userns < 2; userns++) {
		unprivileged nobody(userns != 0);
		EXPECT_EQ(perf_copy_attr(ovtest_user(&a), &k), 0);
		a.exclude_kernel = 0;
		EXPECT_EQ(perf_copy_attr(ovtest_user(&a), &k), -EACCES);
		a.exclude_kernel = 1;
	}
}

OVTEST(perf_open, refusals_in_order)
{
	fake_pmu fake;
	const u32 type = u32(fake.pmu.type);
	static const struct {
		const char *what;
		void (*set)(struct perf_event_attr *);
		int pid, cpu;
		unsigned long flags;
		int result;
	} rows[] = {
		{"flag 0x10", nullptr, 0, -1, 0x10, -EINVAL},
		{"flags checked before the block", [](struct perf_event_attr *a) { a->size = 63; }, 0, -1, 0x10,
		 -EINVAL},
		{"period bit 63", [](struct perf_event_attr *a) { a->sample_period = 1ULL << 63; }, 0, -1, 0, -EINVAL},
		{"frequency over the rate",
		 [](struct perf_event_attr *a) {
			 a->freq = 1;
			 a->sample_freq = 100001;
		 },
		 0, -1, 0, -EINVAL},
		{"frequency at the rate",
		 [](struct perf_event_attr *a) {
			 a->freq = 1;
			 a->sample_freq = 100000;
		 },
		 0, -1, 0, 0},
		{"cgroup without a CPU", nullptr, 3, -1, PERF_FLAG_PID_CGROUP, -EINVAL},
		{"cgroup without a pid", nullptr, -1, 0, PERF_FLAG_PID_CGROUP, -EINVAL},
		{"no such task", nullptr, 32767, -1, 0, -ESRCH},
		{"CPU 1", nullptr, 0, 1, 0, -EINVAL},
		{"any task on any CPU", nullptr, -1, -1, 0, -EINVAL},
		{"inherit with READ",
		 [](struct perf_event_attr *a) {
			 a->inherit = 1;
			 a->sample_type = PERF_SAMPLE_READ;
		 },
		 0, -1, 0, -EINVAL},
		{"hardware type", [](struct perf_event_attr *a) { a->type = PERF_TYPE_HARDWARE; }, 0, -1, 0, -ENOENT},
		{"cache type", [](struct perf_event_attr *a) { a->type = PERF_TYPE_HW_CACHE; }, 0, -1, 0, -ENOENT},
		{"no source of the type", [](struct perf_event_attr *a) { a->type = 4000; }, 0, -1, 0, -ENOENT},
		{"AUX output", [](struct perf_event_attr *a) { a->aux_output = 1; }, 0, -1, 0, -EOPNOTSUPP},
		{"clock 2",
		 [](struct perf_event_attr *a) {
			 a->use_clockid = 1;
			 a->clockid = 2;
		 },
		 0, -1, 0, -EINVAL},
		{"real-time clock on an NMI source",
		 [](struct perf_event_attr *a) {
			 a->use_clockid = 1;
			 a->clockid = 0;
		 },
		 0, -1, 0, -EINVAL},
		{"AUX sample size", [](struct perf_event_attr *a) { a->aux_sample_size = 8; }, 0, -1, 0, -EINVAL},
		{"monotonic clock",
		 [](struct perf_event_attr *a) {
			 a->use_clockid = 1;
			 a->clockid = 1;
		 },
		 0, -1, 0, 0},
		{"raw clock on the CPU",
		 [](struct perf_event_attr *a) {
			 a->use_clockid = 1;
			 a->clockid = 4;
		 },
		 -1, 0, 0, 0},
	};
	int destroys = fake.destroys;
	for (const auto &r : rows) {
		struct perf_event_attr a = attr_of(type);
		if (r.set)
			r.set(&a);
		long fd = open(&a, r.pid, r.cpu, -1, r.flags);
		if (fd >= 0)
			close_fd(unsigned(fd));
		if ((fd >= 0 ? 0 : fd) != r.result)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "other result");
	}
	settle();
	// Every event the source took was given back.
	EXPECT_EQ(fake.destroys - destroys, fake.inits);
	EXPECT_EQ(atomic_read(&fake.pmu.exclusive_cnt), 0);

	// A group descriptor that is no event.
	struct perf_event_attr a = attr_of(type);
	EXPECT_EQ(open(&a, 0, -1, 0), -EBADF);
	EXPECT_EQ(open(&a, 0, -1, 999), -EBADF);
}

OVTEST(perf_open, paranoia_for_callers_without_privilege)
{
	fake_pmu fake;
	const u32 type = u32(fake.pmu.type);
	static const struct {
		int level;
		bool exclude_kernel;
		int pid, cpu;
		bool namespaces;
		int result;
	} rows[] = {
		{3, true, 0, -1, false, -EACCES},  // nothing at 3
		{2, false, 0, -1, false, -EACCES}, // the kernel above 1
		{2, true, 0, -1, false, 0},
		{2, true, -1, 0, false, -EACCES}, // the CPU above 0
		{1, false, 0, -1, false, 0},
		{1, true, 0, -1, true, -EACCES}, // namespace records need CAP_PERFMON
		{0, false, -1, 0, false, 0},
	};
	for (int userns = 0; userns < 2; userns++) {
		for (const auto &r : rows) {
			paranoid level(r.level);
			struct perf_event_attr a = attr_of(type);
			a.exclude_kernel = r.exclude_kernel;
			a.namespaces = r.namespaces;
			unprivileged nobody(userns != 0);
			long fd = open(&a, r.pid, r.cpu);
			if (fd >= 0)
				close_fd(unsigned(fd));
			EXPECT_EQ(fd >= 0 ? 0 : fd, r.result);
		}
	}
	// Root passes at 3.
	struct perf_event_attr a = attr_of(type);
	event_fd root(open(&a));
	EXPECT_GE(root.fd, 0);
	settle();
}

OVTEST(perf_open, a_new_event_and_its_context)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	a.disabled = 1;
	event_fd fd(open(&a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
	ASSERT_TRUE(fd.fd >= 0);
	struct perf_event *e = event_of(fd.fd);
	EXPECT_EQ(int(e->state), int(PERF_EVENT_STATE_OFF));
	EXPECT_EQ(e->oncpu, -1);
	EXPECT_EQ(e->cpu, -1);
	EXPECT_TRUE(e->owner == current);
	EXPECT_TRUE(e->ctx == current->perf_event_ctxp[perf_hw_context]);
	EXPECT_TRUE(e->ctx->task == current);
	EXPECT_EQ(e->ctx->pin_count, 0);
	EXPECT_EQ(e->ctx->nr_events, 1);
	EXPECT_TRUE(e->attach_state & PERF_ATTACH_TASK);
	EXPECT_TRUE(e->attach_state & PERF_ATTACH_CONTEXT);
	EXPECT_TRUE(list_first_entry(&current->perf_event_list, struct perf_event, owner_entry) == e);
	struct file *f = fget(unsigned(fd.fd));
	ASSERT_TRUE(f != nullptr);
	EXPECT_STREQ(reinterpret_cast<const char *>(f->f_path.dentry->d_name.name), "[perf_event]");
	EXPECT_TRUE(f->f_mode & FMODE_WRITE);
	fput(f);

	// Ids climb; a second event shares the task's context.
	event_fd second(open(&a));
	ASSERT_TRUE(second.fd >= 0);
	struct perf_event *e2 = event_of(second.fd);
	EXPECT_EQ(e2->id, e->id + 1);
	EXPECT_TRUE(e2->ctx == e->ctx);
	EXPECT_EQ(e->ctx->nr_events, 2);
	EXPECT_EQ(int(refcount_read(&e->ctx->refcount)), 3); // the task's slot and each event
	close_fd(unsigned(second.fd));
	second.fd = -1;
	settle();
	EXPECT_EQ(e->ctx->nr_events, 1);
	EXPECT_EQ(int(refcount_read(&e->ctx->refcount)), 2);
	EXPECT_EQ(fake.destroys, 1);

	// A CPU event goes to the source's CPU context.
	event_fd cpu(open(&a, -1, 0));
	ASSERT_TRUE(cpu.fd >= 0);
	EXPECT_TRUE(event_of(cpu.fd)->ctx == &fake.pmu.pmu_cpu_context->ctx);
}

OVTEST(perf_open, groups)
{
	fake_pmu hw;
	fake_pmu sw("fake_sw", 0, perf_sw_context);
	struct perf_event_attr h = attr_of(u32(hw.pmu.type)), s = attr_of(u32(sw.pmu.type));

	event_fd leader(open(&h));
	ASSERT_TRUE(leader.fd >= 0);
	struct perf_event *l = event_of(leader.fd);
	struct perf_event_attr pinned = h;
	pinned.pinned = 1;
	EXPECT_EQ(open(&pinned, 0, -1, int(leader.fd)), -EINVAL);
	struct perf_event_attr excl = h;
	excl.exclusive = 1;
	EXPECT_EQ(open(&excl, 0, -1, int(leader.fd)), -EINVAL);
	struct perf_event_attr inh = h;
	inh.inherit = 1;
	EXPECT_EQ(open(&inh, 0, -1, int(leader.fd)), -EINVAL);
	// The group's CPU and context are the leader's.
	EXPECT_EQ(open(&h, -1, 0, int(leader.fd)), -EINVAL);

	// A software event joins the hardware group where it is.
	event_fd soft(open(&s, 0, -1, int(leader.fd)));
	ASSERT_TRUE(soft.fd >= 0);
	struct perf_event *se = event_of(soft.fd);
	EXPECT_TRUE(se->ctx == l->ctx);
	EXPECT_TRUE(se->group_leader == l);
	EXPECT_EQ(l->nr_siblings, 1);
	EXPECT_EQ(l->group_caps, 0);
	// A sibling leads nothing.
	EXPECT_EQ(open(&h, 0, -1, int(soft.fd)), -EINVAL);
	// With the no-group flag the descriptor only names the output.
	event_fd alone(open(&h, 0, -1, int(soft.fd), PERF_FLAG_FD_NO_GROUP));
	ASSERT_TRUE(alone.fd >= 0);
	EXPECT_TRUE(event_of(alone.fd)->group_leader == event_of(alone.fd));

	// A hardware event moves a pure software group to its context.
	event_fd sl(open(&s));
	ASSERT_TRUE(sl.fd >= 0);
	struct perf_event *sle = event_of(sl.fd);
	event_fd sm(open(&s, 0, -1, int(sl.fd)));
	ASSERT_TRUE(sm.fd >= 0);
	struct perf_event_context *swctx = current->perf_event_ctxp[perf_sw_context];
	ASSERT_TRUE(swctx != nullptr);
	EXPECT_TRUE(sle->ctx == swctx);
	int sw_refs = int(refcount_read(&swctx->refcount));
	event_fd mover(open(&h, 0, -1, int(sl.fd)));
	ASSERT_TRUE(mover.fd >= 0);
	EXPECT_TRUE(sle->ctx == l->ctx);
	EXPECT_TRUE(event_of(sm.fd)->ctx == l->ctx);
	EXPECT_EQ(sle->nr_siblings, 2);
	EXPECT_EQ(sle->group_caps, 0);
	EXPECT_EQ(int(refcount_read(&swctx->refcount)), sw_refs - 2);
	EXPECT_EQ(swctx->nr_events, 0);

	// Closing a leader leaves its siblings as groups of their own.
	struct perf_event *sme = event_of(sm.fd);
	close_fd(unsigned(sl.fd));
	sl.fd = -1;
	settle();
	EXPECT_TRUE(sme->group_leader == sme);
	EXPECT_EQ(sme->group_index != 0, true);
	EXPECT_EQ(sme->ctx->nr_events, 5);
}

OVTEST(perf_open, a_group_whose_read_would_be_too_large)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	// 24 bytes of header and 24 a member: 681 members fit in 16384.  The
	// members counted are the group's before the new one joins.
	a.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_ID | PERF_FORMAT_LOST | PERF_FORMAT_TOTAL_TIME_ENABLED |
			PERF_FORMAT_TOTAL_TIME_RUNNING;
	EXPECT_EQ(perf_event_read_size_for(a.read_format, 681), 16368U);
	struct perf_event_attr small = attr_of(a.type);
	small.read_format = PERF_FORMAT_GROUP;
	event_fd leader(open(&small));
	ASSERT_TRUE(leader.fd >= 0);
	static long fds[1024];
	int n = 0;
	long fd;
	// Members of 16 bytes a read each until the big one no longer fits.
	while ((fd = open(&a, 0, -1, int(leader.fd))) >= 0) {
		close_fd(unsigned(fd));
		settle(); // out of the group again
		fd = open(&small, 0, -1, int(leader.fd));
		ASSERT_TRUE(fd >= 0);
		fds[n++] = fd;
		ASSERT_TRUE(n < 1000);
	}
	EXPECT_EQ(fd, -E2BIG);
	EXPECT_EQ(n, 681);
	for (int i = 0; i < n; i++)
		close_fd(unsigned(fds[i]));
	settle();
	// A member already in must still be readable when another joins:
	// with the big one in, small ones join only until its read is full.
	fd = open(&a, 0, -1, int(leader.fd));
	ASSERT_TRUE(fd >= 0);
	fds[0] = fd;
	n = 1;
	while ((fd = open(&small, 0, -1, int(leader.fd))) >= 0) {
		fds[n++] = fd;
		ASSERT_TRUE(n < 1000);
	}
	EXPECT_EQ(fd, -E2BIG);
	EXPECT_EQ(n, 681);
	for (int i = 0; i < n; i++)
		close_fd(unsigned(fds[i]));
	settle();
}

OVTEST(perf_open, exclusive_sources)
{
	fake_pmu ex("fake_ex", PERF_PMU_CAP_EXCLUSIVE);
	struct perf_event_attr a = attr_of(u32(ex.pmu.type));
	event_fd task_ev(open(&a));
	ASSERT_TRUE(task_ev.fd >= 0);
	EXPECT_EQ(atomic_read(&ex.pmu.exclusive_cnt), 1);
	// Task events exclude CPU events, and one per context.
	EXPECT_EQ(open(&a, -1, 0), -EBUSY);
	EXPECT_EQ(open(&a), -EBUSY);
	settle();
	EXPECT_EQ(atomic_read(&ex.pmu.exclusive_cnt), 1);
	close_fd(unsigned(task_ev.fd));
	task_ev.fd = -1;
	settle();
	EXPECT_EQ(atomic_read(&ex.pmu.exclusive_cnt), 0);
	event_fd cpu_ev(open(&a, -1, 0));
	ASSERT_TRUE(cpu_ev.fd >= 0);
	EXPECT_EQ(atomic_read(&ex.pmu.exclusive_cnt), -1);
	EXPECT_EQ(open(&a), -EBUSY);
	settle();
}

OVTEST(perf_open, an_exited_tasks_events)
{
	fake_pmu fake;
	struct perf_event_attr a = attr_of(u32(fake.pmu.type));
	long fd;
	struct perf_event_context *ctx;
	{
		held_child child;
		ASSERT_TRUE(child.p != nullptr);
		fd = open(&a, child.pid());
		ASSERT_TRUE(fd >= 0);
		ctx = event_of(fd)->ctx;
		EXPECT_TRUE(ctx->task == child.p);
		get_ctx(ctx);
	}
	// The event outlives the task; its context lost the task.
	EXPECT_EQ(int(event_of(fd)->state), int(PERF_EVENT_STATE_EXIT));
	EXPECT_TRUE(ctx->task == TASK_TOMBSTONE);
	EXPECT_EQ(int(refcount_read(&ctx->refcount)), 2);
	close_fd(unsigned(fd));
	settle();
	EXPECT_EQ(int(refcount_read(&ctx->refcount)), 1);
	EXPECT_EQ(fake.destroys, 1);
	put_ctx(ctx);

	// An exiting task takes no new context.
	held_child child;
	ASSERT_TRUE(child.p != nullptr);
	child.p->flags |= PF_EXITING;
	EXPECT_EQ(open(&a, child.pid()), -ESRCH);
	child.p->flags &= ~PF_EXITING;
}

OVTEST(perf_pmu, type_numbers)
{
	fake_pmu first("fake_a"), second("fake_b");
	EXPECT_EQ(second.pmu.type, first.pmu.type + 1);
	EXPECT_GE(first.pmu.type, PERF_TYPE_MAX);
	// Sources of one task-context class share a CPU context; the
	// defaults fill what a source leaves out.
	EXPECT_TRUE(first.pmu.pmu_cpu_context == second.pmu.pmu_cpu_context);
	EXPECT_TRUE(first.pmu.check_period == perf_event_nop_int);
	EXPECT_TRUE(first.pmu.event_idx == perf_event_idx_default);
	EXPECT_EQ(first.pmu.hrtimer_interval_ms, 4);
	struct pmu unnamed = {};
	unnamed.task_ctx_nr = perf_invalid_context;
	unnamed.event_init = fake_pmu::event_init;
	ASSERT_EQ(perf_pmu_register(&unnamed, nullptr, -1), 0);
	EXPECT_EQ(unnamed.type, -1);
	EXPECT_TRUE(unnamed.pmu_cpu_context != first.pmu.pmu_cpu_context);
	perf_pmu_unregister(&unnamed);
	// A type number freed is given again.
	int freed = second.pmu.type;
	perf_pmu_unregister(&second.pmu);
	struct pmu again = {};
	again.event_init = fake_pmu::event_init;
	again.capabilities = PERF_PMU_CAP_HETEROGENEOUS_CPUS;
	ASSERT_EQ(perf_pmu_register(&again, "fake_c", -1), 0);
	EXPECT_EQ(again.type, freed);
	perf_pmu_unregister(&again);
	BUG_ON(perf_pmu_register(&second.pmu, "fake_b", -1));
}

namespace {
// A source whose set-up of an event registers another source (which it
// may: the registry is not locked meanwhile), then declines.
struct pmu registered_in_set_up;
int register_result = -1;

int registering_event_init(struct perf_event *event)
{
	if (event->attr.type != u32(event->pmu->type))
		return -ENOENT;
	registered_in_set_up = {};
	registered_in_set_up.task_ctx_nr = perf_invalid_context;
	registered_in_set_up.event_init = fake_pmu::event_init;
	register_result = perf_pmu_register(&registered_in_set_up, "set_up_other", -1);
	return -ENOENT;
}
} // namespace

// The sources look at a new event without the registry locked (they may
// sleep, or register a source themselves).
OVTEST(perf_pmu, a_source_looks_at_an_event_unlocked)
{
	fake_pmu registering("registering");
	registering.pmu.event_init = registering_event_init;
	register_result = -1;
	struct perf_event_attr a = attr_of(u32(registering.pmu.type));
	EXPECT_EQ(open(&a), -ENOENT);
	EXPECT_EQ(register_result, 0);
	if (!register_result)
		perf_pmu_unregister(&registered_in_set_up);
}
