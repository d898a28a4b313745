// The Orion platform layer the machines wire up directly, without a device
// tree: the bridge timers, and the SoC identification in the PCIe block.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// The CPU timer block's mapped base, recorded by the machine's early hook.
void orion_time_set_base(void __iomem *timer_base);
// The bridge timers as the system's time base: bridge block, the mask
// that acknowledges timer 1 in the bridge cause, timer 1's interrupt and
// the timers' clock in Hz.
void orion_time_init(void __iomem *bridge_base, u32 bridge_timer1_clr_mask, unsigned int irq, unsigned int tclk);
// The SoC's device id and revision, from the PCIe block.
void orion5x_pcie_id(u32 *dev, u32 *rev);
__END_DECLS
