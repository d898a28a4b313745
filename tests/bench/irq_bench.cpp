// Interrupt-core benchmarks: one event through a linear domain and the
// level flow to an empty handler, the whole interrupt road around it, a
// softirq raised in an interrupt and run at its exit, and interrupt work
// queued and run.
#include "bench.h"
#include "../unit/kernel/irq/irq_fixture.h"

#include <ovrin/hardirq.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqdomain.h>
#include <ovrin/kernel_stat.h>

namespace {

constexpr unsigned rounds = 256;

irqreturn_t empty_handler(int, void *)
{
	return IRQ_HANDLED;
}

void empty_softirq(struct softirq_action *)
{
}

void empty_work(struct irq_work *)
{
}

const struct irq_domain_ops plain_ops = {};

} // namespace

OVTEST(bench, interrupt_road)
{
	struct irq_domain *d = irq_domain_create_linear(nullptr, 32, &plain_ops, nullptr);
	ASSERT_NE(d, nullptr);
	if (!radix_tree_node_cachep)
		radix_tree_init();
	unsigned int virq = irq_create_mapping(d, 5);
	ASSERT_NE(virq, 0u);
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_level_irq);
	struct irqaction action = {};
	action.handler = empty_handler;
	action.name = "bench";
	struct irq_desc *desc = irq_to_desc(virq);
	desc->action = &action;
	unsigned long flags = arch_local_irq_save();
	irq_activate_and_startup(desc, false);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		generic_handle_irq(irq_find_mapping(d, 5));
	ovbench_stop("irq.linear_domain_level_flow", rounds, "event");

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		__handle_domain_irq(d, 5, true, nullptr);
	ovbench_stop("irq.handle_domain_irq", rounds, "event");

	irq_shutdown(desc);
	arch_local_irq_restore(flags);
	EXPECT_EQ(kstat_irqs(virq), 2 * rounds);
	desc->action = nullptr;
	irq_dispose_mapping(virq);
	irq_domain_remove(d);
}

OVTEST(bench, softirq_at_interrupt_exit)
{
	void (*saved)(struct softirq_action *) = softirq_vec[BLOCK_SOFTIRQ].action;
	open_softirq(BLOCK_SOFTIRQ, empty_softirq);
	unsigned int before = kstat_softirqs_cpu(BLOCK_SOFTIRQ, 0);
	unsigned long flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		irq_enter();
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
		irq_exit();
	}
	ovbench_stop("softirq.raise_and_run_at_exit", rounds, "interrupt");
	arch_local_irq_restore(flags);
	open_softirq(BLOCK_SOFTIRQ, saved);
	EXPECT_EQ(kstat_softirqs_cpu(BLOCK_SOFTIRQ, 0) - before, rounds);
}

OVTEST(bench, irq_work_queue_and_run)
{
	struct irq_work work = IRQ_WORK_INIT(empty_work);
	unsigned long flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		irq_work_queue(&work);
		irq_work_run();
	}
	ovbench_stop("irq_work.queue_and_run", rounds, "work");
	arch_local_irq_restore(flags);
	EXPECT_FALSE(irq_work_is_busy(&work));
}
