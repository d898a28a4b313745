// RCU for one CPU: callbacks wait for a quiescent state, small funcs free
// the block around the head, the barrier, SRCU domains with real readers,
// rcu_sync's writer handshake and the task-based flavours.
#include "ovtest.h"
#include "../actors.h"
#include "../deferred.h"
#include "../../mm/slab_hooks.h"

#include <ovrin/rcu_sync.h>
#include <ovrin/irq_work.h>
#include <ovrin/moduleparam.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/slab.h>
#include <ovrin/srcu.h>
#include <ovrin/start_kernel.h>

using namespace actors;
using rcu_test::grace_period;

namespace {

int order[8];
int n_calls;

struct callback_head heads[4];

void record(struct callback_head *head)
{
	order[n_calls++] = static_cast<int>(head - heads);
}

void queue(int i)
{
	call_rcu(&heads[i], record);
}

} // namespace

// A callback waits for the next quiescent state; one queued after that
// state waits for the following one; they run in queueing order.
OVTEST(rcu, callbacks_run_after_a_quiescent_state_in_order)
{
	n_calls = 0;
	queue(0);
	queue(1);
	EXPECT_EQ(n_calls, 0);
	do_softirq(); // no quiescent state yet: nothing is ready
	EXPECT_EQ(n_calls, 0);
	rcu_qs();
	queue(2); // after the quiescent state
	EXPECT_EQ(n_calls, 0);
	do_softirq();
	EXPECT_EQ(n_calls, 2);
	EXPECT_EQ(order[0], 0);
	EXPECT_EQ(order[1], 1);
	grace_period();
	EXPECT_EQ(n_calls, 3);
	EXPECT_EQ(order[2], 2);
	// Nothing queued: a quiescent state raises no soft interrupt.
	rcu_qs();
	EXPECT_EQ(local_softirq_pending() & (1u << RCU_SOFTIRQ), 0u);
}

// A func below 4096 is the offset of the head in a block to free.
OVTEST(rcu, small_func_frees_the_block_around_the_head)
{
	struct obj {
		u32 a, b;
		struct callback_head rh;
		u32 c;
	};
	long before = stub_slab_outstanding();
	auto *o = static_cast<struct obj *>(kmalloc(sizeof(struct obj), GFP_KERNEL));
	ASSERT_TRUE(o != nullptr);
	EXPECT_EQ(stub_slab_outstanding(), before + 1);
	kvfree_rcu(o, rh);
	EXPECT_EQ(reinterpret_cast<unsigned long>(o->rh.func), 8ul);
	grace_period();
	EXPECT_EQ(stub_slab_outstanding(), before);
}

namespace {
struct callback_head barrier_head;
bool barrier_cb_ran;
} // namespace

// rcu_barrier sleeps until the callbacks queued before it have run.
OVTEST(rcu, barrier_waits_for_queued_callbacks)
{
	scene s;
	barrier_cb_ran = false;
	s.run(s.A, [] {
		call_rcu(&barrier_head, [](struct callback_head *) { barrier_cb_ran = true; });
		rcu_barrier();
	});
	// A's own switch away was a quiescent state; nobody ran the soft
	// interrupt yet.
	EXPECT_TRUE(s.A.busy());
	EXPECT_FALSE(barrier_cb_ran);
	grace_period();
	settle();
	EXPECT_TRUE(barrier_cb_ran);
	EXPECT_FALSE(s.A.busy());
}

// --- SRCU -------------------------------------------------------------------

namespace {
struct srcu_struct dom_x, dom_y;
int reader_idx, late_idx;
bool y_done;
} // namespace

// A reader holds off grace periods of its own domain only, and only when
// it entered before the grace period began.
OVTEST(srcu, a_reader_holds_off_its_own_domain_only)
{
	scene s;
	ASSERT_EQ(init_srcu_struct(&dom_x), 0);
	ASSERT_EQ(init_srcu_struct(&dom_y), 0);
	y_done = false;
	reader_idx = srcu_read_lock(&dom_x);
	s.run(s.A, [] { synchronize_srcu(&dom_x); });
	rcu_test::run_workers();
	EXPECT_TRUE(s.A.busy()); // the grace-period work sleeps on the reader
	EXPECT_EQ(dom_x.srcu_idx & 1, 1);
	s.run(s.B, [] {
		synchronize_srcu(&dom_y);
		y_done = true;
	});
	rcu_test::run_workers();
	EXPECT_TRUE(y_done);
	EXPECT_FALSE(s.B.busy());

	// A reader entering now uses the other counter: it delays nothing.
	late_idx = srcu_read_lock(&dom_x);
	EXPECT_NE(late_idx, reader_idx);
	EXPECT_TRUE(s.A.busy());
	srcu_read_unlock(&dom_x, reader_idx);
	rcu_test::run_workers();
	EXPECT_FALSE(s.A.busy());
	srcu_read_unlock(&dom_x, late_idx);
	cleanup_srcu_struct(&dom_x);
	cleanup_srcu_struct(&dom_y);
}

// Polled grace periods: the cookie of an idle domain at sequence 4 is 6.
OVTEST(srcu, polled_grace_period_cookie)
{
	ASSERT_EQ(init_srcu_struct(&dom_x), 0);
	dom_x.srcu_idx = dom_x.srcu_idx_max = 4;
	EXPECT_EQ(get_state_synchronize_srcu(&dom_x), 6ul);
	unsigned long cookie = start_poll_synchronize_srcu(&dom_x);
	EXPECT_EQ(cookie, 6ul);
	EXPECT_FALSE(poll_state_synchronize_srcu(&dom_x, cookie));
	rcu_test::run_workers();
	EXPECT_EQ(dom_x.srcu_idx, 6);
	EXPECT_TRUE(poll_state_synchronize_srcu(&dom_x, cookie));
	// A second request for the same cookie starts nothing new.
	EXPECT_EQ(start_poll_synchronize_srcu(&dom_x), 8ul);
	rcu_test::run_workers();
	EXPECT_EQ(dom_x.srcu_idx, 8);
	cleanup_srcu_struct(&dom_x);
}

// --- rcu_sync ---------------------------------------------------------------

namespace {
struct rcu_sync rss;
} // namespace

// Writers come and go while the exit's grace period runs: the new writer
// gets in at once and the pending callback takes the state back to
// PASSED, so readers never see IDLE in between.
OVTEST(rcu_sync, a_writer_during_the_exit_grace_period)
{
	rcu_sync_init(&rss);
	EXPECT_TRUE(rcu_sync_is_idle(&rss));
	rcu_sync_enter(&rss);
	EXPECT_EQ(rss.gp_state, GP_PASSED);
	rcu_sync_enter(&rss);
	rcu_sync_exit(&rss);
	EXPECT_EQ(rss.gp_state, GP_PASSED);
	rcu_sync_exit(&rss);
	EXPECT_EQ(rss.gp_state, GP_EXIT);
	rcu_sync_enter(&rss); // GP_EXIT counts as passed for a writer
	EXPECT_EQ(rss.gp_count, 1);
	EXPECT_EQ(rss.gp_state, GP_EXIT);
	grace_period();
	EXPECT_EQ(rss.gp_state, GP_PASSED);

	// Leave, enter and leave again within one grace period: a replay.
	rcu_sync_exit(&rss);
	rcu_sync_enter(&rss);
	rcu_sync_exit(&rss);
	EXPECT_EQ(rss.gp_state, GP_REPLAY);
	grace_period();
	EXPECT_EQ(rss.gp_state, GP_EXIT);
	EXPECT_FALSE(rcu_sync_is_idle(&rss));
	grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&rss));
	rcu_sync_dtor(&rss);
}

// --- Task-based flavour -------------------------------------------------------

namespace {
struct callback_head rude_head;
bool rude_ran;

// The flavours' threads, started once for the whole image.
void start_task_flavours()
{
	static bool started;
	if (!started) {
		started = true;
		// The flavours wait only once the scheduler runs.
		if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
			rcu_scheduler_starting();
		rcu_init_tasks_generic();
		settle();
	}
}
} // namespace

// A rude grace period is a work item run on every CPU: the callback runs
// in the flavour's thread once that has happened.
OVTEST(rcu_tasks, rude_grace_period_runs_a_work_item_on_each_cpu)
{
	scene s;
	start_task_flavours();
	rude_ran = false;
	call_rcu_tasks_rude(&rude_head, [](struct callback_head *) { rude_ran = true; });
	rcu_test::run_workers();
	EXPECT_TRUE(rude_ran);
	// The thread rests 25 ticks after each batch.
	s.run(s.A, [] { synchronize_rcu_tasks_rude(); });
	pass_ticks(26);
	rcu_test::run_workers();
	EXPECT_FALSE(s.A.busy());
}

namespace {

// What the tick would do for the reader's wake-up of the grace period.
void run_irq_work()
{
	ovrin::irq_save_guard irqs;
	irq_work_run();
}

void set_stall_timeout(const char *value)
{
	static char line[48];
	strscpy(line, "rcupdate.rcu_task_stall_timeout=", sizeof line);
	strlcat(line, value, sizeof line);
	char *r = parse_args("test", line, __start___param, __stop___param - __start___param, -1, -1, nullptr,
			     [](char *, char *, const char *, void *) { return -EINVAL; });
	BUG_ON(r != nullptr);
}

} // namespace

// A trace grace period waits for the readers it found inside a section,
// through nesting, until the outermost section ends; a reader that entered
// after the scan does not hold it.
OVTEST(rcu_tasks, trace_waits_for_readers_found_inside_only)
{
	scene s;
	start_task_flavours();
	s.run(s.A, [] {
		rcu_read_lock_trace();
		rcu_read_lock_trace();
	});
	s.run(s.B, [] { synchronize_rcu_tasks_trace(); });
	EXPECT_TRUE(s.B.busy());
	EXPECT_TRUE(s.A.task->trc_reader_special.b.need_qs);
	s.run(s.C, [] { rcu_read_lock_trace(); });
	EXPECT_FALSE(s.C.task->trc_reader_special.b.need_qs);

	s.run(s.A, [] { rcu_read_unlock_trace(); }); // still one deep
	run_irq_work();
	settle();
	EXPECT_TRUE(s.B.busy());
	s.run(s.A, [] { rcu_read_unlock_trace(); });
	EXPECT_EQ(s.A.task->trc_reader_nesting, 0);
	EXPECT_EQ(s.A.task->trc_reader_special.s, 0u);
	run_irq_work();
	settle();
	EXPECT_FALSE(s.B.busy()); // C is still inside its section

	s.run(s.C, [] { rcu_read_unlock_trace(); });
	pass_ticks(2); // the thread's rest after a batch
}

// A task caught leaving its outermost section is a holdout: rescanned at
// intervals until seen outside, and its reference dropped when it leaves
// the list.
OVTEST(rcu_tasks, trace_rescans_a_holdout_until_it_is_outside)
{
	scene s;
	start_task_flavours();
	int usage = s.A.task->usage;
	s.A.task->trc_reader_nesting = INT_MIN;
	s.run(s.B, [] { synchronize_rcu_tasks_trace(); });
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(list_empty(&s.A.task->trc_holdout_list));
	EXPECT_EQ(s.A.task->usage, usage + 1);
	pass_ticks(6);
	EXPECT_TRUE(s.B.busy());

	s.A.task->trc_reader_nesting = 0;
	pass_ticks(6);
	EXPECT_FALSE(s.B.busy());
	EXPECT_TRUE(list_empty(&s.A.task->trc_holdout_list));
	EXPECT_EQ(s.A.task->usage, usage);
	pass_ticks(2);
}

// Past the stall timeout the wait for readers reports and waits again,
// and still ends when the reader leaves; a timeout of 0 waits without
// reports instead of spinning (the runner would never get the processor
// back).
OVTEST(rcu_tasks, trace_wait_outlives_the_stall_timeout)
{
	static const char *const timeouts[] = {"5", "0", "-1"};
	for (const char *timeout : timeouts) {
		scene s;
		start_task_flavours();
		set_stall_timeout(timeout);
		s.run(s.A, [] { rcu_read_lock_trace(); });
		s.run(s.B, [] { synchronize_rcu_tasks_trace(); });
		pass_ticks(12);
		EXPECT_TRUE(s.B.busy());
		s.run(s.A, [] { rcu_read_unlock_trace(); });
		run_irq_work();
		settle();
		EXPECT_FALSE(s.B.busy());
		pass_ticks(2);
	}
	set_stall_timeout("150000");
}

namespace {
bool exiter_may_go;
int exiter(void *)
{
	rcu_read_lock_trace();
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(exiter_may_go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0; // ends inside its section
}
} // namespace

// A task that ends inside a section it was found in ends the wait for it.
OVTEST(rcu_tasks, trace_task_exit_inside_a_section_ends_the_wait)
{
	scene s;
	start_task_flavours();
	exiter_may_go = false;
	struct task_struct *x = unit_thread_create(exiter, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(x));
	get_task_struct(x);
	settle();
	s.run(s.B, [] { synchronize_rcu_tasks_trace(); });
	EXPECT_TRUE(s.B.busy());
	EXPECT_TRUE(x->trc_reader_special.b.need_qs);
	WRITE_ONCE(exiter_may_go, true);
	wake_up_process(x);
	settle();
	EXPECT_EQ(x->trc_reader_nesting, 0);
	run_irq_work();
	settle();
	EXPECT_FALSE(s.B.busy());
	put_task_struct(x);
	pass_ticks(2);
}
