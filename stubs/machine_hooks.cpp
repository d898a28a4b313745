// Stand-in for the boards' own hooks (the Orion5x and Kirkwood machine
// set-up, apart from the static I/O maps) until they are built: they do
// nothing, except that the Kirkwood machine's set-up brings up the L2
// cache and creates the device tree's platform devices, as the real one
// does among its steps.
#include <asm/cacheflush.h>
#include <asm/mach-hooks.h>
#include <ovrin/of_platform.h>

extern "C" {
void kirkwood_dt_init(void)
{
	feroceon_of_init();
	of_platform_default_populate(nullptr, nullptr, nullptr);
}
void mvebu_restart(enum reboot_mode, const char *) {}
void orion5x_init_early(void) {}
void orion5x_init_irq(void) {}
void orion5x_timer_init(void) {}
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
