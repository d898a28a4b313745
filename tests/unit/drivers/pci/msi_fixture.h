// A PCI MSI domain of the tests' own for one function: messages to
// 0xf1020000 with data 0x100 + the hardware number, an MSI-X table in
// memory behind BAR0 + 0x800.
#pragma once

#include "pci_fixture.h"

#include <asm/io.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/msi.h>
#include <ovrin/radix-tree.h>

namespace pcitest {

// The MSI-X table of the endpoint, in memory: BAR0 + 0x800 maps here.
alignas(16) inline u32 msix_table[32][4];
inline phys_addr_t msix_table_phys;

inline void __iomem *map_msix_table(phys_addr_t phys, size_t size, unsigned int, void *)
{
	if (phys == msix_table_phys && size <= sizeof msix_table)
		return msix_table;
	return nullptr;
}

inline bool unmap_msix_table(volatile void __iomem *addr)
{
	return addr == static_cast<volatile void *>(msix_table);
}

// An interrupt controller taking PCI messages: address 0xf1020000 (and a
// high half of `high`), data 0x100 + the hardware number; a PCI MSI domain
// with every default above it.
struct msi_controller {
	struct irq_domain *parent = nullptr;
	struct irq_chip parent_chip {};
	struct irq_domain *d = nullptr;
	struct irq_chip chip {};
	struct msi_domain_info info {};
	u32 high = 0;
	void __iomem *(*saved_ioremap)(phys_addr_t, size_t, unsigned int, void *);

	static inline msi_controller *self;

	static int alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
	{
		auto *info = static_cast<msi_alloc_info_t *>(arg);
		for (unsigned int i = 0; i < nr; i++)
			irq_domain_set_hwirq_and_chip(d, virq + i, info->hwirq + i, &self->parent_chip, self);
		return 0;
	}
	static void compose(struct irq_data *data, struct msi_msg *msg)
	{
		msg->address_lo = 0xf1020000;
		msg->address_hi = self->high;
		msg->data = 0x100 + u32(data->hwirq & 0xfff);
	}
	static constexpr struct irq_domain_ops make_ops()
	{
		struct irq_domain_ops o {};
		o.alloc = alloc;
		o.free = irq_domain_free_irqs_common;
		return o;
	}
	static const struct irq_domain_ops parent_ops;

	struct pci_dev *dev;

	explicit msi_controller(struct pci_dev *dev_, u32 flags = MSI_FLAG_MULTI_PCI_MSI | MSI_FLAG_PCI_MSIX)
	    : dev(dev_)
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		self = this;
		parent_chip.name = "msi-parent";
		parent_chip.irq_compose_msi_msg = compose;
		parent = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &parent_ops, this);
		chip.name = "pci-msi";
		info.flags = flags | MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS;
		info.chip = &chip;
		d = pci_msi_create_irq_domain(nullptr, &info, parent);
		dev_set_msi_domain(&dev->dev, d);
		msix_table_phys = pci_resource_start(dev, 0) + 0x800;
		memset(msix_table, 0, sizeof msix_table);
		saved_ioremap = arch_ioremap_caller;
		arch_ioremap_caller = map_msix_table;
		unit_iounmap_hook = unmap_msix_table;
	}
	~msi_controller()
	{
		// The vectors go back before their domain does.
		pci_free_irq_vectors(dev);
		dev_set_msi_domain(&dev->dev, nullptr);
		arch_ioremap_caller = saved_ioremap;
		unit_iounmap_hook = nullptr;
		if (d)
			irq_domain_remove(d);
		if (parent)
			irq_domain_remove(parent);
	}
	msi_controller(const msi_controller &) = delete;
	msi_controller &operator=(const msi_controller &) = delete;

	// Mask or unmask one vector as the interrupt core would.
	static void mask(unsigned int irq, bool on)
	{
		struct irq_data *data = irq_get_irq_data(irq);
		if (on)
			data->chip->irq_mask(data);
		else
			data->chip->irq_unmask(data);
	}
};
inline const struct irq_domain_ops msi_controller::parent_ops = msi_controller::make_ops();

} // namespace pcitest
