// The board's interrupt and timer start-up: a board with hooks of its own
// runs them; a device-tree board starts the interrupt controllers, clocks
// and timers its tree describes.
#include <asm/mach.h>
#include <ovrin/clk-provider.h>
#include <ovrin/clocksource.h>
#include <ovrin/init.h>
#include <ovrin/irqchip.h>
#include <ovrin/start_kernel.h>

extern "C" {

void __init init_IRQ(void)
{
	if (machine_desc->init_irq)
		machine_desc->init_irq();
	else
		irqchip_init();
}

void __init time_init(void)
{
	if (machine_desc->init_time) {
		machine_desc->init_time();
	} else {
		of_clk_init(nullptr);
		timer_probe();
	}
}

} // extern "C"
