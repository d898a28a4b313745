// Softirqs and tasklets: where pending vectors run (interrupt exit,
// bottom-half enable) and when they are handed to ksoftirqd, the limits of
// one run, the preemption-count check, and tasklet queueing.
//
// ksoftirqd does not exist yet: a thread that only sleeps stands in for
// it, so that the hand-over shows as a wake-up of that thread.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include "../image/image.h"
#include "time/pass_time.h"

namespace {

constexpr unsigned int VEC = BLOCK_SOFTIRQ;

struct softirq_probe {
	unsigned int runs;
	unsigned long jiffies_step; // how far time moves per run
	bool raise_again;	    // the handler raises its own vector
	bool set_resched;
	bool leak_count;
	unsigned long count_seen;
	bool memalloc_seen;
	bool irqs_off_seen;
};

softirq_probe probe;

void probe_action(struct softirq_action *)
{
	probe.runs++;
	probe.count_seen = preempt_count();
	probe.memalloc_seen = current->flags & PF_MEMALLOC;
	probe.irqs_off_seen = irqs_disabled();
	jiffies = jiffies + probe.jiffies_step;
	if (probe.raise_again)
		raise_softirq(VEC);
	if (probe.set_resched)
		set_thread_flag(TIF_NEED_RESCHED);
	if (probe.leak_count)
		__preempt_count_add(1);
}

// Sleeps until flag is set (and the sleeper woken).
void sleep_until(const bool *flag)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(*flag))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// The test's stand-in for ksoftirqd: sleeps until told to end.
bool sleeper_quit;

int sleeper(void *)
{
	sleep_until(&sleeper_quit);
	return 0;
}

// Installs the probe on VEC, and ksoftirqd's stand-in asleep or (its state
// says) running, or none when no_thread, for one test; undone at the end.
struct softirq_env {
	void (*saved)(struct softirq_action *);
	struct task_struct *thread = nullptr;

	explicit softirq_env(bool no_thread = false, long thread_state = TASK_INTERRUPTIBLE)
	    : saved(softirq_vec[VEC].action)
	{
		// What earlier cases left pending (an RCU pass, a timer) runs
		// first, and the threads it wakes with it, so that a run below
		// holds the probe's vector alone and no reschedule is due.
		do_softirq();
		schedule();
		softirq_init();
		open_softirq(VEC, probe_action);
		probe = {};
		ksoftirqd = nullptr;
		if (!no_thread) {
			sleeper_quit = false;
			thread = get_task_struct(unit_thread_create(sleeper, nullptr, 0));
			schedule(); // it goes to sleep
			thread->state = thread_state;
			ksoftirqd = thread;
		}
	}
	~softirq_env()
	{
		set_softirq_pending(0);
		ksoftirqd = nullptr;
		if (thread) {
			sleeper_quit = true;
			if (thread->state == TASK_RUNNING && !thread->on_rq)
				thread->state = TASK_INTERRUPTIBLE;
			wake_up_process(thread);
			schedule();
			put_task_struct(thread);
		}
		clear_thread_flag(TIF_NEED_RESCHED);
		open_softirq(VEC, saved);
		// The probe may have moved time on: the timers that fell due
		// meanwhile run, as the next tick would run them.
		time_test::run_timers();
	}
	softirq_env(const softirq_env &) = delete;
	softirq_env &operator=(const softirq_env &) = delete;

	bool thread_woken() const { return thread->state == TASK_RUNNING && thread->on_rq; }
};

// An interrupt that raises vector nr while it is handled.
void interrupt_raising(unsigned int nr)
{
	ovrin::irq_save_guard g;
	irq_enter();
	raise_softirq_irqoff(nr);
	irq_exit();
}

} // namespace

// One run at interrupt exit makes at most 10 passes, none started after
// the jiffy it began in, none after a reschedule was asked for; what is
// left goes to ksoftirqd.
OVTEST(softirq, run_limits_and_hand_over)
{
	static const struct {
		const char *name;
		unsigned long jiffies_step;
		bool set_resched;
		unsigned int runs;
	} rows[] = {
		{"ten passes", 0, false, 10},
		{"time is up after a jiffy", 1, false, 1},
		{"a reschedule is due", 0, true, 1},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		softirq_env env;
		probe.raise_again = true;
		probe.jiffies_step = row.jiffies_step;
		probe.set_resched = row.set_resched;
		interrupt_raising(VEC);
		EXPECT_EQ(probe.runs, row.runs);
		EXPECT_TRUE(local_softirq_pending() & (1u << VEC));
		EXPECT_TRUE(env.thread_woken());
		EXPECT_EQ(preempt_count(), 0ul);
	}
}

OVTEST(softirq, where_vectors_run)
{
	// In the run: softirq count 0x100 only, IRQs on, no reserves.
	{
		softirq_env env;
		current->flags |= PF_MEMALLOC;
		interrupt_raising(VEC);
		current->flags &= ~PF_MEMALLOC;
		EXPECT_EQ(probe.runs, 1u);
		EXPECT_EQ(probe.count_seen, unsigned(SOFTIRQ_OFFSET));
		EXPECT_FALSE(probe.irqs_off_seen);
		EXPECT_FALSE(probe.memalloc_seen);
		EXPECT_FALSE(env.thread_woken());
	}
	// From task context nobody would run it soon: the thread is woken.
	{
		softirq_env env;
		raise_softirq(VEC);
		EXPECT_EQ(probe.runs, 0u);
		EXPECT_TRUE(env.thread_woken());
	}
	// With ksoftirqd running, exit leaves it other vectors...
	{
		softirq_env env(false, TASK_RUNNING);
		interrupt_raising(VEC);
		EXPECT_EQ(probe.runs, 0u);
		EXPECT_TRUE(local_softirq_pending() & (1u << VEC));
	}
	// ...but never HI or TASKLET (which takes the others along).
	static const unsigned int at_once[] = {HI_SOFTIRQ, TASKLET_SOFTIRQ};
	for (unsigned int nr : at_once) {
		softirq_env env(false, TASK_RUNNING);
		{
			ovrin::irq_save_guard g;
			irq_enter();
			raise_softirq_irqoff(VEC);
			raise_softirq_irqoff(nr);
			irq_exit();
		}
		EXPECT_EQ(probe.runs, 1u);
		EXPECT_EQ(local_softirq_pending(), 0u);
	}
	// Bottom halves off: nothing runs until they are enabled again, and
	// then before local_bh_enable returns.
	{
		softirq_env env(true);
		local_bh_disable();
		raise_softirq(VEC);
		do_softirq();
		EXPECT_EQ(probe.runs, 0u);
		local_bh_enable();
		EXPECT_EQ(probe.runs, 1u);
		EXPECT_EQ(preempt_count(), 0ul);
	}
}

// A raised vector waits through nested disables and inside a running
// softirq: only the enable that leaves task context's last disable runs
// it, and every enable gives back exactly its count.
OVTEST(softirq, bh_enable_runs_vectors_only_at_the_last_enable)
{
	static const struct {
		const char *name;
		unsigned int base;  // the context the pair is made in
		unsigned int depth; // disables around the raise
		bool raise;
		unsigned int runs_inner; // after all enables but the last
		unsigned int runs;
	} rows[] = {
		{"one disable", 0, 1, true, 0, 1},
		{"nested disables", 0, 3, true, 0, 1},
		{"nothing raised", 0, 2, false, 0, 0},
		{"in a running softirq", SOFTIRQ_OFFSET, 2, true, 0, 0},
		{"under an outer disable", SOFTIRQ_DISABLE_OFFSET, 1, true, 0, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		softirq_env env(true);
		__preempt_count_add(int(row.base));
		for (unsigned int i = 0; i < row.depth; i++)
			local_bh_disable();
		if (row.raise)
			raise_softirq(VEC);
		for (unsigned int i = 1; i < row.depth; i++)
			local_bh_enable();
		EXPECT_EQ(probe.runs, row.runs_inner);
		EXPECT_EQ(preempt_count(), row.base + SOFTIRQ_DISABLE_OFFSET);
		local_bh_enable();
		EXPECT_EQ(probe.runs, row.runs);
		EXPECT_EQ(preempt_count(), row.base);
		EXPECT_EQ(local_softirq_pending() & (1u << VEC), row.raise && !row.runs ? 1u << VEC : 0u);
		__preempt_count_sub(int(row.base));
	}
}

namespace {

char vec_order[8];
unsigned int nvec;

void note_net_tx(struct softirq_action *)
{
	vec_order[nvec++] = 't';
}
void note_net_rx(struct softirq_action *)
{
	vec_order[nvec++] = 'r';
}
void note_block(struct softirq_action *)
{
	vec_order[nvec++] = 'b';
}

} // namespace

OVTEST(softirq, lowest_vector_first)
{
	softirq_env env(true);
	struct {
		unsigned int nr;
		void (*action)(struct softirq_action *);
		void (*saved)(struct softirq_action *);
	} vecs[] = {{BLOCK_SOFTIRQ, note_block, nullptr},
		    {NET_TX_SOFTIRQ, note_net_tx, nullptr},
		    {NET_RX_SOFTIRQ, note_net_rx, nullptr}};
	nvec = 0;
	for (auto &v : vecs) {
		v.saved = softirq_vec[v.nr].action;
		open_softirq(int(v.nr), v.action);
	}
	{
		ovrin::irq_save_guard g;
		irq_enter();
		for (auto &v : vecs)
			raise_softirq_irqoff(v.nr);
		irq_exit();
	}
	vec_order[nvec] = 0;
	EXPECT_STREQ(vec_order, "trb");
	for (auto &v : vecs)
		open_softirq(int(v.nr), v.saved);
}

OVTEST(softirq, leaked_preempt_count_is_reported_and_repaired)
{
	softirq_env env(true);
	probe.leak_count = true;
	ovtest_capture_start();
	interrupt_raising(VEC);
	ovtest_capture_stop();
	EXPECT_EQ(probe.runs, 1u);
	char text[96];
	snprintf(text, sizeof text, "softirq: huh, entered softirq %u %s ", VEC, softirq_to_name[VEC]);
	EXPECT_LOGGED(text);
	EXPECT_LOGGED(" with preempt_count 00000100, exited with 00000101?\n");
	EXPECT_EQ(preempt_count(), 0ul);
}

namespace {

char order[16];
unsigned int norder;

void note_data(unsigned long data)
{
	if (norder < sizeof order - 1)
		order[norder++] = char(data);
}

struct tasklet_struct ta, tb, tc;

void note_callback(struct tasklet_struct *t)
{
	note_data(t == &ta ? 'a' : t == &tb ? 'b' : 'c');
}

void reset_order()
{
	norder = 0;
	for (char &c : order)
		c = 0;
}

} // namespace

OVTEST(tasklet, fifo_once_and_disabled)
{
	softirq_env env(true);
	reset_order();
	tasklet_setup(&ta, note_callback);
	tasklet_setup(&tb, note_callback);
	tasklet_init(&tc, note_data, 'c');

	tasklet_schedule(&ta);
	tasklet_schedule(&tb);
	tasklet_schedule(&tc);
	tasklet_schedule(&ta); // already queued: runs once
	EXPECT_TRUE(local_softirq_pending() & (1u << TASKLET_SOFTIRQ));
	do_softirq();
	EXPECT_STREQ(order, "abc");
	EXPECT_FALSE(test_bit(TASKLET_STATE_SCHED, &ta.state));

	// A disabled tasklet stays queued, its vector raised again, and runs
	// once enabled.
	reset_order();
	tasklet_disable(&tb);
	tasklet_schedule(&tb);
	tasklet_hi_schedule(&ta);
	do_softirq();
	EXPECT_STREQ(order, "a");
	EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &tb.state));
	EXPECT_TRUE(local_softirq_pending() & (1u << TASKLET_SOFTIRQ));
	tasklet_enable(&tb);
	do_softirq();
	EXPECT_STREQ(order, "ab");
	EXPECT_EQ(local_softirq_pending(), 0u);
}

namespace {
bool gate, kill_done;

int kill_ta(void *)
{
	sleep_until(&gate);
	tasklet_kill(&ta);
	kill_done = true;
	return 0;
}

int run_softirqs(void *)
{
	sleep_until(&gate);
	do_softirq();
	return 0;
}
} // namespace

OVTEST(tasklet, kill)
{
	softirq_env env(true);
	reset_order();
	tasklet_setup(&ta, note_callback);

	// Idle: nothing to wait for.
	tasklet_kill(&ta);
	EXPECT_EQ(ta.state, 0ul);

	// Queued: a thread killing it yields until another has run it.
	tasklet_schedule(&ta);
	gate = kill_done = false;
	struct task_struct *killer = unit_thread_create(kill_ta, nullptr, 0);
	struct task_struct *helper = unit_thread_create(run_softirqs, nullptr, 0);
	schedule(); // both wait at the gate
	gate = true;
	wake_up_process(killer);
	wake_up_process(helper);
	schedule(); // both end
	EXPECT_TRUE(kill_done);
	EXPECT_STREQ(order, "a");
	EXPECT_EQ(ta.state, 0ul);

	// From an interrupt it cannot wait: reported, and nothing else.
	tasklet_schedule(&ta);
	ovtest_capture_start();
	__preempt_count_add(HARDIRQ_OFFSET);
	tasklet_kill(&ta);
	__preempt_count_sub(HARDIRQ_OFFSET);
	ovtest_capture_stop();
	EXPECT_LOGGED("softirq: Attempt to kill tasklet from interrupt\n");
	EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &ta.state));
	do_softirq();
	EXPECT_STREQ(order, "aa");
}
