// Interrupt work: callbacks queued from any context without a lock (one
// atomic OR to claim, one lock-free push), run in hard-interrupt context
// by the next tick.  The lists are taken whole, so works run newest first.
#include <ovrin/bug.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/tick.h>

namespace {

constinit struct llist_head raised_list = {nullptr};
constinit struct llist_head lazy_list = {nullptr};

// False when the work was pending already: it will run and see the
// caller's data anyway.
bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, &work->flags);
	return !(oflags & IRQ_WORK_PENDING);
}

void irq_work_single(struct irq_work *work)
{
	// From here the work may be queued again, also by its own func.
	int flags = atomic_fetch_andnot(IRQ_WORK_PENDING, &work->flags);
	work->func(work);
	// Busy ends only if nobody queued it again meanwhile.
	flags &= ~IRQ_WORK_PENDING;
	(void)atomic_cmpxchg(&work->flags, flags, flags & ~IRQ_WORK_BUSY);
}

void irq_work_run_list(struct llist_head *list)
{
	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	struct llist_node *node = llist_del_all(list);
	while (node) {
		struct llist_node *next = node->next;
		irq_work_single(container_of(node, struct irq_work, llnode));
		node = next;
	}
}

} // namespace

extern "C" {

// No self-interrupt on this platform: the next tick runs the work.
void arch_irq_work_raise(void)
{
}

bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	if (atomic_read(&work->flags) & IRQ_WORK_LAZY) {
		if (llist_add(&work->llnode, &lazy_list) && tick_nohz_tick_stopped())
			arch_irq_work_raise();
	} else {
		if (llist_add(&work->llnode, &raised_list))
			arch_irq_work_raise();
	}
	return true;
}

bool irq_work_queue_on(struct irq_work *work, int)
{
	return irq_work_queue(work);
}

bool irq_work_needs_cpu(void)
{
	return !llist_empty(&raised_list) || !llist_empty(&lazy_list);
}

void irq_work_run(void)
{
	irq_work_run_list(&raised_list);
	irq_work_run_list(&lazy_list);
}

void irq_work_tick(void)
{
	if (!llist_empty(&raised_list))
		irq_work_run_list(&raised_list);
	irq_work_run_list(&lazy_list);
}

void irq_work_sync(struct irq_work *work)
{
	WARN_ON_ONCE(irqs_disabled());
	while (atomic_read(&work->flags) & IRQ_WORK_BUSY)
		barrier();
}

} // extern "C"
