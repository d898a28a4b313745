// The Orion SoCs' on-chip blocks as platform devices for the boards that
// boot without a device tree: each function fills its block's record from
// the addresses and interrupt the SoC code passes and registers it, so
// that the block's driver binds by name; and the clock look-ups of the
// drivers that ask for their clock by device name.
#include <asm/plat-orion.h>
#include <ovrin/clk.h>
#include <ovrin/clkdev.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/mdio.h>
#include <ovrin/platform_data/dma-mv_xor.h>
#include <ovrin/platform_data/dsa.h>
#include <ovrin/platform_data/i2c-mv64xxx.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/platform_device.h>
#include <ovrin/string.h>

namespace {

void fill_resources(struct resource *res, unsigned long mapbase, unsigned long size, unsigned long irq)
{
	res[0] = {};
	res[0].start = mapbase;
	res[0].end = mapbase + size - 1;
	res[0].flags = IORES_TYPE_MEM;
	res[1] = {};
	res[1].start = res[1].end = irq;
	res[1].flags = IORES_TYPE_IRQ;
}

void set_mem(struct resource *res, const char *name, unsigned long start, unsigned long size)
{
	*res = {};
	res->name = name;
	res->start = start;
	res->end = start + size - 1;
	res->flags = IORES_TYPE_MEM;
}

void set_irq(struct resource *res, const char *name, unsigned long irq)
{
	*res = {};
	res->name = name;
	res->start = res->end = irq;
	res->flags = IORES_TYPE_IRQ;
}

void register_block(struct platform_device *pdev, const char *name, int id, struct resource *res, unsigned int num,
		    void *pdata)
{
	pdev->name = name;
	pdev->id = id;
	pdev->resource = res;
	pdev->num_resources = num;
	pdev->dev.platform_data = pdata;
	platform_device_register(pdev);
}

// SPI.
struct resource orion_spi_resources[1], orion_spi_1_resources[1];
struct platform_device orion_spi, orion_spi_1;

void spi_init(struct platform_device *pdev, int id, struct resource *res, unsigned long mapbase)
{
	res[0] = {};
	res[0].start = mapbase;
	res[0].end = mapbase + 0x1ff;
	res[0].flags = IORES_TYPE_MEM;
	register_block(pdev, "orion_spi", id, res, 1, nullptr);
}

// I2C.
struct resource orion_i2c_resources[2], orion_i2c_1_resources[2];
struct mv64xxx_i2c_pdata orion_i2c_pdata, orion_i2c_1_pdata;
struct platform_device orion_i2c, orion_i2c_1;

void i2c_init(struct platform_device *pdev, int id, struct resource *res, struct mv64xxx_i2c_pdata *pdata,
	      unsigned long mapbase, unsigned long irq, unsigned long freq_m)
{
	pdata->freq_m = static_cast<u32>(freq_m);
	pdata->freq_n = 3;
	pdata->timeout = 1000;
	fill_resources(res, mapbase, 0x20, irq);
	register_block(pdev, "mv64xxx_i2c", id, res, 2, pdata);
}

// UARTs: one port each and the terminator.
struct plat_serial8250_port orion_uart_data[4][2];
struct resource orion_uart_resources[4][2];
struct platform_device orion_uart[4];

void uart_complete(int n, void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk)
{
	struct plat_serial8250_port *port = &orion_uart_data[n][0];
	port->membase = membase;
	port->mapbase = mapbase;
	port->irq = irq;
	port->regshift = 2;
	port->iotype = UPIO_MEM;
	port->flags = UPF_SKIP_TEST | UPF_BOOT_AUTOCONF;
	if (clk_prepare(clk) == 0 && clk_enable(clk))
		clk_unprepare(clk);
	port->uartclk = static_cast<unsigned int>(clk_get_rate(clk));
	fill_resources(orion_uart_resources[n], static_cast<unsigned long>(mapbase), 0x100, irq);
	register_block(&orion_uart[n], "serial8250", n, orion_uart_resources[n], 2, orion_uart_data[n]);
}

// USB host controllers share one record.
struct orion_ehci_data ehci_data;
struct resource orion_ehci_resources[3][2];
struct platform_device orion_ehci[3];
u64 ehci_dmamask = 0xffffffff;

void ehci_init(int n, unsigned long mapbase, unsigned long irq)
{
	fill_resources(orion_ehci_resources[n], mapbase, 0x1000, irq);
	orion_ehci[n].dev.dma_mask = &ehci_dmamask;
	orion_ehci[n].dev.coherent_dma_mask = 0xffffffff;
	register_block(&orion_ehci[n], "orion-ehci", n, orion_ehci_resources[n], 2, &ehci_data);
}

// SATA.
struct resource orion_sata_resources[2];
struct platform_device orion_sata;

// The cryptographic engine: registers, interrupt and its SRAM.
struct resource orion_crypto_resources[3];
struct platform_device orion_crypto;

// Gigabit Ethernet: per controller the device its ports share, and one
// port; the first controller also carries the MDIO bus.
struct mv643xx_eth_shared_platform_data ge_shared_data[4];
struct resource ge_shared_resources[4][1], ge_port_resources[4][1];
struct platform_device ge_shared[4], ge_port[4];
struct resource orion_ge_mvmdio_resources[2];
struct platform_device orion_ge_mvmdio;

constexpr const char *ge_base_names[4] = {"ge00 base", "ge01 base", "ge10 base", "ge11 base"};
constexpr const char *ge_irq_names[4] = {"ge00 irq", "ge01 irq", "ge10 irq", "ge11 irq"};

void ge_complete(int n, struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
		 unsigned int tx_csum_limit)
{
	ge_shared_data[n].tx_csum_limit = static_cast<int>(tx_csum_limit);
	set_mem(ge_shared_resources[n], ge_base_names[n], mapbase + 0x2000, 0x4000);
	register_block(&ge_shared[n], MV643XX_ETH_SHARED_NAME, n, ge_shared_resources[n], 1, &ge_shared_data[n]);

	set_irq(ge_port_resources[n], ge_irq_names[n], irq);
	eth_data->shared = &ge_shared[n];
	ge_port[n].dev.coherent_dma_mask = 0xffffffff;
	register_block(&ge_port[n], MV643XX_ETH_NAME, n, ge_port_resources[n], 1, eth_data);
}

// The board record of a switch on the first controller's MDIO bus.
struct mdio_board_info orion_ge00_switch_board_info;

// XOR engines: two channels each, both able to copy and to XOR.
struct mv_xor_channel_data orion_xor_channels_data[2][2];
struct mv_xor_platform_data orion_xor_data[2];
struct resource orion_xor_resources[2][4];
struct platform_device orion_xor[2];
u64 orion_xor_dmamask = 0xffffffff;

constexpr const char *xor_low_names[2] = {"xor 0 low", "xor 1 low"};
constexpr const char *xor_high_names[2] = {"xor 0 high", "xor 1 high"};

void xor_init(int n, unsigned long mapbase_low, unsigned long mapbase_high, unsigned long irq_0, unsigned long irq_1)
{
	struct resource *res = orion_xor_resources[n];
	set_mem(&res[0], xor_low_names[n], mapbase_low, 0x100);
	set_mem(&res[1], xor_high_names[n], mapbase_high, 0x100);
	set_irq(&res[2], "irq channel 0", irq_0);
	set_irq(&res[3], "irq channel 1", irq_1);

	for (struct mv_xor_channel_data &chan : orion_xor_channels_data[n]) {
		dma_cap_zero(&chan.cap_mask);
		dma_cap_set(DMA_MEMCPY, &chan.cap_mask);
		dma_cap_set(DMA_XOR, &chan.cap_mask);
	}
	orion_xor_data[n].channels = orion_xor_channels_data[n];
	orion_xor[n].dev.dma_mask = &orion_xor_dmamask;
	orion_xor[n].dev.coherent_dma_mask = 0xffffffff;
	register_block(&orion_xor[n], MV_XOR_NAME, n, res, 4, &orion_xor_data[n]);
}

} // namespace

extern "C" {

void orion_clkdev_add(const char *con_id, const char *dev_id, struct clk *clk)
{
	clkdev_create(clk, con_id, "%s", dev_id);
}

void __init orion_clkdev_init(struct clk *tclk)
{
	static const char *const users[] = {
		"orion_spi.0",	      "orion_spi.1",	    "mv643xx_eth_port.0", "mv643xx_eth_port.1",
		"mv643xx_eth_port.2", "mv643xx_eth_port.3", "orion_wdt",	  "mv64xxx_i2c.0",
	};
	for (const char *dev_id : users)
		orion_clkdev_add(nullptr, dev_id, tclk);
}

void __init orion_rtc_init(unsigned long mapbase, unsigned long irq)
{
	struct resource res[2];
	fill_resources(res, mapbase, 0x20, irq);
	platform_device_register_simple("rtc-mv", -1, res, 2);
}

void __init orion_spi_init(unsigned long mapbase)
{
	spi_init(&orion_spi, 0, orion_spi_resources, mapbase);
}

void __init orion_spi_1_init(unsigned long mapbase)
{
	spi_init(&orion_spi_1, 1, orion_spi_1_resources, mapbase);
}

void __init orion_i2c_init(unsigned long mapbase, unsigned long irq, unsigned long freq_m)
{
	i2c_init(&orion_i2c, 0, orion_i2c_resources, &orion_i2c_pdata, mapbase, irq, freq_m);
}

void __init orion_i2c_1_init(unsigned long mapbase, unsigned long irq, unsigned long freq_m)
{
	i2c_init(&orion_i2c_1, 1, orion_i2c_1_resources, &orion_i2c_1_pdata, mapbase, irq, freq_m);
}

void __init orion_crypto_init(unsigned long mapbase, unsigned long srambase, unsigned long sram_size, unsigned long irq)
{
	struct resource *res = orion_crypto_resources;
	fill_resources(res, mapbase, 0x10000, irq);
	res[0].name = "regs";
	res[1].name = "crypto interrupt";
	res[2] = {};
	res[2].name = "sram";
	res[2].start = srambase;
	res[2].end = srambase + sram_size - 1;
	res[2].flags = IORES_TYPE_MEM;
	register_block(&orion_crypto, "mv_crypto", -1, res, 3, nullptr);
}

void __init orion_uart0_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk)
{
	uart_complete(0, membase, mapbase, irq, clk);
}

void __init orion_uart1_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk)
{
	uart_complete(1, membase, mapbase, irq, clk);
}

void __init orion_uart2_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk)
{
	uart_complete(2, membase, mapbase, irq, clk);
}

void __init orion_uart3_init(void __iomem *membase, resource_size_t mapbase, unsigned int irq, struct clk *clk)
{
	uart_complete(3, membase, mapbase, irq, clk);
}

void __init orion_ehci_init(unsigned long mapbase, unsigned long irq, int phy_version)
{
	ehci_data.phy_version = static_cast<enum orion_ehci_phy_ver>(phy_version);
	ehci_init(0, mapbase, irq);
}

void __init orion_ehci_1_init(unsigned long mapbase, unsigned long irq)
{
	ehci_init(1, mapbase, irq);
}

void __init orion_ehci_2_init(unsigned long mapbase, unsigned long irq)
{
	ehci_init(2, mapbase, irq);
}

void __init orion_sata_init(struct mv_sata_platform_data *sata_data, unsigned long mapbase, unsigned long irq)
{
	fill_resources(orion_sata_resources, mapbase, 0x5000, irq);
	orion_sata_resources[0].name = "sata base";
	orion_sata_resources[1].name = "sata irq";
	orion_sata.dev.coherent_dma_mask = 0xffffffff;
	register_block(&orion_sata, "sata_mv", 0, orion_sata_resources, 2, sata_data);
}

void __init orion_ge00_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
			    unsigned long irq_err, unsigned int tx_csum_limit)
{
	// The MDIO registers sit inside the controller's window.
	set_mem(&orion_ge_mvmdio_resources[0], "ge00 mvmdio base", mapbase + 0x2004, 0x84);
	set_irq(&orion_ge_mvmdio_resources[1], "ge00 mvmdio err irq", irq_err);
	ge_complete(0, eth_data, mapbase, irq, tx_csum_limit);
	register_block(&orion_ge_mvmdio, "orion-mdio", -1, orion_ge_mvmdio_resources, 2, nullptr);
}

void __init orion_ge01_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
			    unsigned int tx_csum_limit)
{
	ge_complete(1, eth_data, mapbase, irq, tx_csum_limit);
}

void __init orion_ge10_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
			    unsigned int tx_csum_limit)
{
	ge_complete(2, eth_data, mapbase, irq, tx_csum_limit);
}

void __init orion_ge11_init(struct mv643xx_eth_platform_data *eth_data, unsigned long mapbase, unsigned long irq,
			    unsigned int tx_csum_limit)
{
	ge_complete(3, eth_data, mapbase, irq, tx_csum_limit);
}

void __init orion_ge00_switch_init(struct dsa_chip_data *d)
{
	// The switch's CPU port is wired to the first controller's port.
	for (int i = 0; i < DSA_MAX_PORTS; i++) {
		if (d->port_names[i] && !strcmp(d->port_names[i], "cpu")) {
			d->netdev[i] = &ge_port[0].dev;
			break;
		}
	}
	struct mdio_board_info *bd = &orion_ge00_switch_board_info;
	bd->bus_id = "orion-mii";
	strscpy(bd->modalias, "mv88e6085", sizeof bd->modalias);
	bd->mdio_addr = d->sw_addr;
	bd->platform_data = d;
	mdiobus_register_board_info(bd, 1);
}

void __init orion_xor0_init(unsigned long mapbase_low, unsigned long mapbase_high, unsigned long irq_0,
			    unsigned long irq_1)
{
	xor_init(0, mapbase_low, mapbase_high, irq_0, irq_1);
}

void __init orion_xor1_init(unsigned long mapbase_low, unsigned long mapbase_high, unsigned long irq_0,
			    unsigned long irq_1)
{
	xor_init(1, mapbase_low, mapbase_high, irq_0, irq_1);
}

} // extern "C"
