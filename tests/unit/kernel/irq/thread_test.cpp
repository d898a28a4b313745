// Interrupt threads on the fake chip: events coalesced into one pass, the
// one-shot line unmasked only after the last thread woken for it, an event
// during a pass, forced threading's two threads, the last pass before a
// stop, and a thread that dies inside its pass.
#include "irq_fixture.h"
#include "../../image/image.h"

#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/task.h>

using namespace irq_test;

namespace {

// A requestable level line on the fake chip.
struct line {
	lines l{1};
	fake_chip chip{"mutS"};

	line()
	{
		irq_set_chip_and_handler(irq(), &chip.chip, handle_level_irq);
		irq_modify_status(irq(), IRQ_NOREQUEST, 0);
		chip_ops.clear();
	}
	unsigned int irq() const { return l.irq(); }
	struct irq_desc *desc() const { return l.desc(); }
	bool masked() const { return irqd_irq_masked(&l.desc()->irq_data); }
};

// A device with a threaded handler: what its passes saw and did.
struct fake_dev {
	unsigned int passes;
	struct irq_desc *desc;
	bool saw_masked;	    // the line was masked when the pass began
	void (*during)(fake_dev *); // runs inside the pass
	irqreturn_t result = IRQ_HANDLED;
	char comm[16];
};

irqreturn_t wake(int, void *)
{
	return IRQ_WAKE_THREAD;
}

irqreturn_t thread_fn(int, void *dev_id)
{
	auto *d = static_cast<fake_dev *>(dev_id);
	d->passes++;
	d->saw_masked = irqd_irq_masked(&d->desc->irq_data);
	memcpy(d->comm, current->comm, sizeof d->comm);
	if (d->during)
		d->during(d);
	return d->result;
}

// Runs every thread that can run.
void settle()
{
	schedule();
}

} // namespace

OVTEST(irq_thread, events_before_the_pass_make_one_and_unmask_after_it)
{
	line ln;
	static fake_dev dev;
	dev = {};
	dev.desc = ln.desc();
	ASSERT_EQ(request_threaded_irq(ln.irq(), wake, thread_fn, IRQREQ_ONESHOT, "dev", &dev), 0);
	struct task_struct *thread = ln.desc()->action->thread;
	ASSERT_TRUE(thread != nullptr);
	char name[16];
	snprintf(name, sizeof name, "irq/%u-dev", ln.irq());
	EXPECT_STREQ(thread->comm, name);
	EXPECT_EQ(thread->policy, unsigned(SCHED_FIFO));
	EXPECT_EQ(thread->rt_priority, 50u);
	EXPECT_TRUE(test_bit(IRQTF_READY, &ln.desc()->action->thread_flags));

	chip_ops.clear();
	fire(ln.desc());
	fire(ln.desc());
	EXPECT_TRUE(ln.masked());
	EXPECT_EQ(atomic_read(&ln.desc()->threads_active), 1);
	settle();
	EXPECT_EQ(dev.passes, 1u);
	EXPECT_TRUE(dev.saw_masked);
	EXPECT_FALSE(ln.masked());
	EXPECT_EQ(atomic_read(&ln.desc()->threads_active), 0);
	EXPECT_EQ(atomic_read(&ln.desc()->threads_handled), 1);
	EXPECT_EQ(ln.desc()->threads_oneshot, 0ul);
	// Masked (and acked) once, unmasked once, after the pass.
	EXPECT_STREQ(chip_ops.text, "mu");

	// An event inside the pass: still masked after it, one more pass.
	dev.during = [](fake_dev *d) {
		if (d->passes == 2)
			fire(d->desc);
	};
	fire(ln.desc());
	settle();
	EXPECT_EQ(dev.passes, 3u);
	EXPECT_FALSE(ln.masked());
	free_irq(ln.irq(), &dev);
}

// Two one-shot actions share the line and both wake their threads on one
// event: the first thread's end must leave the line masked for the second.
OVTEST(irq_thread, shared_one_shot_line_waits_for_every_thread)
{
	line ln;
	static fake_dev a, b;
	a = {};
	b = {};
	a.desc = b.desc = ln.desc();
	ASSERT_EQ(request_threaded_irq(ln.irq(), wake, thread_fn, IRQREQ_ONESHOT | IRQREQ_SHARED, "a", &a), 0);
	ASSERT_EQ(request_threaded_irq(ln.irq(), wake, thread_fn, IRQREQ_ONESHOT | IRQREQ_SHARED, "b", &b), 0);
	chip_ops.clear();
	fire(ln.desc());
	EXPECT_EQ(ln.desc()->threads_oneshot, 3ul);
	settle();
	EXPECT_EQ(a.passes, 1u);
	EXPECT_EQ(b.passes, 1u);
	EXPECT_TRUE(a.saw_masked);
	EXPECT_TRUE(b.saw_masked);
	EXPECT_FALSE(ln.masked());
	EXPECT_STREQ(chip_ops.text, "mu");
	free_irq(ln.irq(), &b);
	free_irq(ln.irq(), &a);
}

// With forced threading a request with both handlers gets two threads, the
// hard handler's and the threaded one's; a request that may not be
// threaded gets none.
OVTEST(irq_thread, forced_threading_makes_two_threads)
{
	line ln;
	static fake_dev hard, threaded;
	hard = {};
	threaded = {};
	hard.desc = threaded.desc = ln.desc();
	hard.result = IRQ_WAKE_THREAD;
	bool forced = force_irqthreads;
	force_irqthreads = true;
	int ret = request_threaded_irq(
		ln.irq(), thread_fn, [](int irq, void *) { return thread_fn(irq, &threaded); }, 0, "fx", &hard);
	ASSERT_EQ(ret, 0);
	struct irqaction *action = ln.desc()->action;
	EXPECT_TRUE(action->handler == irq_default_primary_handler);
	EXPECT_TRUE(action->flags & IRQREQ_ONESHOT);
	ASSERT_TRUE(action->secondary != nullptr);
	char name[16];
	snprintf(name, sizeof name, "irq/%u-fx", ln.irq());
	EXPECT_STREQ(action->thread->comm, name);
	snprintf(name, sizeof name, "irq/%u-s-fx", ln.irq());
	EXPECT_STREQ(action->secondary->thread->comm, name);

	fire(ln.desc());
	settle();
	EXPECT_EQ(hard.passes, 1u);
	EXPECT_EQ(threaded.passes, 1u);
	EXPECT_FALSE(ln.masked());
	free_irq(ln.irq(), &hard);

	line plain;
	static fake_dev nothread;
	nothread = {};
	nothread.desc = plain.desc();
	ASSERT_EQ(request_irq(plain.irq(), thread_fn, IRQREQ_NO_THREAD, "nt", &nothread), 0);
	EXPECT_EQ(plain.desc()->action->thread, nullptr);
	EXPECT_TRUE(plain.desc()->action->handler == thread_fn);
	free_irq(plain.irq(), &nothread);
	force_irqthreads = forced;
}

// free_irq with an event pending for the thread: the thread does that
// pass before it ends.
OVTEST(irq_thread, a_stop_lets_the_pending_pass_run)
{
	line ln;
	static fake_dev dev;
	dev = {};
	dev.desc = ln.desc();
	ASSERT_EQ(request_threaded_irq(ln.irq(), wake, thread_fn, IRQREQ_ONESHOT, "dev", &dev), 0);
	fire(ln.desc());
	EXPECT_EQ(dev.passes, 0u);
	free_irq(ln.irq(), &dev);
	EXPECT_EQ(dev.passes, 1u);
	EXPECT_EQ(atomic_read(&ln.desc()->threads_active), 0);
}

// A thread that dies inside its pass: the exit says so, and neither the
// pass in progress nor the event that came meanwhile keeps synchronize_irq
// waiting or the line masked.
OVTEST(irq_thread, a_thread_that_dies_releases_the_line)
{
	line ln;
	static fake_dev dev;
	dev = {};
	dev.desc = ln.desc();
	dev.during = [](fake_dev *d) {
		if (d->passes == 1) {
			fire(d->desc);
			do_exit(SIGKILL);
		}
	};
	ASSERT_EQ(request_threaded_irq(ln.irq(), wake, thread_fn, IRQREQ_ONESHOT, "dev", &dev), 0);
	ovtest_capture_start();
	fire(ln.desc());
	settle();
	ovtest_capture_stop();
	char want[96];
	snprintf(want, sizeof want, "genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %u)\n", dev.comm,
		 ln.desc()->action->thread->pid, ln.irq());
	EXPECT_LOGGED(want);
	EXPECT_EQ(atomic_read(&ln.desc()->threads_active), 0);
	EXPECT_FALSE(ln.masked());
	synchronize_irq(ln.irq());

	// The dead thread takes no more events.
	fire(ln.desc());
	settle();
	EXPECT_EQ(dev.passes, 1u);
	EXPECT_EQ(atomic_read(&ln.desc()->threads_active), 0);
	free_irq(ln.irq(), &dev);
}
