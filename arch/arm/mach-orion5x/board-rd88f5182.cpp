// The RD-88F5182 NAS reference board (machine 1508, or described by a
// device tree): its PCI slot, whose interrupt lines come in on two GPIO lines (IntA on GPIO 7,
// IntB on GPIO 6), both level-triggered and active low.
#include <asm/head.h>
#include <asm/mach-pci.h>
#include <ovrin/gpio.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>

#include "orion5x.h"

namespace {

// The slot's device number on the local PCI bus.
constexpr u8 RD88F5182_PCI_SLOT0_OFFS = 7;
constexpr unsigned int RD88F5182_PCI_SLOT0_IRQ_A_PIN = 7;
constexpr unsigned int RD88F5182_PCI_SLOT0_IRQ_B_PIN = 6;

// The lines preinit made interrupt inputs.  A line that could not be made
// one is given back and maps to no interrupt: a device on it would get a
// line nobody configured.
constinit bool irq_a_ready, irq_b_ready;

// Requests a line as a level-low interrupt input: true when it is one.
bool pci_irq_line(unsigned int pin, const char *label, const char *request_failed)
{
	if (gpio_request(pin, label)) {
		printk(KERN_ERR "%s %d\n", request_failed, pin);
		return false;
	}
	int irq = gpio_to_irq(pin);
	if (gpio_direction_input(pin) || irq < 0 || irq_set_irq_type(unsigned(irq), IRQ_TYPE_LEVEL_LOW)) {
		printk(KERN_ERR "rd88f5182_pci_preinit failed to set_irq_type pin %d\n", pin);
		gpio_free(pin);
		return false;
	}
	return true;
}

constinit struct hw_pci rd88f5182_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.preinit = rd88f5182_pci_preinit,
	.map_irq = rd88f5182_pci_map_irq,
};

} // namespace

extern "C" {

void rd88f5182_pci_preinit(void)
{
	irq_a_ready =
		pci_irq_line(RD88F5182_PCI_SLOT0_IRQ_A_PIN, "PCI IntA", "rd88f5182_pci_preinit failed to request gpio");
	irq_b_ready =
		pci_irq_line(RD88F5182_PCI_SLOT0_IRQ_B_PIN, "PCI IntB", "rd88f5182_pci_preinit failed to gpio_request");
}

int rd88f5182_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	// Devices behind the PCIe link have their interrupt from the host.
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;

	if (slot != RD88F5182_PCI_SLOT0_OFFS)
		return -1;
	if (pin == 1)
		return irq_a_ready ? gpio_to_irq(RD88F5182_PCI_SLOT0_IRQ_A_PIN) : -1;
	return irq_b_ready ? gpio_to_irq(RD88F5182_PCI_SLOT0_IRQ_B_PIN) : -1;
}

int __init rd88f5182_pci_init(void)
{
	if (__machine_arch_type == 1508 || of_machine_is_compatible("marvell,rd-88f5182-nas"))
		pci_common_init(&rd88f5182_pci);
	return 0;
}
subsys_initcall(rd88f5182_pci_init);

} // extern "C"
