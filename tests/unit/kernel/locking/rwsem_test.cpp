// Reader/writer semaphores: the count and owner words, reader batching,
// writer wake-ups, the writer hand-off, downgrade and the signal-ended
// waits, with real threads sleeping on them.  Queued waiters are built by
// hand where only the waker is tested.
#include "ovtest.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/rwsem.h>

using namespace actors;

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

long seen[4];
unsigned long seen_owner;
int ret[4];
bool flag[4];

void reset()
{
	init_rwsem(&rw);
	for (int i = 0; i < 4; i++) {
		seen[i] = 0;
		ret[i] = 0;
		flag[i] = false;
	}
}

void read_lock()
{
	down_read(&rw);
}

void read_unlock()
{
	up_read(&rw);
}

void write_lock()
{
	down_write(&rw);
}

void write_unlock()
{
	up_write(&rw);
}

} // namespace

OVTEST(rwsem, uncontended_read_write_and_downgrade)
{
	scene s;
	reset();
	s.run(s.A, [] {
		down_read(&rw);
		down_read(&rw);
	});
	EXPECT_EQ(count(), 2 * RB);
	EXPECT_EQ(owner(), s.A.word() | RWSEM_READER_OWNED);
	s.run(s.A, [] {
		ret[0] = down_write_trylock(&rw);
		up_read(&rw);
		up_read(&rw);
		flag[0] = rwsem_is_locked(&rw);
	});
	EXPECT_EQ(ret[0], 0);
	EXPECT_EQ(count(), 0);
	EXPECT_FALSE(flag[0]);

	s.run(s.A, [] {
		down_write(&rw);
		seen[0] = count();
		ret[1] = down_read_trylock(&rw);
		ret[2] = down_write_trylock(&rw);
		downgrade_write(&rw);
		seen[1] = count();
		seen_owner = owner();
		ret[3] = down_read_trylock(&rw);
		up_read(&rw);
		up_read(&rw);
	});
	EXPECT_EQ(seen[0], WR);
	EXPECT_EQ(ret[1], 0);
	EXPECT_EQ(ret[2], 0);
	EXPECT_EQ(seen[1], RB);
	EXPECT_EQ(seen_owner, s.A.word() | RWSEM_READER_OWNED);
	EXPECT_EQ(ret[3], 1);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(s.A.sleeps(), 0ul);

	s.run(s.A, [] {
		{
			ovrin::write_guard g(rw);
			seen[2] = count();
		}
		{
			ovrin::read_guard g(rw);
			seen[3] = count();
		}
	});
	EXPECT_EQ(seen[2], WR);
	EXPECT_EQ(seen[3], RB);
	EXPECT_EQ(count(), 0);
}

OVTEST(rwsem, read_trylock_on_each_count)
{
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
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		atomic_long_set(&rw.count, r.before);
		s.run(s.A, [] { ret[0] = down_read_trylock(&rw); });
		EXPECT_EQ(ret[0], r.taken);
		EXPECT_EQ(count(), r.after);
	}
	t->context = nullptr;
	reset();
}

// up_write with a reader at the head grants every queued reader in one
// step (the writer between them stays queued); with a writer at the head
// only that writer is woken and the lock is left free for it to take.
OVTEST(rwsem, release_wakes_the_head_readers_as_a_batch_or_one_writer)
{
	scene s;
	reset();
	static struct rwsem_waiter r1, w2, r3;
	s.run(s.A, write_lock);
	queue(&r1, s.B, RWSEM_WAITING_FOR_READ);
	queue(&w2, s.C, RWSEM_WAITING_FOR_WRITE);
	queue(&r3, s.D, RWSEM_WAITING_FOR_READ);
	EXPECT_EQ(count(), WR | WT);
	const int usage = s.B.task->usage;

	s.run(s.A, [] {
		up_write(&rw);
		flag[0] = task_is_running(cast[1].task) && task_is_running(cast[3].task);
		flag[1] = task_is_running(cast[2].task);
	});
	EXPECT_TRUE(flag[0]);
	EXPECT_FALSE(flag[1]);
	EXPECT_EQ(count(), 2 * RB | WT);
	EXPECT_TRUE(r1.task == nullptr && r3.task == nullptr);
	EXPECT_TRUE(w2.task == s.C.task);
	EXPECT_TRUE(list_is_singular(&rw.wait_list));
	EXPECT_EQ(owner(), s.B.word() | RWSEM_READER_OWNED);
	EXPECT_EQ(s.B.task->usage, usage);

	// The readers leave; the last one wakes the writer, which must
	// still take the lock itself.
	s.run(s.B, [] {
		up_read(&rw);
		flag[2] = task_is_running(cast[2].task);
	});
	EXPECT_FALSE(flag[2]);
	s.run(s.D, [] {
		up_read(&rw);
		flag[3] = task_is_running(cast[2].task);
	});
	EXPECT_TRUE(flag[3]);
	EXPECT_EQ(count(), WT);
	EXPECT_TRUE(list_is_singular(&rw.wait_list));
	reset();
}

OVTEST(rwsem, reader_wake_stops_at_the_batch_limit)
{
	scene s;
	reset();
	static struct rwsem_waiter many[MAX_READERS_WAKEUP + 2];
	s.run(s.A, write_lock);
	for (auto &w : many)
		queue(&w, s.B, RWSEM_WAITING_FOR_READ);
	s.run(s.A, write_unlock);
	EXPECT_EQ(count(), MAX_READERS_WAKEUP * RB | WT);
	EXPECT_EQ(list_count_nodes(&rw.wait_list), 2u);
	EXPECT_TRUE(many[MAX_READERS_WAKEUP - 1].task == nullptr);
	EXPECT_TRUE(many[MAX_READERS_WAKEUP].task == s.B.task);
	reset();
}

OVTEST(rwsem, downgrade_grants_the_queued_head_readers)
{
	scene s;
	reset();
	static struct rwsem_waiter r1, r2, w3;
	s.run(s.A, write_lock);
	queue(&r1, s.B, RWSEM_WAITING_FOR_READ);
	queue(&r2, s.C, RWSEM_WAITING_FOR_READ);
	queue(&w3, s.D, RWSEM_WAITING_FOR_WRITE);
	s.run(s.A, [] {
		downgrade_write(&rw);
		flag[0] = task_is_running(cast[1].task) && task_is_running(cast[2].task);
		flag[1] = task_is_running(cast[3].task);
	});
	EXPECT_EQ(count(), 3 * RB | WT);
	EXPECT_TRUE(r1.task == nullptr && r2.task == nullptr && w3.task == s.D.task);
	EXPECT_EQ(owner() & RWSEM_READER_OWNED, RWSEM_READER_OWNED);
	EXPECT_TRUE(flag[0]);
	EXPECT_FALSE(flag[1]);
	reset();
}

// The full reader sleep: B queues behind A's write lock and is granted by
// A's release before it runs again.
OVTEST(rwsem, sleeping_reader_is_granted_by_the_release)
{
	scene s;
	reset();
	s.run(s.A, write_lock);
	s.run(s.B, read_lock);
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(count(), WR | WT);
	s.run(s.A, [] {
		up_write(&rw);
		seen[0] = count();
	});
	EXPECT_EQ(seen[0], RB);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(count(), RB);
	EXPECT_EQ(owner(), s.B.word() | RWSEM_READER_OWNED);
	EXPECT_TRUE(list_empty(&rw.wait_list));
	EXPECT_EQ(s.B.sleeps(), 1ul);
	s.run(s.B, read_unlock);
}

// A reader that finds the lock read-held, nobody queued and no hand-off
// keeps the bias it added and holds the lock without queueing.
OVTEST(rwsem, reader_slow_path_joins_readers_when_nobody_waits)
{
	scene s;
	reset();
	atomic_long_set(&rw.count, 2 * RB); // a holder plus this reader's bias
	s.run(s.A, [] { flag[0] = rwsem_down_read_slowpath(&rw, TASK_UNINTERRUPTIBLE) == &rw; });
	EXPECT_TRUE(flag[0]);
	EXPECT_EQ(count(), 2 * RB);
	EXPECT_TRUE(list_empty(&rw.wait_list));
	EXPECT_EQ(s.A.sleeps(), 0ul);

	// The same after the reader count overflowed: a warning, the owner
	// marked, and the lock still taken.
	reset();
	atomic_long_set(&rw.count, 0x7fffff00L);
	atomic_long_set(&rw.owner, (long)(s.C.word() | RWSEM_READER_OWNED));
	ovtest_capture_start();
	s.run(s.A, read_lock);
	ovtest_capture_stop();
	EXPECT_LOGGED("kernel/locking/rwsem");
	EXPECT_EQ(owner(), s.A.word() | RWSEM_READER_OWNED | RWSEM_RD_NONSPINNABLE);
	EXPECT_EQ(count(), RWSEM_FLAG_READFAIL);
	reset();
}

// B wants to write while A reads.  After a jiffy B, first in the queue,
// demands a hand-off: from then a new reader is refused, and A's release
// makes B the owner.
OVTEST(rwsem, first_writer_that_waited_takes_a_hand_off)
{
	scene s;
	reset();
	s.run(s.A, read_lock);
	s.run(s.B, write_lock);
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(count(), RB | WT);

	// Two jiffies later B looks again (a spurious wake-up).
	time_test::pass_jiffies(2);
	wake_up_process(s.B);
	settle();
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(count(), RB | WT | HO);

	s.run(s.C, [] { ret[0] = down_read_trylock(&rw); });
	EXPECT_EQ(ret[0], 0);
	s.run(s.A, [] {
		up_read(&rw);
		seen[0] = count();
	});
	EXPECT_EQ(seen[0], WT | HO);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(count(), WR);
	EXPECT_EQ(owner(), s.B.word());
	EXPECT_TRUE(list_empty(&rw.wait_list));
	s.run(s.B, write_unlock);
}

// A real-time writer asks for the hand-off without waiting a jiffy.
OVTEST(rwsem, real_time_writer_asks_for_hand_off_at_once)
{
	scene s;
	reset();
	s.run(s.A, read_lock);
	const int prio = s.B.task->prio;
	s.B.task->prio = 50;
	s.run(s.B, write_lock);
	wake_up_process(s.B);
	settle();
	EXPECT_EQ(count(), RB | WT | HO);
	s.run(s.A, read_unlock);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(count(), WR);
	s.B.task->prio = prio;
	s.run(s.B, write_unlock);
}

OVTEST(rwsem, signals_end_the_waits_and_undo_the_count)
{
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
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		reset();
		cur = &r;
		s.run(s.A, r.writer_holds ? write_lock : read_lock);
		stub_set_signal(s.B, r.pending, r.kill);
		s.run(s.B, [] { ret[0] = cur->fn(&rw); });
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(ret[0], r.ret);
		EXPECT_EQ(count(), r.after);
		EXPECT_TRUE(list_empty(&rw.wait_list));
		EXPECT_EQ(s.B.sleeps(), 0ul);
		stub_set_signal(s.B, false, false);
		s.run(s.A, r.writer_holds ? write_unlock : read_unlock);
	}
	t->context = nullptr;

	// A killed writer queued behind another leaves it queued and in
	// charge of the waiters bit.
	reset();
	s.run(s.A, read_lock);
	s.run(s.B, [] { ret[0] = down_write_killable(&rw); });
	ASSERT_TRUE(s.B.busy());
	stub_set_signal(s.C, false, true);
	s.run(s.C, [] { ret[1] = down_write_killable(&rw); });
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(ret[1], -EINTR);
	EXPECT_EQ(count(), RB | WT);
	EXPECT_TRUE(s.B.busy());
	stub_set_signal(s.C, false, false);

	s.run(s.A, read_unlock);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(ret[0], 0);
	EXPECT_EQ(count(), WR);
	EXPECT_EQ(owner(), s.B.word());
	s.run(s.B, write_unlock);
}
