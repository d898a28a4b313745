// I/O contexts and priorities: the value checks, the better of two
// values, a priority set on a task without a context (and without memory
// for one), contexts shared and copied at fork, and the records a
// scheduler keeps per context and queue: made on a task's first request,
// told once of the end (the task's exit or the queue's scheduler
// switch), and gone with the switch.
#include "fifo_elevator.h"
#include "in_thread.h"
#include "mq_fixture.h"
#include "../kernel/actors.h"
#include "../mm/slab_hooks.h"

#include <ovrin/errno.h>
#include <ovrin/iocontext.h>
#include <ovrin/ioprio.h>
#include <ovrin/sched.h>

using namespace mqtest;

namespace {

constexpr int value(int cls, int data)
{
	return IOPRIO_PRIO_VALUE(cls, data);
}

struct io_context *ioc_of(struct task_struct *t)
{
	return static_cast<struct io_context *>(t->io_context);
}

} // namespace

// As root (the unit image's task has every capability).
OVTEST(ioprio, values_checked)
{
	const struct {
		int prio, result;
	} cases[] = {
		{value(IOPRIO_CLASS_RT, 0), 0},
		{value(IOPRIO_CLASS_RT, 7), 0},
		{value(IOPRIO_CLASS_RT, 8), -EINVAL},
		{value(IOPRIO_CLASS_BE, 7), 0},
		{value(IOPRIO_CLASS_BE, 8), -EINVAL},
		{value(IOPRIO_CLASS_IDLE, 1000), 0},
		{value(IOPRIO_CLASS_NONE, 0), 0},
		{value(IOPRIO_CLASS_NONE, 1), -EINVAL},
		{value(4, 0), -EINVAL},
		{-1, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = "value";
		EXPECT_EQ(ioprio_check_cap(c.prio), c.result);
	}
}

OVTEST(ioprio, the_better_of_two)
{
	const struct {
		int a, b, best;
	} cases[] = {
		// Class none counts as best effort 4.
		{value(IOPRIO_CLASS_NONE, 0), value(IOPRIO_CLASS_BE, 7), value(IOPRIO_CLASS_BE, 4)},
		{value(IOPRIO_CLASS_BE, 2), value(IOPRIO_CLASS_RT, 6), value(IOPRIO_CLASS_RT, 6)},
		{value(IOPRIO_CLASS_IDLE, 0), value(IOPRIO_CLASS_BE, 7), value(IOPRIO_CLASS_BE, 7)},
		{value(IOPRIO_CLASS_BE, 3), value(IOPRIO_CLASS_BE, 1), value(IOPRIO_CLASS_BE, 1)},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ioprio_best(u16(c.a), u16(c.b)), c.best);
		EXPECT_EQ(ioprio_best(u16(c.b), u16(c.a)), c.best);
	}
}

// A task that never had a context reports class none, level 4; setting a
// priority makes one.  Without memory for it the call fails and nothing
// is stored.
OVTEST(ioprio, set_on_a_task_without_a_context)
{
	memdisk_block_init();
	actors::scene s;
	struct task_struct *a = s.A;
	ASSERT_TRUE(ioc_of(a) == nullptr);
	EXPECT_EQ(get_task_ioprio(a), 4);

	stub_slab_fail_next(1);
	EXPECT_EQ(set_task_ioprio(a, value(IOPRIO_CLASS_IDLE, 0)), -ENOMEM);
	stub_slab_fail_next(0);
	EXPECT_TRUE(ioc_of(a) == nullptr);
	EXPECT_EQ(get_task_ioprio(a), 4);

	EXPECT_EQ(set_task_ioprio(a, value(IOPRIO_CLASS_IDLE, 0)), 0);
	ASSERT_TRUE(ioc_of(a) != nullptr);
	EXPECT_EQ(get_task_ioprio(a), value(IOPRIO_CLASS_IDLE, 0));
	EXPECT_EQ(atomic_long_read(&ioc_of(a)->refcount), 1L);
	EXPECT_EQ(atomic_read(&ioc_of(a)->nr_tasks), 1);
}

// A record per (context, queue) on the first request through a scheduler
// that keeps them; the scheduler hears of each record's end once: when
// its task exits, or when the queue's scheduler goes, which frees them.
namespace {

struct icq_counts {
	unsigned inits, exits, twice, written;
} icqs;

void count_init(struct io_cq *)
{
	icqs.inits++;
}

void count_exit(struct io_cq *icq)
{
	icqs.exits++;
	icqs.twice += (icq->flags & ICQ_EXITED) != 0;
}

struct memdisk *icq_disk;
struct elevator_type fifo;

int write_one()
{
	one_page pg;
	struct ending e = {};
	struct bio *bio = sector_bio(icq_disk, REQ_OP_WRITE, 0, 8, pg.page, &e);
	submit_bio(bio);
	for (int i = 0; i < 8 && !e.calls; i++)
		settle();
	bio_put(bio);
	return e.calls == 1 ? 0 : -EIO;
}

} // namespace

OVTEST(ioprio, scheduler_records_end_once)
{
	fifo = fifo_elv::fifo_type("fifo_icq");
	fifo.icq_size = sizeof(struct io_cq);
	fifo.icq_align = alignof(struct io_cq);
	fifo.ops.init_icq = count_init;
	fifo.ops.exit_icq = count_exit;
	ASSERT_EQ(elv_register(&fifo), 0);
	icqs = {};

	icq_disk = disk({.name = "icq", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(icq_disk));
	struct request_queue *q = icq_disk->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo), 0);
	{
		actors::scene s;
		s.run(s.A, [] { icqs.written += write_one() == 0; });
		s.run(s.B, [] { icqs.written += write_one() == 0; });
		s.run(s.B, [] { icqs.written += write_one() == 0; });
		EXPECT_EQ(icqs.written, 3u);
		EXPECT_EQ(icqs.inits, 2u);
		EXPECT_EQ(list_count(&q->icq_list), 2u);
		EXPECT_EQ(icqs.exits, 0u);
	}
	// Both actors have exited: their records were told, and went with
	// their contexts' last references.
	EXPECT_EQ(icqs.exits, 2u);
	settle();
	EXPECT_EQ(list_count(&q->icq_list), 0u);

	// A record of a context that lives on (this task's) goes with the
	// switch.
	EXPECT_EQ(write_one(), 0);
	EXPECT_EQ(icqs.inits, 3u);
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_EQ(icqs.exits, 3u);
	EXPECT_EQ(icqs.twice, 0u);
	EXPECT_EQ(list_count(&q->icq_list), 0u);
	memdisk_destroy(icq_disk);
	// Its record cache goes after a grace period: a wait.
	blocktest::in_thread([] {
		elv_unregister(&fifo);
		return 0;
	});
}
