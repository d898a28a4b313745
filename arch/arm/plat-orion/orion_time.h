// The Orion bridge timers' state and clock-event operations, for their own
// tests (time.cpp).  The names are those of the device-tree timer driver's
// too, so they live in the platform layer's namespace.
#pragma once

#include <ovrin/clockchips.h>
#include <ovrin/interrupt.h>
#include <ovrin/types.h>

namespace plat_orion {
extern void __iomem *timer_base;
extern void __iomem *bridge_base;
extern u32 bridge_timer1_clr_mask;
extern u32 ticks_per_jiffy;
extern struct clock_event_device orion_clkevt;

u64 orion_read_sched_clock();
int orion_clkevt_next_event(unsigned long delta, struct clock_event_device *dev);
int orion_clkevt_shutdown(struct clock_event_device *dev);
int orion_clkevt_set_periodic(struct clock_event_device *dev);
irqreturn_t orion_timer_interrupt(int irq, void *dev_id);
} // namespace plat_orion
