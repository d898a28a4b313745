// Stand-in for the start-up of the interrupt controller, the platform timer,
// the /proc interrupt files and the lockup detector until they are built.
// Weak, so the real ones replace these without an edit.
//
// time_init starts the SoC's timer 0 free-running and offers it as the
// delay timer, as the platform timer driver will: delays then poll it, and
// the delay calibration takes the loop count from its rate instead of
// waiting for ticks that nothing delivers yet.
#include <asm/delay.h>
#include <asm/head.h>
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>
#include <ovrin/types.h>

#include "soc_regs.h"

namespace {

// The timers, at 0x300 in the bridge page that the SoC-register stand-in
// maps.
constexpr unsigned long TIMER_CTRL = 0x300;
constexpr unsigned long TIMER0_RELOAD = 0x310;
constexpr unsigned long TIMER0_VAL = 0x314;
constexpr u32 TIMER0_EN = 1 << 0, TIMER0_RELOAD_EN = 1 << 1;
// The timers count at the SoC's TCLK: 200 MHz on Kirkwood, 166.67 MHz on
// the Orion5x boards (machine 1693 and the other ATAG machines).
constexpr unsigned long KIRKWOOD_TCLK = 200000000;
constexpr unsigned long ORION5X_TCLK = 166666667;

unsigned long timer_base;

volatile u32 &reg(unsigned long off)
{
	return *reinterpret_cast<volatile u32 *>(timer_base + off);
}

// Timer 0 counts down; its complement counts up.
unsigned long timer0_read()
{
	return ~reg(TIMER0_VAL);
}

constinit struct delay_timer timer0_delay = {timer0_read, 0};

} // namespace

extern "C" __weak void __init time_init(void)
{
	timer_base = stub_soc_bridge_regs();
	reg(TIMER0_RELOAD) = 0xffffffff;
	reg(TIMER0_VAL) = 0xffffffff;
	reg(TIMER_CTRL) = reg(TIMER_CTRL) | TIMER0_EN | TIMER0_RELOAD_EN;
	timer0_delay.freq = __machine_arch_type == 0xffffffff ? KIRKWOOD_TCLK : ORION5X_TCLK;
	register_current_timer_delay(&timer0_delay);
}

// No interrupt controller yet: interrupts stay masked at the controllers.
extern "C" __weak void init_IRQ(void) {}
extern "C" __weak void init_irq_proc(void) {}
extern "C" __weak void lockup_detector_init(void) {}
