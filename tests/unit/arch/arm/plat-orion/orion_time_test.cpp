// The Orion bridge timers of the boards without a device tree, on memory
// standing in for the timer and bridge registers: each clock-event
// operation touches only timer 1's control bits and its bridge mask bit,
// a zero delta is refused untouched, and the interrupt acknowledges before
// it runs the tick.
#include "ovtest.h"

#include "../../../../../arch/arm/plat-orion/orion_time.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>

namespace {

u32 timer_regs[8];
u32 bridge_regs[0x118 / 4];
constexpr int CTRL = 0, T1_RELOAD = 6, T1_VAL = 7;
constexpr int CAUSE = 0x110 / 4, MASK = 0x114 / 4;
// Timer 0 running with reload and a watchdog bit; the bridge's timer 0
// and watchdog interrupts: none of them the tick's.
constexpr u32 OTHERS = 0x3 | 0x10, BRIDGE_OTHERS = 0x2 | 0x8;
constexpr u32 CLR = ~(1u << 2);

struct fake_blocks {
	void __iomem *timer = plat_orion::timer_base, *bridge = plat_orion::bridge_base;
	u32 clr = plat_orion::bridge_timer1_clr_mask, tpj = plat_orion::ticks_per_jiffy;
	fake_blocks()
	{
		plat_orion::timer_base = timer_regs;
		plat_orion::bridge_base = bridge_regs;
		plat_orion::bridge_timer1_clr_mask = CLR;
		plat_orion::ticks_per_jiffy = (166666667 + 125) / 250;
	}
	~fake_blocks()
	{
		plat_orion::timer_base = timer;
		plat_orion::bridge_base = bridge;
		plat_orion::bridge_timer1_clr_mask = clr;
		plat_orion::ticks_per_jiffy = tpj;
	}
};

unsigned int events;
void count_event(struct clock_event_device *)
{
	events++;
}

} // namespace

OVTEST(orion5x_timer, clock_event_operations)
{
	fake_blocks fb;
	using namespace plat_orion;
	const struct {
		const char *row;
		u32 ctrl_before, mask_before;
		int (*op)(struct clock_event_device *);
		unsigned long delta; // the next-event rows (op null)
		int ret;
		u32 ctrl_after, mask_after, cause_after, t1_val, t1_reload;
	} rows[] = {
		{"periodic: a jiffy's worth, reloading", OTHERS, BRIDGE_OTHERS, orion_clkevt_set_periodic, 0, 0,
		 OTHERS | 0xc, BRIDGE_OTHERS | 0x4, 0, 666666, 666666},
		{"next event: once, stale expiry cleared", OTHERS | 0xc, BRIDGE_OTHERS, nullptr, 20, 0, OTHERS | 0x4,
		 BRIDGE_OTHERS | 0x4, CLR, 20, 0},
		{"largest next event", OTHERS, BRIDGE_OTHERS, nullptr, 0xfffffffe, 0, OTHERS | 0x4, BRIDGE_OTHERS | 0x4,
		 CLR, 0xfffffffe, 0},
		{"a zero delta is refused untouched", OTHERS | 0x4, BRIDGE_OTHERS, nullptr, 0, -ETIME, OTHERS | 0x4,
		 BRIDGE_OTHERS, 0, 0, 0},
		{"shutdown", OTHERS | 0x4, BRIDGE_OTHERS | 0x4, orion_clkevt_shutdown, 0, 0, OTHERS, BRIDGE_OTHERS, CLR,
		 0, 0},
		{"one-shot stops it until the first event", OTHERS | 0x4, BRIDGE_OTHERS | 0x4,
		 orion_clkevt.set_state_oneshot, 0, 0, OTHERS, BRIDGE_OTHERS, CLR, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		memset(timer_regs, 0, sizeof timer_regs);
		memset(bridge_regs, 0, sizeof bridge_regs);
		timer_regs[CTRL] = r.ctrl_before;
		bridge_regs[MASK] = r.mask_before;
		int ret = r.op ? r.op(&orion_clkevt) : orion_clkevt_next_event(r.delta, &orion_clkevt);
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(timer_regs[CTRL], r.ctrl_after);
		EXPECT_EQ(bridge_regs[MASK], r.mask_after);
		EXPECT_EQ(bridge_regs[CAUSE], r.cause_after);
		EXPECT_EQ(timer_regs[T1_VAL], r.t1_val);
		EXPECT_EQ(timer_regs[T1_RELOAD], r.t1_reload);
	}
	EXPECT_STREQ(orion_clkevt.name, "orion_tick");
	EXPECT_EQ(orion_clkevt.rating, 300);

	void (*saved)(struct clock_event_device *) = orion_clkevt.event_handler;
	orion_clkevt.event_handler = count_event;
	events = 0;
	bridge_regs[CAUSE] = 0x4;
	EXPECT_EQ(orion_timer_interrupt(1, nullptr), IRQ_HANDLED);
	orion_clkevt.event_handler = saved;
	EXPECT_EQ(events, 1u);
	EXPECT_EQ(bridge_regs[CAUSE], CLR);
}
