// Stand-in for the boards' own hooks (the Orion5x and Kirkwood machine
// set-up, apart from the static I/O maps) until they are built: they do
// nothing, except that the Kirkwood machine's set-up brings up the L2
// cache as the real one does, and the Orion5x timer set-up starts timer 0
// free-running as the delay timer (the delay calibration then takes its
// value from the timer).
#include <asm/cacheflush.h>
#include <asm/delay.h>
#include <asm/head.h>
#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <asm/memory.h>
#include <ovrin/types.h>

namespace {

// The timers, at 0x300 in the bridge page.  They count at the Orion5x
// TCLK, 166.67 MHz.
constexpr unsigned long BRIDGE_PHYS = DEBUG_UART_SECT_PHYS + 0x20000;
constexpr unsigned long TIMER_CTRL = 0x300;
constexpr unsigned long TIMER0_RELOAD = 0x310;
constexpr unsigned long TIMER0_VAL = 0x314;
constexpr u32 TIMER0_EN = 1 << 0, TIMER0_RELOAD_EN = 1 << 1;
constexpr unsigned long ORION5X_TCLK = 166666667;

unsigned long timer_regs;

volatile u32 &reg(unsigned long off)
{
	return *reinterpret_cast<volatile u32 *>(timer_regs + off);
}

// Timer 0 counts down; its complement counts up.
unsigned long timer0_read()
{
	return ~reg(TIMER0_VAL);
}

constinit struct delay_timer timer0_delay = {timer0_read, ORION5X_TCLK};

} // namespace

extern "C" {
void kirkwood_dt_init(void)
{
	feroceon_of_init();
}
void mvebu_restart(enum reboot_mode, const char *) {}
void orion5x_init_early(void) {}
void orion5x_init_irq(void) {}
void orion5x_timer_init(void)
{
	timer_regs = reinterpret_cast<unsigned long>(ioremap(BRIDGE_PHYS, PAGE_SIZE));
	reg(TIMER0_RELOAD) = 0xffffffff;
	reg(TIMER0_VAL) = 0xffffffff;
	reg(TIMER_CTRL) = reg(TIMER_CTRL) | TIMER0_EN | TIMER0_RELOAD_EN;
	register_current_timer_delay(&timer0_delay);
}
void orion5x_restart(enum reboot_mode, const char *) {}
void orion5x_dt_init(void) {}
void db88f5281_init(void) {}
void rd88f5182_init(void) {}
void kurobox_pro_init(void) {}
void tsp2_init(void) {}
void ls_hgl_init(void) {}
void qnap_ts209_init(void) {}
void qnap_ts409_init(void) {}
void wrt350n_v2_init(void) {}
void ts78xx_init(void) {}
void mv2120_init(void) {}
void net2big_init(void) {}
void wnr854t_init(void) {}
void rd88f5181l_ge_init(void) {}
void rd88f5181l_fxo_init(void) {}
void rd88f6183ap_ge_init(void) {}
}
