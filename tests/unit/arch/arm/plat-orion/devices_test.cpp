// The on-chip blocks registered without a device tree: each registration
// helper is run once, and the device it leaves on the platform bus is
// checked for its name, its exact resources and its platform data.
#include "ovtest.h"

#include "../../../drivers/base/dm_fixture.h"

#include <asm/plat-orion.h>
#include <ovrin/clk-provider.h>
#include <ovrin/clk.h>
#include <ovrin/mdio.h>
#include <ovrin/platform_data/dma-mv_xor.h>
#include <ovrin/platform_data/dsa.h>
#include <ovrin/platform_data/i2c-mv64xxx.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>

#include "../../../drivers/net/phy/phy_fixture.h"

namespace {

struct res_want {
	const char *name; // none: the helper leaves it unnamed
	unsigned long start, end;
	unsigned long flags;
};

constexpr unsigned long MEM = IORES_TYPE_MEM, IRQ = IORES_TYPE_IRQ;

struct mv643xx_eth_platform_data eth_data[4];
struct mv_sata_platform_data sata_data = {.n_ports = 2};
struct clk *uart_clk;

struct platform_device *find(const char *name)
{
	struct device *dev = bus_find_device(&platform_bus_type, nullptr, name, device_match_name);
	if (!dev)
		return nullptr;
	put_device(dev);
	return to_platform_device(dev);
}

void check_resources(struct ovtest *t, struct platform_device *pdev, const res_want *want, unsigned int n)
{
	ASSERT_EQ(pdev->num_resources, n);
	for (unsigned int i = 0; i < n; i++) {
		const struct resource &r = pdev->resource[i];
		if (want[i].name)
			EXPECT_STREQ(r.name, want[i].name);
		EXPECT_EQ(r.start, want[i].start);
		EXPECT_EQ(r.end, want[i].end);
		EXPECT_EQ(r.flags & (MEM | IRQ), want[i].flags);
	}
}

void register_all()
{
	orion_rtc_init(0xf1010300, 53);
	orion_spi_init(0xf1010600);
	orion_spi_1_init(0xf1014600);
	orion_i2c_init(0xf1011000, 6, 8);
	orion_i2c_1_init(0xf1011100, 7, 11);
	uart_clk = clk_register_fixed_rate(nullptr, "orion-test-uart", nullptr, 0, 166666667);
	orion_uart0_init(reinterpret_cast<void __iomem *>(0xfec12000), 0xf1012000, 4, uart_clk);
	orion_uart3_init(reinterpret_cast<void __iomem *>(0xfec12300), 0xf1012300, 9, uart_clk);
	orion_ehci_init(0xf1050000, 18, EHCI_PHY_DD);
	orion_ehci_1_init(0xf10a0000, 13);
	orion_sata_init(&sata_data, 0xf1080000, 30);
	orion_crypto_init(0xf1090000, 0xf2200000, 0x2000, 29);
	orion_ge00_init(&eth_data[0], 0xf1070000, 22, 23, 0);
	orion_ge01_init(&eth_data[1], 0xf1074000, 24, 1600);
	orion_ge10_init(&eth_data[2], 0xf1078000, 25, 0);
	orion_ge11_init(&eth_data[3], 0xf10b0000, 26, 9000);
	orion_xor0_init(0xf1060900, 0xf1060b00, 31, 32);
	orion_xor1_init(0xf1060a00, 0xf1060c00, 33, 34);
}

void check_i2c(struct ovtest *t, struct platform_device *pdev, u32 freq_m)
{
	auto *pd = static_cast<struct mv64xxx_i2c_pdata *>(dev_get_platdata(&pdev->dev));
	ASSERT_TRUE(pd);
	EXPECT_EQ(pd->freq_m, freq_m);
	EXPECT_EQ(pd->freq_n, 3u);
	EXPECT_EQ(pd->timeout, 1000u);
}

void check_uart(struct ovtest *t, struct platform_device *pdev, unsigned long membase, unsigned long mapbase,
		unsigned int irq)
{
	auto *port = static_cast<struct plat_serial8250_port *>(dev_get_platdata(&pdev->dev));
	ASSERT_TRUE(port);
	EXPECT_EQ(reinterpret_cast<unsigned long>(port[0].membase), membase);
	EXPECT_EQ(port[0].mapbase, mapbase);
	EXPECT_EQ(port[0].irq, irq);
	EXPECT_EQ(port[0].uartclk, 166666667u);
	EXPECT_EQ(port[0].regshift, 2);
	EXPECT_EQ(port[0].iotype, UPIO_MEM);
	EXPECT_EQ(port[0].flags, UPF_SKIP_TEST | UPF_BOOT_AUTOCONF);
	// The list ends after the one port.
	EXPECT_EQ(port[1].flags, 0u);
	EXPECT_EQ(port[1].membase, nullptr);
}

void check_ge(struct ovtest *t, struct platform_device *port, int n, int csum_limit)
{
	auto *pd = static_cast<struct mv643xx_eth_platform_data *>(dev_get_platdata(&port->dev));
	EXPECT_EQ(pd, &eth_data[n]);
	EXPECT_EQ(port->dev.coherent_dma_mask, 0xffffffffull);
	static const char *const shared_names[] = {"mv643xx_eth.0", "mv643xx_eth.1", "mv643xx_eth.2", "mv643xx_eth.3"};
	struct platform_device *shared = find(shared_names[n]);
	ASSERT_TRUE(shared);
	EXPECT_EQ(eth_data[n].shared, shared);
	auto *sd = static_cast<struct mv643xx_eth_shared_platform_data *>(dev_get_platdata(&shared->dev));
	ASSERT_TRUE(sd);
	EXPECT_EQ(sd->tx_csum_limit, csum_limit);
}

void check_xor(struct ovtest *t, struct platform_device *pdev)
{
	auto *pd = static_cast<struct mv_xor_platform_data *>(dev_get_platdata(&pdev->dev));
	ASSERT_TRUE(pd);
	for (int c = 0; c < 2; c++) {
		t->context = c ? "xor channel 1" : "xor channel 0";
		for (int type = 0; type < DMA_TX_TYPE_END; type++)
			EXPECT_EQ(dma_has_cap(static_cast<enum dma_transaction_type>(type), &pd->channels[c].cap_mask),
				  type == DMA_MEMCPY || type == DMA_XOR);
	}
	ASSERT_TRUE(pdev->dev.dma_mask);
	EXPECT_EQ(*pdev->dev.dma_mask, 0xffffffffull);
	EXPECT_EQ(pdev->dev.coherent_dma_mask, 0xffffffffull);
}

} // namespace

OVTEST(orion_devices, resources_and_platform_data)
{
	dmtest::ready();
	register_all();

	static const struct row {
		const char *dev;
		res_want res[4];
		unsigned int nres;
	} rows[] = {
		{"rtc-mv", {{nullptr, 0xf1010300, 0xf101031f, MEM}, {nullptr, 53, 53, IRQ}}, 2},
		{"orion_spi.0", {{nullptr, 0xf1010600, 0xf10107ff, MEM}}, 1},
		{"orion_spi.1", {{nullptr, 0xf1014600, 0xf10147ff, MEM}}, 1},
		{"mv64xxx_i2c.0", {{nullptr, 0xf1011000, 0xf101101f, MEM}, {nullptr, 6, 6, IRQ}}, 2},
		{"mv64xxx_i2c.1", {{nullptr, 0xf1011100, 0xf101111f, MEM}, {nullptr, 7, 7, IRQ}}, 2},
		{"serial8250.0", {{nullptr, 0xf1012000, 0xf10120ff, MEM}, {nullptr, 4, 4, IRQ}}, 2},
		{"serial8250.3", {{nullptr, 0xf1012300, 0xf10123ff, MEM}, {nullptr, 9, 9, IRQ}}, 2},
		{"orion-ehci.0", {{nullptr, 0xf1050000, 0xf1050fff, MEM}, {nullptr, 18, 18, IRQ}}, 2},
		{"orion-ehci.1", {{nullptr, 0xf10a0000, 0xf10a0fff, MEM}, {nullptr, 13, 13, IRQ}}, 2},
		{"sata_mv.0", {{"sata base", 0xf1080000, 0xf1084fff, MEM}, {"sata irq", 30, 30, IRQ}}, 2},
		{"mv_crypto",
		 {{"regs", 0xf1090000, 0xf109ffff, MEM},
		  {"crypto interrupt", 29, 29, IRQ},
		  {"sram", 0xf2200000, 0xf2201fff, MEM}},
		 3},
		{"mv643xx_eth.0", {{"ge00 base", 0xf1072000, 0xf1075fff, MEM}}, 1},
		{"orion-mdio",
		 {{"ge00 mvmdio base", 0xf1072004, 0xf1072087, MEM}, {"ge00 mvmdio err irq", 23, 23, IRQ}},
		 2},
		{"mv643xx_eth_port.0", {{"ge00 irq", 22, 22, IRQ}}, 1},
		{"mv643xx_eth.1", {{"ge01 base", 0xf1076000, 0xf1079fff, MEM}}, 1},
		{"mv643xx_eth_port.1", {{"ge01 irq", 24, 24, IRQ}}, 1},
		{"mv643xx_eth.2", {{"ge10 base", 0xf107a000, 0xf107dfff, MEM}}, 1},
		{"mv643xx_eth_port.2", {{"ge10 irq", 25, 25, IRQ}}, 1},
		{"mv643xx_eth.3", {{"ge11 base", 0xf10b2000, 0xf10b5fff, MEM}}, 1},
		{"mv643xx_eth_port.3", {{"ge11 irq", 26, 26, IRQ}}, 1},
		{"mv_xor.0",
		 {{"xor 0 low", 0xf1060900, 0xf10609ff, MEM},
		  {"xor 0 high", 0xf1060b00, 0xf1060bff, MEM},
		  {"irq channel 0", 31, 31, IRQ},
		  {"irq channel 1", 32, 32, IRQ}},
		 4},
		{"mv_xor.1",
		 {{"xor 1 low", 0xf1060a00, 0xf1060aff, MEM},
		  {"xor 1 high", 0xf1060c00, 0xf1060cff, MEM},
		  {"irq channel 0", 33, 33, IRQ},
		  {"irq channel 1", 34, 34, IRQ}},
		 4},
	};
	for (const row &r : rows) {
		t->context = r.dev;
		struct platform_device *pdev = find(r.dev);
		ASSERT_TRUE(pdev);
		check_resources(t, pdev, r.res, r.nres);
	}

	// Platform data.
	t->context = "rtc, spi: none";
	EXPECT_EQ(dev_get_platdata(&find("rtc-mv")->dev), nullptr);
	EXPECT_EQ(dev_get_platdata(&find("orion_spi.0")->dev), nullptr);
	EXPECT_EQ(dev_get_platdata(&find("mv_crypto")->dev), nullptr);
	t->context = "i2c";
	check_i2c(t, find("mv64xxx_i2c.0"), 8);
	check_i2c(t, find("mv64xxx_i2c.1"), 11);
	t->context = "uart";
	check_uart(t, find("serial8250.0"), 0xfec12000, 0xf1012000, 4);
	check_uart(t, find("serial8250.3"), 0xfec12300, 0xf1012300, 9);
	t->context = "ehci";
	struct platform_device *ehci0 = find("orion-ehci.0"), *ehci1 = find("orion-ehci.1");
	auto *ed = static_cast<struct orion_ehci_data *>(dev_get_platdata(&ehci0->dev));
	ASSERT_TRUE(ed);
	EXPECT_EQ(ed->phy_version, EHCI_PHY_DD);
	EXPECT_EQ(dev_get_platdata(&ehci1->dev), ed);
	EXPECT_EQ(*ehci1->dev.dma_mask, 0xffffffffull);
	EXPECT_EQ(ehci1->dev.coherent_dma_mask, 0xffffffffull);
	t->context = "sata";
	struct platform_device *sata = find("sata_mv.0");
	EXPECT_EQ(dev_get_platdata(&sata->dev), &sata_data);
	EXPECT_EQ(sata->dev.coherent_dma_mask, 0xffffffffull);
	t->context = "ethernet";
	EXPECT_EQ(dev_get_platdata(&find("orion-mdio")->dev), nullptr);
	static const int csum_limits[] = {0, 1600, 0, 9000};
	static const char *const ports[] = {"mv643xx_eth_port.0", "mv643xx_eth_port.1", "mv643xx_eth_port.2",
					    "mv643xx_eth_port.3"};
	for (int n = 0; n < 4; n++) {
		t->context = ports[n];
		struct platform_device *port = find(ports[n]);
		ASSERT_TRUE(port);
		check_ge(t, port, n, csum_limits[n]);
	}
	check_xor(t, find("mv_xor.0"));
	check_xor(t, find("mv_xor.1"));
	// Only the first controller has an MDIO bus.
	t->context = "mdio";
	EXPECT_EQ(find("orion-mdio.0"), nullptr);

	// The switch on the first controller's MDIO bus: its first port named
	// "cpu" is tied to the first port device, a second one is not.
	t->context = "switch";
	static struct dsa_chip_data sw = {};
	sw.sw_addr = 0x10;
	sw.port_names[0] = "lan1";
	sw.port_names[3] = "cpu";
	sw.port_names[4] = "cpu";
	orion_ge00_switch_init(&sw);
	EXPECT_EQ(sw.netdev[3], &find("mv643xx_eth_port.0")->dev);
	EXPECT_EQ(sw.netdev[4], nullptr);
	EXPECT_EQ(sw.netdev[0], nullptr);
	// The record makes the switch's device when its bus registers.
	phytest::fake_bus mii;
	ASSERT_EQ(mii.reg("orion-mii", ~0u), 0);
	struct mdio_device *swdev = mii.bus->mdio_map[0x10];
	ASSERT_TRUE(swdev);
	EXPECT_STREQ(swdev->modalias, "mv88e6085");
	EXPECT_EQ(swdev->dev.platform_data, &sw);
	EXPECT_STREQ(dev_name(&swdev->dev), "orion-mii:10");
	EXPECT_FALSE(swdev->flags & MDIO_DEVICE_FLAG_PHY);
}
