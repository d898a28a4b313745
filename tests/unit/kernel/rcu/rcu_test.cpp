// RCU for one CPU: callbacks wait for a quiescent state, small funcs free
// the block around the head, the barrier, SRCU domains with real readers,
// rcu_sync's writer handshake and the rude task-based flavour.
#include "ovtest.h"
#include "../actors.h"
#include "../deferred.h"
#include "../../mm/slab_hooks.h"

#include <ovrin/rcu_sync.h>
#include <ovrin/rcupdate.h>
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
} // namespace

// A rude grace period is a work item run on every CPU: the callback runs
// in the flavour's thread once that has happened.
OVTEST(rcu_tasks, rude_grace_period_runs_a_work_item_on_each_cpu)
{
	scene s;
	static bool started;
	if (!started) {
		started = true;
		rcu_init_tasks_generic();
		settle();
	}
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
