// Pressure stalls: the averages and totals a known stall sequence gives,
// the trigger text's limits, a memory stall firing a trigger's poll, and
// the "psimon" thread living exactly as long as a trigger, and the on-CPU
// count a switch moves between groups.
#include "sched_fixture.h"

#include "../../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/errno.h>
#include <ovrin/poll.h>
#include <ovrin/psi.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

using namespace schedtest;

namespace {

constexpr u64 MS = 1000000;

// A cgroup of its own below the root, with its own pressure group, and a
// task in it that is never scheduled: the test reports its states.
constinit struct task_struct stall_task = {};

struct stall_fixture {
	struct cgroup cgrp = {};
	struct css_set cset = {};
	struct task_struct *task;

	stall_fixture()
	{
		cgrp.self.parent = &cgrp_dfl_root.cgrp.self;
		BUG_ON(psi_cgroup_alloc(&cgrp));
		cset.dfl_cgrp = &cgrp;
		task = &stall_task;
		task->pid = 4242;
		task->psi_flags = 0;
		strcpy(task->comm, "staller");
		WRITE_ONCE(task->cgroups, &cset);
	}
	~stall_fixture()
	{
		change(int(task->psi_flags), 0);
		psi_cgroup_free(&cgrp);
	}
	stall_fixture(const stall_fixture &) = delete;
	stall_fixture &operator=(const stall_fixture &) = delete;

	struct psi_group *group() { return cgrp.psi; }

	// As the scheduler reports: under the run-queue lock, its clock read.
	void change(int clear, int set)
	{
		struct rq *rq = this_rq();
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		psi_task_change(task, clear, set);
		rq_unlock_irqrestore(rq, &rf);
	}

	const char *show(enum psi_res res)
	{
		static char text[256];
		struct seq_file m = {};
		m.buf = text;
		m.size = sizeof text;
		if (psi_show(&m, group(), res))
			return "(error)";
		text[m.count < m.size ? m.count : m.size - 1] = '\0';
		return text;
	}
};

} // namespace

// One second of a two-second period stalled, a whole period stalled, then
// five periods missed while idle: each read folds what it saw into the
// three averages (the missed periods decay them in one step).
OVTEST(psi, averages_of_a_stall_sequence)
{
	stall_fixture f;
	const u64 t0 = unit_sched_clock_ns;
	const u64 P = psi_period;
	EXPECT_EQ(P, 2004000000ull);
	struct step {
		u64 at;
		int clear, set;
		// What memory's file reads at that time (null: no read).
		const char *memory;
	} steps[] = {
		{0, 0, TSK_MEMSTALL, nullptr},
		{1000 * MS, TSK_MEMSTALL, 0, nullptr},
		{P, 0, 0,
		 "some avg10=8.87 avg60=1.60 avg300=0.33 total=1000000\n"
		 "full avg10=8.87 avg60=1.60 avg300=0.33 total=1000000\n"},
		{P, 0, TSK_MEMSTALL, nullptr},
		{2 * P, 0, 0,
		 "some avg10=25.38 avg60=4.82 avg300=1.01 total=3004000\n"
		 "full avg10=25.38 avg60=4.82 avg300=1.01 total=3004000\n"},
		{2 * P, TSK_MEMSTALL, 0, nullptr},
		{8 * P, 0, 0,
		 "some avg10=7.64 avg60=3.94 avg300=0.97 total=3004000\n"
		 "full avg10=7.64 avg60=3.94 avg300=0.97 total=3004000\n"},
	};
	for (const step &s : steps) {
		unit_sched_clock_ns = t0 + s.at;
		if (s.clear || s.set)
			f.change(s.clear, s.set);
		if (s.memory)
			EXPECT_STREQ(f.show(PSI_MEM), s.memory);
	}
	// Nothing else stalled; the CPU has no "full" line.
	EXPECT_STREQ(f.show(PSI_IO), "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
				     "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
	EXPECT_STREQ(f.show(PSI_CPU), "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
}

// A stall longer than 2^32 ns keeps all of its time, whether it is read
// while it lasts or after it ended, with no read in between.
OVTEST(psi, long_stalls_keep_their_time)
{
	struct row {
		u64 length;
		bool read_while_stalled;
	} rows[] = {
		{3000 * MS, false}, {4295 * MS, false}, {5000 * MS, false}, {9000 * MS, true}, {20000 * MS, true},
	};
	for (const row &r : rows) {
		stall_fixture f;
		f.change(0, TSK_MEMSTALL);
		unit_sched_clock_ns += r.length;
		if (!r.read_while_stalled)
			f.change(TSK_MEMSTALL, 0);
		const char *text = f.show(PSI_MEM);
		// Both lines, "some" and "full", end in the stall's microseconds.
		char want[64];
		snprintf(want, sizeof want, "total=%llu\n", r.length / 1000);
		const char *some = strstr(text, "total=");
		const char *full = some ? strstr(some + 1, "total=") : nullptr;
		ASSERT_TRUE(some && full);
		EXPECT_EQ(strncmp(some, want, strlen(want)), 0);
		EXPECT_STREQ(full, want);
		if (r.read_while_stalled)
			f.change(TSK_MEMSTALL, 0);
	}
}

// A runnable task that is not on the CPU is a CPU stall; a memory stall
// while another task runs is "some" but not "full".
OVTEST(psi, states_of_the_counts)
{
	stall_fixture f;
	struct row {
		int set;
		u32 mask;
	} rows[] = {
		{TSK_IOWAIT, 0x1 | 0x2 | 0x20},
		{TSK_IOWAIT | TSK_RUNNING, 0x1 | 0x10 | 0x20},
		{TSK_MEMSTALL | TSK_RUNNING | TSK_ONCPU, 0x4 | 0x20},
		{TSK_MEMSTALL, 0x4 | 0x8 | 0x20},
		{TSK_RUNNING | TSK_ONCPU, 0x20},
	};
	for (const row &r : rows) {
		f.change(int(f.task->psi_flags), 0);
		f.change(0, r.set);
		EXPECT_EQ(f.group()->pcpu.state_mask, r.mask);
		EXPECT_EQ(f.group()->pcpu.tasks[NR_RUNNING], (r.set & TSK_RUNNING) ? 1u : 0u);
	}
}

// The trigger text: its kind, the window's range and the threshold's; the
// smallest window sets how often the thread looks.
OVTEST(psi, trigger_text_limits)
{
	stall_fixture f;
	struct row {
		const char *text;
		enum psi_res res;
		int err;
		enum psi_states state;
	} rows[] = {
		{"some 150000 1000000", PSI_MEM, 0, PSI_MEM_SOME},
		{"full 150000 1000000\n", PSI_IO, 0, PSI_IO_FULL},
		{"some 150000 1000000", PSI_CPU, 0, PSI_CPU_SOME},
		{"full 150000 1000000", PSI_CPU, -EINVAL},
		{"some 150000 100000", PSI_MEM, -EINVAL},
		{"some 1 499999", PSI_MEM, -EINVAL},
		{"some 1 500000", PSI_MEM, 0, PSI_MEM_SOME},
		{"some 10000000 10000000", PSI_MEM, 0, PSI_MEM_SOME},
		{"some 1 10000001", PSI_MEM, -EINVAL},
		{"some 0 1000000", PSI_MEM, -EINVAL},
		{"some 1000001 1000000", PSI_MEM, -EINVAL},
		{"many 1 1000000", PSI_MEM, -EINVAL},
		{"some 1000", PSI_MEM, -EINVAL},
		{"", PSI_MEM, -EINVAL},
	};
	for (const row &r : rows) {
		char buf[40];
		strcpy(buf, r.text);
		struct psi_trigger *trig = psi_trigger_create(f.group(), buf, strlen(buf), r.res);
		if (r.err) {
			EXPECT_EQ(PTR_ERR(trig), long(r.err));
			continue;
		}
		EXPECT_FALSE(IS_ERR(trig));
		if (IS_ERR(trig))
			continue;
		EXPECT_EQ(trig->state, r.state);
		psi_trigger_destroy(trig);
	}
	char ten_s[] = "some 500000 10000000\n";
	struct psi_trigger *trig = psi_trigger_create(f.group(), ten_s, sizeof ten_s - 1, PSI_MEM);
	EXPECT_EQ(trig->win.size, 10000000000ull);
	EXPECT_EQ(trig->threshold, 500000000ull);
	EXPECT_EQ(f.group()->poll_min_period, 1000000000ull);
	psi_trigger_destroy(trig);
}

// Two triggers share one "psimon"; it goes with the last of them, and
// the watched states and the polling period follow what remains.
OVTEST(psi, psimon_lives_while_a_trigger_does)
{
	stall_fixture f;
	struct psi_group *g = f.group();
	char a[] = "some 100000 1000000", b[] = "full 100000 2000000";
	struct psi_trigger *ta = psi_trigger_create(g, a, sizeof a - 1, PSI_MEM);
	struct psi_trigger *tb = psi_trigger_create(g, b, sizeof b - 1, PSI_IO);
	ASSERT_TRUE(!IS_ERR(ta) && !IS_ERR(tb));
	struct task_struct *thread = READ_ONCE(g->poll_task);
	ASSERT_TRUE(thread != nullptr);
	get_task_struct(thread);
	actors::settle();
	EXPECT_STREQ(thread->comm, "psimon");
	EXPECT_EQ(thread->policy, unsigned(SCHED_FIFO));
	EXPECT_EQ(g->poll_states, (1u << PSI_MEM_SOME) | (1u << PSI_IO_FULL));
	EXPECT_EQ(g->poll_min_period, 100 * MS);

	psi_trigger_destroy(ta);
	EXPECT_TRUE(READ_ONCE(g->poll_task) == thread);
	EXPECT_EQ(g->poll_states, 1u << PSI_IO_FULL);
	EXPECT_EQ(g->poll_min_period, 200 * MS);

	psi_trigger_destroy(tb);
	EXPECT_TRUE(READ_ONCE(g->poll_task) == nullptr);
	EXPECT_EQ(g->poll_states, 0u);
	actors::settle();
	EXPECT_EQ(thread->state, long(TASK_DEAD));
	put_task_struct(thread);
}

// A memory stall that outgrows the threshold within the window raises an
// event: poll sees it once, then no more until the next.
OVTEST(psi, a_memory_stall_fires_the_trigger)
{
	stall_fixture f;
	char text[] = "some 100000 1000000";
	struct psi_trigger *trig = psi_trigger_create(f.group(), text, sizeof text - 1, PSI_MEM);
	ASSERT_TRUE(!IS_ERR(trig));
	actors::settle();
	EXPECT_EQ(psi_trigger_poll(&trig, nullptr, nullptr), unsigned(POLLMASK_DEFAULT));

	// The stall starts polling; the windows start from what is there.
	f.change(0, TSK_MEMSTALL);
	unit_sched_clock_ns += 50 * MS;
	actors::pass_ticks(2);
	EXPECT_EQ(psi_trigger_poll(&trig, nullptr, nullptr), unsigned(POLLMASK_DEFAULT));
	// 150 ms more of it, past the 100 ms threshold.
	for (int i = 0; i < 30; i++) {
		unit_sched_clock_ns += 5 * MS;
		actors::pass_ticks(1);
	}
	EXPECT_EQ(psi_trigger_poll(&trig, nullptr, nullptr), unsigned(POLLMASK_DEFAULT | POLLMASK_PRI));
	EXPECT_EQ(psi_trigger_poll(&trig, nullptr, nullptr), unsigned(POLLMASK_DEFAULT));
	f.change(TSK_MEMSTALL, 0);
	psi_trigger_destroy(trig);

	struct psi_trigger *none = nullptr;
	EXPECT_EQ(psi_trigger_poll(&none, nullptr, nullptr), unsigned(POLLMASK_DEFAULT | POLLMASK_ERR | POLLMASK_PRI));
}

// Brackets nest: only the outermost enters and leaves the stall.
OVTEST(psi, nested_memory_stalls_count_once)
{
	// The test body is the idle task, which is never counted: a thread
	// takes the brackets.
	static unsigned mem_seen[3];
	static unsigned long outer_flag, inner_flag;
	auto body = [](void *) -> int {
		unsigned long outer = 0, inner = 0;
		psi_memstall_enter(&outer);
		psi_memstall_enter(&inner);
		mem_seen[0] = psi_system.pcpu.tasks[NR_MEMSTALL];
		psi_memstall_leave(&inner);
		mem_seen[1] = psi_system.pcpu.tasks[NR_MEMSTALL];
		psi_memstall_leave(&outer);
		mem_seen[2] = psi_system.pcpu.tasks[NR_MEMSTALL];
		outer_flag = outer;
		inner_flag = inner;
		return 0;
	};
	unsigned before = psi_system.pcpu.tasks[NR_MEMSTALL];
	struct task_struct *th = unit_thread_create(body, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(th));
	actors::settle();
	EXPECT_EQ(mem_seen[0], before + 1);
	EXPECT_EQ(mem_seen[1], before + 1);
	EXPECT_EQ(mem_seen[2], before);
	EXPECT_EQ(psi_bug, 0);
	EXPECT_EQ(outer_flag, 0ul);
	EXPECT_EQ(inner_flag, 1ul);
}

namespace {

// Two cgroups below the root with a pressure group each, and three tasks
// that are never scheduled: two in the first cgroup, one in the second.
constinit struct task_struct switch_tasks[3] = {};

struct switch_fixture {
	struct cgroup cgrp[2] = {};
	struct css_set cset[2] = {};

	switch_fixture()
	{
		for (int i = 0; i < 2; i++) {
			cgrp[i].self.parent = &cgrp_dfl_root.cgrp.self;
			BUG_ON(psi_cgroup_alloc(&cgrp[i]));
			cset[i].dfl_cgrp = &cgrp[i];
		}
		for (int i = 0; i < 3; i++) {
			struct task_struct *t = &switch_tasks[i];
			t->pid = 4300 + i;
			t->psi_flags = 0;
			WRITE_ONCE(t->cgroups, &cset[i / 2]);
			change(t, 0, TSK_RUNNING);
		}
	}
	~switch_fixture()
	{
		for (struct task_struct &t : switch_tasks)
			change(&t, int(t.psi_flags), 0);
		for (struct cgroup &c : cgrp)
			psi_cgroup_free(&c);
	}
	switch_fixture(const switch_fixture &) = delete;
	switch_fixture &operator=(const switch_fixture &) = delete;

	static void change(struct task_struct *t, int clear, int set)
	{
		struct rq *rq = this_rq();
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		psi_task_change(t, clear, set);
		rq_unlock_irqrestore(rq, &rf);
	}
	// The scheduler's switch from prev to next, prev staying runnable.
	static void switch_to(struct task_struct *prev, struct task_struct *next)
	{
		struct rq *rq = this_rq();
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		psi_sched_switch(prev, next, false);
		rq_unlock_irqrestore(rq, &rf);
	}
	// The scheduler's sleep of prev, then its switch to next.
	static void sleep_to(struct task_struct *prev, struct task_struct *next)
	{
		struct rq *rq = this_rq();
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		psi_dequeue(prev, true);
		psi_sched_switch(prev, next, true);
		rq_unlock_irqrestore(rq, &rf);
	}
	unsigned on_cpu(int i) const { return cgrp[i].psi->pcpu.tasks[NR_ONCPU]; }
	unsigned count(int i, int t) const { return cgrp[i].psi->pcpu.tasks[t]; }
};

} // namespace

// The switch's hook: within one set of cgroups the on-CPU flag moves from
// task to task and each group keeps its one task on the CPU; to another
// cgroup the count moves with it, and back.
OVTEST(psi, a_switch_moves_the_on_cpu_count)
{
	switch_fixture f;
	struct task_struct *a = &switch_tasks[0], *b = &switch_tasks[1], *c = &switch_tasks[2];
	switch_fixture::change(a, 0, TSK_ONCPU);
	const unsigned system = psi_system.pcpu.tasks[NR_ONCPU];
	struct {
		struct task_struct *prev, *next;
		unsigned first, second;
	} const steps[] = {
		{a, b, 1, 0},
		{b, c, 0, 1},
		{c, a, 1, 0},
	};
	for (const auto &s : steps) {
		switch_fixture::switch_to(s.prev, s.next);
		EXPECT_FALSE(s.prev->psi_flags & TSK_ONCPU);
		EXPECT_TRUE(s.next->psi_flags & TSK_ONCPU);
		EXPECT_EQ(f.on_cpu(0), s.first);
		EXPECT_EQ(f.on_cpu(1), s.second);
		EXPECT_EQ(psi_system.pcpu.tasks[NR_ONCPU], system);
	}
	EXPECT_EQ(psi_bug, 0);
}

// A task that sleeps leaves running and the CPU in each of its groups, and
// its I/O wait shows there; the task after it takes the CPU in its own.
OVTEST(psi, a_sleep_hands_the_cpu_over_in_every_group)
{
	switch_fixture f;
	struct task_struct *a = &switch_tasks[0], *b = &switch_tasks[1], *c = &switch_tasks[2];
	switch_fixture::change(a, 0, TSK_ONCPU);
	const unsigned *sys = psi_system.pcpu.tasks;
	const unsigned running = sys[NR_RUNNING], on_cpu = sys[NR_ONCPU], iowait = sys[NR_IOWAIT];
	struct {
		struct task_struct *prev, *next;
		bool in_iowait;
		unsigned left; // the flags prev keeps
		unsigned running[2], on_cpu[2], iowait[2];
	} const steps[] = {
		// To a task of the same cgroup.
		{a, b, false, 0, {1, 1}, {1, 0}, {0, 0}},
		// To another cgroup, waiting for I/O.
		{b, c, true, TSK_IOWAIT, {0, 1}, {0, 1}, {1, 0}},
	};
	unsigned slept = 0, waiting = 0;
	for (const auto &s : steps) {
		s.prev->in_iowait = s.in_iowait;
		switch_fixture::sleep_to(s.prev, s.next);
		s.prev->in_iowait = 0;
		slept++;
		waiting += s.in_iowait;
		EXPECT_EQ(s.prev->psi_flags, s.left);
		EXPECT_EQ(s.next->psi_flags, unsigned(TSK_RUNNING | TSK_ONCPU));
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(f.count(i, NR_RUNNING), s.running[i]);
			EXPECT_EQ(f.on_cpu(i), s.on_cpu[i]);
			EXPECT_EQ(f.count(i, NR_IOWAIT), s.iowait[i]);
		}
		EXPECT_EQ(sys[NR_RUNNING], running - slept);
		EXPECT_EQ(sys[NR_ONCPU], on_cpu);
		EXPECT_EQ(sys[NR_IOWAIT], iowait + waiting);
	}
	EXPECT_EQ(psi_bug, 0);
}
