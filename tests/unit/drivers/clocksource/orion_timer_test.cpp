// The Orion timer on memory standing in for its registers: the
// clock-event operations touch only timer 1's control bits, the counter
// reads count up from the complement, the memory-mapped clock source's
// width limits, and start-up failures that leave the clock off.
#include "ovtest.h"
#include "../irqchip/orion_fixture.h"
#include "../../../../drivers/clocksource/timer-orion.h"

#include <ovrin/clocksource.h>
#include <ovrin/errno.h>

using namespace orion_test;

namespace {

constexpr int CTRL = 0, T0_RELOAD = 4, T0_VAL = 5, T1_RELOAD = 6, T1_VAL = 7;
// Timer 0 running with reload, and a watchdog bit that is not ours.
constexpr u32 OTHERS = 0x3 | 0x10;

u32 block[8];

struct fake_block {
	void __iomem *saved_base = orion_timer_base;
	u32 saved_tpj = orion_ticks_per_jiffy;
	fake_block()
	{
		memset(block, 0, sizeof block);
		orion_timer_base = block;
	}
	~fake_block()
	{
		orion_timer_base = saved_base;
		orion_ticks_per_jiffy = saved_tpj;
	}
};

unsigned int events;
void count_event(struct clock_event_device *)
{
	events++;
}

} // namespace

OVTEST(orion_timer, clock_event_operations)
{
	fake_block fb;
	orion_ticks_per_jiffy = (200000000 + 125) / 250;
	const struct {
		const char *row;
		u32 ctrl_before;
		int (*op)(struct clock_event_device *);
		unsigned long delta; // for the next-event row (op null)
		u32 ctrl_after;
		u32 t1_val, t1_reload;
	} rows[] = {
		{"periodic: a tick's worth, reloading", OTHERS, orion_clkevt_set_periodic, 0, OTHERS | 0xc, 799999,
		 799999},
		{"next event: once, reload off", OTHERS | 0xc, nullptr, 1, OTHERS | 0x4, 1, 0},
		{"largest next event", OTHERS, nullptr, 0xfffffffe, OTHERS | 0x4, 0xfffffffe, 0},
		{"shutdown", OTHERS | 0xc, orion_clkevt_shutdown, 0, OTHERS, 0, 0},
		{"one-shot stops it until the first event", OTHERS | 0x4, orion_clkevt.set_state_oneshot, 0, OTHERS, 0,
		 0},
		{"resume stops it", OTHERS | 0xc, orion_clkevt.tick_resume, 0, OTHERS, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		memset(block, 0, sizeof block);
		block[CTRL] = r.ctrl_before;
		int ret = r.op ? r.op(&orion_clkevt) : orion_clkevt_next_event(r.delta, &orion_clkevt);
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(block[CTRL], r.ctrl_after);
		EXPECT_EQ(block[T1_VAL], r.t1_val);
		EXPECT_EQ(block[T1_RELOAD], r.t1_reload);
		EXPECT_EQ(block[T0_VAL] | block[T0_RELOAD], 0u);
	}

	void (*saved)(struct clock_event_device *) = orion_clkevt.event_handler;
	orion_clkevt.event_handler = count_event;
	events = 0;
	EXPECT_EQ(orion_clkevt_irq_handler(0, nullptr), IRQ_HANDLED);
	EXPECT_EQ(events, 1u);
	orion_clkevt.event_handler = saved;
}

OVTEST(orion_timer, counters_count_up_from_the_complement)
{
	fake_block fb;
	block[T0_VAL] = 0xffffffff; // just started
	EXPECT_EQ(orion_read_timer(), 0ul);
	EXPECT_EQ(orion_read_sched_clock(), 0ull);
	block[T0_VAL] = 0xfffffff0;
	EXPECT_EQ(orion_read_timer(), 15ul);
	EXPECT_EQ(orion_read_sched_clock(), 15ull);

	// The memory-mapped clock source's widths, checked before anything
	// is allocated or registered.
	static const unsigned widths[] = {0, 15, 65};
	for (unsigned bits : widths)
		EXPECT_EQ(clocksource_mmio_init(&block[T0_VAL], "bad", 1000000, 100, bits, clocksource_mmio_readl_down),
			  -EINVAL);
}

OVTEST(orion_timer, failed_start_leaves_the_clock_off)
{
	orion_soc soc;
	fake_block fb;
	const struct {
		const char *path;
		int ret;
		const char *log;
	} rows[] = {
		{"/timer-one-irq@e0003100", -EINVAL, "timer-one-irq: unable to parse timer1 irq"},
		{"/timer-no-clock@e0003200", -ENOENT, "timer-no-clock: unable to get clk"},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		ovtest_capture_start();
		EXPECT_EQ(orion_timer_init(orion_soc::node(r.path)), r.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
		EXPECT_EQ(orion_soc::tclk_enables(), 0u);
		EXPECT_EQ(orion_soc::tclk_users(), 0u);
	}
	// Nothing went live: timer 0 of the failed block was never started
	// past the checks that failed.
	EXPECT_EQ(regs_at(0xe0003100)[0], 0u);
}
