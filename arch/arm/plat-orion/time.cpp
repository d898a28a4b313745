// The Orion bridge timers of the boards without a device tree: timer 0 runs
// free as the clock source, the scheduler clock and the delay counter;
// timer 1 is the clock-event device of the tick, its interrupt a bridge
// cause bit behind the main controller's bridge input.
//
// The control and bridge mask registers are shared with the watchdog and
// the other timer: every change is a read-modify-write with interrupts off.
#include "orion_time.h"

#include <asm/delay.h>
#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/clocksource.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sched_clock.h>

namespace {

constexpr int TIMER_CTRL_OFF = 0x00;
constexpr int TIMER0_RELOAD_OFF = 0x10;
constexpr int TIMER0_VAL_OFF = 0x14;
constexpr int TIMER1_RELOAD_OFF = 0x18;
constexpr int TIMER1_VAL_OFF = 0x1c;
constexpr u32 TIMER0_EN = 1u << 0;
constexpr u32 TIMER0_RELOAD_EN = 1u << 1;
constexpr u32 TIMER1_EN = 1u << 2;
constexpr u32 TIMER1_RELOAD_EN = 1u << 3;

constexpr int BRIDGE_CAUSE_OFF = 0x110;
constexpr int BRIDGE_MASK_OFF = 0x114;
constexpr u32 BRIDGE_INT_TIMER0 = 1u << 1;
constexpr u32 BRIDGE_INT_TIMER1 = 1u << 2;

void __iomem *treg(int off)
{
	return static_cast<u8 __iomem *>(plat_orion::timer_base) + off;
}

void __iomem *breg(int off)
{
	return static_cast<u8 __iomem *>(plat_orion::bridge_base) + off;
}

void modify(void __iomem *r, u32 clear, u32 set)
{
	writel_relaxed((readl_relaxed(r) & ~clear) | set, r);
}

unsigned long orion_delay_timer_read()
{
	return ~readl_relaxed(treg(TIMER0_VAL_OFF));
}

constinit struct delay_timer orion_delay_timer = {.read_current_timer = orion_delay_timer_read, .freq = 0};

} // namespace

namespace plat_orion {

void __iomem *timer_base;
void __iomem *bridge_base;
u32 bridge_timer1_clr_mask;
u32 ticks_per_jiffy;

u64 notrace orion_read_sched_clock()
{
	return ~readl_relaxed(treg(TIMER0_VAL_OFF));
}

int orion_clkevt_next_event(unsigned long delta, struct clock_event_device *)
{
	if (delta == 0)
		return -ETIME;
	unsigned long flags = arch_local_irq_save();
	// Clear a stale expiry, enable the interrupt, then count once.
	writel_relaxed(bridge_timer1_clr_mask, breg(BRIDGE_CAUSE_OFF));
	modify(breg(BRIDGE_MASK_OFF), 0, BRIDGE_INT_TIMER1);
	writel_relaxed(u32(delta), treg(TIMER1_VAL_OFF));
	modify(treg(TIMER_CTRL_OFF), TIMER1_RELOAD_EN, TIMER1_EN);
	arch_local_irq_restore(flags);
	return 0;
}

int orion_clkevt_shutdown(struct clock_event_device *)
{
	unsigned long flags = arch_local_irq_save();
	modify(treg(TIMER_CTRL_OFF), TIMER1_EN, 0);
	modify(breg(BRIDGE_MASK_OFF), BRIDGE_INT_TIMER1, 0);
	writel_relaxed(bridge_timer1_clr_mask, breg(BRIDGE_CAUSE_OFF));
	arch_local_irq_restore(flags);
	return 0;
}

int orion_clkevt_set_periodic(struct clock_event_device *)
{
	unsigned long flags = arch_local_irq_save();
	writel_relaxed(ticks_per_jiffy - 1, treg(TIMER1_RELOAD_OFF));
	writel_relaxed(ticks_per_jiffy - 1, treg(TIMER1_VAL_OFF));
	modify(breg(BRIDGE_MASK_OFF), 0, BRIDGE_INT_TIMER1);
	modify(treg(TIMER_CTRL_OFF), 0, TIMER1_RELOAD_EN | TIMER1_EN);
	arch_local_irq_restore(flags);
	return 0;
}

struct clock_event_device orion_clkevt = {
	.set_next_event = orion_clkevt_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT,
	.set_state_periodic = orion_clkevt_set_periodic,
	.set_state_oneshot = orion_clkevt_shutdown,
	.set_state_shutdown = orion_clkevt_shutdown,
	.tick_resume = orion_clkevt_shutdown,
	.name = "orion_tick",
	.rating = 300,
};

irqreturn_t orion_timer_interrupt(int, void *)
{
	writel_relaxed(bridge_timer1_clr_mask, breg(BRIDGE_CAUSE_OFF));
	orion_clkevt.event_handler(&orion_clkevt);
	return IRQ_HANDLED;
}

} // namespace plat_orion

extern "C" {

void __init orion_time_set_base(void __iomem *base)
{
	plat_orion::timer_base = base;
}

void __init orion_time_init(void __iomem *bridge, u32 bridge_timer1_clr_mask, unsigned int irq, unsigned int tclk)
{
	plat_orion::bridge_base = bridge;
	plat_orion::bridge_timer1_clr_mask = bridge_timer1_clr_mask;
	plat_orion::ticks_per_jiffy = (tclk + HZ / 2) / HZ;

	// Timer 0 runs free, counting down from the top, its interrupt off.
	// It starts before its readers are registered: a reader that saw the
	// counter before it was loaded would take the load for a wrap.
	writel_relaxed(0xffffffff, treg(TIMER0_VAL_OFF));
	writel_relaxed(0xffffffff, treg(TIMER0_RELOAD_OFF));
	{
		unsigned long flags = arch_local_irq_save();
		modify(breg(BRIDGE_MASK_OFF), BRIDGE_INT_TIMER0, 0);
		modify(treg(TIMER_CTRL_OFF), 0, TIMER0_RELOAD_EN | TIMER0_EN);
		arch_local_irq_restore(flags);
	}

	orion_delay_timer.freq = tclk;
	register_current_timer_delay(&orion_delay_timer);
	sched_clock_register(plat_orion::orion_read_sched_clock, 32, tclk);
	clocksource_mmio_init(treg(TIMER0_VAL_OFF), "orion_clocksource", tclk, 300, 32, clocksource_mmio_readl_down);

	if (request_irq(irq, plat_orion::orion_timer_interrupt, IRQREQ_TIMER, "orion_tick", nullptr))
		pr_err("Failed to request irq %u (orion_tick)\n", irq);
	plat_orion::orion_clkevt.cpumask = cpumask_of(0);
	clockevents_config_and_register(&plat_orion::orion_clkevt, tclk, 1, 0xfffffffe);
}

} // extern "C"
