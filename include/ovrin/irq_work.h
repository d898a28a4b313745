// Work run soon from interrupt context: queued where the caller cannot do
// the work itself (printk's deferred console output and reader wake-ups).
#pragma once

#include <ovrin/compiler.h>

#define IRQ_WORK_PENDING 0x1
#define IRQ_WORK_LAZY 0x4 // run at the next tick rather than at once

struct irq_work {
	unsigned int flags;
	void (*func)(struct irq_work *);
	struct irq_work *next;
};

#define IRQ_WORK_INIT_LAZY(fn) {.flags = IRQ_WORK_LAZY, .func = (fn), .next = nullptr}

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->flags = 0;
	work->func = func;
	work->next = nullptr;
}

__BEGIN_DECLS
// Queues the work unless it is already pending; true when it was queued.
bool irq_work_queue(struct irq_work *work);
// Runs the queued works (the tick and the interrupt exit call it).
void irq_work_run(void);
__END_DECLS
