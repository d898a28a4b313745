// Message-signalled interrupts on hierarchical domains: a device's vector
// blocks, MSI domains whose alloc fills each vector's level from the
// creator's table of MSI operations, and the message a vector writes,
// composed through the hierarchy when it is activated or moved.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/mmzone.h>
#include <ovrin/msi.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct msi_domain_info *info_of(const struct irq_domain *domain)
{
	return static_cast<struct msi_domain_info *>(domain->host_data);
}

unsigned long msi_domain_ops_get_hwirq(struct msi_domain_info *, msi_alloc_info_t *arg)
{
	return arg->hwirq;
}

int msi_domain_ops_prepare(struct irq_domain *, struct device *, int, msi_alloc_info_t *arg)
{
	memset(arg, 0, sizeof(*arg));
	return 0;
}

void msi_domain_ops_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	arg->desc = desc;
}

int msi_domain_ops_init(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq, unsigned long hwirq,
			msi_alloc_info_t *)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, info->chip, info->chip_data);
	if (info->handler && info->handler_name) {
		__irq_set_handler(virq, info->handler, 0, info->handler_name);
		if (info->handler_data)
			irq_set_handler_data(virq, info->handler_data);
	}
	return 0;
}

int msi_domain_ops_check(struct irq_domain *, struct msi_domain_info *, struct device *)
{
	return 0;
}

constexpr struct msi_domain_ops make_default_ops()
{
	struct msi_domain_ops ops {};
	ops.get_hwirq = msi_domain_ops_get_hwirq;
	ops.msi_init = msi_domain_ops_init;
	ops.msi_check = msi_domain_ops_check;
	ops.msi_prepare = msi_domain_ops_prepare;
	ops.set_desc = msi_domain_ops_set_desc;
	ops.domain_alloc_irqs = __msi_domain_alloc_irqs;
	ops.domain_free_irqs = __msi_domain_free_irqs;
	return ops;
}

// Read-only: a creator without a table gets this one, and the filling
// below only writes slots that are empty, none of which are empty here.
constinit const struct msi_domain_ops msi_domain_ops_default = make_default_ops();

// The second message is only for level-triggered MSI, which both the
// domain and its chip must support.
void msi_check_level(struct irq_domain *domain, const struct msi_msg *msg)
{
	struct msi_domain_info *info = info_of(domain);
	if (!((info->flags & MSI_FLAG_LEVEL_CAPABLE) && (info->chip->flags & IRQCHIP_SUPPORTS_LEVEL_MSI)))
		WARN_ON(msg[1].address_lo || msg[1].address_hi || msg[1].data);
}

void compose_and_write(struct irq_data *irq_data)
{
	struct msi_msg msg[2] = {};
	BUG_ON(irq_chip_compose_msi_msg(irq_data, msg));
	msi_check_level(irq_data->domain, msg);
	irq_chip_write_msi_msg(irq_data, msg);
}

int msi_domain_activate(struct irq_domain *, struct irq_data *irq_data, bool)
{
	compose_and_write(irq_data);
	return 0;
}

void msi_domain_deactivate(struct irq_domain *, struct irq_data *irq_data)
{
	struct msi_msg msg[2] = {};
	irq_chip_write_msi_msg(irq_data, msg);
}

int msi_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct msi_domain_info *info = info_of(domain);
	struct msi_domain_ops *ops = info->ops;
	auto *alloc_arg = static_cast<msi_alloc_info_t *>(arg);
	unsigned long hwirq = ops->get_hwirq(info, alloc_arg);

	if (irq_find_mapping(domain, hwirq) > 0)
		return -EEXIST;
	if (domain->parent) {
		int ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, arg);
		if (ret < 0)
			return ret;
	}
	for (unsigned int i = 0; i < nr_irqs; i++) {
		int ret = ops->msi_init(domain, info, virq + i, hwirq + i, alloc_arg);
		if (ret < 0) {
			if (ops->msi_free)
				while (i--)
					ops->msi_free(domain, info, virq + i);
			irq_domain_free_irqs_top(domain, virq, nr_irqs);
			return ret;
		}
	}
	return 0;
}

void msi_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct msi_domain_info *info = info_of(domain);
	if (info->ops->msi_free)
		for (unsigned int i = 0; i < nr_irqs; i++)
			info->ops->msi_free(domain, info, virq + i);
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

constexpr struct irq_domain_ops make_domain_ops()
{
	struct irq_domain_ops ops {};
	ops.alloc = msi_domain_alloc;
	ops.free = msi_domain_free;
	ops.activate = msi_domain_activate;
	ops.deactivate = msi_domain_deactivate;
	return ops;
}

// Every MSI domain's domain operations (the MSI operation table has the
// struct's own name).
constinit const struct irq_domain_ops msi_irq_domain_ops = make_domain_ops();

void msi_domain_update_dom_ops(struct msi_domain_info *info)
{
	struct msi_domain_ops *ops = info->ops;
	if (!ops) {
		info->ops = const_cast<struct msi_domain_ops *>(&msi_domain_ops_default);
		return;
	}
	const struct msi_domain_ops &def = msi_domain_ops_default;
	if (!ops->domain_alloc_irqs)
		ops->domain_alloc_irqs = def.domain_alloc_irqs;
	if (!ops->domain_free_irqs)
		ops->domain_free_irqs = def.domain_free_irqs;
	if (!(info->flags & MSI_FLAG_USE_DEF_DOM_OPS))
		return;
	if (!ops->get_hwirq)
		ops->get_hwirq = def.get_hwirq;
	if (!ops->msi_init)
		ops->msi_init = def.msi_init;
	if (!ops->msi_check)
		ops->msi_check = def.msi_check;
	if (!ops->msi_prepare)
		ops->msi_prepare = def.msi_prepare;
	if (!ops->set_desc)
		ops->set_desc = def.set_desc;
}

void msi_domain_update_chip_ops(struct msi_domain_info *info)
{
	struct irq_chip *chip = info->chip;
	BUG_ON(!chip || !chip->irq_mask || !chip->irq_unmask);
	if (!chip->irq_set_affinity)
		chip->irq_set_affinity = msi_domain_set_affinity;
}

// Reservation mode: a vector is only reserved at allocation and gets its
// final target when requested; only for PCI vectors that can be masked.
bool msi_check_reservation_mode(struct irq_domain *domain, struct msi_domain_info *info, struct device *dev)
{
	if (domain->bus_token != DOMAIN_BUS_PCI_MSI && domain->bus_token != DOMAIN_BUS_VMD_MSI)
		return false;
	if (!(info->flags & MSI_FLAG_MUST_REACTIVATE))
		return false;
	if (pci_msi_ignore_mask)
		return false;
	if (list_empty(&dev->msi_list))
		return false;
	struct msi_desc *desc = first_msi_entry(dev);
	return desc->msi_attrib.is_msix || desc->msi_attrib.maskbit;
}

bool no_online_target(const struct msi_desc *desc, unsigned int vector)
{
	return desc->affinity && !(desc->affinity[vector].mask.bits[0] & cpu_online_mask->bits[0]);
}

} // namespace

extern "C" {

struct msi_desc *alloc_msi_entry(struct device *dev, int nvec, const struct irq_affinity_desc *affinity)
{
	auto *desc = static_cast<struct msi_desc *>(kzalloc(sizeof(struct msi_desc), GFP_KERNEL));
	if (!desc)
		return nullptr;
	INIT_LIST_HEAD(&desc->list);
	desc->dev = dev;
	desc->nvec_used = unsigned(nvec);
	if (affinity) {
		desc->affinity = static_cast<struct irq_affinity_desc *>(
			kmemdup(affinity, size_t(nvec) * sizeof(*affinity), GFP_KERNEL));
		if (!desc->affinity) {
			kfree(desc);
			return nullptr;
		}
	}
	return desc;
}

void free_msi_entry(struct msi_desc *entry)
{
	kfree(entry->affinity);
	kfree(entry);
}

void __get_cached_msi_msg(struct msi_desc *entry, struct msi_msg *msg)
{
	*msg = entry->msg;
}

void get_cached_msi_msg(unsigned int irq, struct msi_msg *msg)
{
	struct msi_desc *entry = irq_get_msi_desc(irq);
	if (entry)
		__get_cached_msi_msg(entry, msg);
}

void irq_chip_write_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	data->chip->irq_write_msi_msg(data, msg);
}

int msi_domain_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	int ret = irq_chip_set_affinity_parent(irq_data, mask, force);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE)
		compose_and_write(irq_data);
	return ret;
}

struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					 struct irq_domain *parent)
{
	msi_domain_update_dom_ops(info);
	if (info->flags & MSI_FLAG_USE_DEF_CHIP_OPS)
		msi_domain_update_chip_ops(info);
	struct irq_domain *domain =
		irq_domain_create_hierarchy(parent, IRQ_DOMAIN_FLAG_MSI, 0, fwnode, &msi_irq_domain_ops, info);
	if (domain && !domain->name && info->chip)
		domain->name = info->chip->name;
	return domain;
}

struct msi_domain_info *msi_get_domain_info(const struct irq_domain *domain)
{
	return info_of(domain);
}

int msi_domain_prepare_irqs(struct irq_domain *domain, struct device *dev, int nvec, msi_alloc_info_t *arg)
{
	struct msi_domain_info *info = info_of(domain);
	int ret = info->ops->msi_check(domain, info, dev);
	if (ret == 0)
		ret = info->ops->msi_prepare(domain, dev, nvec, arg);
	return ret;
}

int msi_domain_populate_irqs(struct irq_domain *domain, struct device *dev, int virq_base, int nvec,
			     msi_alloc_info_t *arg)
{
	struct msi_domain_info *info = info_of(domain);
	struct msi_domain_ops *ops = info->ops;
	struct msi_desc *desc;
	int ret = 0;
	const unsigned int first = unsigned(virq_base), end = unsigned(virq_base + nvec);

	for_each_msi_entry(desc, dev) {
		if (WARN_ON(!desc->irq || desc->nvec_used != 1)) {
			ret = -EINVAL;
			break;
		}
		if (desc->irq < first || desc->irq >= end)
			continue;
		ops->set_desc(arg, desc);
		ret = irq_domain_alloc_irqs_hierarchy(domain, desc->irq, 1, arg);
		if (ret)
			break;
		irq_set_msi_desc_off(desc->irq, 0, desc);
	}
	if (ret) {
		for_each_msi_entry(desc, dev) {
			if (desc->irq >= first && desc->irq < end)
				irq_domain_free_irqs_common(domain, desc->irq, 1);
		}
	}
	return ret;
}

int __msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec)
{
	struct msi_domain_info *info = info_of(domain);
	struct msi_domain_ops *ops = info->ops;
	msi_alloc_info_t arg = {};
	struct msi_desc *desc;

	int ret = msi_domain_prepare_irqs(domain, dev, nvec, &arg);
	if (ret)
		return ret;

	for_each_msi_entry(desc, dev) {
		ops->set_desc(&arg, desc);
		int virq =
			__irq_domain_alloc_irqs(domain, -1, desc->nvec_used, NUMA_NO_NODE, &arg, false, desc->affinity);
		if (virq < 0) {
			ret = -ENOSPC;
			if (ops->handle_error)
				ret = ops->handle_error(domain, desc, ret);
			if (ops->msi_finish)
				ops->msi_finish(&arg, ret);
			return ret;
		}
		for (unsigned int i = 0; i < desc->nvec_used; i++)
			irq_set_msi_desc_off(unsigned(virq), i, desc);
	}
	if (ops->msi_finish)
		ops->msi_finish(&arg, 0);

	bool can_reserve = msi_check_reservation_mode(domain, info, dev);

	if (info->flags & MSI_FLAG_ACTIVATE_EARLY) {
		for_each_msi_entry(desc, dev) {
			dev_dbg(dev, "irq [%d-%d] for MSI\n", desc->irq, desc->irq + desc->nvec_used - 1);
			for (unsigned int i = 0; i < desc->nvec_used; i++) {
				struct irq_data *irq_data = irq_domain_get_irq_data(domain, desc->irq + i);
				if (!can_reserve) {
					irqd_clear(irq_data, IRQD_CAN_RESERVE);
					if (domain->flags & IRQ_DOMAIN_MSI_NOMASK_QUIRK)
						irqd_set(irq_data, IRQD_MSI_NOMASK_QUIRK);
				}
				if ((irqd_get(irq_data) & IRQD_AFFINITY_MANAGED) && no_online_target(desc, i)) {
					irqd_set(irq_data, IRQD_MANAGED_SHUTDOWN);
					continue;
				}
				ret = irq_domain_activate_irq(irq_data, can_reserve);
				if (ret) {
					msi_domain_free_irqs(domain, dev);
					return ret;
				}
			}
		}
	}

	// The final target is chosen when the line is requested.
	if (can_reserve) {
		for_each_msi_entry(desc, dev)
			for (unsigned int i = 0; i < desc->nvec_used; i++)
				irqd_clear(irq_domain_get_irq_data(domain, desc->irq + i), IRQD_ACTIVATED);
	}
	return 0;
}

int msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec)
{
	return info_of(domain)->ops->domain_alloc_irqs(domain, dev, nvec);
}

void __msi_domain_free_irqs(struct irq_domain *domain, struct device *dev)
{
	struct msi_desc *desc;
	for_each_msi_entry(desc, dev) {
		for (unsigned int i = 0; desc->irq && i < desc->nvec_used; i++) {
			struct irq_data *irq_data = irq_domain_get_irq_data(domain, desc->irq + i);
			if (irq_data)
				irq_domain_deactivate_irq(irq_data);
		}
	}
	for_each_msi_entry(desc, dev) {
		if (desc->irq) {
			irq_domain_free_irqs(desc->irq, desc->nvec_used);
			desc->irq = 0;
		}
	}
}

void msi_domain_free_irqs(struct irq_domain *domain, struct device *dev)
{
	info_of(domain)->ops->domain_free_irqs(domain, dev);
}

} // extern "C"
