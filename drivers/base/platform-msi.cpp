// Platform MSI: message-signalled interrupts for devices off PCI.  Each
// device using them gets a device id from one global allocator, and each of
// its messages the hardware number devid << 11 | index; the device's MSI
// descriptors sit on its msi_list in index order.  Devices either take
// their vectors straight from their MSI domain or build a domain of their
// own above it (a device domain) whose vectors are populated on demand.
#include <ovrin/lock_held.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/msi.h>
#include <ovrin/slab.h>

#define DEV_ID_SHIFT 21
#define MAX_DEV_MSIS (1 << (32 - DEV_ID_SHIFT))

// The per-device record: what the default operations need to number and
// write the device's messages.
struct platform_msi_priv_data {
	struct device *dev;
	void *host_data;
	msi_alloc_info_t arg;
	irq_write_msi_msg_t write_msg;
	int devid;
};

namespace {

// Zero but for its flags, set before any C code runs.
constinit struct ida platform_msi_devid_ida = {};
BSS_INIT_FIELD(platform_msi_devid_ida_flags, platform_msi_devid_ida.xa.xa_flags, IDA_INIT_FLAGS);

unsigned long platform_msi_calc_hwirq(const struct msi_desc *desc)
{
	unsigned long devid = unsigned(desc->platform.msi_priv_data->devid);
	return (devid << (32 - DEV_ID_SHIFT)) | desc->platform.msi_index;
}

void platform_msi_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	arg->desc = desc;
	arg->hwirq = platform_msi_calc_hwirq(desc);
}

int platform_msi_init(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq, unsigned long hwirq,
		      msi_alloc_info_t *)
{
	return irq_domain_set_hwirq_and_chip(domain, virq, hwirq, info->chip, info->chip_data);
}

void platform_msi_update_dom_ops(struct msi_domain_info *info)
{
	struct msi_domain_ops *ops = info->ops;
	BUG_ON(!ops);
	if (!ops->msi_init)
		ops->msi_init = platform_msi_init;
	if (!ops->set_desc)
		ops->set_desc = platform_msi_set_desc;
}

void platform_msi_write_msg(struct irq_data *data, struct msi_msg *msg)
{
	struct msi_desc *desc = irq_data_get_msi_desc(data);
	desc->platform.msi_priv_data->write_msg(desc, msg);
}

void platform_msi_update_chip_ops(struct msi_domain_info *info)
{
	struct irq_chip *chip = info->chip;
	BUG_ON(!chip);
	if (!chip->irq_mask)
		chip->irq_mask = irq_chip_mask_parent;
	if (!chip->irq_unmask)
		chip->irq_unmask = irq_chip_unmask_parent;
	if (!chip->irq_eoi)
		chip->irq_eoi = irq_chip_eoi_parent;
	if (!chip->irq_set_affinity)
		chip->irq_set_affinity = msi_domain_set_affinity;
	if (!chip->irq_write_msi_msg)
		chip->irq_write_msi_msg = platform_msi_write_msg;
	if (WARN_ON((info->flags & MSI_FLAG_LEVEL_CAPABLE) && !(chip->flags & IRQCHIP_SUPPORTS_LEVEL_MSI)))
		info->flags &= ~u32(MSI_FLAG_LEVEL_CAPABLE);
}

// Removes the descriptors whose index lies in [base, base + nvec).
void platform_msi_free_descs(struct device *dev, unsigned int base, unsigned int nvec)
{
	struct msi_desc *desc, *tmp;
	list_for_each_entry_safe(desc, tmp, &dev->msi_list, list) {
		if (desc->platform.msi_index >= base && desc->platform.msi_index < base + nvec) {
			list_del(&desc->list);
			free_msi_entry(desc);
		}
	}
}

// Appends nvec one-vector descriptors, indices following the last one's,
// bound to virq, virq + 1, ... (none when virq is 0).  A batch that cannot
// be made completely is taken off again.
int platform_msi_alloc_descs_with_irq(struct device *dev, int virq, unsigned int nvec,
				      struct platform_msi_priv_data *data)
{
	unsigned int base = 0;
	if (!list_empty(&dev->msi_list)) {
		struct msi_desc *last = list_last_entry(&dev->msi_list, struct msi_desc, list);
		base = last->platform.msi_index + 1u;
	}
	for (unsigned int i = 0; i < nvec; i++) {
		struct msi_desc *desc = alloc_msi_entry(dev, 1, nullptr);
		if (!desc) {
			platform_msi_free_descs(dev, base, i);
			return -ENOMEM;
		}
		desc->platform.msi_priv_data = data;
		desc->platform.msi_index = u16(base + i);
		desc->irq = virq ? unsigned(virq) + i : 0;
		list_add_tail(&desc->list, &dev->msi_list);
	}
	return 0;
}

struct platform_msi_priv_data *platform_msi_alloc_priv_data(struct device *dev, unsigned int nvec,
							    irq_write_msi_msg_t write_msi_msg)
{
	// A device id only has room for 2048 messages.
	if (!dev->msi_domain || !write_msi_msg || !nvec || nvec > MAX_DEV_MSIS)
		return static_cast<struct platform_msi_priv_data *>(ERR_PTR(-EINVAL));
	if (dev->msi_domain->bus_token != DOMAIN_BUS_PLATFORM_MSI) {
		dev_err(dev, "Incompatible msi_domain, giving up\n");
		return static_cast<struct platform_msi_priv_data *>(ERR_PTR(-EINVAL));
	}
	if (!list_empty(&dev->msi_list))
		return static_cast<struct platform_msi_priv_data *>(ERR_PTR(-EBUSY));

	auto *datap = static_cast<struct platform_msi_priv_data *>(
		kzalloc(sizeof(struct platform_msi_priv_data), GFP_KERNEL));
	if (!datap)
		return static_cast<struct platform_msi_priv_data *>(ERR_PTR(-ENOMEM));
	int id = ida_alloc_max(&platform_msi_devid_ida, (1u << DEV_ID_SHIFT) - 1, GFP_KERNEL);
	if (id < 0) {
		kfree(datap);
		return static_cast<struct platform_msi_priv_data *>(ERR_PTR(id));
	}
	datap->devid = id;
	datap->write_msg = write_msi_msg;
	datap->dev = dev;
	return datap;
}

void platform_msi_free_priv_data(struct platform_msi_priv_data *data)
{
	ida_free(&platform_msi_devid_ida, unsigned(data->devid));
	kfree(data);
}

} // namespace

extern "C" {

struct irq_domain *platform_msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
						  struct irq_domain *parent)
{
	if (info->flags & MSI_FLAG_USE_DEF_DOM_OPS)
		platform_msi_update_dom_ops(info);
	if (info->flags & MSI_FLAG_USE_DEF_CHIP_OPS)
		platform_msi_update_chip_ops(info);
	struct irq_domain *domain = msi_create_irq_domain(fwnode, info, parent);
	if (domain)
		irq_domain_update_bus_token(domain, DOMAIN_BUS_PLATFORM_MSI);
	return domain;
}

int platform_msi_domain_alloc_irqs(struct device *dev, unsigned int nvec, irq_write_msi_msg_t write_msi_msg)
{
	struct platform_msi_priv_data *data = platform_msi_alloc_priv_data(dev, nvec, write_msi_msg);
	if (IS_ERR(data))
		return int(PTR_ERR(data));
	int err = platform_msi_alloc_descs_with_irq(dev, 0, nvec, data);
	if (err)
		goto out_free_priv;
	err = msi_domain_alloc_irqs(dev->msi_domain, dev, int(nvec));
	if (err)
		goto out_free_desc;
	return 0;

out_free_desc:
	platform_msi_free_descs(dev, 0, nvec);
out_free_priv:
	platform_msi_free_priv_data(data);
	return err;
}

void platform_msi_domain_free_irqs(struct device *dev)
{
	// The interrupts' teardown writes their messages through the private
	// data (its write function): it goes last.
	struct platform_msi_priv_data *data =
		list_empty(&dev->msi_list) ? nullptr : first_msi_entry(dev)->platform.msi_priv_data;
	msi_domain_free_irqs(dev->msi_domain, dev);
	platform_msi_free_descs(dev, 0, MAX_DEV_MSIS);
	if (data)
		platform_msi_free_priv_data(data);
}

void *platform_msi_get_host_data(struct irq_domain *domain)
{
	return static_cast<struct platform_msi_priv_data *>(domain->host_data)->host_data;
}

struct irq_domain *__platform_msi_create_device_domain(struct device *dev, unsigned int nvec, bool is_tree,
						       irq_write_msi_msg_t write_msi_msg,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct platform_msi_priv_data *data = platform_msi_alloc_priv_data(dev, nvec, write_msi_msg);
	if (IS_ERR(data))
		return nullptr;
	data->host_data = host_data;
	struct irq_domain *domain =
		irq_domain_create_hierarchy(dev->msi_domain, 0, is_tree ? 0 : nvec, dev->fwnode, ops, data);
	if (!domain)
		goto free_priv;
	if (msi_domain_prepare_irqs(domain->parent, dev, int(nvec), &data->arg))
		goto free_domain;
	return domain;

free_domain:
	irq_domain_remove(domain);
free_priv:
	platform_msi_free_priv_data(data);
	return nullptr;
}

// Runs from the device domain's allocation.
int platform_msi_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	lock_held(&irq_domain_mutex);
	auto *data = static_cast<struct platform_msi_priv_data *>(domain->host_data);
	int err = platform_msi_alloc_descs_with_irq(data->dev, int(virq), nr_irqs, data);
	if (err)
		return err;
	err = msi_domain_populate_irqs(domain->parent, data->dev, int(virq), int(nr_irqs), &data->arg);
	if (err)
		platform_msi_domain_free(domain, virq, nr_irqs);
	return err;
}

void platform_msi_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nvec)
{
	auto *data = static_cast<struct platform_msi_priv_data *>(domain->host_data);
	struct msi_desc *desc, *tmp;
	list_for_each_entry_safe(desc, tmp, &data->dev->msi_list, list) {
		if (WARN_ON(!desc->irq || desc->nvec_used != 1))
			return;
		if (!(desc->irq >= virq && desc->irq < virq + nvec))
			continue;
		irq_domain_free_irqs_common(domain, desc->irq, 1);
		list_del(&desc->list);
		free_msi_entry(desc);
	}
}

} // extern "C"
