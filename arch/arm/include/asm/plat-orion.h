// The Orion platform layer the machines wire up directly, without a device
// tree: the bridge timers, the SoC identification in the PCIe block, the
// on-chip blocks as platform devices and the clock look-ups of their
// drivers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct clk;

__BEGIN_DECLS
// The CPU timer block's mapped base, recorded by the machine's early hook.
void orion_time_set_base(void __iomem *timer_base);
// The bridge timers as the system's time base: bridge block, the mask
// that acknowledges timer 1 in the bridge cause, timer 1's interrupt and
// the timers' clock in Hz.
void orion_time_init(void __iomem *bridge_base, u32 bridge_timer1_clr_mask, unsigned int irq, unsigned int tclk);
// The SoC's device id and revision, from the PCIe block.
void orion5x_pcie_id(u32 *dev, u32 *rev);

// Clock look-ups for drivers that ask by device name.
void orion_clkdev_add(const char *con_id, const char *dev_id, struct clk *clk);
void orion_clkdev_init(struct clk *tclk);
// The blocks' platform devices: physical bases, interrupts and the
// blocks' own settings.
void orion_rtc_init(unsigned long mapbase, unsigned long irq);
void orion_spi_init(unsigned long mapbase);
void orion_spi_1_init(unsigned long mapbase);
void orion_i2c_init(unsigned long mapbase, unsigned long irq, unsigned long freq_m);
void orion_i2c_1_init(unsigned long mapbase, unsigned long irq, unsigned long freq_m);
void orion_crypto_init(unsigned long mapbase, unsigned long srambase, unsigned long sram_size, unsigned long irq);
__END_DECLS
