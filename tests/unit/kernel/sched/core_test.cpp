// The schedule path and wake-ups: sleeps a wake-up or a signal cancels,
// the wake masks, the load counts of sleepers, wake queues, wake-up
// preemption, a preemption before a sleep, the voluntary preemption point,
// the address-space hand-over between tasks, and the reports of a switch
// that must not happen.
#include "sched_fixture.h"
#include "../panic_fixture.h"

#include <asm/cp15.h>
#include <asm/memory.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/preempt.h>
#include <ovrin/wait.h>

using namespace actors;

namespace {

DECLARE_WAIT_QUEUE_HEAD(wq);
long seen_state[4];
int seen_ret[4];
unsigned long long seen_switches[2];
bool seen_flag[4];

} // namespace

// An interrupt that wakes the queue between the task's prepare step and its
// schedule() sets it running again: schedule() then keeps it queued and
// returns without a switch.
OVTEST(sched_core, wake_up_between_prepare_and_schedule_is_not_lost)
{
	scene s;
	s.run(s.A, [] {
		DEFINE_WAIT(w);
		prepare_to_wait(&wq, &w, TASK_UNINTERRUPTIBLE);
		seen_state[0] = current->state;
		unsigned long flags = arch_local_irq_save(); // the interrupt
		wake_up(&wq);
		arch_local_irq_restore(flags);
		seen_state[1] = current->state;
		seen_flag[0] = current->on_rq == 1;
		seen_switches[0] = nr_context_switches();
		schedule();
		seen_switches[1] = nr_context_switches();
		seen_flag[1] = current->on_rq == 1;
		finish_wait(&wq, &w);
	});
	EXPECT_EQ(seen_state[0], long(TASK_UNINTERRUPTIBLE));
	EXPECT_EQ(seen_state[1], long(TASK_RUNNING));
	EXPECT_TRUE(seen_flag[0] && seen_flag[1]);
	EXPECT_EQ(seen_switches[1], seen_switches[0]);
	EXPECT_EQ(s.A.sleeps(), 0ul);
	EXPECT_TRUE(list_empty(&wq.head));
}

// A pending signal cancels the sleeps it may end: interruptible ones for
// any signal, killable ones only for SIGKILL.
OVTEST(sched_core, signals_cancel_the_sleeps_they_may_end)
{
	struct row {
		const char *name;
		long state;
		bool pending, kill;
		bool sleeps;
	} rows[] = {
		{"interruptible, signal", TASK_INTERRUPTIBLE, true, false, false},
		{"interruptible, kill", TASK_INTERRUPTIBLE, false, true, false},
		{"interruptible, none", TASK_INTERRUPTIBLE, false, false, true},
		{"uninterruptible, kill", TASK_UNINTERRUPTIBLE, false, true, true},
		{"killable, signal", TASK_KILLABLE, true, false, true},
		{"killable, kill", TASK_KILLABLE, false, true, false},
		{"idle sleep, kill", TASK_IDLE, false, true, true},
	};
	static const row *cur;
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		cur = &r;
		stub_set_signal(s.B, r.pending, r.kill);
		s.run(s.B, [] {
			set_current_state(static_cast<unsigned>(cur->state));
			schedule();
			seen_state[0] = current->state;
			__set_current_state(TASK_RUNNING);
		});
		if (r.sleeps) {
			EXPECT_TRUE(s.B.busy());
			wake_up_state(s.B, static_cast<unsigned>(r.state));
			settle();
		}
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(seen_state[0], long(TASK_RUNNING));
		EXPECT_EQ(s.B.sleeps(), r.sleeps ? 1ul : 0ul);
		stub_set_signal(s.B, false, false);
	}
	t->context = nullptr;
}

// A wake-up wakes only the sleeping states its mask names; a running task
// is left alone.
OVTEST(sched_core, wake_masks_pick_the_sleeps_they_end)
{
	struct row {
		const char *name;
		long state;
		unsigned mask;
		int woken;
	} rows[] = {
		{"uninterruptible, interruptible mask", TASK_UNINTERRUPTIBLE, TASK_INTERRUPTIBLE, 0},
		{"uninterruptible, normal mask", TASK_UNINTERRUPTIBLE, TASK_NORMAL, 1},
		{"interruptible, uninterruptible mask", TASK_INTERRUPTIBLE, TASK_UNINTERRUPTIBLE, 0},
		{"interruptible, interruptible mask", TASK_INTERRUPTIBLE, TASK_INTERRUPTIBLE, 1},
		{"killable, uninterruptible mask", TASK_KILLABLE, TASK_UNINTERRUPTIBLE, 1},
		{"parked, normal mask", TASK_PARKED, TASK_NORMAL, 0},
	};
	static const row *cur;
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		cur = &r;
		s.run(s.B, [] {
			set_current_state(static_cast<unsigned>(cur->state));
			schedule();
		});
		ASSERT_TRUE(s.B.busy());
		EXPECT_EQ(try_to_wake_up(s.B, r.mask, 0), r.woken);
		settle();
		EXPECT_EQ(s.B.busy(), !r.woken);
		if (s.B.busy()) {
			wake_up_state(s.B, static_cast<unsigned>(r.state));
			settle();
		}
	}
	t->context = nullptr;

	s.run(s.A, [] { seen_ret[0] = wake_up_process(current); });
	EXPECT_EQ(seen_ret[0], 0);
}

// Sleepers count in the load average unless their sleep says otherwise.
OVTEST(sched_core, only_loaded_uninterruptible_sleeps_count_as_load)
{
	struct row {
		const char *name;
		long state;
		bool frozen;
		unsigned long load;
	} rows[] = {
		{"interruptible", TASK_INTERRUPTIBLE, false, 0},
		{"uninterruptible", TASK_UNINTERRUPTIBLE, false, 1},
		{"idle sleep", TASK_IDLE, false, 0},
		{"frozen, uninterruptible", TASK_UNINTERRUPTIBLE, true, 0},
	};
	static const row *cur;
	scene s;
	struct rq *rq = this_rq();
	for (const row &r : rows) {
		t->context = r.name;
		cur = &r;
		// B's wait between steps is uninterruptible: it counts itself.
		const unsigned long base = rq->nr_uninterruptible - 1;
		s.run(s.B, [] {
			if (cur->frozen)
				current->flags |= PF_FROZEN;
			set_current_state(static_cast<unsigned>(cur->state));
			schedule();
			current->flags &= ~PF_FROZEN;
		});
		EXPECT_EQ(rq->nr_uninterruptible - base, r.load);
		wake_up_state(s.B, static_cast<unsigned>(r.state));
		settle();
		EXPECT_EQ(rq->nr_uninterruptible, base + 1);
	}
	t->context = nullptr;
}

OVTEST(sched_core, wake_queue_holds_a_task_once)
{
	scene s;
	const int usage_b = s.B.task->usage, usage_c = s.C.task->usage;
	DEFINE_WAKE_Q(q);
	wake_q_add(&q, s.B);
	wake_q_add(&q, s.B);
	EXPECT_EQ(s.B.task->usage, usage_b + 1);
	wake_q_add(&q, s.C);
	// The caller's own reference goes with the task: a second add drops it.
	wake_q_add_safe(&q, get_task_struct(s.C));
	EXPECT_EQ(s.C.task->usage, usage_c + 1);
	EXPECT_TRUE(q.first == &s.B.task->wake_q && s.B.task->wake_q.next == &s.C.task->wake_q);

	wake_up_q(&q);
	EXPECT_TRUE(task_is_running(s.B) && task_is_running(s.C));
	EXPECT_EQ(s.B.task->usage, usage_b);
	EXPECT_EQ(s.C.task->usage, usage_c);
	EXPECT_TRUE(s.B.task->wake_q.next == nullptr);
	// Free to go on another queue at once.
	DEFINE_WAKE_Q(q2);
	wake_q_add(&q2, s.B);
	EXPECT_TRUE(q2.first == &s.B.task->wake_q);
	wake_up_q(&q2);
	settle();
}

// The woken task preempts the waker only when it is behind by more than
// the wake-up granularity.
OVTEST(sched_core, wake_up_preempts_only_a_task_far_enough_ahead)
{
	scene s;
	// D runs 200 ms and wakes A, whose place is 3 ms before D's time.
	s.run(s.D, [] {
		unit_sched_clock_ns += 200000000;
		wake_up_process(cast[0].task);
		seen_flag[0] = need_resched();
	});
	EXPECT_TRUE(seen_flag[0]);
	// C, placed at that same spot, wakes A again: no lead, no preemption.
	s.run(s.C, [] {
		wake_up_process(cast[0].task);
		seen_flag[1] = need_resched();
	});
	EXPECT_FALSE(seen_flag[1]);
}

// A task preempted between setting a sleeping state and its schedule()
// (an interrupt's return finding the resched flag) stays queued: it runs
// again with nobody to wake it, and only its own schedule() puts it to
// sleep.  Here B, made runnable first, takes the processor in between.
OVTEST(sched_core, a_task_preempted_before_it_sleeps_stays_queued)
{
	scene s;
	s.run(s.A, [] {
		set_current_state(TASK_UNINTERRUPTIBLE);
		wake_up_process(cast[1].task);
		resched_curr(this_rq());
		arch_local_irq_disable();
		preempt_schedule_irq();
		arch_local_irq_enable();
		seen_flag[0] = true;
		__set_current_state(TASK_RUNNING);
	});
	EXPECT_FALSE(s.A.busy());
	EXPECT_TRUE(seen_flag[0]);
}

// The voluntary preemption point switches only from a preemptible context
// with interrupts on.
OVTEST(sched_core, cond_resched_switches_only_when_allowed)
{
	scene s;
	struct row {
		const char *name;
		bool irqs_off;
		int count;
		int ret;
	} rows[] = {
		{"interrupts disabled", true, 0, 0},
		{"preemption count held", false, 1, 0},
		{"allowed", false, 0, 1},
	};
	for (const row &r : rows) {
		t->context = r.name;
		s.post(s.A, [] {});
		ASSERT_TRUE(need_resched());
		unsigned long flags = arch_local_irq_save();
		if (!r.irqs_off)
			arch_local_irq_enable();
		current_thread_info()->preempt_count = r.count;
		int ret = _cond_resched();
		current_thread_info()->preempt_count = 0;
		arch_local_irq_restore(flags);
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(s.A.busy(), !r.ret);
		settle();
	}
	t->context = nullptr;
}

OVTEST(sched_core, io_schedule_prepare_nests)
{
	scene s;
	s.run(s.A, [] {
		int outer = io_schedule_prepare();
		int inner = io_schedule_prepare();
		seen_ret[0] = outer;
		seen_ret[1] = inner;
		io_schedule_finish(inner);
		seen_flag[0] = current->in_iowait;
		io_schedule_finish(outer);
		seen_flag[1] = current->in_iowait;
	});
	EXPECT_EQ(seen_ret[0], 0);
	EXPECT_EQ(seen_ret[1], 1);
	EXPECT_TRUE(seen_flag[0]);
	EXPECT_FALSE(seen_flag[1]);
}

namespace {
alignas(16384) u32 table_x[4096];
struct mm_struct mm_x;
} // namespace

// A user task's table is switched to once it runs, after the switch
// proper; kernel threads borrow whatever space they find (with a
// reference) and switching between them and that task changes no table.
OVTEST(sched_core, address_space_switch_is_deferred_and_borrowed)
{
	scene s;
	const unsigned long saved_ttb = get_ttbr();
	struct mm_struct *runner_mm = current->active_mm;
	mm_x = {};
	atomic_set(&mm_x.mm_count, 1);
	mm_x.pgd = reinterpret_cast<pmd_t *>(table_x);
	s.A.task->mm = s.A.task->active_mm = &mm_x;

	s.run(s.A, [] { seen_state[0] = static_cast<long>(get_ttbr()); });
	EXPECT_EQ(static_cast<unsigned long>(seen_state[0]), virt_to_phys(table_x));
	EXPECT_EQ(mm_x.context.switch_pending, 0u);
	// The test's task (a kernel thread) now runs on A's space.
	EXPECT_TRUE(current->active_mm == &mm_x);
	EXPECT_EQ(atomic_read(&mm_x.mm_count), 2);

	// To another kernel thread and back to A: no table is loaded.
	set_ttbr(saved_ttb);
	s.run(s.B, [] { seen_flag[0] = current->active_mm == &mm_x; });
	EXPECT_TRUE(seen_flag[0]);
	s.run(s.A, [] {});
	EXPECT_EQ(get_ttbr(), saved_ttb);
	EXPECT_EQ(atomic_read(&mm_x.mm_count), 2);

	// Leave A's space behind.
	s.A.task->mm = s.A.task->active_mm = nullptr;
	current->active_mm = runner_mm;
	atomic_dec(&mm_x.mm_count);
	EXPECT_EQ(atomic_read(&mm_x.mm_count), 1);
	set_ttbr(saved_ttb);
}

OVTEST(sched_core, scheduling_while_atomic_is_reported_and_survived)
{
	panic_state keep;
	ovtest_capture_start();
	current_thread_info()->preempt_count = 1;
	schedule();
	ovtest_capture_stop();
	EXPECT_EQ(preempt_count(), 0ul);
	EXPECT_LOGGED("BUG: scheduling while atomic: swapper/0/0x00000001\n");
	EXPECT_TRUE(tainted_mask & (1ul << TAINT_WARN));
}

OVTEST(sched_core, stack_overrun_stops_the_system)
{
	panic_state keep;
	unsigned long *end = end_of_stack(current);
	*end = 0;
	ovtest_capture_start();
	EXPECT_PANIC(schedule());
	ovtest_capture_stop();
	*end = STACK_END_MAGIC;
	EXPECT_LOGGED("Kernel panic - not syncing: corrupted stack end detected inside scheduler\n");
}

namespace {
bool record_call(struct task_struct *p, void *arg)
{
	*static_cast<struct task_struct **>(arg) = p;
	return true;
}
} // namespace

// A function runs on a task only while it can neither run nor change
// state: queued (under the run-queue lock) or asleep off the queue.
OVTEST(sched_core, locked_down_task_calls)
{
	scene s;
	struct task_struct *seen = nullptr;
	// Asleep between steps, off the run queue.
	EXPECT_TRUE(try_invoke_on_locked_down_task(s.A, record_call, &seen));
	EXPECT_TRUE(seen == s.A.task);

	// Woken, queued, not yet run.
	seen = nullptr;
	s.post(s.A, [] {});
	EXPECT_TRUE(try_invoke_on_locked_down_task(s.A, record_call, &seen));
	EXPECT_TRUE(seen == s.A.task);
	settle();

	// Off the queue with its state back to running (a wake-up under way)
	// it is refused.
	seen = nullptr;
	const long state = s.A.task->state;
	s.A.task->state = TASK_RUNNING;
	EXPECT_FALSE(try_invoke_on_locked_down_task(s.A, record_call, &seen));
	EXPECT_TRUE(seen == nullptr);
	s.A.task->state = state;
}
