// Interrupt work: claiming (a pending work is not queued twice), the
// PENDING/BUSY/LAZY flags through a work's life, newest-first runs, and
// a work that queues itself again.
#include "ovtest.h"

#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>

namespace {

struct probe_work {
	struct irq_work work;
	char tag;
	int runs;
	int flags_in_func;
	bool requeue;
};

char order[8];
unsigned int norder;

void probe_func(struct irq_work *w)
{
	auto *p = container_of(w, struct probe_work, work);
	p->runs++;
	p->flags_in_func = atomic_read(&w->flags);
	if (norder < sizeof order - 1)
		order[norder++] = p->tag;
	if (p->requeue) {
		p->requeue = false;
		irq_work_queue(w);
	}
}

struct probe_work make(char tag, bool lazy = false)
{
	struct probe_work p = {};
	p.work = lazy ? (struct irq_work)IRQ_WORK_INIT_LAZY(probe_func) : (struct irq_work)IRQ_WORK_INIT(probe_func);
	p.tag = tag;
	return p;
}

void run_works()
{
	norder = 0;
	for (char &c : order)
		c = 0;
	ovrin::irq_save_guard g;
	irq_work_run();
}

} // namespace

OVTEST(irq_work, claim_flags_and_order)
{
	struct probe_work a = make('a'), b = make('b'), c = make('c');
	EXPECT_TRUE(irq_work_queue(&a.work));
	EXPECT_FALSE(irq_work_queue(&a.work)); // pending already
	EXPECT_EQ(atomic_read(&a.work.flags) & IRQ_WORK_CLAIMED, IRQ_WORK_CLAIMED);
	EXPECT_TRUE(irq_work_queue(&b.work));
	EXPECT_TRUE(irq_work_queue(&c.work));
	EXPECT_TRUE(irq_work_needs_cpu());

	run_works();
	EXPECT_STREQ(order, "cba");
	EXPECT_EQ(a.runs, 1);
	// Running: busy, no longer pending; afterwards neither.
	EXPECT_EQ(a.flags_in_func & IRQ_WORK_CLAIMED, IRQ_WORK_BUSY);
	EXPECT_EQ(atomic_read(&a.work.flags) & IRQ_WORK_CLAIMED, 0);
	unsigned long flags = arch_local_irq_save();
	arch_local_irq_enable();
	irq_work_sync(&a.work); // nothing to wait for
	arch_local_irq_restore(flags);
}

// A work that queues itself again stays busy until its second run, which
// waits for the next run of the lists (the next tick).
OVTEST(irq_work, requeue_from_its_own_func)
{
	struct probe_work w = make('w');
	w.requeue = true;
	irq_work_queue(&w.work);
	run_works();
	EXPECT_EQ(w.runs, 1);
	EXPECT_EQ(atomic_read(&w.work.flags) & IRQ_WORK_CLAIMED, IRQ_WORK_CLAIMED);
	EXPECT_TRUE(irq_work_needs_cpu());
	{
		ovrin::irq_save_guard g;
		irq_work_tick();
	}
	EXPECT_EQ(w.runs, 2);
	EXPECT_EQ(atomic_read(&w.work.flags) & IRQ_WORK_CLAIMED, 0);
}

// Lazy work waits on its own list and runs after the ordinary works.
OVTEST(irq_work, lazy_list)
{
	struct probe_work lazy = make('l', true), now = make('n');
	irq_work_queue(&lazy.work);
	irq_work_queue(&now.work);
	EXPECT_TRUE(atomic_read(&lazy.work.flags) & IRQ_WORK_LAZY);
	EXPECT_TRUE(irq_work_needs_cpu());
	run_works();
	EXPECT_STREQ(order, "nl");
	EXPECT_TRUE(atomic_read(&lazy.work.flags) & IRQ_WORK_LAZY);
}

OVTEST(irq_work, runs_only_with_irqs_masked)
{
	struct probe_work w = make('w');
	irq_work_queue(&w.work);
	unsigned long flags = arch_local_irq_save();
	arch_local_irq_enable();
	EXPECT_BUG(irq_work_run());
	arch_local_irq_restore(flags);
	run_works();
	EXPECT_EQ(w.runs, 1);
}
