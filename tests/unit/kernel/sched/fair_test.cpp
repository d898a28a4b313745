// The fair class: weighted time against exact division, the period and
// slice past 2^32 ns, placement of sleepers and new tasks, CPU hogs
// sharing the processor by weight under the tick, wake-up preemption, the
// buddies' say in the next pick, the round-robin interval, the child
// that runs first and a new weight's effect on a lead, in the class, out
// of it and at a fork that resets the child's nice.
#include "sched_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/math64.h>
#include <ovrin/sysctl.h>
#include <uapi/ovrin/sched.h>

using namespace schedtest;

namespace {

// delta * weight / lw exactly, for results that fit in 64 bits.
u64 exact(u64 delta, unsigned long weight, unsigned long lw)
{
	u64 q = div64_u64(delta, lw);
	u64 r = delta - q * lw;
	return q * weight + div64_u64(r * weight, lw);
}

constexpr u64 MS = 1000000;

} // namespace

OVTEST(fair, calc_delta_agrees_with_exact_division)
{
	static const unsigned long weights[] = {1024, 15, 88761, 3};
	static const unsigned long queue_weights[] = {1024, 15, 3, 88761, 2 * 1024 + 335, 88761 * 3 + 1024, 1 << 20};
	static const u64 deltas[] = {
		0, 1, 999, 4000000, 0xffffffffull, 0x100000000ull, 0x1234567890ull, 0xfedcba987654ull};
	for (unsigned long w : weights) {
		for (unsigned long q : queue_weights) {
			for (u64 d : deltas) {
				struct load_weight lw = {q, 0};
				u64 want = exact(d, w, q);
				u64 got = __calc_delta(d, w, &lw);
				// The inverse weight is truncated: the result never
				// exceeds the exact one and loses at most about
				// q / 2^32 of it.
				u64 slack = div64_u64(want, 1u << 30) + mul_u64_u64_div_u64(want, q, 1ull << 32) + 2;
				if (got > want || want - got > slack) {
					t->context = "weight / queue weight / delta";
					EXPECT_EQ(got, want);
				}
			}
		}
	}
	// The inverse is filled in once and kept.
	struct load_weight lw = {1024, 0};
	__calc_delta(1000, 1024, &lw);
	EXPECT_EQ(lw.inv_weight, 0xffffffffu / 1024);
	EXPECT_EQ(__calc_delta(1000, 1024, &lw), 999ull);
}

// The period of n tasks is n times the granularity once n passes the
// latency's share: 5 tasks at the largest granularity and 5727 at the
// default both pass 2^32 ns, which a heavy task's slice must not lose.
OVTEST(fair, period_and_slice_beyond_32_bits)
{
	keep<unsigned int> gran(sysctl_sched_min_granularity), nr(sched_nr_latency);
	struct row {
		const char *name;
		unsigned int granularity;
		unsigned int light_tasks;
		u64 low, high;
	} rows[] = {
		// 5e9 * 88761 / (88761 + 4 * 1024)
		{"5 tasks at 1 s", 1000000000, 4, 4779000000ull, 4780000000ull},
		// 5727 * 750000 * 88761 / (88761 + 5726 * 1024)
		// (the inverse of so large a queue weight is 0.14 % short)
		{"5727 tasks at 0.75 ms", 750000, 5726, 63900000, 64060000},
	};
	for (const row &r : rows) {
		t->context = r.name;
		sysctl_sched_min_granularity = r.granularity;
		sched_nr_latency = (sysctl_sched_latency + r.granularity - 1) / r.granularity;
		static struct rq rq;
		rq = {};
		init_cfs_rq(&rq.cfs);
		rq.cfs.rq = &rq;
		rq.cfs.h_nr_running = rq.cfs.nr_running = r.light_tasks + 1;
		rq.cfs.load.weight = 88761 + r.light_tasks * 1024ul;
		struct sched_entity heavy = {};
		heavy.load = {88761, 0};
		heavy.on_rq = 1;
		heavy.cfs_rq = &rq.cfs;
		u64 slice = sched_slice(&rq.cfs, &heavy);
		EXPECT_GE(slice, r.low);
		EXPECT_LE(slice, r.high);
	}
	t->context = nullptr;
}

OVTEST(fair, placement_of_sleepers_and_new_tasks)
{
	keep<unsigned int> feats(sysctl_sched_features);
	const u64 M = 0xfffffffffff00000ull; // where a queue starts
	struct row {
		const char *name;
		bool gentle, start_debit;
		int initial;
		u64 old, exec_start, now;
		u64 want;
	} rows[] = {
		{"long behind: credit of half the latency", true, true, 0, M - 100 * MS, 5, 10, M - 3 * MS},
		{"just behind: kept", true, true, 0, M - 1 * MS, 5, 10, M - 1 * MS},
		{"ahead: never moved back", true, true, 0, M + 5 * MS, 5, 10, M + 5 * MS},
		{"without gentle sleepers: the whole latency", false, true, 0, M - 100 * MS, 5, 10, M - 6 * MS},
		{"asleep over 2^53 ns: placed exactly", true, true, 0, M + 5 * MS, 1, (1ull << 53) + 2, M - 3 * MS},
		{"asleep just 2^53 ns: kept", true, true, 0, M + 5 * MS, 1, (1ull << 53) + 1, M + 5 * MS},
		// Half the period in fixed point, 2 ns short of 3 ms.
		{"new: one virtual slice late", true, true, 1, M - 100 * MS, 0, 10, M + 3 * MS - 2},
		{"new without start debit", true, false, 1, M - 100 * MS, 0, 10, M},
	};
	for (const row &r : rows) {
		t->context = r.name;
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		if (!r.gentle)
			sysctl_sched_features &= ~(1u << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS);
		if (!r.start_debit)
			sysctl_sched_features &= ~(1u << __SCHED_FEAT_START_DEBIT);
		static struct rq rq;
		rq = {};
		init_cfs_rq(&rq.cfs);
		rq.cfs.rq = &rq;
		rq.clock_task = r.now;
		rq.cfs.min_vruntime = M;
		// One nice-0 task queued: a new nice-0 one gets half the period.
		rq.cfs.h_nr_running = rq.cfs.nr_running = 1;
		rq.cfs.load.weight = 1024;
		struct sched_entity se = {};
		se.load = {1024, 0};
		se.cfs_rq = &rq.cfs;
		se.vruntime = r.old;
		se.exec_start = r.exec_start;
		place_entity(&rq.cfs, &se, r.initial);
		EXPECT_EQ(se.vruntime, r.want);
	}
	t->context = nullptr;
}

// Two nice-0 hogs: each gets half the 6 ms latency before the tick takes
// the processor away, and their run times stay equal.
OVTEST(fair, two_hogs_share_three_millisecond_slices)
{
	hogs<2> hs(300 * MS, 100000);
	hs.run();
	for (struct hog &h : hs.h) {
		ASSERT_TRUE(h.n_slices >= 10);
		for (unsigned i = 2; i < h.n_slices; i++) {
			EXPECT_GE(h.slices[i], 3 * MS);
			EXPECT_LE(h.slices[i], 3 * MS + 200000);
		}
	}
	u64 a = hs.h[0].task->se.sum_exec_runtime, b = hs.h[1].task->se.sum_exec_runtime;
	EXPECT_LE(a > b ? a - b : b - a, 4 * MS);
	EXPECT_GE(a + b, 299 * MS);
}

// Nice 0 against nice 5 shares the processor as their weights, 1024:335.
OVTEST(fair, nice_five_gets_a_share_by_weight)
{
	hogs<2> hs(1000 * MS, 100000);
	set_user_nice(hs.h[1].task, 5);
	EXPECT_EQ(hs.h[1].task->se.load.weight, 335ul);
	hs.run();
	u64 a = hs.h[0].task->se.sum_exec_runtime, b = hs.h[1].task->se.sum_exec_runtime;
	// a / b = 1024 / 335 within 3 %.
	EXPECT_GE(a * 335 * 100, b * 1024 * 97);
	EXPECT_LE(a * 335 * 100, b * 1024 * 103);
}

namespace {
struct task_struct *renice_task;
u64 renice_at, ran_before_renice;

// At the tick that passes renice_at, the task becomes nice -20.
void renice_when_due()
{
	if (!renice_task || unit_sched_clock_ns < renice_at)
		return;
	ran_before_renice = renice_task->se.sum_exec_runtime;
	set_user_nice(renice_task, -20);
	renice_task = nullptr;
}
} // namespace

// A nice-19 hog beside a nice -20 one gets a tick now and then, each
// worth 68 ms of its virtual time; reniced to -20 it must share the
// processor half and half at once.  Its lead kept as virtual time would
// take the other hog six seconds to wear down, and the reniced one would
// not run at all in the 300 ms that follow.
OVTEST(fair, reniced_task_shares_at_its_new_weight_at_once)
{
	keep<void (*)()> hook(tick_hook);
	hogs<2> hs(400 * MS, 1 * MS);
	set_user_nice(hs.h[0].task, -20);
	set_user_nice(hs.h[1].task, 19);
	renice_task = hs.h[1].task;
	renice_at = unit_sched_clock_ns + 100 * MS;
	tick_hook = renice_when_due;
	hs.run();
	renice_task = nullptr;
	ASSERT_EQ(hs.h[1].task->se.load.weight, 88761ul);
	u64 after = hs.h[1].task->se.sum_exec_runtime - ran_before_renice;
	EXPECT_GE(after, 130 * MS);
	EXPECT_LE(after, 170 * MS);
}

// A nice -20 task among four nice-0 ones with the largest granularity has
// a slice of 4.78 s; the tick must compare its run against that in 64 bits
// (a 32-bit compare cut the slice to 0.48 s).
OVTEST(fair, tick_keeps_a_slice_longer_than_32_bits)
{
	keep<unsigned int> gran(sysctl_sched_min_granularity), nr(sched_nr_latency);
	sysctl_sched_min_granularity = 1000000000;
	sched_nr_latency = 1;
	hogs<5> hs(6000 * MS, 100 * MS);
	set_user_nice(hs.h[0].task, -20);
	hs.run();
	EXPECT_GE(hs.h[0].first_slice, 4779 * MS);
	EXPECT_LE(hs.h[0].first_slice, 4900 * MS);
}

namespace {
u64 seen_vr[4], seen_min[2];

int do_nothing(void *)
{
	return 0;
}
} // namespace

// A task that slept while another (D) ran 200 ms comes back half a
// latency before the queue's floor; D itself, whose time is that floor,
// keeps its place when it sleeps and wakes again.
OVTEST(fair, woken_sleeper_gets_half_a_latency_and_never_moves_back)
{
	actors::scene s;
	s.run(s.D, [] { unit_sched_clock_ns += 200 * MS; });
	seen_vr[1] = s.D.task->se.vruntime;
	s.run(s.C, [] {
		wake_up_process(actors::cast[0].task);
		seen_vr[0] = actors::cast[0].task->se.vruntime;
		seen_min[0] = this_rq()->cfs.min_vruntime;
		wake_up_process(actors::cast[3].task);
		seen_vr[2] = actors::cast[3].task->se.vruntime;
	});
	EXPECT_EQ(seen_min[0], seen_vr[1]);
	EXPECT_EQ(seen_vr[0], seen_min[0] - 3 * MS);
	EXPECT_EQ(seen_vr[2], seen_vr[1]);
}

// A task forked by a running one starts one virtual slice (half the
// period with the two of them) after the floor.
OVTEST(fair, forked_task_starts_a_virtual_slice_late)
{
	actors::scene s;
	s.run(s.A, [] {
		struct task_struct *child = unit_thread_create(do_nothing, nullptr, 0);
		seen_vr[0] = child->se.vruntime;
		seen_min[0] = this_rq()->cfs.min_vruntime;
		seen_vr[1] = current->se.vruntime;
	});
	EXPECT_EQ(seen_vr[0], seen_min[0] + 3 * MS - 2);
	EXPECT_TRUE(static_cast<s64>(seen_vr[0] - seen_vr[1]) > 0);
}

// Writing a latency or granularity recomputes how many tasks fit in the
// latency; values out of range are refused and change nothing.
OVTEST(fair, granularity_sysctls)
{
	keep<unsigned int> lat(sysctl_sched_latency), gran(sysctl_sched_min_granularity), nr(sched_nr_latency);
	static int min_gran = 100000, max_gran = 1000000000;
	struct ctl_table table = {.procname = "sched_latency_ns",
				  .data = &sysctl_sched_latency,
				  .maxlen = sizeof(int),
				  .mode = 0644,
				  .proc_handler = sched_proc_update_handler,
				  .extra1 = &min_gran,
				  .extra2 = &max_gran};
	char text[] = "10000000";
	size_t len = sizeof text - 1;
	loff_t pos = 0;
	EXPECT_EQ(sched_proc_update_handler(&table, 1, text, &len, &pos), 0);
	EXPECT_EQ(sysctl_sched_latency, 10000000u);
	EXPECT_EQ(sched_nr_latency, 14u);
	EXPECT_EQ(normalized_sysctl_sched_latency, 10000000u);

	char small[] = "50000";
	len = sizeof small - 1;
	pos = 0;
	EXPECT_EQ(sched_proc_update_handler(&table, 1, small, &len, &pos), -EINVAL);
	EXPECT_EQ(sysctl_sched_latency, 10000000u);
	EXPECT_EQ(sched_nr_latency, 14u);
	normalized_sysctl_sched_latency = 6000000;
}

namespace {

// A run queue of the test's own with its root group and two groups below
// it, each with its queue and its entity on the root queue, and tasks that
// are only their scheduling state: nothing here ever runs.
struct group_fixture {
	struct rq rq;
	struct task_group root, g[2];
	struct cfs_rq q[2];
	struct sched_entity se[2];
	struct cfs_rq *root_q_slot[1], *q_slot[2][1];
	struct sched_entity *root_se_slot[1], *se_slot[2][1];
	struct task_struct task[2];

	void set_up()
	{
		rq = {};
		init_cfs_rq(&rq.cfs);
		INIT_LIST_HEAD(&rq.leaf_cfs_rq_list);
		rq.tmp_alone_branch = &rq.leaf_cfs_rq_list;
		rq.cfs.rq = &rq;
		rq.cfs.tg = &root;
		root = {};
		root_q_slot[0] = &rq.cfs;
		root_se_slot[0] = nullptr;
		root.cfs_rq = root_q_slot;
		root.se = root_se_slot;
		root.shares = NICE_0_LOAD;
		for (int i = 0; i < 2; i++) {
			g[i] = {};
			g[i].cfs_rq = q_slot[i];
			g[i].se = se_slot[i];
			g[i].parent = &root;
			g[i].shares = NICE_0_LOAD;
			q[i] = {};
			init_cfs_rq(&q[i]);
			q[i].rq = &rq;
			q[i].tg = &g[i];
			q_slot[i][0] = &q[i];
			se[i] = {};
			se[i].cfs_rq = &rq.cfs;
			se[i].my_q = &q[i];
			se[i].load.weight = NICE_0_LOAD;
			se_slot[i][0] = &se[i];
			task[i] = {};
			task[i].se.load.weight = NICE_0_LOAD;
			task[i].sched_class = &fair_sched_class;
		}
	}
};

// Made at first use: a task's record has member initialisers.
group_fixture &group_fixture_get()
{
	static group_fixture f;
	return f;
}

} // namespace

// A group's entity weighs its group's shares, taken at every enqueue and
// dequeue, and the queue above holds what the entity weighs: after both
// tasks leave, the root queue weighs nothing again.
OVTEST(fair, group_entity_weighs_its_shares)
{
	group_fixture &gf = group_fixture_get();
	gf.set_up();
	gf.g[0].shares = 2048;
	for (struct task_struct &p : gf.task) {
		p.sched_task_group = &gf.g[0];
		p.se.cfs_rq = &gf.q[0];
		p.se.parent = &gf.se[0];
	}
	fair_sched_class.enqueue_task(&gf.rq, &gf.task[0], 0);
	EXPECT_EQ(gf.se[0].load.weight, 2048ul);
	EXPECT_EQ(gf.rq.cfs.load.weight, 2048ul);
	EXPECT_EQ(gf.q[0].load.weight, 1024ul);
	// New shares apply when the group's entity is next visited, already
	// queued.
	gf.g[0].shares = 512;
	fair_sched_class.enqueue_task(&gf.rq, &gf.task[1], 0);
	EXPECT_EQ(gf.se[0].load.weight, 512ul);
	EXPECT_EQ(gf.rq.cfs.load.weight, 512ul);
	EXPECT_EQ(gf.q[0].load.weight, 2048ul);
	fair_sched_class.dequeue_task(&gf.rq, &gf.task[0], 0);
	fair_sched_class.dequeue_task(&gf.rq, &gf.task[1], 0);
	EXPECT_EQ(gf.rq.cfs.load.weight, 0ul);
	EXPECT_EQ(gf.rq.cfs.nr_running, 0u);
	EXPECT_EQ(gf.rq.nr_running, 0u);
}

// Placed at fork, a task's entity sits on its group's queue below the
// group's entity; moved, it carries its lead over its old queue's floor to
// the new queue's floor.
OVTEST(fair, task_changes_group)
{
	group_fixture &gf = group_fixture_get();
	gf.set_up();
	ASSERT_TRUE(fair_sched_class.task_change_group != nullptr);
	struct task_struct &p = gf.task[0];
	p.sched_task_group = &gf.g[0];
	fair_sched_class.task_change_group(&p, TASK_SET_GROUP);
	EXPECT_TRUE(p.se.cfs_rq == &gf.q[0]);
	EXPECT_TRUE(p.se.parent == &gf.se[0]);
	EXPECT_EQ(p.se.depth, 1);

	gf.q[0].min_vruntime = 100 * MS;
	gf.q[1].min_vruntime = 7000 * MS;
	p.se.vruntime = 100 * MS + 5 * MS; // asleep, 5 ms ahead of its queue
	p.se.sum_exec_runtime = 1;
	p.sched_task_group = &gf.g[1];
	fair_sched_class.task_change_group(&p, TASK_MOVE_GROUP);
	EXPECT_TRUE(p.se.cfs_rq == &gf.q[1]);
	EXPECT_TRUE(p.se.parent == &gf.se[1]);
	EXPECT_EQ(p.se.depth, 1);
	EXPECT_EQ(p.se.vruntime, 7000 * MS + 5 * MS);
}

namespace {

// A run queue of the test's own without groups, and tasks that are only
// their scheduling state (a thread record for the resched flag): nothing
// here ever runs.  Times are relative to the queue's floor.
struct flat_fixture {
	struct rq rq;
	struct task_struct task[3];
	struct thread_info ti[3];

	void set_up()
	{
		rq = {};
		init_cfs_rq(&rq.cfs);
		INIT_LIST_HEAD(&rq.leaf_cfs_rq_list);
		rq.tmp_alone_branch = &rq.leaf_cfs_rq_list;
		rq.cfs.rq = &rq;
		rq.clock_task = 1000 * MS;
		for (int i = 0; i < 3; i++) {
			task[i] = {};
			ti[i] = {};
			task[i].stack = &ti[i];
			task[i].sched_class = &fair_sched_class;
			task[i].policy = SCHED_NORMAL;
			task[i].se.load.weight = NICE_0_LOAD;
			task[i].se.cfs_rq = &rq.cfs;
		}
	}
	// Queues task i, v after the floor.
	void queue(int i, u64 v, unsigned int policy = SCHED_NORMAL, unsigned long weight = NICE_0_LOAD)
	{
		task[i].policy = policy;
		task[i].se.load.weight = weight;
		task[i].se.vruntime = v;
		fair_sched_class.enqueue_task(&rq, &task[i], 0);
	}
	// Task i becomes the running one.
	void run(int i)
	{
		rq.curr = &task[i];
		fair_sched_class.set_next_task(&rq, &task[i], true);
	}
	u64 floor() const { return rq.cfs.min_vruntime; }
};

flat_fixture &flat_fixture_get()
{
	static flat_fixture f;
	return f;
}

} // namespace

// A woken task preempts the running one only when it is behind it by
// more than the wake-up granularity (scaled to the woken task's weight);
// at an equal time never.  A running idle-policy task gives way to any
// other; a woken idle-policy or batch task never preempts.
OVTEST(fair, wake_up_preemption)
{
	keep<unsigned int> gran(sysctl_sched_wakeup_granularity);
	sysctl_sched_wakeup_granularity = 1 * MS;
	static const struct {
		const char *name;
		unsigned int curr_policy;
		u64 curr_v;
		unsigned int woken_policy;
		unsigned long woken_weight;
		u64 woken_v;
		bool preempts;
	} rows[] = {
		{"equal times", SCHED_NORMAL, 10 * MS, SCHED_NORMAL, NICE_0_LOAD, 10 * MS, false},
		{"ahead of the woken one", SCHED_NORMAL, 10 * MS, SCHED_NORMAL, NICE_0_LOAD, 12 * MS, false},
		{"behind by the granularity", SCHED_NORMAL, 11 * MS, SCHED_NORMAL, NICE_0_LOAD, 10 * MS, false},
		{"behind by more", SCHED_NORMAL, 11 * MS + 1, SCHED_NORMAL, NICE_0_LOAD, 10 * MS, true},
		// Nice -5: the granularity in its time is 1024/3121 of 1 ms.
		{"a heavy woken task needs less", SCHED_NORMAL, 10 * MS + 500000, SCHED_NORMAL, 3121, 10 * MS, true},
		{"a light woken task needs more", SCHED_NORMAL, 12 * MS, SCHED_NORMAL, 335, 10 * MS, false},
		{"the running one is idle", SCHED_IDLE, 10 * MS, SCHED_NORMAL, NICE_0_LOAD, 20 * MS, true},
		{"the woken one is idle", SCHED_NORMAL, 20 * MS, SCHED_IDLE, NICE_0_LOAD, 10 * MS, false},
		{"both idle", SCHED_IDLE, 20 * MS, SCHED_IDLE, NICE_0_LOAD, 10 * MS, false},
		{"the woken one is batch", SCHED_NORMAL, 20 * MS, SCHED_BATCH, NICE_0_LOAD, 10 * MS, false},
	};
	flat_fixture &f = flat_fixture_get();
	for (const auto &r : rows) {
		t->context = r.name;
		f.set_up();
		f.queue(0, r.curr_v, r.curr_policy);
		f.queue(1, r.woken_v, r.woken_policy, r.woken_weight);
		f.run(0);
		fair_sched_class.check_preempt_curr(&f.rq, &f.task[1], 0);
		EXPECT_EQ(test_tsk_need_resched(&f.task[0]), r.preempts);
		// The task that preempts is the one to run next.
		EXPECT_TRUE(f.rq.cfs.next == (r.preempts && r.curr_policy != SCHED_IDLE ? &f.task[1].se : nullptr));
	}
	t->context = nullptr;
}

// A new weight keeps a queued or sleeping entity's lead over its queue's
// floor as run time: the virtual lead scales by old / new weight, so that
// a task reniced from 19 to -20 is not held back 5900 times as long as its
// lead was worth, and one reniced the other way still owes what it owed.
// A lead behind the floor is a sleeper's credit, bounded where it wakes:
// kept.  A queued entity moves to its new place in the queue.
OVTEST(fair, new_weight_keeps_the_lead_in_run_time)
{
	enum where { QUEUED, RUNNING, ASLEEP, SAVED, NEW };
	static const struct {
		const char *name;
		where at;
		unsigned long from, to;
		s64 lead, want;
	} rows[] = {
		{"queued, 19 to -20", QUEUED, 15, 88761, 68 * s64(MS), 11491},
		{"queued, -20 to 19", QUEUED, 88761, 15, 11491, 67996843},
		{"queued behind the floor", QUEUED, 15, 88761, -3 * s64(MS), -3 * s64(MS)},
		{"queued, unchanged weight", QUEUED, 1024, 1024, 5 * s64(MS), 5 * s64(MS)},
		{"running, 19 to 0", RUNNING, 15, 1024, 6 * s64(MS), 87890},
		{"asleep, 19 to -20", ASLEEP, 15, 88761, 68 * s64(MS), 11491},
		{"taken off for the change, 19 to -20", SAVED, 15, 88761, 68 * s64(MS), 11491},
		// Its time relative to the floor, as fork left it.
		{"forked, not yet woken, 19 to -20", NEW, 15, 88761, 68 * s64(MS), 11491},
	};
	flat_fixture &f = flat_fixture_get();
	for (const auto &r : rows) {
		t->context = r.name;
		f.set_up();
		u64 floor = f.floor();
		// Another task 1 ms ahead: the reweighted one passes it.
		f.queue(1, 1 * MS);
		struct task_struct &p = f.task[0];
		if (r.at == QUEUED || r.at == RUNNING) {
			f.queue(0, u64(r.lead), SCHED_NORMAL, r.from);
			if (r.at == RUNNING)
				f.run(0);
		} else {
			p.se.load.weight = r.from;
			p.se.vruntime = r.at == SAVED || r.at == NEW ? u64(r.lead) : floor + u64(r.lead);
			p.on_rq = r.at == SAVED ? 1 : 0; // queued, its entity taken off
		}
		if (r.at == NEW) {
			// Reniced between fork and its first wake-up.
			p.state = TASK_NEW;
			p.static_prio = NICE_TO_PRIO(-20);
			set_load_weight(&p);
		} else {
			struct load_weight lw = {r.to, 0};
			reweight_task(&p, &lw);
		}
		EXPECT_EQ(p.se.load.weight, r.to);
		EXPECT_EQ(s64(p.se.vruntime - (r.at == SAVED || r.at == NEW ? 0 : floor)), r.want);
		EXPECT_EQ(f.floor(), floor);
		bool on = r.at == QUEUED || r.at == RUNNING;
		EXPECT_EQ(f.rq.cfs.load.weight, NICE_0_LOAD + (on ? r.to : 0));
		if (r.at == QUEUED)
			EXPECT_TRUE(__pick_first_entity(&f.rq.cfs) == (r.want < s64(MS) ? &p.se : &f.task[1].se));
		p.on_rq = 0;
	}
	t->context = nullptr;
}

namespace {
// Trips out of the fair class and back, the task's weight set while it is
// out.
void fifo_then_nice_0(struct task_struct *p)
{
	sched_set_fifo(p);
	sched_set_normal(p, 0);
}

void fifo_then_nice_19(struct task_struct *p)
{
	sched_set_fifo(p);
	sched_set_normal(p, 19);
}

// sched_setattr to a real-time policy, then back with a new nice in the
// same call.
void rr_then_nice_minus_20(struct task_struct *p)
{
	struct sched_attr attr = {};
	attr.size = sizeof attr;
	attr.sched_policy = SCHED_RR;
	attr.sched_priority = 10;
	WARN_ON(sched_setattr_nocheck(p, &attr));
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_priority = 0;
	attr.sched_nice = -20;
	WARN_ON(sched_setattr_nocheck(p, &attr));
}

// Boosted by a real-time lock waiter, reniced while boosted, let go.
void boosted_reniced_to_0(struct task_struct *p)
{
	struct task_struct *waiter = actors::cast[3].task;
	sched_set_fifo(waiter);
	unsigned long flags = arch_local_irq_save();
	rt_mutex_setprio(p, waiter);
	arch_local_irq_restore(flags);
	set_user_nice(p, 0);
	flags = arch_local_irq_save();
	rt_mutex_setprio(p, nullptr);
	arch_local_irq_restore(flags);
	sched_set_normal(waiter, 0);
}
} // namespace

// A weight set while a task is out of the fair class keeps its lead over
// the floor as run time too: out of the class its time is relative to the
// queue it left, and it comes back with it.  A nice-19 task one tick ahead
// made real-time and then normal at nice 0 kept 68 ms of virtual time, 68
// times its run: a nice -20 task beside it would run six seconds before it
// ran again.
OVTEST(fair, weight_set_out_of_the_class_keeps_the_lead_in_run_time)
{
	static const struct {
		const char *name;
		int nice;
		s64 lead;
		void (*trip)(struct task_struct *);
		unsigned long to;
		s64 want;
	} rows[] = {
		{"19, FIFO, normal at 0", 19, 68 * s64(MS), fifo_then_nice_0, 1024, 996093},
		{"-20, FIFO, normal at 19", -20, 11491, fifo_then_nice_19, 15, 67996843},
		{"19, RR, normal at -20 in one call", 19, 68 * s64(MS), rr_then_nice_minus_20, 88761, 11491},
		{"19, boosted, reniced to 0 while boosted", 19, 68 * s64(MS), boosted_reniced_to_0, 1024, 996093},
		{"19, FIFO, normal at 0, behind the floor", 19, -2 * s64(MS), fifo_then_nice_0, 1024, -2 * s64(MS)},
	};
	actors::scene s;
	// A has run: its time is its own (one that never ran keeps it as it is).
	s.run(s.A, [] { unit_sched_clock_ns += 1 * MS; });
	struct task_struct *p = s.A.task;
	struct cfs_rq *q = p->se.cfs_rq;
	for (const auto &r : rows) {
		t->context = r.name;
		set_user_nice(p, r.nice);
		// Asleep: its time is absolute.
		p->se.vruntime = q->min_vruntime + u64(r.lead);
		r.trip(p);
		ASSERT_TRUE(p->sched_class == &fair_sched_class);
		EXPECT_EQ(p->se.load.weight, r.to);
		EXPECT_EQ(s64(p->se.vruntime - q->min_vruntime), r.want);
	}
	t->context = nullptr;
}

namespace {
unsigned long seen_weight;
s64 seen_lead;
} // namespace

// A nice -5 task that resets on fork forks a nice-0 child: the child starts
// as far ahead of the floor as its parent in run time (10 ms of the
// parent's virtual time is 30.5 ms of the child's), not in the parent's
// virtual time, which would let the fork buy it two thirds of the lead.
OVTEST(fair, child_reset_on_fork_keeps_the_parents_lead_in_run_time)
{
	actors::scene s;
	s.run(s.A, [] { unit_sched_clock_ns += 1 * MS; });
	struct sched_attr attr = {};
	attr.size = sizeof attr;
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = -5;
	attr.sched_flags = SCHED_FLAG_RESET_ON_FORK;
	ASSERT_EQ(sched_setattr_nocheck(s.A.task, &attr), 0);
	s.run(s.A, [] {
		// The clock stands still: the floor stays where it is.
		u64 floor = current->se.cfs_rq->min_vruntime;
		current->se.vruntime = floor + 10 * MS;
		struct task_struct *child = unit_thread_create(do_nothing, nullptr, 0);
		seen_lead = s64(child->se.vruntime - child->se.cfs_rq->min_vruntime);
		seen_weight = child->se.load.weight;
	});
	EXPECT_EQ(seen_weight, 1024ul);
	EXPECT_EQ(seen_lead, s64(10 * MS * 3121 / 1024));
}

// The next pick is the leftmost task, unless a buddy close enough to it
// (within the wake-up granularity) is marked: the next buddy first, then
// the last one; a task that yielded (the skip buddy) is passed over for a
// close second.  The task picked is no buddy any longer.
OVTEST(fair, buddies_bend_the_pick)
{
	keep<unsigned int> gran(sysctl_sched_wakeup_granularity);
	sysctl_sched_wakeup_granularity = 1 * MS;
	enum { NONE = -1 };
	static const struct {
		const char *name;
		u64 v[3];
		int next, last, skip;
		int picked;
	} rows[] = {
		{"none: the leftmost", {10 * MS, 10 * MS + 100, 10 * MS + 200}, NONE, NONE, NONE, 0},
		{"next, close", {10 * MS, 10 * MS + 500000, 10 * MS + 900000}, 2, NONE, NONE, 2},
		{"next, too far", {10 * MS, 10 * MS + 500000, 11 * MS + 1}, 2, NONE, NONE, 0},
		{"last, close", {10 * MS, 10 * MS + 500000, 10 * MS + 900000}, NONE, 1, NONE, 1},
		{"next before last", {10 * MS, 10 * MS + 500000, 10 * MS + 900000}, 2, 1, NONE, 2},
		{"next too far, then last", {10 * MS, 10 * MS + 500000, 12 * MS}, 2, 1, NONE, 1},
		{"skip, second close", {10 * MS, 10 * MS + 500000, 10 * MS + 900000}, NONE, NONE, 0, 1},
		{"skip, second too far", {10 * MS, 12 * MS, 13 * MS}, NONE, NONE, 0, 0},
	};
	flat_fixture &f = flat_fixture_get();
	for (const auto &r : rows) {
		t->context = r.name;
		f.set_up();
		for (int i = 0; i < 3; i++)
			f.queue(i, r.v[i]);
		f.rq.cfs.next = r.next == NONE ? nullptr : &f.task[r.next].se;
		f.rq.cfs.last = r.last == NONE ? nullptr : &f.task[r.last].se;
		f.rq.cfs.skip = r.skip == NONE ? nullptr : &f.task[r.skip].se;
		struct task_struct *p = pick_next_task_fair(&f.rq, nullptr, nullptr);
		EXPECT_TRUE(p == &f.task[r.picked]);
		EXPECT_TRUE(f.rq.cfs.next != &p->se && f.rq.cfs.last != &p->se && f.rq.cfs.skip != &p->se);
	}
	t->context = nullptr;
}

// The round-robin interval of a fair task is its slice in ticks, and 0
// when the queue is empty.
OVTEST(fair, round_robin_interval)
{
	flat_fixture &f = flat_fixture_get();
	f.set_up();
	EXPECT_EQ(fair_sched_class.get_rr_interval(&f.rq, &f.task[0]), 0u);
	// Alone: the whole 6 ms latency, one 4 ms tick.
	f.queue(0, 0);
	EXPECT_EQ(fair_sched_class.get_rr_interval(&f.rq, &f.task[0]), 1u);
	// Beside a nice -10 task (9548): 6 ms * 9548 / 10572 = 5.4 ms, one
	// tick; the light one gets none.
	f.queue(1, 0, SCHED_NORMAL, 9548);
	EXPECT_EQ(fair_sched_class.get_rr_interval(&f.rq, &f.task[1]), 1u);
	EXPECT_EQ(fair_sched_class.get_rr_interval(&f.rq, &f.task[0]), 0u);
}

namespace {
bool seen_resched;
} // namespace

// With child_runs_first a forked child that would start after its parent
// swaps places with it, and the parent is asked to give way; without it,
// neither happens.
OVTEST(fair, child_runs_first_swaps_with_the_parent)
{
	keep<unsigned int> first(sysctl_sched_child_runs_first);
	for (unsigned int on = 0; on <= 1; on++) {
		t->context = on ? "on" : "off";
		sysctl_sched_child_runs_first = on;
		actors::scene s;
		s.run(s.A, [] {
			u64 parent_before = current->se.vruntime;
			struct task_struct *child = unit_thread_create(do_nothing, nullptr, 0);
			seen_vr[0] = child->se.vruntime;
			seen_vr[1] = current->se.vruntime;
			seen_vr[2] = parent_before;
			seen_resched = need_resched();
		});
		if (on) {
			// The child has the parent's place, the parent the child's.
			EXPECT_EQ(seen_vr[0], seen_vr[2]);
			EXPECT_TRUE(static_cast<s64>(seen_vr[1] - seen_vr[0]) > 0);
		} else {
			EXPECT_EQ(seen_vr[1], seen_vr[2]);
			EXPECT_TRUE(static_cast<s64>(seen_vr[0] - seen_vr[1]) > 0);
		}
		EXPECT_EQ(seen_resched, on == 1);
	}
	t->context = nullptr;
}

namespace {

// The order the actors of a yield_to scene ran in, and the results.
char yield_log[8];
unsigned yield_len;
int yield_results[2];
struct task_struct *yield_targets[2];

void note(char c)
{
	if (yield_len < sizeof yield_log - 1)
		yield_log[yield_len++] = c;
}

void yield_step()
{
	note('A');
	for (unsigned i = 0; i < 2; i++)
		yield_results[i] = yield_targets[i] ? yield_to(yield_targets[i], true) : 0;
	note('a');
}

} // namespace

// A task can hand its slice to another runnable fair task, which then runs
// before those woken ahead of it; the other class's task, a sleeper and a
// lone caller get nothing.
OVTEST(fair, yield_to_hands_the_slice_over)
{
	actors::scene s;
	static const auto mark_c = [] { note('C'); };
	static const auto mark_d = [] { note('D'); };
	yield_len = 0;
	__builtin_memset(yield_log, 0, sizeof yield_log);
	// A alone runnable: nothing to hand over to.
	yield_targets[0] = s.B;
	yield_targets[1] = nullptr;
	s.run(s.A, yield_step);
	EXPECT_EQ(yield_results[0], -ESRCH);

	// With C and D woken after A: D runs next, ahead of C.
	yield_len = 0;
	yield_targets[0] = s.D;
	s.post(s.A, yield_step);
	s.post(s.C, mark_c);
	s.post(s.D, mark_d);
	actors::settle();
	EXPECT_EQ(yield_results[0], 1);
	EXPECT_STREQ(yield_log, "ADCa");

	// A sleeper (B) and the idle task, of another class: refused, and A
	// goes on at once.
	yield_len = 0;
	__builtin_memset(yield_log, 0, sizeof yield_log);
	yield_targets[0] = s.B;
	yield_targets[1] = current; // the test body, the idle task
	s.post(s.A, yield_step);
	s.post(s.C, mark_c);
	actors::settle();
	EXPECT_EQ(yield_results[0], 0);
	EXPECT_EQ(yield_results[1], 0);
	EXPECT_STREQ(yield_log, "AaC");
}
