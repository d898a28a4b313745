// Interrupt work: callbacks any context can queue without a lock, run
// soon after in hard-interrupt context.  There is no self-interrupt on
// this platform, so queued work runs from the next tick (which the
// tickless-idle code keeps running while work waits).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/llist.h>

#define IRQ_WORK_PENDING 0x1
#define IRQ_WORK_BUSY 0x2
#define IRQ_WORK_LAZY 0x4 // may wait for the next tick
#define IRQ_WORK_HARD_IRQ 0x8
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)
// The node type of the cross-CPU call node the link shares its place with.
#define CSD_TYPE_IRQ_WORK 0x20
#define CSD_FLAG_TYPE_MASK 0xf0

struct irq_work {
	struct llist_node llnode;
	atomic_t flags;
	void (*func)(struct irq_work *);
};

#define IRQ_WORK_INIT_FLAGS(fn, fl)                                         \
	{                                                                   \
		.llnode = {nullptr}, .flags = ATOMIC_INIT(fl), .func = (fn) \
	}
#define IRQ_WORK_INIT(fn) IRQ_WORK_INIT_FLAGS(fn, 0)
#define IRQ_WORK_INIT_LAZY(fn) IRQ_WORK_INIT_FLAGS(fn, IRQ_WORK_LAZY)
#define DEFINE_IRQ_WORK(name, fn) struct irq_work name = IRQ_WORK_INIT(fn)

inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->llnode.next = nullptr;
	atomic_set(&work->flags, 0);
	work->func = func;
}

inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQ_WORK_PENDING;
}
inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQ_WORK_BUSY;
}

__BEGIN_DECLS
// Queues the work; true when this call queued it, false when it was
// pending already (it will still see the caller's data).  Any context.
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
// Runs the queued works, the last queued first.  IRQs masked.
void irq_work_run(void);
// The tick's call: as irq_work_run.  IRQs masked.
void irq_work_tick(void);
// Whether work waits, so that the tick must keep running.
bool irq_work_needs_cpu(void);
// Spins until the work is neither queued nor running.  IRQs enabled, and
// never from the work itself.
void irq_work_sync(struct irq_work *work);
// The architecture's self-interrupt request (none on this platform).
void arch_irq_work_raise(void);
__END_DECLS
