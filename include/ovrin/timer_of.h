// A device-tree timer's parts (register block, clock, interrupt) set up
// and released together, as the record's flags name them.
#pragma once

#include <ovrin/clockchips.h>
#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>
#include <ovrin/types.h>

struct clk;
struct device_node;

#define TIMER_OF_BASE 0x1
#define TIMER_OF_CLOCK 0x2
#define TIMER_OF_IRQ 0x4

struct of_timer_irq {
	int irq;
	int index;
	const char *name;
	unsigned long flags;
	irq_handler_t handler;
};

struct of_timer_base {
	void __iomem *base;
	const char *name;
	int index;
};

struct of_timer_clk {
	struct clk *clk;
	const char *name;
	int index;
	unsigned long rate;
	unsigned long period;
};

struct timer_of {
	unsigned int flags;
	struct device_node *np;
	struct clock_event_device clkevt;
	struct of_timer_base of_base;
	struct of_timer_irq of_irq;
	struct of_timer_clk of_clk;
	void *private_data;
};

__BEGIN_DECLS
// 0 or a negative errno; on failure the parts done are undone.
int timer_of_init(struct device_node *np, struct timer_of *to);
void timer_of_cleanup(struct timer_of *to);
__END_DECLS
