// Reader/writer semaphores: the count and owner words, reader batching,
// writer wake-ups, the writer hand-off, downgrade and the signal-ended
// waits.  Queued waiters are built by hand where only the waker is tested.
#include "ovtest.h"
#include "task_sim.h"

#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/rwsem.h>

using namespace task_sim;

namespace {

DECLARE_RWSEM(rw);

constexpr long WR = RWSEM_WRITER_LOCKED;
constexpr long WT = RWSEM_FLAG_WAITERS;
constexpr long HO = RWSEM_FLAG_HANDOFF;
constexpr long RB = RWSEM_READER_BIAS;

long count()
{
	return atomic_long_read(&rw.count);
}

unsigned long owner()
{
	return (unsigned long)atomic_long_read(&rw.owner);
}

// A queued waiter as a sleeping task would have left it.
void queue(struct rwsem_waiter *w, struct task_struct *task, enum rwsem_waiter_type type)
{
	w->task = task;
	w->type = type;
	w->timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	w->last_rowner = 0;
	if (list_empty(&rw.wait_list))
		atomic_long_add_return(WT, &rw.count);
	list_add_tail(&w->list, &rw.wait_list);
}

int step;
long seen[4];
int ret[4];

void reset()
{
	init_rwsem(&rw);
	step = 0;
	for (int i = 0; i < 4; i++) {
		seen[i] = 0;
		ret[i] = 0;
	}
}

} // namespace

OVTEST(rwsem, uncontended_read_write_and_downgrade)
{
	scope s;
	reset();
	down_read(&rw);
	down_read(&rw);
	EXPECT_EQ(count(), 2 * RB);
	EXPECT_EQ(owner(), word(A()) | RWSEM_READER_OWNED);
	EXPECT_EQ(down_write_trylock(&rw), 0);
	up_read(&rw);
	up_read(&rw);
	EXPECT_EQ(count(), 0);
	EXPECT_FALSE(rwsem_is_locked(&rw));

	down_write(&rw);
	EXPECT_EQ(count(), WR);
	EXPECT_EQ(owner(), word(A()));
	EXPECT_EQ(down_read_trylock(&rw), 0);
	EXPECT_EQ(down_write_trylock(&rw), 0);
	downgrade_write(&rw);
	EXPECT_EQ(count(), RB);
	EXPECT_EQ(owner(), word(A()) | RWSEM_READER_OWNED);
	EXPECT_EQ(down_read_trylock(&rw), 1);
	up_read(&rw);
	up_read(&rw);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(stub_schedule_calls, 0u);
	{
		ovrin::write_guard g(rw);
		EXPECT_EQ(count(), WR);
	}
	{
		ovrin::read_guard g(rw);
		EXPECT_EQ(count(), RB);
	}
	EXPECT_EQ(count(), 0);
}

OVTEST(rwsem, read_trylock_on_each_count)
{
	scope s;
	struct row {
		const char *name;
		long before;
		int taken;
		long after;
	} rows[] = {
		{"free", 0, 1, RB},
		{"read-held", 3 * RB, 1, 4 * RB},
		{"writer", WR, 0, WR},
		{"waiters", RB | WT, 0, RB | WT},
		{"hand-off", RB | WT | HO, 0, RB | WT | HO},
		{"read-fail", RWSEM_FLAG_READFAIL, 0, RWSEM_FLAG_READFAIL},
	};
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		atomic_long_set(&rw.count, r.before);
		EXPECT_EQ(down_read_trylock(&rw), r.taken);
		EXPECT_EQ(count(), r.after);
	}
	t->context = nullptr;
}

// up_write with a reader at the head grants every queued reader in one
// step (the writer between them stays queued); with a writer at the head
// only that writer is woken and the lock is left free for it to take.
OVTEST(rwsem, release_wakes_the_head_readers_as_a_batch_or_one_writer)
{
	scope s;
	reset();
	struct rwsem_waiter r1, w2, r3;
	down_write(&rw);
	queue(&r1, B(), RWSEM_WAITING_FOR_READ);
	queue(&w2, C(), RWSEM_WAITING_FOR_WRITE);
	queue(&r3, D(), RWSEM_WAITING_FOR_READ);
	EXPECT_EQ(count(), WR | WT);
	up_write(&rw);
	EXPECT_EQ(count(), 2 * RB | WT);
	EXPECT_TRUE(r1.task == nullptr && r3.task == nullptr);
	EXPECT_TRUE(w2.task == C());
	EXPECT_TRUE(list_is_singular(&rw.wait_list));
	EXPECT_EQ(owner(), word(B()) | RWSEM_READER_OWNED);
	EXPECT_EQ(woken_count(), 2);
	EXPECT_TRUE(woken(0) == B() && woken(1) == D());
	EXPECT_EQ(stub_task_usage(B()), 1);

	// The readers leave; the last one wakes the writer, which must
	// still take the lock itself.
	stub_clear_wake_log();
	as(B(), [] { up_read(&rw); });
	EXPECT_EQ(woken_count(), 0);
	as(D(), [] { up_read(&rw); });
	EXPECT_EQ(woken_count(), 1);
	EXPECT_TRUE(woken(0) == C());
	EXPECT_EQ(count(), WT);
	EXPECT_TRUE(list_is_singular(&rw.wait_list));
}

OVTEST(rwsem, reader_wake_stops_at_the_batch_limit)
{
	scope s;
	reset();
	static struct rwsem_waiter many[MAX_READERS_WAKEUP + 2];
	down_write(&rw);
	for (auto &w : many)
		queue(&w, B(), RWSEM_WAITING_FOR_READ);
	up_write(&rw);
	EXPECT_EQ(count(), MAX_READERS_WAKEUP * RB | WT);
	EXPECT_EQ(list_count_nodes(&rw.wait_list), 2u);
	EXPECT_TRUE(many[MAX_READERS_WAKEUP - 1].task == nullptr);
	EXPECT_TRUE(many[MAX_READERS_WAKEUP].task == B());
}

OVTEST(rwsem, downgrade_grants_the_queued_head_readers)
{
	scope s;
	reset();
	struct rwsem_waiter r1, r2, w3;
	down_write(&rw);
	queue(&r1, B(), RWSEM_WAITING_FOR_READ);
	queue(&r2, C(), RWSEM_WAITING_FOR_READ);
	queue(&w3, D(), RWSEM_WAITING_FOR_WRITE);
	downgrade_write(&rw);
	EXPECT_EQ(count(), 3 * RB | WT);
	EXPECT_TRUE(r1.task == nullptr && r2.task == nullptr && w3.task == D());
	EXPECT_EQ(owner() & RWSEM_READER_OWNED, RWSEM_READER_OWNED);
	EXPECT_EQ(woken_count(), 2);
}

// The full reader sleep: B queues behind A's write lock and is granted by
// A's release before it runs again.
OVTEST(rwsem, sleeping_reader_is_granted_by_the_release)
{
	scope s;
	reset();
	down_write(&rw);
	stub_schedule_hook = [] {
		seen[0] = count();
		as(A(), [] { up_write(&rw); });
	};
	as(B(), [] { down_read(&rw); });
	EXPECT_EQ(seen[0], WR | WT);
	EXPECT_EQ(count(), RB);
	EXPECT_EQ(owner(), word(B()) | RWSEM_READER_OWNED);
	EXPECT_TRUE(list_empty(&rw.wait_list));
	EXPECT_EQ(stub_schedule_calls, 1u);
}

// A reader that finds the lock read-held, nobody queued and no hand-off
// keeps the bias it added and holds the lock without queueing.
OVTEST(rwsem, reader_slow_path_joins_readers_when_nobody_waits)
{
	scope s;
	reset();
	atomic_long_set(&rw.count, 2 * RB); // a holder plus this reader's bias
	EXPECT_TRUE(rwsem_down_read_slowpath(&rw, TASK_UNINTERRUPTIBLE) == &rw);
	EXPECT_EQ(count(), 2 * RB);
	EXPECT_TRUE(list_empty(&rw.wait_list));
	EXPECT_EQ(stub_schedule_calls, 0u);

	// The same after the reader count overflowed: a warning, the owner
	// marked, and the lock still taken.
	reset();
	atomic_long_set(&rw.count, 0x7fffff00L);
	atomic_long_set(&rw.owner, (long)(word(C()) | RWSEM_READER_OWNED));
	ovtest_capture_start();
	down_read(&rw);
	ovtest_capture_stop();
	EXPECT_LOGGED("kernel/locking/rwsem");
	EXPECT_EQ(owner(), word(A()) | RWSEM_READER_OWNED | RWSEM_RD_NONSPINNABLE);
	EXPECT_EQ(count(), RWSEM_FLAG_READFAIL);
}

// B wants to write while A reads.  After a jiffy B, first in the queue,
// demands a hand-off: from then a new reader is refused, and A's release
// makes B the owner.
OVTEST(rwsem, first_writer_that_waited_takes_a_hand_off)
{
	scope s;
	reset();
	unsigned long saved_jiffies = jiffies;
	down_read(&rw);
	stub_schedule_hook = [] {
		int me = step++;
		if (me == 0) {
			seen[0] = count();
			jiffies = jiffies + 2;
		} else if (me == 1) {
			seen[1] = count();
			as(C(), [] { ret[0] = down_read_trylock(&rw); });
			as(A(), [] { up_read(&rw); });
			seen[2] = count();
		} else {
			// No hand-off: release by force so the test ends.
			atomic_long_set(&rw.count, 0);
		}
	};
	as(B(), [] { down_write(&rw); });
	EXPECT_EQ(seen[0], RB | WT);
	EXPECT_EQ(seen[1], RB | WT | HO);
	EXPECT_EQ(ret[0], 0);
	EXPECT_EQ(seen[2], WT | HO);
	EXPECT_EQ(step, 2);
	EXPECT_EQ(count(), WR);
	EXPECT_EQ(owner(), word(B()));
	EXPECT_TRUE(list_empty(&rw.wait_list));
	jiffies = saved_jiffies;
}

// A real-time writer asks for the hand-off without waiting a jiffy.
OVTEST(rwsem, real_time_writer_asks_for_hand_off_at_once)
{
	scope s;
	reset();
	down_read(&rw);
	stub_set_prio(B(), 50);
	stub_schedule_hook = [] {
		int me = step++;
		if (me == 1) {
			seen[0] = count();
			as(A(), [] { up_read(&rw); });
		} else if (me > 1) {
			atomic_long_set(&rw.count, 0);
		}
	};
	as(B(), [] { down_write(&rw); });
	EXPECT_EQ(seen[0], RB | WT | HO);
	EXPECT_EQ(count(), WR);
}

OVTEST(rwsem, signals_end_the_waits_and_undo_the_count)
{
	scope s;
	struct row {
		const char *name;
		int (*fn)(struct rw_semaphore *);
		bool writer_holds;
		bool pending, kill;
		int ret;
		long after;
	} rows[] = {
		{"read interruptible, signal", down_read_interruptible, true, true, false, -EINTR, WR},
		{"read killable, kill", down_read_killable, true, false, true, -EINTR, WR},
		{"write killable, kill", down_write_killable, false, false, true, -EINTR, RB},
	};
	static const row *cur;
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		stub_reset_tasks();
		cur = &r;
		if (r.writer_holds)
			down_write(&rw);
		else
			down_read(&rw);
		stub_set_signal(B(), r.pending, r.kill);
		as(B(), [] { ret[0] = cur->fn(&rw); });
		EXPECT_EQ(ret[0], r.ret);
		EXPECT_EQ(count(), r.after);
		EXPECT_TRUE(list_empty(&rw.wait_list));
		EXPECT_EQ(stub_schedule_calls, 0u);
	}
	t->context = nullptr;

	// A killed writer queued behind another leaves it queued and in
	// charge of the waiters bit.
	reset();
	stub_reset_tasks();
	down_read(&rw);
	stub_set_signal(C(), false, true);
	stub_schedule_hook = [] {
		if (step++ == 0) {
			as(C(), [] { ret[1] = down_write_killable(&rw); });
			seen[0] = count();
			as(A(), [] { up_read(&rw); });
		}
	};
	as(B(), [] { ret[0] = down_write_killable(&rw); });
	EXPECT_EQ(ret[1], -EINTR);
	EXPECT_EQ(seen[0], RB | WT);
	EXPECT_EQ(ret[0], 0);
	EXPECT_EQ(count(), WR);
	EXPECT_EQ(owner(), word(B()));
}
