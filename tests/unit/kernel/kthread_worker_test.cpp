// Kthread workers: items run in order, a pending item is not queued
// twice, delayed items wait for their time (a delay of 0 queues at once),
// re-timing answers whether the item was pending, and a cancel of an item
// that is running waits for it and keeps it from being queued meanwhile.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/completion.h>
#include <ovrin/kthread.h>
#include <ovrin/string.h>

namespace {

char order[16];
unsigned int ran;

void log_run(char c)
{
	if (ran < sizeof order - 1)
		order[ran] = c;
	ran++;
}

void run_a(struct kthread_work *)
{
	log_run('a');
}

void run_b(struct kthread_work *)
{
	log_run('b');
}

void run_c(struct kthread_work *)
{
	log_run('c');
}

struct completion release;

// Runs until the test lets it go.
void run_blocking(struct kthread_work *)
{
	log_run('x');
	wait_for_completion(&release);
	log_run('y');
}

void reset()
{
	memset(order, 0, sizeof order);
	ran = 0;
}

} // namespace

// The test body is the idle task, which never sleeps: whatever waits runs
// in an actor.
namespace {

struct kthread_worker *w;
bool results[8];

void create_step()
{
	w = kthread_create_worker(0, "kworker-test");
}

void destroy_step()
{
	kthread_destroy_worker(w);
	w = nullptr;
}

} // namespace

OVTEST(kthread_worker, items_run_in_order_and_once)
{
	actors::scene s;
	reset();
	s.run(s.A, create_step);
	ASSERT_TRUE(w && !IS_ERR(w));
	s.run(s.A, [] {
		static struct kthread_work a, b, c, idle;
		kthread_init_work(&a, run_a);
		kthread_init_work(&b, run_b);
		kthread_init_work(&c, run_c);
		kthread_init_work(&idle, run_a);
		// Nothing runs until this step gives the processor away.
		results[0] = kthread_queue_work(w, &a);
		results[1] = kthread_queue_work(w, &b);
		results[2] = kthread_queue_work(w, &a);
		results[3] = kthread_queue_work(w, &c);
		kthread_flush_worker(w);
		// An item that was never queued has nothing to wait for.
		kthread_flush_work(&idle);
		results[4] = kthread_cancel_work_sync(&idle);
		// Queued again once it ran.
		results[5] = kthread_queue_work(w, &a);
		kthread_flush_work(&a);
	});
	EXPECT_FALSE(s.A.busy());
	EXPECT_TRUE(results[0]);
	EXPECT_TRUE(results[1]);
	EXPECT_FALSE(results[2]);
	EXPECT_TRUE(results[3]);
	EXPECT_FALSE(results[4]);
	EXPECT_TRUE(results[5]);
	EXPECT_STREQ(order, "abca");
	s.run(s.A, destroy_step);
	EXPECT_FALSE(s.A.busy());
}

OVTEST(kthread_worker, delayed_items_wait_for_their_time)
{
	actors::scene s;
	reset();
	s.run(s.A, create_step);
	ASSERT_TRUE(w && !IS_ERR(w));
	static struct kthread_delayed_work a, b, c;
	kthread_init_delayed_work(&a, run_a);
	kthread_init_delayed_work(&b, run_b);
	kthread_init_delayed_work(&c, run_c);
	EXPECT_TRUE(kthread_queue_delayed_work(w, &a, 5));
	// A delay of 0 queues at once.
	EXPECT_TRUE(kthread_queue_delayed_work(w, &b, 0));
	EXPECT_FALSE(kthread_queue_delayed_work(w, &a, 1));
	// Re-timing an idle item queues it; a pending one answers true.
	EXPECT_FALSE(kthread_mod_delayed_work(w, &c, 10));
	EXPECT_TRUE(kthread_mod_delayed_work(w, &c, 2));
	actors::settle();
	EXPECT_STREQ(order, "b");
	// c, re-timed to 2, comes before a at 5.
	actors::pass_ticks(4);
	EXPECT_STREQ(order, "bc");
	actors::pass_ticks(10);
	EXPECT_STREQ(order, "bca");
	// A cancelled timer never queues its item.
	EXPECT_TRUE(kthread_queue_delayed_work(w, &a, 3));
	s.run(s.A, [] { results[0] = kthread_cancel_delayed_work_sync(&a); });
	EXPECT_TRUE(results[0]);
	actors::pass_ticks(5);
	EXPECT_STREQ(order, "bca");
	s.run(s.A, destroy_step);
}

namespace {

struct kthread_work blocking;
bool cancel_result;

void cancel_step()
{
	cancel_result = kthread_cancel_work_sync(&blocking);
}

} // namespace

OVTEST(kthread_worker, cancelling_a_running_item_waits_for_it)
{
	actors::scene s;
	reset();
	init_completion(&release);
	s.run(s.A, create_step);
	ASSERT_TRUE(w && !IS_ERR(w));
	kthread_init_work(&blocking, run_blocking);
	EXPECT_TRUE(kthread_queue_work(w, &blocking));
	actors::settle();
	EXPECT_STREQ(order, "x");
	cancel_result = true;
	s.run(s.B, cancel_step);
	// The cancel waits for the run to end; meanwhile no queueing.
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(kthread_queue_work(w, &blocking));
	complete(&release);
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_FALSE(cancel_result);
	EXPECT_STREQ(order, "xy");
	// Queued but not run yet: taken off its queue.
	EXPECT_TRUE(kthread_queue_work(w, &blocking));
	s.run(s.B, cancel_step);
	EXPECT_TRUE(cancel_result);
	s.run(s.A, destroy_step);
	EXPECT_STREQ(order, "xy");
}
