// Debug-level messages of the device layers as dynamic-debug records: one
// record of each layer (the device bus, register maps, I2C, interrupt
// domains, the PHY layer, PCI wake-up, power supplies, GPIO's sysfs
// interface, input force feedback, operating points, the serial device bus
// and the BER decoder) is silent until a query switches it on, then prints
// with its values, and is silent again once switched off.
#include "ovtest.h"
#include "base/dm_fixture.h"
#include "gpio/gpio_fixture.h"
#include "input/input_fixture.h"
#include "net/phy/phy_fixture.h"

#include "../../../drivers/base/regmap/internal.h"
#include "../../../drivers/pci/pci.h"

#include <ovrin/asn1_decoder.h>
#include <ovrin/device.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/i2c.h>
#include <ovrin/irqdomain.h>
#include <ovrin/pci.h>
#include <ovrin/phy.h>
#include <ovrin/pm_opp.h>
#include <ovrin/power_supply.h>
#include <ovrin/serdev.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

int query(const char *text)
{
	char buf[160];
	strscpy(buf, text, sizeof buf);
	return ddebug_exec_queries(buf, nullptr);
}

struct bus_type ddtest_bus = {.name = "ddtest"};

void bus_trigger()
{
	dmtest::ready();
	if (bus_register(&ddtest_bus) == 0)
		bus_unregister(&ddtest_bus);
}

void regmap_trigger()
{
	auto *map = static_cast<struct regmap *>(kzalloc(sizeof(struct regmap), GFP_KERNEL));
	if (!map)
		return;
	map->debugfs_disable = true;
	regmap_debugfs_init(map);
	kfree(map);
}

void i2c_trigger()
{
	struct i2c_msg msg = {.addr = 0x50, .flags = 0, .len = 0, .buf = nullptr};
	i2c_get_dma_safe_msg_buf(&msg, 0);
}

void irq_domain_trigger()
{
	static const struct irq_domain_ops no_alloc = {};
	struct irq_domain domain = {};
	domain.ops = &no_alloc;
	irq_domain_alloc_irqs_hierarchy(&domain, 1, 1, nullptr);
}

int nop_probe(struct phy_device *)
{
	return 0;
}

void phy_trigger()
{
	static struct phy_driver drv;
	phytest::ready();
	memset(&drv, 0, sizeof drv);
	drv.phy_id = 0x0ddeb009;
	drv.phy_id_mask = 0xffffffff;
	drv.name = "ddtest PHY";
	drv.probe = nop_probe;
	if (phy_driver_register(&drv, nullptr) == 0)
		phy_driver_unregister(&drv);
}

void pme_trigger()
{
	auto *pdev = static_cast<struct pci_dev *>(kzalloc(sizeof(struct pci_dev), GFP_KERNEL));
	if (!pdev)
		return;
	// No PME capability and no polling: only the report.
	pci_pme_active(pdev, false);
	kfree(pdev);
}

void power_supply_trigger()
{
	auto *dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	if (!dev)
		return;
	power_supply_uevent(dev, nullptr);
	kfree(dev);
}

void gpio_sysfs_trigger()
{
	gpio_test::ready();
	gpiod_export(nullptr, false);
}

void force_feedback_trigger()
{
	inputtest::ready();
	struct input_dev *d = input_allocate_device();
	if (!d)
		return;
	if (input_ff_create(d, 1) == 0)
		input_ff_flush(d, nullptr);
	input_free_device(d);
}

void opp_trigger()
{
	auto *dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	if (!dev)
		return;
	// No table: refused before the model is asked.
	dev_pm_opp_of_register_em(dev, nullptr);
	kfree(dev);
}

void serdev_trigger()
{
	auto *parent = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	if (!parent)
		return;
	struct serdev_controller *ctrl = serdev_controller_alloc(parent, 0);
	if (ctrl)
		put_device(&ctrl->dev);
	kfree(parent);
}

void asn1_trigger()
{
	// An empty machine runs out before its first opcode.
	static const unsigned char machine[] = {ASN1_OP_COMPLETE};
	static const unsigned char data[] = {0x05, 0x00};
	const struct asn1_decoder d = {.machine = machine, .machlen = 0, .actions = nullptr};
	asn1_ber_decoder(&d, nullptr, data, sizeof data);
}

// The image's record of a file whose format holds the text.
struct _ddebug *find_site(const char *file, const char *format)
{
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++)
		if (!strcmp(d->filename, file) && strstr(d->format, format))
			return d;
	return nullptr;
}

} // namespace

OVTEST(debug_records, each_layer_prints_only_while_switched_on)
{
	const struct {
		const char *layer;
		const char *file;
		const char *format; // a part of the record's format
		void (*trigger)();
		const char *text;
	} rows[] = {
		{"device bus", "drivers/base/bus.cpp", "': registered", bus_trigger, "bus: 'ddtest': registered\n"},
		{"register maps", "drivers/base/regmap/regmap-debugfs.cpp", "locking disabled", regmap_trigger,
		 "regmap locking disabled - not creating debugfs entries\n"},
		{"I2C", "drivers/i2c/i2c-core-xfer.cpp", "is bogus", i2c_trigger,
		 "i2c-core: DMA buffer for addr=0x50 with length 0 is bogus\n"},
		{"interrupt domains", "kernel/irq/irqdomain_hierarchy.cpp", "alloc() is NULL", irq_domain_trigger,
		 "irq: domain->ops->alloc() is NULL\n"},
		{"PHY layer", "drivers/net/phy/phy_device.cpp", "Registered new driver", phy_trigger,
		 "libphy: ddtest PHY: Registered new driver\n"},
		{"PCI wake-up", "drivers/pci/wake.cpp", "PME# %s", pme_trigger, "PME# disabled\n"},
		{"power supplies", "drivers/power/supply/power_supply_sysfs.cpp", "No power supply yet",
		 power_supply_trigger, "No power supply yet\n"},
		{"GPIO sysfs", "drivers/gpio/gpiolib-sysfs.cpp", "invalid gpio descriptor", gpio_sysfs_trigger,
		 "gpiod_export: invalid gpio descriptor\n"},
		{"force feedback", "drivers/input/ff-core.cpp", "flushing now", force_feedback_trigger,
		 "flushing now\n"},
		{"operating points", "drivers/opp/cpu.cpp", "register Energy Model", opp_trigger,
		 "register Energy Model -22\n"},
		{"serial device bus", "drivers/tty/serdev/core.cpp", "allocated controller", serdev_trigger,
		 "allocated controller 0x"},
		{"BER decoder", "lib/asn1_decoder.cpp", "ASN1: %s", asn1_trigger,
		 "ASN1: Machine overrun error [m=0 d=0"},
	};
	static const char table[] = "ddtest_layer";
	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	for (const auto &row : rows) {
		t->context = row.layer;
		struct _ddebug *site = find_site(row.file, row.format);
		EXPECT_TRUE(site != nullptr);
		if (!site)
			continue;
		EXPECT_EQ(site->flags, 0u);
		// The image's records are not registered in this image: this one
		// is, alone, so that the query can match nothing else.
		ddebug_add_module(site, 1, table);
		ovtest_capture_start();
		row.trigger();
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains(row.text));

		char on[160];
		snprintf(on, sizeof on, "file %s format \"%s\" +p", row.file, row.format);
		EXPECT_EQ(query(on), 1);
		ovtest_capture_start();
		row.trigger();
		ovtest_capture_stop();
		EXPECT_LOGGED(row.text);

		on[strlen(on) - 2] = '-';
		EXPECT_EQ(query(on), 1);
		ovtest_capture_start();
		row.trigger();
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains(row.text));
		ddebug_remove_module(table);
	}
	console_loglevel = saved_level;
}
