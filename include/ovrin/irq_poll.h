// Interrupt polling: a driver moves completion work from its interrupt
// handler into the IRQ_POLL softirq, which calls each scheduled instance
// with its weight within a budget of 256 units and one tick per run.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct irq_poll;
typedef int(irq_poll_fn)(struct irq_poll *, int);

struct irq_poll {
	struct list_head list;
	unsigned long state;
	int weight;
	irq_poll_fn *poll;
};

enum {
	IRQ_POLL_F_SCHED = 0,
	IRQ_POLL_F_DISABLE = 1,
};

__BEGIN_DECLS
// Work units one softirq run may spend.
extern int irq_poll_budget;
void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn);
void irq_poll_sched(struct irq_poll *iop);
// The callback finished all its work: the instance leaves the list.
void irq_poll_complete(struct irq_poll *iop);
// The same with interrupts already off.
void __irq_poll_complete(struct irq_poll *iop);
// Waits for the instance to be idle and keeps it from being scheduled.
void irq_poll_disable(struct irq_poll *iop);
void irq_poll_enable(struct irq_poll *iop);
// Start-up: the softirq handler and the CPU teardown step.
int irq_poll_setup(void);
__END_DECLS
