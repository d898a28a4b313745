// The Orion timer driver's state and clock-event operations, for its own
// tests (timer-orion.cpp).
#pragma once

#include <ovrin/clockchips.h>
#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// The mapped timer block, and timer 1's period for one tick.
extern void __iomem *orion_timer_base;
extern u32 orion_ticks_per_jiffy;
extern struct clock_event_device orion_clkevt;

irqreturn_t orion_clkevt_irq_handler(int irq, void *dev_id);
int orion_clkevt_next_event(unsigned long delta, struct clock_event_device *dev);
int orion_clkevt_set_periodic(struct clock_event_device *dev);
int orion_clkevt_shutdown(struct clock_event_device *dev);
__END_DECLS
