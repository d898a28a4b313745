// The Orion platform layer the machines wire up directly, without a device
// tree: the bridge timers, the SoC identification in the PCIe block, the
// on-chip blocks as platform devices and the clock look-ups of their
// drivers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/types.h>

struct clk;
struct dsa_chip_data;
struct mv643xx_eth_platform_data;
struct mv_sata_platform_data;

__BEGIN_DECLS
// The CPU timer block's mapped base, recorded by the machine's early hook.
void orion_time_set_base(void __iomem *timer_base);
// The bridge timers as the system's time base: bridge block, the mask
// that acknowledges timer 1 in the bridge cause, timer 1's interrupt and
// the timers' clock in Hz.
void orion_time_init(void __iomem *bridge_base, u32 bridge_timer1_clr_mask, unsigned int irq, unsigned int tclk);
// The SoC's device id and revision, from the PCIe block.
void orion5x_pcie_id(u32 *dev, u32 *rev);

// The Orion PCIe block, given its mapped registers.
struct pci_bus;
int orion_pcie_dev_id(void __iomem *base);
int orion_pcie_rev(void __iomem *base);
int orion_pcie_link_up(void __iomem *base);
int orion_pcie_x4_mode(void __iomem *base);
int orion_pcie_get_local_bus_nr(void __iomem *base);
void orion_pcie_set_local_bus_nr(void __iomem *base, int nr);
void orion_pcie_reset(void __iomem *base);
// Inbound windows onto the DRAM chip selects, BAR1 over all of them,
// decoding and mastering on, INTA-INTD unmasked.
void orion_pcie_setup(void __iomem *base);
// Configuration cycles through the address and data registers: 0, or
// 0x87 for a write size other than 1, 2 or 4.
int orion_pcie_rd_conf(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val);
// A read whose answer, unless it is function 0 of the local bus, is taken
// from the header log of the completion.
int orion_pcie_rd_conf_tlp(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val);
// A read through the configuration window mapped at wa_base.
int orion_pcie_rd_conf_wa(void __iomem *wa_base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val);
int orion_pcie_wr_conf(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 val);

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
// The UARTs: mapped and physical base, interrupt and the clock they run
// from (prepared and enabled for good).
void orion_uart0_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk);
void orion_uart1_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk);
void orion_uart2_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk);
void orion_uart3_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk);
// USB host controllers (the first sets the PHY generation of all three).
void orion_ehci_init(unsigned long mapbase, unsigned long irq, int phy_version);
void orion_ehci_1_init(unsigned long mapbase, unsigned long irq);
void orion_ehci_2_init(unsigned long mapbase, unsigned long irq);
void orion_sata_init(struct mv_sata_platform_data *sata_data, unsigned long mapbase, unsigned long irq);
// Gigabit Ethernet controllers: the board's port data (its shared device
// is filled in), the controller's registers, the port's interrupt and the
// largest frame whose transmit checksum is offloaded (0: the default).
// The first controller also registers its MDIO bus, with the bus's error
// interrupt.
void orion_ge00_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
		     unsigned long irq_err, unsigned int tx_csum_limit);
void orion_ge01_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
		     unsigned int tx_csum_limit);
void orion_ge10_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
		     unsigned int tx_csum_limit);
void orion_ge11_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
		     unsigned int tx_csum_limit);
// A switch on the first controller's MDIO bus; its port named "cpu" is
// tied to the first controller's port.
void orion_ge00_switch_init(struct dsa_chip_data *d);
// XOR engines: the low and high register blocks and the interrupts of the
// two channels.
void orion_xor0_init(unsigned long mapbase_low, unsigned long mapbase_high, unsigned long irq_0, unsigned long irq_1);
void orion_xor1_init(unsigned long mapbase_low, unsigned long mapbase_high, unsigned long irq_0, unsigned long irq_1);

// Multi-purpose pins.  A mode word: bits 0-7 the MPP number, 8-11 its
// function, bit 12 usable as GPIO input, 13 as output, 14-16 the SoC
// variants it holds for; a zero word ends a list.
#define MPP_NUM(x) ((x)&0xff)
#define MPP_SEL(x) (((x) >> 8) & 0xf)
#define MPP_INPUT_MASK (1u << 12)
#define MPP_OUTPUT_MASK (1u << 13)
#define MPP_VARIANT_MASK (0x7u << 14)
// Sets the pins' functions in the control registers at mpp_base (variant
// mask 0: every entry holds) and their GPIO directions.
void orion_mpp_conf(const unsigned int *mpp_list, unsigned int variant_mask, unsigned int mpp_max,
		    void __iomem *mpp_base);
// The GPIO directions a pin may take: bit 0 input, bit 1 output (1 alone: both).
void orion_gpio_set_valid(unsigned int pin, int mode);
// A pin nobody uses: an output driven low.
void orion_gpio_set_unused(unsigned int pin);
// Drives the pin low and turns its hardware blinking on or off.
void orion_gpio_set_blink(unsigned int pin, int blink);
// A GPIO LED's hardware blinking: GPIO_LED_NO_BLINK_LOW or _HIGH stop it
// and drive that level, GPIO_LED_BLINK starts it; delays both 0 become
// the hardware's 100 ms.  Always 0.
int orion_gpio_led_blink_set(struct gpio_desc *desc, int state, unsigned long *delay_on, unsigned long *delay_off);
__END_DECLS

struct device_node;

// The platform layer's legacy interrupt and GPIO set-up for the boards
// without a device tree.  Their names are also those of the device-tree
// controller's C entry points (orion_irq_init), so they live in a
// namespace of their own.
namespace plat_orion {
// The main controller: its 32 sources from irq_start, masked through the
// register at maskaddr.
void orion_irq_init(unsigned int irq_start, void __iomem *maskaddr);
// A GPIO bank: device node or none, first GPIO, count, registers, mask
// offset, first pin interrupt and its four summary interrupts (0: absent).
void orion_gpio_init(struct device_node *np, int gpio_base, int ngpio, void __iomem *base, int mask_offset,
		     int secondary_irq_base, const int irqs[4]);
} // namespace plat_orion
