// Per-CPU reader/writer semaphores: the reader fast and slow paths, the
// writer's wait for readers to drain, and the FIFO hand-over on release.
#include "ovtest.h"
#include "task_sim.h"

#include <ovrin/errno.h>
#include <ovrin/percpu-rwsem.h>

using namespace task_sim;

namespace {

struct percpu_rw_semaphore ps;
int step;
long seen[4];

unsigned int readers()
{
	return *this_cpu_ptr(ps.read_count);
}

void reset()
{
	percpu_free_rwsem(&ps);
	step = 0;
	for (long &v : seen)
		v = 0;
}

// A blocked waiter as percpu_rwsem_wait leaves it queued.
void queue(struct wait_queue_entry *e, struct task_struct *task, bool reader)
{
	e->flags = WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
	e->private_ = task;
	e->func = percpu_rwsem_wake_function;
	list_add_tail(&e->entry, &ps.waiters.head);
}

} // namespace

OVTEST(percpu_rwsem, readers_count_on_the_fast_path_and_a_writer_shuts_them_out)
{
	scope s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	percpu_down_read(&ps);
	percpu_down_read(&ps);
	EXPECT_EQ(readers(), 2u);
	percpu_up_read(&ps);
	percpu_up_read(&ps);
	EXPECT_EQ(readers(), 0u);

	percpu_down_write(&ps);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	EXPECT_FALSE(rcu_sync_is_idle(&ps.rss));
	EXPECT_TRUE(ps.writer.task == nullptr);
	EXPECT_FALSE(percpu_down_read_trylock(&ps));
	EXPECT_EQ(readers(), 0u);
	percpu_up_write(&ps);
	EXPECT_EQ(atomic_read(&ps.block), 0);
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	EXPECT_TRUE(percpu_down_read_trylock(&ps));
	percpu_up_read(&ps);
	EXPECT_EQ(stub_schedule_calls, 0u);

	percpu_free_rwsem(&ps);
	EXPECT_TRUE(ps.read_count == nullptr);
	percpu_free_rwsem(&ps);
}

// B's write waits for A's read to end; A's release wakes B through the
// writer slot.
OVTEST(percpu_rwsem, writer_waits_for_the_readers_to_drain)
{
	scope s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	percpu_down_read(&ps);
	stub_schedule_hook = [] {
		if (step++ == 0) {
			seen[0] = atomic_read(&ps.block);
			seen[1] = ps.writer.task == B();
			as(A(), [] { percpu_up_read(&ps); });
		}
	};
	as(B(), [] { percpu_down_write(&ps); });
	EXPECT_EQ(seen[0], 1);
	EXPECT_EQ(seen[1], 1);
	EXPECT_EQ(step, 1);
	EXPECT_TRUE(woken(0) == B());
	EXPECT_EQ(readers(), 0u);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	as(B(), [] { percpu_up_write(&ps); });
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
}

// A second writer sleeps until the first releases; then the lock is
// already its own when it wakes.
OVTEST(percpu_rwsem, second_writer_sleeps_until_the_first_releases)
{
	scope s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	percpu_down_write(&ps);
	stub_schedule_hook = [] {
		if (step++ == 0) {
			seen[0] = list_count_nodes(&ps.waiters.head);
			as(A(), [] { percpu_up_write(&ps); });
			seen[1] = atomic_read(&ps.block);
			seen[2] = rcu_sync_is_idle(&ps.rss);
		}
	};
	as(B(), [] { percpu_down_write(&ps); });
	EXPECT_EQ(seen[0], 1);
	EXPECT_EQ(seen[1], 1);
	EXPECT_EQ(seen[2], 0);
	EXPECT_TRUE(list_empty(&ps.waiters.head));
	as(B(), [] { percpu_up_write(&ps); });
	EXPECT_TRUE(rcu_sync_is_idle(&ps.rss));
	EXPECT_EQ(atomic_read(&ps.block), 0);
}

OVTEST(percpu_rwsem, reader_blocked_by_a_writer_gets_in_at_the_release)
{
	scope s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	percpu_down_write(&ps);
	stub_schedule_hook = [] {
		if (step++ == 0) {
			seen[0] = readers();
			as(A(), [] { percpu_up_write(&ps); });
		}
	};
	as(B(), [] { percpu_down_read(&ps); });
	EXPECT_EQ(seen[0], 0);
	EXPECT_EQ(readers(), 1u);
	EXPECT_TRUE(list_empty(&ps.waiters.head));
	as(B(), [] { percpu_up_read(&ps); });
	EXPECT_EQ(readers(), 0u);
}

// Queue: reader C, reader D, writer E, reader F.  One release grants C, D
// and E in order and leaves F queued behind E.
OVTEST(percpu_rwsem, release_hands_on_in_fifo_order_up_to_the_first_writer)
{
	scope s;
	reset();
	ASSERT_EQ(percpu_init_rwsem(&ps), 0);
	percpu_down_write(&ps);
	struct wait_queue_entry c, d, e, f;
	queue(&c, C(), true);
	queue(&d, D(), true);
	queue(&e, stub_task(4), false);
	queue(&f, stub_task(5), true);
	percpu_up_write(&ps);
	EXPECT_TRUE(c.private_ == nullptr && d.private_ == nullptr && e.private_ == nullptr);
	EXPECT_TRUE(f.private_ == stub_task(5));
	EXPECT_EQ(readers(), 2u);
	EXPECT_EQ(atomic_read(&ps.block), 1);
	EXPECT_EQ(woken_count(), 3);
	EXPECT_TRUE(woken(0) == C() && woken(1) == D() && woken(2) == stub_task(4));
	EXPECT_TRUE(list_is_singular(&ps.waiters.head));
	EXPECT_EQ(stub_task_usage(C()), 1);
	list_del_init(&f.entry);
}
