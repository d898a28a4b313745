// The Orion timer block: timer 0 runs free as the clock source, the
// scheduler clock and the delay counter; timer 1 is the clock-event device
// that gives the tick.
//
// The control register is shared by both timers and the watchdog: every
// change of it is a masked read-modify-write with interrupts off.
#include "timer-orion.h"

#include <asm/delay.h>
#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/clocksource.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_irq.h>
#include <ovrin/printk.h>
#include <ovrin/sched_clock.h>

namespace {

constexpr unsigned long TIMER_CTRL = 0x00;
constexpr unsigned long TIMER0_RELOAD = 0x10;
constexpr unsigned long TIMER0_VAL = 0x14;
constexpr unsigned long TIMER1_RELOAD = 0x18;
constexpr unsigned long TIMER1_VAL = 0x1c;
constexpr u32 TIMER0_EN = 1u << 0;
constexpr u32 TIMER0_RELOAD_EN = 1u << 1;
constexpr u32 TIMER1_EN = 1u << 2;
constexpr u32 TIMER1_RELOAD_EN = 1u << 3;

constexpr unsigned long ORION_ONESHOT_MIN = 1;
constexpr unsigned long ORION_ONESHOT_MAX = 0xfffffffe;

inline void __iomem *reg(unsigned long off)
{
	return static_cast<char __iomem *>(orion_timer_base) + off;
}

constinit struct delay_timer orion_delay_timer = {.read_current_timer = orion_read_timer, .freq = 0};

} // namespace

extern "C" {

void __iomem *orion_timer_base;
u32 orion_ticks_per_jiffy;

unsigned long orion_read_timer(void)
{
	return ~readl_relaxed(reg(TIMER0_VAL));
}

u64 notrace orion_read_sched_clock(void)
{
	return ~readl_relaxed(reg(TIMER0_VAL));
}

int orion_clkevt_next_event(unsigned long delta, struct clock_event_device *)
{
	// One-shot: timer 1 counts down to zero once and stops.
	writel_relaxed(static_cast<u32>(delta), reg(TIMER1_VAL));
	atomic_io_modify(reg(TIMER_CTRL), TIMER1_RELOAD_EN | TIMER1_EN, TIMER1_EN);
	return 0;
}

int orion_clkevt_shutdown(struct clock_event_device *)
{
	atomic_io_modify(reg(TIMER_CTRL), TIMER1_RELOAD_EN | TIMER1_EN, 0);
	return 0;
}

int orion_clkevt_set_periodic(struct clock_event_device *)
{
	writel_relaxed(orion_ticks_per_jiffy - 1, reg(TIMER1_RELOAD));
	writel_relaxed(orion_ticks_per_jiffy - 1, reg(TIMER1_VAL));
	atomic_io_modify(reg(TIMER_CTRL), TIMER1_RELOAD_EN | TIMER1_EN, TIMER1_RELOAD_EN | TIMER1_EN);
	return 0;
}

struct clock_event_device orion_clkevt = {
	.set_next_event = orion_clkevt_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT,
	.set_state_periodic = orion_clkevt_set_periodic,
	.set_state_oneshot = orion_clkevt_shutdown,
	.set_state_shutdown = orion_clkevt_shutdown,
	.tick_resume = orion_clkevt_shutdown,
	.name = "orion_event",
	.rating = 300,
};

irqreturn_t orion_clkevt_irq_handler(int, void *)
{
	orion_clkevt.event_handler(&orion_clkevt);
	return IRQ_HANDLED;
}

// The clock source and the scheduler clock go live last: once registered
// they cannot be taken back, so nothing after them may fail and switch
// their clock off.
int __init orion_timer_init(struct device_node *np)
{
	orion_timer_base = of_iomap(np, 0);
	if (!orion_timer_base) {
		pr_err("%pOFn: unable to map resource\n", np);
		return -ENXIO;
	}

	struct clk *clk = of_clk_get(np, 0);
	if (IS_ERR(clk)) {
		pr_err("%pOFn: unable to get clk\n", np);
		return static_cast<int>(PTR_ERR(clk));
	}

	int ret = clk_prepare_enable(clk);
	if (ret) {
		pr_err("Failed to prepare clock\n");
		clk_put(clk);
		return ret;
	}

	// Timer 1 drives the clock-event device.
	int irq = static_cast<int>(irq_of_parse_and_map(np, 1));
	if (irq <= 0) {
		pr_err("%pOFn: unable to parse timer1 irq\n", np);
		ret = -EINVAL;
		goto out_unprep_clk;
	}

	{
		unsigned long rate = clk_get_rate(clk);

		// Timer 0 runs free, counting down from the top.
		writel_relaxed(~0u, reg(TIMER0_VAL));
		writel_relaxed(~0u, reg(TIMER0_RELOAD));
		atomic_io_modify(reg(TIMER_CTRL), TIMER0_RELOAD_EN | TIMER0_EN, TIMER0_RELOAD_EN | TIMER0_EN);

		// A timer 1 the boot loader left running must not tick before
		// the clock-event core has set the device up.
		orion_clkevt_shutdown(&orion_clkevt);
		ret = request_irq(static_cast<unsigned int>(irq), orion_clkevt_irq_handler, IRQREQ_TIMER, "orion_event",
				  nullptr);
		if (ret) {
			pr_err("%pOFn: unable to setup irq\n", np);
			goto out_unprep_clk;
		}

		ret = clocksource_mmio_init(reg(TIMER0_VAL), "orion_clocksource", rate, 300, 32,
					    clocksource_mmio_readl_down);
		if (ret) {
			pr_err("Failed to initialize mmio timer\n");
			free_irq(static_cast<unsigned int>(irq), nullptr);
			goto out_unprep_clk;
		}
		sched_clock_register(orion_read_sched_clock, 32, rate);

		orion_ticks_per_jiffy = static_cast<u32>((clk_get_rate(clk) + HZ / 2) / HZ);
		orion_clkevt.cpumask = cpumask_of(0);
		orion_clkevt.irq = irq;
		clockevents_config_and_register(&orion_clkevt, static_cast<u32>(rate), ORION_ONESHOT_MIN,
						ORION_ONESHOT_MAX);

		orion_delay_timer.freq = rate;
		register_current_timer_delay(&orion_delay_timer);
	}
	return 0;

out_unprep_clk:
	// A timer that did not start keeps no hold on its clock.
	clk_disable_unprepare(clk);
	clk_put(clk);
	return ret;
}

} // extern "C"
