// The Orion5x common set-up: early MBus set-up from the SoC's identity,
// the timer's clock from the sample-at-reset straps, the SoC's name, the
// PCI and PCIe address windows, the common machine set-up and the restart.
#include "orion5x.h"

#include <asm/delay.h>
#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <asm/system_misc.h>
#include <ovrin/bug.h>
#include <ovrin/cpu.h>
#include <ovrin/delay.h>
#include <ovrin/init.h>
#include <ovrin/mbus.h>
#include <asm/plat-orion.h>
#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/ioport.h>
#include <ovrin/of.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>

namespace {

constexpr unsigned long TIMER_VIRT_BASE = ORION5X_BRIDGE_VIRT_BASE + 0x300;
constexpr unsigned long RSTOUTn_MASK = ORION5X_BRIDGE_VIRT_BASE + 0x108;
constexpr unsigned long CPU_SOFT_RESET = ORION5X_BRIDGE_VIRT_BASE + 0x10c;
constexpr u32 RSTOUTn_MASK_SOFT_EN = 1u << 2;
constexpr u32 CPU_SOFT_RESET_BIT = 1u << 0;

constexpr int ORION5X_TCLK_166 = 166666667;
constexpr int ORION5X_TCLK_133 = 133333333;
constexpr u32 SAR_MV88F6183_TCLK_166 = 1u << 9;

constexpr phys_addr_t ORION5X_BRIDGE_WINS_BASE = ORION5X_REGS_PHYS_BASE + 0x20000;
constexpr size_t ORION5X_BRIDGE_WINS_SZ = 0x80;
constexpr phys_addr_t ORION5X_DDR_WINS_BASE = ORION5X_REGS_PHYS_BASE + 0x1500;
constexpr size_t ORION5X_DDR_WINS_SZ = 0x10;

constexpr phys_addr_t ORION5X_PCIE_IO_PHYS_BASE = 0xf2000000;
constexpr phys_addr_t ORION5X_PCI_IO_PHYS_BASE = 0xf2100000;
constexpr size_t ORION5X_IO_SIZE = 0x10000;
constexpr phys_addr_t ORION5X_PCIE_MEM_PHYS_BASE = 0xe0000000;
constexpr phys_addr_t ORION5X_PCI_MEM_PHYS_BASE = 0xe8000000;
constexpr size_t ORION5X_MEM_SIZE = 0x08000000;
constexpr phys_addr_t ORION5X_SRAM_PHYS_BASE = 0xf2200000;
constexpr size_t ORION5X_SRAM_SIZE = 0x2000;

constexpr unsigned TARGET_PCIE = 4, TARGET_PCI = 3, TARGET_SRAM = 9;

constexpr unsigned long ORION5X_CRYPTO_PHYS_BASE = ORION5X_REGS_PHYS_BASE + 0x90000;
constexpr unsigned long ORION5X_SPI_PHYS_BASE = ORION5X_REGS_PHYS_BASE + 0x10600;
constexpr unsigned long ORION5X_I2C_PHYS_BASE = ORION5X_REGS_PHYS_BASE + 0x11000;
constexpr unsigned long ORION5X_BRIDGE_PHYS_BASE = ORION5X_REGS_PHYS_BASE + 0x20000;
constexpr unsigned long IRQ_ORION5X_CESA = 29, IRQ_ORION5X_I2C = 6;

// Device-tree nodes whose drivers look their devices up by name.
constinit const struct of_dev_auxdata orion5x_auxdata_lookup[] = {
	OF_DEV_AUXDATA("marvell,orion-spi", 0xf1010600, "orion_spi.0", nullptr),
	OF_DEV_AUXDATA("marvell,mv64xxx-i2c", 0xf1011000, "mv64xxx_i2c.0", nullptr),
	OF_DEV_AUXDATA("marvell,orion-wdt", 0xf1020300, "orion_wdt", nullptr),
	OF_DEV_AUXDATA("marvell,orion-sata", 0xf1080000, "sata_mv.0", nullptr),
	OF_DEV_AUXDATA("marvell,orion-crypto", 0xf1090000, "mv_crypto", nullptr),
	{},
};

// The registered "tclk" clock.
struct clk *tclk;
constexpr unsigned ATTR_IO = 0x51, ATTR_MEM = 0x59, ATTR_SRAM = 0;

volatile u32 &reg(unsigned long virt)
{
	return *reinterpret_cast<volatile u32 *>(virt);
}

const char *mbus_compatible(u32 dev)
{
	switch (dev) {
	case MV88F5281_DEV_ID:
		return "marvell,orion5x-88f5281-mbus";
	case MV88F5182_DEV_ID:
		return "marvell,orion5x-88f5182-mbus";
	case MV88F5181_DEV_ID:
		return "marvell,orion5x-88f5181-mbus";
	case MV88F6183_DEV_ID:
		return "marvell,orion5x-88f6183-mbus";
	default:
		return nullptr;
	}
}

// The 5281 D0 hangs in wait-for-interrupt: the idle loop polls instead.
void apply_errata(u32 dev, u32 rev)
{
	if (dev == MV88F5281_DEV_ID && rev == MV88F5281_REV_D0) {
		pr_info("Orion: Applying 5281 D0 WFI workaround.\n");
		cpu_idle_poll_ctrl(true);
	}
}

} // namespace

extern "C" {

int orion5x_tclk;

} // extern "C"

namespace {

void announce(u32 *dev, u32 *rev)
{
	const char *dev_name;
	orion5x_id(dev, rev, &dev_name);
	pr_info("Orion ID: %s. TCLK=%d.\n", dev_name, orion5x_tclk);
}

} // namespace

extern "C" {

void __init orion5x_init_early(void)
{
	u32 dev, rev;

	orion_time_set_base(reinterpret_cast<void __iomem *>(TIMER_VIRT_BASE));
	orion5x_pcie_id(&dev, &rev);
	const char *mbus_soc_name = mbus_compatible(dev);
	if (mbus_soc_name)
		mvebu_mbus_init(mbus_soc_name, ORION5X_BRIDGE_WINS_BASE, ORION5X_BRIDGE_WINS_SZ, ORION5X_DDR_WINS_BASE,
				ORION5X_DDR_WINS_SZ);
}

int orion5x_tclk_of(u32 dev, u32 sar)
{
	if (dev == MV88F6183_DEV_ID && !(sar & SAR_MV88F6183_TCLK_166))
		return ORION5X_TCLK_133;
	return ORION5X_TCLK_166;
}

void __init orion5x_timer_init(void)
{
	u32 dev, rev;

	orion5x_pcie_id(&dev, &rev);
	orion5x_tclk = orion5x_tclk_of(dev, reg(ORION5X_SAR_VIRT));
	orion_time_init(reinterpret_cast<void __iomem *>(ORION5X_BRIDGE_VIRT_BASE), ~(1u << 2), 1,
			static_cast<unsigned int>(orion5x_tclk));
}

const char *orion5x_id_name(u32 dev, u32 rev)
{
	switch (dev) {
	case MV88F5281_DEV_ID:
		return rev == 6	  ? "MV88F5281-D2"
		       : rev == 5 ? "MV88F5281-D1"
		       : rev == 4 ? "MV88F5281-D0"
				  : "MV88F5281-Rev-Unsupported";
	case MV88F5182_DEV_ID:
		return rev == 2 ? "MV88F5182-A2" : "MV88F5182-Rev-Unsupported";
	case MV88F5181_DEV_ID:
		return rev == 3 ? "MV88F5181-Rev-B1" : rev == 9 ? "MV88F5181L-Rev-A1" : "MV88F5181(L)-Rev-Unsupported";
	case MV88F6183_DEV_ID:
		return rev == 3 ? "MV88F6183-Rev-B0" : "MV88F6183-Rev-Unsupported";
	default:
		return "Device-Unknown";
	}
}

void orion5x_id(u32 *dev, u32 *rev, const char **dev_name)
{
	orion5x_pcie_id(dev, rev);
	*dev_name = orion5x_id_name(*dev, *rev);
}

void __init orion5x_setup_wins(void)
{
	// The PCIe I/O space decodes to bus address 0, the PCI one to 64 KiB.
	mvebu_mbus_add_window_remap_by_id(TARGET_PCIE, ATTR_IO, ORION5X_PCIE_IO_PHYS_BASE, ORION5X_IO_SIZE, 0);
	mvebu_mbus_add_window_by_id(TARGET_PCIE, ATTR_MEM, ORION5X_PCIE_MEM_PHYS_BASE, ORION5X_MEM_SIZE);
	mvebu_mbus_add_window_remap_by_id(TARGET_PCI, ATTR_IO, ORION5X_PCI_IO_PHYS_BASE, ORION5X_IO_SIZE, 0x10000);
	mvebu_mbus_add_window_by_id(TARGET_PCI, ATTR_MEM, ORION5X_PCI_MEM_PHYS_BASE, ORION5X_MEM_SIZE);
}

void __init clk_init(void)
{
	tclk = clk_register_fixed_rate(nullptr, "tclk", nullptr, 0, static_cast<unsigned long>(orion5x_tclk));
	if (!IS_ERR(tclk))
		orion_clkdev_init(tclk);
}

void __init orion5x_spi_init(void)
{
	orion_spi_init(ORION5X_SPI_PHYS_BASE);
}

void __init orion5x_i2c_init(void)
{
	orion_i2c_init(ORION5X_I2C_PHYS_BASE, IRQ_ORION5X_I2C, 8);
}

void __init orion5x_uart0_init(void)
{
	orion_uart0_init(reinterpret_cast<void __iomem *>(ORION5X_REGS_VIRT_BASE + 0x12000),
			 ORION5X_REGS_PHYS_BASE + 0x12000, 4, tclk);
}

void __init orion5x_uart1_init(void)
{
	orion_uart1_init(reinterpret_cast<void __iomem *>(ORION5X_REGS_VIRT_BASE + 0x12100),
			 ORION5X_REGS_PHYS_BASE + 0x12100, 5, tclk);
}

void __init orion5x_ehci0_init(void)
{
	orion_ehci_init(ORION5X_REGS_PHYS_BASE + 0x50000, 18, 0);
}

void __init orion5x_ehci1_init(void)
{
	orion_ehci_1_init(ORION5X_REGS_PHYS_BASE + 0xa0000, 13);
}

void __init orion5x_sata_init(struct mv_sata_platform_data *sata_data)
{
	orion_sata_init(sata_data, ORION5X_REGS_PHYS_BASE + 0x80000, 30);
}

void __init orion5x_eth_init(struct mv643xx_eth_platform_data *eth_data)
{
	orion_ge00_init(eth_data, ORION5X_REGS_PHYS_BASE + 0x70000, 22, 23, 0);
}

void __init orion5x_eth_switch_init(struct dsa_chip_data *d)
{
	orion_ge00_switch_init(d);
}

void __init orion5x_xor_init(void)
{
	orion_xor0_init(ORION5X_REGS_PHYS_BASE + 0x60900, ORION5X_REGS_PHYS_BASE + 0x60b00, 31, 32);
}

void __init orion5x_init(void)
{
	u32 dev, rev;

	announce(&dev, &rev);
	orion5x_setup_wins();
	clk_init();
	apply_errata(dev, rev);

	// The security accelerator and its SRAM, on the SoCs that have one.
	if ((dev == MV88F5181_DEV_ID && rev >= 8) || dev == MV88F5182_DEV_ID || dev == MV88F6183_DEV_ID) {
		mvebu_mbus_add_window_by_id(TARGET_SRAM, ATTR_SRAM, ORION5X_SRAM_PHYS_BASE, ORION5X_SRAM_SIZE);
		orion_crypto_init(ORION5X_CRYPTO_PHYS_BASE, ORION5X_SRAM_PHYS_BASE, ORION5X_SRAM_SIZE,
				  IRQ_ORION5X_CESA);
	}

	// The watchdog: its timer and the reset-out enable of the bridge.
	struct resource wdt[2] = {};
	wdt[0].start = ORION5X_BRIDGE_PHYS_BASE + 0x300;
	wdt[0].end = wdt[0].start + 3;
	wdt[0].flags = IORES_TYPE_MEM;
	wdt[1].start = ORION5X_BRIDGE_PHYS_BASE + 0x108;
	wdt[1].end = wdt[1].start + 3;
	wdt[1].flags = IORES_TYPE_MEM;
	platform_device_register_simple("orion_wdt", -1, wdt, 2);
}

void __init orion5x_dt_init(void)
{
	u32 dev, rev;

	announce(&dev, &rev);
	BUG_ON(mvebu_mbus_dt_init(false));
	orion5x_setup_wins();
	apply_errata(dev, rev);
	if (of_machine_is_compatible("maxtor,shared-storage-2"))
		mss2_init();
	of_platform_default_populate(nullptr, orion5x_auxdata_lookup, nullptr);
}

void orion5x_restart(enum reboot_mode, const char *)
{
	// Enable the soft reset to the reset line, then reset.
	reg(RSTOUTn_MASK) = reg(RSTOUTn_MASK) | RSTOUTn_MASK_SOFT_EN;
	reg(CPU_SOFT_RESET) = reg(CPU_SOFT_RESET) | CPU_SOFT_RESET_BIT;
	mdelay(200);
	reg(CPU_SOFT_RESET) = reg(CPU_SOFT_RESET) & ~CPU_SOFT_RESET_BIT;
}

// The board's power circuit turns off on reset.
void ls_hgl_power_off(void)
{
	orion5x_restart(REBOOT_HARD, nullptr);
}

// The Maxtor shared storage board powers off through the reset lines,
// with no wait.
void mss2_power_off(void)
{
	reg(RSTOUTn_MASK) = reg(RSTOUTn_MASK) | RSTOUTn_MASK_SOFT_EN;
	reg(CPU_SOFT_RESET) = reg(CPU_SOFT_RESET) | CPU_SOFT_RESET_BIT;
}

void __init mss2_init(void)
{
	pm_power_off = mss2_power_off;
}

} // extern "C"
