/*
 * The boards' own hooks, named by the machine descriptors and called at
 * fixed points of start-up.
 */
#pragma once

#include <asm/mach.h>

__BEGIN_DECLS
void kirkwood_dt_init(void);
// The Ethernet ports' boot-loader MAC addresses carried into the tree.
void kirkwood_dt_eth_fixup(void);
void mvebu_restart(enum reboot_mode mode, const char *cmd);
// The Marvell system controller's restart registers, from the device tree.
int mvebu_system_controller_init(void);
int mvebu_system_controller_get_soc_id(u32 *dev, u32 *rev);
// The SoC's device id and revision, found at start-up (the system
// controller, or the first PCIe port): 0, or -ENODEV when none was found.
int mvebu_get_soc_id(u32 *dev, u32 *rev);
int mvebu_soc_id_init(void);
int mvebu_soc_device(void);
void orion5x_map_io(void);
void ts78xx_map_io(void);
void orion5x_init_early(void);
void orion5x_init_irq(void);
void orion5x_timer_init(void);
void orion5x_restart(enum reboot_mode mode, const char *cmd);
void orion5x_dt_init(void);
void db88f5281_init(void);
void rd88f5182_init(void);
void kurobox_pro_init(void);
void tsp2_init(void);
void ls_hgl_init(void);
void qnap_ts209_init(void);
void qnap_ts409_init(void);
void wrt350n_v2_init(void);
void ts78xx_init(void);
void mv2120_init(void);
void net2big_init(void);
void wnr854t_init(void);
void rd88f5181l_ge_init(void);
void rd88f5181l_fxo_init(void);
void rd88f6183ap_ge_init(void);
__END_DECLS
