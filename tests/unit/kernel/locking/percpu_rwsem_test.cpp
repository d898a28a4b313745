// Per-CPU reader/writer semaphores: the reader fast and slow paths, the
// writer's wait for readers to drain, and the FIFO hand-over on release,
// with real threads sleeping on them.
#include "ovtest.h"
#include "../actors.h"
#include "../deferred.h"

#include <ovrin/errno.h>
#include <ovrin/percpu-rwsem.h>

using namespace actors;

namespace {

struct percpu_rw_semaphore ps;
long seen[4];
bool flag[4];

unsigned int readers()
{
	return *this_cpu_ptr(ps.read_count);
}

void reset()
{
	// The last writer's exit ends with a grace period.
	rcu_test::grace_period();
	percpu_free_rwsem(&ps);
	for (long &v : seen)
		v = 0;
	for (bool &f : flag)
		f = false;
}

// A blocked waiter as percpu_rwsem_wait leaves it queued.
void queue(struct wait_queue_entry *e, struct task_struct *task, bool reader)
{
	e->flags = WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
	e->private_ = task;
	e->func = percpu_rwsem_wake_function;
	list_add_tail(&e->entry, &ps.waiters.head);
}

void read_lock()
{
	percpu_down_read(&ps);
}

void read_unlock()
{
	percpu_up_read(&ps);
}

void write_lock()
{
	percpu_down_write(&ps);
}

void write_unlock()
{
	percpu_up_write(&ps);
}

} // namespace

OVTEST(percpu_rwsem, readers_count_on_the_fast_path_and_a_writer_shuts_them_out)
{
	scene s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	s.run(s.A, [] {
		percpu_down_read(&ps);
		percpu_down_read(&ps);
		seen[0] = readers();
		percpu_up_read(&ps);
		percpu_up_read(&ps);
	});
	EXPECT_EQ(seen[0], 2);
	EXPECT_EQ(readers(), 0u);

	s.run(s.A, write_lock);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	EXPECT_FALSE(rcu_sync_is_idle(&ps.rss));
	EXPECT_TRUE(ps.writer.task == nullptr);
	s.run(s.B, [] { flag[0] = percpu_down_read_trylock(&ps); });
	EXPECT_FALSE(flag[0]);
	EXPECT_EQ(readers(), 0u);
	s.run(s.A, write_unlock);
	EXPECT_EQ(atomic_read(&ps.block), 0);
	// Readers get their fast path back one grace period later.
	EXPECT_FALSE(rcu_sync_is_idle(&ps.rss));
	rcu_test::grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	s.run(s.B, [] {
		flag[1] = percpu_down_read_trylock(&ps);
		percpu_up_read(&ps);
	});
	EXPECT_TRUE(flag[1]);
	EXPECT_EQ(s.A.sleeps() + s.B.sleeps(), 0ul);

	percpu_free_rwsem(&ps);
	EXPECT_TRUE(ps.read_count == nullptr);
	percpu_free_rwsem(&ps);
}

// B's write waits for A's read to end; A's release wakes B through the
// writer slot.
OVTEST(percpu_rwsem, writer_waits_for_the_readers_to_drain)
{
	scene s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	s.run(s.A, read_lock);
	s.run(s.B, write_lock);
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(atomic_read(&ps.block), 1);
	EXPECT_TRUE(ps.writer.task == s.B.task);

	s.run(s.A, [] {
		percpu_up_read(&ps);
		flag[0] = task_is_running(cast[1].task);
	});
	EXPECT_TRUE(flag[0]);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 1ul);
	EXPECT_EQ(readers(), 0u);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	s.run(s.B, write_unlock);
	rcu_test::grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
}

// A second writer sleeps until the first releases; then the lock is
// already its own when it wakes.
OVTEST(percpu_rwsem, second_writer_sleeps_until_the_first_releases)
{
	scene s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	s.run(s.A, write_lock);
	s.run(s.B, write_lock);
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(list_count_nodes(&ps.waiters.head), 1u);
	s.run(s.A, [] {
		percpu_up_write(&ps);
		seen[1] = atomic_read(&ps.block);
		seen[2] = rcu_sync_is_idle(&ps.rss);
	});
	EXPECT_EQ(seen[1], 1);
	EXPECT_EQ(seen[2], 0);
	EXPECT_FALSE(s.B.busy());
	EXPECT_TRUE(list_empty(&ps.waiters.head));
	s.run(s.B, write_unlock);
	rcu_test::grace_period();
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	EXPECT_EQ(atomic_read(&ps.block), 0);
}

OVTEST(percpu_rwsem, reader_blocked_by_a_writer_gets_in_at_the_release)
{
	scene s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	s.run(s.A, write_lock);
	s.run(s.B, read_lock);
	ASSERT_TRUE(s.B.busy());
	EXPECT_EQ(readers(), 0u);
	s.run(s.A, write_unlock);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(readers(), 1u);
	EXPECT_TRUE(list_empty(&ps.waiters.head));
	s.run(s.B, read_unlock);
	EXPECT_EQ(readers(), 0u);
}

// Queue: reader B, reader C, writer D, reader F.  One release grants B, C
// and D in order and leaves F queued behind D.
OVTEST(percpu_rwsem, release_hands_on_in_fifo_order_up_to_the_first_writer)
{
	scene s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	s.run(s.A, write_lock);
	static struct wait_queue_entry b, c, d, f;
	queue(&b, s.B, true);
	queue(&c, s.C, true);
	queue(&d, s.D, false);
	// F is never woken: the test's own task stands in for it.
	queue(&f, current, true);
	const int usage = s.B.task->usage;
	s.run(s.A, [] {
		percpu_up_write(&ps);
		flag[0] =
			task_is_running(cast[1].task) && task_is_running(cast[2].task) && task_is_running(cast[3].task);
	});
	EXPECT_TRUE(b.private_ == nullptr && c.private_ == nullptr && d.private_ == nullptr);
	EXPECT_TRUE(f.private_ == current);
	EXPECT_EQ(readers(), 2u);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	EXPECT_TRUE(flag[0]);
	EXPECT_TRUE(list_is_singular(&ps.waiters.head));
	EXPECT_EQ(s.B.task->usage, usage);
	list_del_init(&f.entry);
}
