// Legacy interrupts: a function's INTx pin translated through the device
// tree's "interrupt-map" (swizzled across bridges without a node), the
// interrupt assigned before a driver probes, and requests by vector.
#include "pci.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of.h>
#include <ovrin/of_irq.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/stdarg.h>
#include <ovrin/sprintf.h>

namespace {

int of_irq_parse_pci(const struct pci_dev *pdev, struct of_phandle_args *out_irq)
{
	int rc;
	struct device_node *dn = pdev->dev.of_node;
	if (dn) {
		rc = of_irq_parse_one(dn, 0, out_irq);
		if (!rc)
			return 0;
	}

	u8 pin;
	rc = pci_read_config_byte(pdev, PCI_INTERRUPT_PIN, &pin);
	if (rc == 0) {
		if (pin == 0)
			return -ENODEV;
		// Up to the first bridge with a node, or the root bus's.
		struct device_node *ppnode = nullptr;
		for (;;) {
			struct pci_dev *ppdev = pdev->bus->self;
			if (!ppdev) {
				ppnode = pdev->bus->dev.of_node;
				if (!ppnode)
					rc = -EINVAL;
				break;
			}
			ppnode = ppdev->dev.of_node;
			if (ppnode)
				break;
			pin = pci_swizzle_interrupt_pin(pdev, pin);
			pdev = ppdev;
		}
		if (!rc) {
			__be32 laddr[3];
			out_irq->np = ppnode;
			out_irq->args_count = 1;
			out_irq->args[0] = pin;
			laddr[0] = cpu_to_be32((pdev->bus->number << 16) | (pdev->devfn << 8));
			laddr[1] = laddr[2] = cpu_to_be32(0);
			rc = of_irq_parse_raw(laddr, out_irq);
			if (!rc)
				return 0;
		}
	}
	if (rc == -ENOENT) {
		dev_warn(&pdev->dev, "%s: no interrupt-map found, INTx interrupts not available\n", "of_irq_parse_pci");
		pr_warn_once("PCI: OF: %s: possibly some PCI slots don't have level triggered interrupts capability\n",
			     "of_irq_parse_pci");
	} else {
		dev_err(&pdev->dev, "%s: failed with rc=%d\n", "of_irq_parse_pci", rc);
	}
	return rc;
}

} // namespace

extern "C" {

int of_irq_parse_and_map_pci(const struct pci_dev *dev, u8, u8)
{
	struct of_phandle_args oirq;
	if (of_irq_parse_pci(dev, &oirq))
		return 0;
	return static_cast<int>(irq_create_of_mapping(&oirq));
}

void pci_assign_irq(struct pci_dev *dev)
{
	struct pci_host_bridge *hbrg = pci_find_host_bridge(dev->bus);
	if (!hbrg->map_irq) {
		pci_dbg(dev, "runtime IRQ mapping not provided by arch\n");
		return;
	}
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	// A pin beyond INTD is taken as INTA.
	if (pin > 4)
		pin = 1;
	int irq = 0;
	if (pin) {
		u8 slot = 0xff;
		if (hbrg->swizzle_irq)
			slot = hbrg->swizzle_irq(dev, &pin);
		irq = hbrg->map_irq(dev, slot, pin);
		if (irq == -1)
			irq = 0;
	}
	dev->irq = static_cast<unsigned int>(irq);
	pci_dbg(dev, "assign IRQ: got %d\n", dev->irq);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, static_cast<u8>(irq));
}

int pci_request_irq(struct pci_dev *dev, unsigned int nr, irq_handler_t handler, irq_handler_t thread_fn, void *dev_id,
		    const char *fmt, ...)
{
	unsigned long irqflags = IRQREQ_SHARED;
	if (!handler)
		irqflags |= IRQREQ_ONESHOT;
	va_list ap;
	va_start(ap, fmt);
	char *devname = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	if (!devname)
		return -ENOMEM;
	int vector = pci_irq_vector(dev, nr);
	int ret = vector < 0 ? vector
			     : request_threaded_irq(static_cast<unsigned int>(vector), handler, thread_fn, irqflags,
						    devname, dev_id);
	if (ret)
		kfree(devname);
	return ret;
}

void pci_free_irq(struct pci_dev *dev, unsigned int nr, void *dev_id)
{
	int vector = pci_irq_vector(dev, nr);
	if (vector < 0)
		return;
	kfree(free_irq(static_cast<unsigned int>(vector), dev_id));
}

} // extern "C"
