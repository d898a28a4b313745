// Workqueues with real worker threads: queueing and non-reentrancy, the
// active limit, concurrency management when an item blocks, the rescuer,
// flush colours, cancelling, delayed and RCU-delayed items, creation rules
// and the system workqueues.  The runner is the idle task: queued items run
// when it lets the workers have the processor (run_workers, settle).
#include "ovtest.h"
#include "actors.h"
#include "deferred.h"
#include "../drivers/base/dm_fixture.h"

#include "../../../kernel/workqueue_internal.h"

#include <ovrin/completion.h>
#include <ovrin/device.h>
#include <ovrin/sprintf.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>
#include "../image/image.h"

using namespace actors;
using rcu_test::run_workers;

namespace {

// Items that record their runs and may wait at a gate.
struct probe {
	struct work_struct work;
	int runs;
	int running;
	int max_running;
	int requeues;	  // how often the function queues its own item again
	bool requeued_ok; // what the last of those queueings said
	struct completion *gate;
	int seq[8];
};

int global_seq;
struct workqueue_struct *probe_wq;

void probe_fn(struct work_struct *w)
{
	struct probe *p = container_of(w, struct probe, work);
	p->running++;
	if (p->running > p->max_running)
		p->max_running = p->running;
	if (p->runs < 8)
		p->seq[p->runs] = ++global_seq;
	p->runs++;
	if (p->requeues) {
		p->requeues--;
		p->requeued_ok = queue_work(probe_wq, w);
	}
	if (p->gate)
		wait_for_completion(p->gate);
	p->running--;
}

void init_probe(struct probe *p, struct completion *gate = nullptr)
{
	*p = {};
	INIT_WORK(&p->work, probe_fn);
	p->gate = gate;
}

struct pool_workqueue *pwq_of(struct workqueue_struct *wq)
{
	return (wq->flags & WQ_UNBOUND) ? wq->numa_pwq_tbl[0] : wq->cpu_pwqs;
}

struct completion gate;
struct probe pa, pb, pc;

} // namespace

// --- Queueing ------------------------------------------------------------------

// A second queueing of a pending item does nothing; the item runs once and
// its word then names the pool it ran in.
OVTEST(workqueue, queueing_a_pending_item_again_does_nothing)
{
	probe_wq = alloc_workqueue("wqt", 0, 0);
	ASSERT_TRUE(probe_wq != nullptr);
	init_probe(&pa);
	EXPECT_EQ(pa.work.data, 0xffffffe0ul);
	EXPECT_TRUE(queue_work(probe_wq, &pa.work));
	EXPECT_FALSE(queue_work(probe_wq, &pa.work));
	EXPECT_EQ(work_busy(&pa.work), (unsigned)WORK_BUSY_PENDING);
	EXPECT_EQ(pa.work.data & (WORK_STRUCT_PENDING | WORK_STRUCT_PWQ),
		  (unsigned long)(WORK_STRUCT_PENDING | WORK_STRUCT_PWQ));
	EXPECT_EQ(pa.work.data & WORK_STRUCT_WQ_DATA_MASK, reinterpret_cast<unsigned long>(pwq_of(probe_wq)));
	run_workers();
	EXPECT_EQ(pa.runs, 1);
	EXPECT_EQ(pa.work.data, static_cast<unsigned long>(pwq_of(probe_wq)->pool->id) << WORK_OFFQ_POOL_SHIFT);
	EXPECT_EQ(work_busy(&pa.work), 0u);
	destroy_workqueue(probe_wq);
}

// An item that requeues itself while it runs gets true back and runs again
// afterwards, never twice at once, even when a second worker picks up the
// new instance while the first one is blocked.
OVTEST(workqueue, a_requeued_item_never_runs_concurrently_with_itself)
{
	probe_wq = alloc_workqueue("wqt", 0, 0);
	init_completion(&gate);
	init_probe(&pa, &gate);
	pa.requeues = 1;
	queue_work(probe_wq, &pa.work);
	run_workers();
	// Blocked in its first run, with the second queued behind it.
	EXPECT_EQ(pa.runs, 1);
	EXPECT_TRUE(pa.requeued_ok);
	EXPECT_EQ(work_busy(&pa.work), (unsigned)(WORK_BUSY_PENDING | WORK_BUSY_RUNNING));
	complete_all(&gate);
	run_workers();
	EXPECT_EQ(pa.runs, 2);
	EXPECT_EQ(pa.max_running, 1);
	destroy_workqueue(probe_wq);
}

// With max_active 1 the items run one after the other in queueing order;
// the waiting ones sit inactive.
OVTEST(workqueue, max_active_one_keeps_order)
{
	probe_wq = alloc_ordered_workqueue("wqt-ordered", 0);
	init_completion(&gate);
	init_probe(&pa, &gate);
	init_probe(&pb);
	init_probe(&pc);
	queue_work(probe_wq, &pa.work);
	queue_work(probe_wq, &pb.work);
	queue_work(probe_wq, &pc.work);
	EXPECT_TRUE(pb.work.data & WORK_STRUCT_INACTIVE);
	EXPECT_TRUE(workqueue_congested(0, probe_wq));
	run_workers();
	EXPECT_EQ(pa.runs, 1);
	EXPECT_EQ(pb.runs + pc.runs, 0); // A blocks, yet nothing else starts
	complete_all(&gate);
	run_workers();
	EXPECT_EQ(pb.runs, 1);
	EXPECT_EQ(pc.runs, 1);
	EXPECT_LT(pa.seq[0], pb.seq[0]);
	EXPECT_LT(pb.seq[0], pc.seq[0]);
	EXPECT_FALSE(workqueue_congested(0, probe_wq));
	destroy_workqueue(probe_wq);
}

// A blocking item hands the pool to another worker: the next item runs
// while the first still sleeps, and a new idle worker is made when none is
// left (named after the pool).
OVTEST(workqueue, a_blocking_item_lets_the_next_one_run)
{
	probe_wq = alloc_workqueue("wqt", WQ_HIGHPRI, 0);
	struct worker_pool *pool = pwq_of(probe_wq)->pool;
	init_completion(&gate);
	init_probe(&pa, &gate);
	init_probe(&pb, &gate);
	init_probe(&pc);
	int workers = pool->nr_workers;
	unsigned int runs = unit_kthread_made;
	queue_work(probe_wq, &pa.work);
	queue_work(probe_wq, &pb.work);
	queue_work(probe_wq, &pc.work);
	run_workers();
	EXPECT_EQ(pa.runs, 1);
	EXPECT_EQ(pb.runs, 1);
	EXPECT_EQ(pc.runs, 1);
	EXPECT_GT(pool->nr_workers, workers);
	EXPECT_GT(unit_kthread_made, runs);
	EXPECT_EQ(strncmp(unit_kthread_last_name, "kworker/0:", 10), 0);
	EXPECT_EQ(unit_kthread_last_name[strlen(unit_kthread_last_name) - 1], 'H');
	EXPECT_GE(pool->nr_idle, 1);
	complete_all(&gate);
	run_workers();
	EXPECT_EQ(pool->nr_running, 0);
	destroy_workqueue(probe_wq);
}

// When no worker can be made, the mayday timer hands the waiting items of
// a reclaim workqueue to its rescuer.
OVTEST(workqueue, a_failed_worker_creation_brings_in_the_rescuer)
{
	probe_wq = alloc_workqueue("wqt-reclaim", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	struct worker_pool *pool = pwq_of(probe_wq)->pool;
	ASSERT_TRUE(probe_wq->rescuer != nullptr);
	init_completion(&gate);
	// Block the workers in items of their own down to the last idle one,
	// which keeps a spare by making a new worker when it takes an item.
	static struct probe blockers[8];
	int n = 0;
	while (pool->nr_idle > 1 && n < 7) {
		init_probe(&blockers[n], &gate);
		queue_work(system_highpri_wq, &blockers[n].work);
		run_workers();
		n++;
	}
	ASSERT_EQ(pool->nr_idle, 1);
	// Now that spare cannot be made: the last worker sleeps as manager.
	unit_kthread_fail = -ENOMEM;
	init_probe(&blockers[n], &gate);
	queue_work(system_highpri_wq, &blockers[n++].work);
	run_workers();
	EXPECT_EQ(unit_kthread_fail, 0);
	EXPECT_EQ(pool->nr_idle, 0);
	init_probe(&pa, &gate);
	queue_work(probe_wq, &pa.work);
	run_workers();
	EXPECT_EQ(pa.runs, 0);
	pass_ticks(3); // the mayday timer
	run_workers();
	EXPECT_EQ(pa.runs, 1);
	EXPECT_EQ(blockers[n - 1].runs, 0); // no rescuer for that one
	// The state dump names the rescuer among the busy workers.
	char rescuing[48];
	snprintf(rescuing, sizeof(rescuing), "    in-flight: %d(RESCUER):probe_fn\n",
		 task_pid_nr(probe_wq->rescuer->task));
	ovtest_capture_start();
	show_workqueue_state();
	ovtest_capture_stop();
	EXPECT_LOGGED(rescuing);
	// The manager tries again after its cool-down and succeeds.
	pass_ticks(251);
	complete_all(&gate);
	run_workers();
	for (int i = 0; i < n; i++)
		EXPECT_EQ(blockers[i].runs, 1);
	destroy_workqueue(probe_wq);
}

// --- Flushing -------------------------------------------------------------------

namespace {
int flushers_done;
int flusher(void *)
{
	flush_workqueue(probe_wq);
	flushers_done++;
	return 0;
}
} // namespace

// Sixteen flushers while the first colour still runs: fourteen get
// colours, two wait on the overflow list; all of them return.
OVTEST(workqueue, sixteen_flushers_return_across_a_colour_wrap)
{
	probe_wq = alloc_workqueue("wqt", 0, 0);
	init_completion(&gate);
	init_probe(&pa, &gate);
	queue_work(probe_wq, &pa.work);
	run_workers();
	flushers_done = 0;
	for (int i = 0; i < 16; i++) {
		ASSERT_TRUE(!IS_ERR(unit_thread_create(flusher, nullptr, 0)));
		settle();
	}
	EXPECT_EQ(flushers_done, 0);
	EXPECT_EQ(list_count_nodes(&probe_wq->flusher_queue), 13u);
	EXPECT_EQ(list_count_nodes(&probe_wq->flusher_overflow), 2u);
	complete_all(&gate);
	run_workers();
	EXPECT_EQ(flushers_done, 16);
	EXPECT_EQ(probe_wq->flush_color, probe_wq->work_color);
	destroy_workqueue(probe_wq);
}

// flush_work waits for the last queued instance; an idle item has nothing
// to wait for; an idle workqueue's flush advances the colours.
OVTEST(workqueue, flush_work_and_an_idle_flush)
{
	scene s;
	probe_wq = alloc_workqueue("wqt", 0, 0);
	init_probe(&pa);
	EXPECT_FALSE(flush_work(&pa.work));
	int color = probe_wq->work_color;
	flush_workqueue(probe_wq);
	EXPECT_EQ(probe_wq->work_color, (color + 1) % WORK_NR_COLORS);
	EXPECT_EQ(probe_wq->flush_color, probe_wq->work_color);

	// A running instance is waited for, one queued after the flush began
	// is not.
	init_completion(&gate);
	init_probe(&pa, &gate);
	queue_work(probe_wq, &pa.work);
	run_workers();
	ASSERT_EQ(pa.runs, 1);
	flushers_done = 0;
	s.run(s.A, [] { flushers_done = flush_work(&pa.work); });
	EXPECT_TRUE(s.A.busy());
	pa.gate = nullptr;
	queue_work(probe_wq, &pa.work);
	complete_all(&gate);
	settle();
	EXPECT_EQ(flushers_done, 1);
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(pa.runs, 2);
	destroy_workqueue(probe_wq);
}

namespace {
bool self_flush, self_cancel;
void self_waiter(struct work_struct *w)
{
	self_flush = flush_work(w);
	self_cancel = cancel_work_sync(w);
}
} // namespace

// An item that flushes or cancels itself would wait for itself for ever:
// both are refused with a warning.
OVTEST(workqueue, self_flush_and_self_cancel_warn_and_return_false)
{
	static struct work_struct w;
	INIT_WORK(&w, self_waiter);
	self_flush = self_cancel = true;
	ovtest_capture_start();
	schedule_work(&w);
	run_workers();
	ovtest_capture_stop();
	EXPECT_FALSE(self_flush);
	EXPECT_FALSE(self_cancel);
	EXPECT_LOGGED("flushes or cancels itself");
}

namespace {
int drain_runs;
void drain_fn(struct work_struct *w)
{
	if (++drain_runs < 3)
		queue_work(probe_wq, w);
}
} // namespace

// A drain lets an item requeue itself (chained work) and returns once the
// workqueue is empty; queueing from outside is refused meanwhile.
OVTEST(workqueue, drain_waits_for_chained_work)
{
	scene s;
	probe_wq = alloc_workqueue("wqt", 0, 0);
	static struct work_struct w;
	INIT_WORK(&w, drain_fn);
	drain_runs = 0;
	queue_work(probe_wq, &w);
	s.run(s.A, [] { drain_workqueue(probe_wq); });
	EXPECT_EQ(drain_runs, 3);
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(probe_wq->flags & __WQ_DRAINING);
	destroy_workqueue(probe_wq);
}

// --- Cancelling ------------------------------------------------------------------

// Two synchronous cancels of a running item and a queueing between them:
// the first waits for the running instance, the second for the first
// cancel, the queueing is refused while the cancel owns the item, and the
// item ends idle without running again.
OVTEST(workqueue, racing_cancels_and_queues)
{
	scene s;
	probe_wq = alloc_workqueue("wqt", 0, 0);
	init_completion(&gate);
	init_probe(&pa, &gate);
	queue_work(probe_wq, &pa.work);
	run_workers();
	ASSERT_EQ(pa.runs, 1);
	static bool results[2];
	s.run(s.A, [] { results[0] = cancel_work_sync(&pa.work); });
	EXPECT_TRUE(s.A.busy());
	EXPECT_TRUE(pa.work.data & WORK_OFFQ_CANCELING);
	s.run(s.B, [] { results[1] = cancel_work_sync(&pa.work); });
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(queue_work(probe_wq, &pa.work));
	EXPECT_FALSE(cancel_work(&pa.work)); // a cancel is in progress
	complete_all(&gate);
	run_workers();
	settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.B.busy());
	EXPECT_FALSE(results[0]);
	EXPECT_FALSE(results[1]);
	EXPECT_EQ(pa.runs, 1);
	EXPECT_EQ(pa.work.data, 0xffffffe0ul);
	// A queued item is taken back: true, and it never runs.
	pa.gate = nullptr;
	queue_work(probe_wq, &pa.work);
	EXPECT_TRUE(cancel_work(&pa.work));
	run_workers();
	EXPECT_EQ(pa.runs, 1);
	destroy_workqueue(probe_wq);
}

namespace {
struct delayed_work dw;
int dw_runs;
} // namespace

// Delayed items reach the pool after their ticks; delay 0 queues at once;
// a cancel stops the timer; a modification re-arms it.
OVTEST(workqueue, delayed_items)
{
	INIT_DELAYED_WORK(&dw, [](struct work_struct *) { dw_runs++; });
	dw_runs = 0;
	EXPECT_TRUE(queue_delayed_work(system_wq, &dw, 0));
	EXPECT_FALSE(timer_pending(&dw.timer));
	run_workers();
	EXPECT_EQ(dw_runs, 1);

	EXPECT_TRUE(queue_delayed_work(system_wq, &dw, 5));
	EXPECT_FALSE(queue_delayed_work(system_wq, &dw, 1));
	// The wheel runs a timer on the tick after its expiry.
	pass_ticks(5);
	EXPECT_EQ(dw_runs, 1);
	pass_ticks(1);
	run_workers();
	EXPECT_EQ(dw_runs, 2);

	EXPECT_TRUE(queue_delayed_work(system_wq, &dw, 3));
	EXPECT_TRUE(cancel_delayed_work(&dw));
	pass_ticks(5);
	run_workers();
	EXPECT_EQ(dw_runs, 2);

	EXPECT_FALSE(mod_delayed_work(system_wq, &dw, 10)); // idle: queued, not pending before
	EXPECT_TRUE(mod_delayed_work(system_wq, &dw, 2));   // pending: re-armed sooner
	pass_ticks(3);
	run_workers();
	EXPECT_EQ(dw_runs, 3);
	EXPECT_FALSE(cancel_delayed_work_sync(&dw));
}

namespace {
struct rcu_work rw;
int rw_runs;
} // namespace

// An RCU-delayed item is queued after a grace period; queueing it while
// it waits does nothing.
OVTEST(workqueue, rcu_delayed_item)
{
	INIT_RCU_WORK(&rw, [](struct work_struct *) { rw_runs++; });
	rw_runs = 0;
	EXPECT_TRUE(queue_rcu_work(system_wq, &rw));
	EXPECT_FALSE(queue_rcu_work(system_wq, &rw));
	run_workers();
	EXPECT_EQ(rw_runs, 0);
	rcu_test::grace_period();
	run_workers();
	EXPECT_EQ(rw_runs, 1);
}

// --- Creation -----------------------------------------------------------------------

// max_active: 0 means 256, out-of-range values are clamped with a warning.
OVTEST(workqueue, max_active_defaults_and_clamping)
{
	struct workqueue_struct *wq = alloc_workqueue("wqt-dfl", 0, 0);
	EXPECT_EQ(wq->saved_max_active, 256);
	EXPECT_EQ(pwq_of(wq)->max_active, 256);
	destroy_workqueue(wq);
	ovtest_capture_start();
	wq = alloc_workqueue("wqt-%d", 0, 1000, 7);
	ovtest_capture_stop();
	EXPECT_LOGGED("workqueue: max_active 1000 requested for wqt-7 is out of range, clamping between 1 and 512");
	EXPECT_EQ(wq->saved_max_active, 512);
	ovtest_capture_start();
	workqueue_set_max_active(wq, -3);
	ovtest_capture_stop();
	EXPECT_EQ(wq->saved_max_active, 1);
	EXPECT_EQ(pwq_of(wq)->max_active, 1);
	destroy_workqueue(wq);
}

// Unbound workqueues with equal attributes share one pool; an implicitly
// ordered one stops being ordered once changed; an explicitly ordered one
// refuses changes.
OVTEST(workqueue, unbound_attributes_and_ordering)
{
	struct workqueue_struct *a = alloc_workqueue("wqt-a", WQ_UNBOUND, 0);
	struct workqueue_struct *b = alloc_workqueue("wqt-b", WQ_UNBOUND, 4);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(pwq_of(a)->pool, pwq_of(b)->pool);
	EXPECT_EQ(pwq_of(a)->pool, pwq_of(system_unbound_wq)->pool);
	EXPECT_LT(pwq_of(a)->pool->cpu, 0);

	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	attrs->nice = -5;
	EXPECT_EQ(apply_workqueue_attrs(a, attrs), 0);
	EXPECT_EQ(apply_workqueue_attrs(b, attrs), 0);
	EXPECT_EQ(pwq_of(a)->pool, pwq_of(b)->pool);
	EXPECT_NE(pwq_of(a)->pool, pwq_of(system_unbound_wq)->pool);
	EXPECT_EQ(pwq_of(a)->pool->refcnt, 2);
	EXPECT_EQ(a->unbound_attrs->nice, -5);

	struct workqueue_struct *implicit = alloc_workqueue("wqt-i", WQ_UNBOUND, 1);
	EXPECT_TRUE(implicit->flags & __WQ_ORDERED);
	EXPECT_EQ(apply_workqueue_attrs(implicit, attrs), 0);
	EXPECT_FALSE(implicit->flags & __WQ_ORDERED);

	struct workqueue_struct *ordered = alloc_ordered_workqueue("wqt-o", 0);
	ovtest_capture_start();
	EXPECT_EQ(apply_workqueue_attrs(ordered, attrs), -EINVAL);
	workqueue_set_max_active(ordered, 4);
	EXPECT_EQ(workqueue_sysfs_register(ordered), -EINVAL);
	EXPECT_EQ(apply_workqueue_attrs(system_wq, attrs), -EINVAL); // bound
	ovtest_capture_stop();
	EXPECT_EQ(ordered->saved_max_active, 1);
	EXPECT_EQ(ordered->unbound_attrs->nice, 0);

	free_workqueue_attrs(attrs);
	destroy_workqueue(ordered);
	destroy_workqueue(implicit);
	destroy_workqueue(b);
	destroy_workqueue(a);
	run_workers(); // the released pool workqueues go on the system workqueue
	rcu_test::grace_period();
}

// The system workqueues exist from the early start-up step, in order.
OVTEST(workqueue, system_workqueues)
{
	static const struct {
		struct workqueue_struct **wq;
		const char *name;
		unsigned int flags;
		int max_active;
	} rows[] = {
		{&system_wq, "events", 0, 256},
		{&system_highpri_wq, "events_highpri", WQ_HIGHPRI, 256},
		{&system_long_wq, "events_long", 0, 256},
		{&system_unbound_wq, "events_unbound", WQ_UNBOUND, 512},
		{&system_freezable_wq, "events_freezable", WQ_FREEZABLE, 256},
		{&system_power_efficient_wq, "events_power_efficient", WQ_POWER_EFFICIENT, 256},
		// Names are cut to 23 characters.
		{&system_freezable_power_efficient_wq, "events_freezable_power_", WQ_FREEZABLE | WQ_POWER_EFFICIENT,
		 256},
	};
	struct workqueue_struct *wq = list_first_entry(&workqueues, struct workqueue_struct, list);
	for (const auto &r : rows) {
		t->context = r.name;
		ASSERT_TRUE(*r.wq == wq);
		EXPECT_STREQ(wq->name, r.name);
		EXPECT_EQ(wq->flags & 0xff, r.flags);
		EXPECT_EQ(wq->saved_max_active, r.max_active);
		wq = list_next_entry(wq, list);
	}
	t->context = nullptr;
	EXPECT_EQ(pwq_of(system_highpri_wq)->pool->attrs->nice, -20);
}

// While frozen, items of a freezable workqueue stay inactive; thawing
// runs them.
OVTEST(workqueue, freezing_holds_freezable_items)
{
	init_probe(&pa);
	init_probe(&pb);
	freeze_workqueues_begin();
	queue_work(system_freezable_wq, &pa.work);
	queue_work(system_wq, &pb.work);
	run_workers();
	EXPECT_EQ(pa.runs, 0);
	EXPECT_EQ(pb.runs, 1);
	EXPECT_TRUE(pa.work.data & WORK_STRUCT_INACTIVE);
	EXPECT_FALSE(freeze_workqueues_busy());
	thaw_workqueues();
	run_workers();
	EXPECT_EQ(pa.runs, 1);
}

namespace {

// A workqueue's files under /sys/devices/virtual/workqueue.
struct wq_files {
	const char *name;
	char buf[64];

	const char *read(const char *file)
	{
		char path[96];
		snprintf(path, sizeof(path), "devices/virtual/workqueue/%s/%s", name, file);
		if (dmtest::read(nullptr, path, buf, sizeof(buf)) < 0)
			return "(none)";
		return buf;
	}
	ssize_t write(const char *file, const char *text)
	{
		char path[96];
		snprintf(path, sizeof(path), "devices/virtual/workqueue/%s/%s", name, file);
		return dmtest::write(nullptr, path, text);
	}
};

void sysfs_ready()
{
	dmtest::ready();
	static bool done;
	if (!done) {
		done = true;
		wq_sysfs_init();
	}
}

} // namespace

// The sysfs files: what they show, the writes the rules refuse (-EINVAL,
// nothing changed) and those they take.
OVTEST(workqueue, sysfs_attributes)
{
	sysfs_ready();
	struct workqueue_struct *wq = alloc_workqueue("wqt-sysfs", WQ_UNBOUND | WQ_SYSFS, 0);
	struct workqueue_struct *twin = alloc_workqueue("wqt-twin", WQ_UNBOUND | WQ_SYSFS, 0);
	ASSERT_TRUE(wq && twin);
	wq_files f = {"wqt-sysfs", {}}, g = {"wqt-twin", {}};
	EXPECT_STREQ(f.read("per_cpu"), "0\n");
	EXPECT_STREQ(f.read("max_active"), "256\n");
	char ids[16];
	strscpy(ids, f.read("pool_ids"), sizeof(ids));
	EXPECT_STREQ(g.read("pool_ids"), ids);
	EXPECT_EQ(strncmp(ids, "0:", 2), 0);
	char root[16];
	EXPECT_GT(dmtest::read(nullptr, "devices/virtual/workqueue/cpumask", root, sizeof(root)), 0);
	EXPECT_STREQ(root, "1\n");

	static const struct {
		const char *file, *text;
		ssize_t result;
		const char *after;
	} rows[] = {
		{"nice", "20", -EINVAL, "0\n"},	       {"nice", "-21", -EINVAL, "0\n"},
		{"nice", "x", -EINVAL, "0\n"},	       {"nice", "-7 and more", 11, "-7\n"},
		{"numa", "on", -EINVAL, "1\n"},	       {"numa", "0", 1, "0\n"},
		{"cpumask", "zz", -EINVAL, "1\n"},     {"cpumask", "1\n", 2, "1\n"},
		{"max_active", "0", -EINVAL, "256\n"}, {"max_active", "-4", -EINVAL, "256\n"},
		{"max_active", "8", 1, "8\n"},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		EXPECT_EQ(f.write(r.file, r.text), r.result);
		EXPECT_STREQ(f.read(r.file), r.after);
	}
	t->context = nullptr;
	// A changed nice moves the workqueue to another pool.
	EXPECT_NE(strcmp(f.read("pool_ids"), ids), 0);
	ovtest_capture_start();
	EXPECT_EQ(f.write("max_active", "600"), 3);
	ovtest_capture_stop();
	EXPECT_LOGGED("clamping between 1 and 512");
	EXPECT_STREQ(f.read("max_active"), "512\n");

	// A per-CPU workqueue has no unbound attributes.
	struct workqueue_struct *bound = alloc_workqueue("wqt-bound", WQ_SYSFS, 0);
	wq_files h = {"wqt-bound", {}};
	EXPECT_STREQ(h.read("per_cpu"), "1\n");
	EXPECT_STREQ(h.read("nice"), "(none)");
	destroy_workqueue(bound);
	destroy_workqueue(twin);
	destroy_workqueue(wq);
	EXPECT_STREQ(f.read("per_cpu"), "(none)");
	run_workers();
	rcu_test::grace_period();
}

// --- The state dump -------------------------------------------------------------

namespace {

struct workqueue_struct *other_wq;

// The pool line's ending: the pids of its idle workers, newest first.
void idle_pids(struct worker_pool *pool, char *buf, size_t size)
{
	size_t n = 0;
	bool first = true;
	struct worker *w;
	list_for_each_entry(w, &pool->idle_list, entry) {
		n += size_t(snprintf(buf + n, size - n, " %s%d", first ? "idle: " : "", task_pid_nr(w->task)));
		first = false;
	}
}

} // namespace

// A pool with one worker blocked in an item that a task flushes, an item
// held back by max_active 1 and an item of another workqueue still on the
// pool's list: the dump shows the running worker with the barrier behind
// its item, the inactive and the pending items, and the pool with the age
// of its list, its worker count and its idle workers.
OVTEST(workqueue, state_dump_lists_busy_workers_items_and_pools)
{
	scene s;
	probe_wq = alloc_workqueue("wqt-dump", WQ_HIGHPRI, 1);
	other_wq = alloc_workqueue("wqt-other", WQ_HIGHPRI, 0);
	struct pool_workqueue *pwq = pwq_of(probe_wq);
	struct worker_pool *pool = pwq->pool;
	init_completion(&gate);
	init_probe(&pa, &gate);
	init_probe(&pb);
	init_probe(&pc);
	queue_work(probe_wq, &pa.work);
	run_workers();
	ASSERT_EQ(pa.runs, 1);
	queue_work(probe_wq, &pb.work); // inactive: the one active slot is taken
	s.run(s.A, [] { flush_work(&pa.work); });
	ASSERT_TRUE(s.A.busy());
	queue_work(other_wq, &pc.work); // no worker has run it yet
	pool->watchdog_ts = jiffies - 5 * HZ;

	struct worker *busy = find_worker_executing_work(pool, &pa.work);
	ASSERT_TRUE(busy != nullptr);
	char want[7][128];
	snprintf(want[0], sizeof(want[0]), "workqueue wqt-dump: flags=0x%x\n", probe_wq->flags);
	char info[48];
	snprintf(info, sizeof(info), " cpus=0 node=%d flags=0x%x nice=-20", pool->node, pool->flags);
	snprintf(want[1], sizeof(want[1]), "  pwq %d:%s active=1/1 refcnt=%d\n", pool->id, info, pwq->refcnt);
	snprintf(want[2], sizeof(want[2]), "    in-flight: %d:probe_fn BAR(%d)\n", task_pid_nr(busy->task),
		 task_pid_nr(s.A));
	snprintf(want[3], sizeof(want[3]), "    inactive: probe_fn\n");
	snprintf(want[4], sizeof(want[4]), "workqueue wqt-other: flags=0x%x\n", other_wq->flags);
	snprintf(want[5], sizeof(want[5]), "    pending: probe_fn\n");
	char idle[48] = "";
	idle_pids(pool, idle, sizeof(idle));
	snprintf(want[6], sizeof(want[6]), "pool %d:%s hung=5s workers=%d%s\n", pool->id, info, pool->nr_workers, idle);
	ovtest_capture_start();
	show_workqueue_state();
	ovtest_capture_stop();
	for (const char *line : want) {
		t->context = line;
		EXPECT_LOGGED(line);
	}
	t->context = nullptr;

	complete_all(&gate);
	run_workers();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(pb.runs, 1);
	EXPECT_EQ(pc.runs, 1);
	// All idle again: neither the workqueues nor the pool are listed.
	ovtest_capture_start();
	show_workqueue_state();
	ovtest_capture_stop();
	snprintf(want[0], sizeof(want[0]), "pool %d:", pool->id);
	EXPECT_FALSE(ovtest_captured_contains("wqt-dump"));
	EXPECT_FALSE(ovtest_captured_contains(want[0]));
	destroy_workqueue(other_wq);
	destroy_workqueue(probe_wq);
}

// A worker that leaves its pool is renamed on its way out, so that a view
// of the tasks meanwhile does not show it as one of the pool's.
OVTEST(workqueue, a_dying_worker_is_named_kworker_dying)
{
	struct workqueue_struct *wq = alloc_workqueue("wqt-dying", WQ_UNBOUND, 0);
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	attrs->nice = 7; // a pool of its own, gone with the workqueue
	ASSERT_EQ(apply_workqueue_attrs(wq, attrs), 0);
	free_workqueue_attrs(attrs);
	run_workers();
	struct worker_pool *pool = pwq_of(wq)->pool;
	ASSERT_EQ(pool->refcnt, 1);
	ASSERT_TRUE(!list_empty(&pool->workers));
	struct task_struct *task = list_first_entry(&pool->workers, struct worker, node)->task;
	EXPECT_EQ(strncmp(task->comm, "kworker/u", 9), 0);
	get_task_struct(task);
	destroy_workqueue(wq);
	run_workers();
	rcu_test::grace_period();
	run_workers();
	EXPECT_STREQ(task->comm, "kworker/dying");
	put_task_struct(task);
}
