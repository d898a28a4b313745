// Interrupt polling: the per-CPU list of scheduled instances and the
// softirq that runs them with their weights, yielding after a tick or
// when the budget is spent.
#include <ovrin/irq_poll.h>

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>

constinit int irq_poll_budget = 256;

namespace {

// This processor's list of scheduled instances.
constinit struct list_head blk_cpu_iopoll = LIST_HEAD_INIT(blk_cpu_iopoll);

void irq_poll_softirq(struct softirq_action *)
{
	struct list_head *list = &blk_cpu_iopoll;
	int budget = irq_poll_budget;
	unsigned long start_time = jiffies;
	bool rearm = false;

	local_irq_disable();
	while (!list_empty(list)) {
		if (budget <= 0 || time_after(jiffies, start_time)) {
			rearm = true;
			break;
		}
		local_irq_enable();
		struct irq_poll *iop = list_entry(list->next, struct irq_poll, list);
		int weight = iop->weight;
		int work = 0;
		if (test_bit(IRQ_POLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);
		budget -= work;
		local_irq_disable();
		// Less than its weight: it completed itself and left the list.
		if (work >= weight) {
			if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
				__irq_poll_complete(iop);
			else
				list_move_tail(&iop->list, list);
		}
	}
	if (rearm)
		__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_enable();
}

int irq_poll_cpu_dead(unsigned int)
{
	// Only another processor can die; none exists on this build.
	local_irq_disable();
	raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_enable();
	return 0;
}

} // namespace

extern "C" void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn)
{
	*iop = {};
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
}

extern "C" void irq_poll_sched(struct irq_poll *iop)
{
	if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
		return;
	if (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		return;
	unsigned long flags;
	local_irq_save(flags);
	list_add_tail(&iop->list, &blk_cpu_iopoll);
	raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_restore(flags);
}

extern "C" void __irq_poll_complete(struct irq_poll *iop)
{
	list_del_init(&iop->list);
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

extern "C" void irq_poll_complete(struct irq_poll *iop)
{
	unsigned long flags;
	local_irq_save(flags);
	__irq_poll_complete(iop);
	local_irq_restore(flags);
}

extern "C" void irq_poll_disable(struct irq_poll *iop)
{
	set_bit(IRQ_POLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IRQ_POLL_F_DISABLE, &iop->state);
}

extern "C" void irq_poll_enable(struct irq_poll *iop)
{
	BUG_ON(!test_bit(IRQ_POLL_F_SCHED, &iop->state));
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

extern "C" int irq_poll_setup(void)
{
	open_softirq(IRQ_POLL_SOFTIRQ, irq_poll_softirq);
	cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "irq_poll:dead", nullptr, irq_poll_cpu_dead);
	return 0;
}
subsys_initcall(irq_poll_setup);
