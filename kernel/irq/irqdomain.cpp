// Interrupt domains: creating and publishing a controller's domain, the
// search for the domain of a firmware specifier, associating virqs with
// hwirqs, and the reverse maps the interrupt road reads on every
// interrupt (a linear array below revmap_size, a radix tree above).
//
// irq_domain_mutex serialises the list, every association and every
// mapping (lookup and creation under one hold); irq_find_mapping takes no
// lock.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/lock_held.h>

#include "internals.h"

extern "C" {
constinit LIST_HEAD(irq_domain_list);
constinit const struct fwnode_operations irqchip_fwnode_ops = {};
constinit DEFINE_MUTEX(irq_domain_mutex);
}

namespace irq_core {

void irq_domain_clear_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	if (hwirq < domain->revmap_size) {
		domain->linear_revmap[hwirq] = 0;
	} else {
		mutex_lock(&domain->revmap_tree_mutex);
		radix_tree_delete(&domain->revmap_tree, hwirq);
		mutex_unlock(&domain->revmap_tree_mutex);
	}
}

void irq_domain_set_mapping(struct irq_domain *domain, unsigned long hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size) {
		domain->linear_revmap[hwirq] = irq_data->irq;
	} else {
		mutex_lock(&domain->revmap_tree_mutex);
		radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
		mutex_unlock(&domain->revmap_tree_mutex);
	}
}

} // namespace irq_core

using namespace irq_core;

namespace {

constinit struct irq_domain *irq_default_domain = nullptr;
constinit atomic_t unknown_domains = ATOMIC_INIT(0);

// A node's path for messages, or "<no-node>" for other kinds of node.
struct node_label {
	char text[128];

	explicit node_label(struct fwnode_handle *fwnode)
	{
		struct device_node *np = to_of_node(fwnode);
		if (np)
			snprintf(text, sizeof text, "%pOF", np);
		else
			strscpy(text, "<no-node>", sizeof text);
	}
};

struct domain_lock {
	domain_lock() { mutex_lock(&irq_domain_mutex); }
	~domain_lock() { mutex_unlock(&irq_domain_mutex); }
	domain_lock(const domain_lock &) = delete;
	domain_lock &operator=(const domain_lock &) = delete;
};

struct irq_domain *__irq_domain_create(struct fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_max,
				       int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	auto *domain = static_cast<struct irq_domain *>(
		kzalloc(sizeof(struct irq_domain) + sizeof(unsigned int) * size, GFP_KERNEL));
	if (!domain)
		return nullptr;

	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			domain->name = kstrdup(fwid->name, GFP_KERNEL);
			if (!domain->name) {
				kfree(domain);
				return nullptr;
			}
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
			break;
		default:
			domain->name = fwid->name;
			break;
		}
		domain->fwnode = fwnode;
	} else if (is_of_node(fwnode) || is_software_node(fwnode)) {
		char *name = kasprintf(GFP_KERNEL, "%pfw", fwnode);
		if (!name) {
			kfree(domain);
			return nullptr;
		}
		// A path's slashes would make sub-directories of its name.
		strreplace(name, '/', ':');
		domain->name = name;
		domain->fwnode = fwnode;
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}

	if (!domain->name) {
		if (fwnode)
			pr_err("irq: Invalid fwnode type for irqdomain\n");
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", atomic_inc_return(&unknown_domains));
		if (!domain->name) {
			kfree(domain);
			return nullptr;
		}
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}

	fwnode_handle_get(domain->fwnode);
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_tree_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	domain->revmap_direct_max_irq = unsigned(direct_max);
	if (ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	return domain;
}

void __irq_domain_publish(struct irq_domain *domain)
{
	{
		domain_lock l;
		list_add(&domain->link, &irq_domain_list);
	}
	pr_debug("irq: Added domain %s\n", domain->name);
}

int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	lock_held(&irq_domain_mutex);
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", int(hwirq), domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			// -EPERM is a quiet refusal.
			if (ret != -EPERM)
				pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name,
					hwirq, virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
		if (!domain->name && irq_data->chip)
			domain->name = irq_data->chip->name;
	}

	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, unsigned long hwirq,
						const struct irq_affinity_desc *affinity)
{
	lock_held(&irq_domain_mutex);
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, -1, affinity);
	if (virq <= 0) {
		pr_debug("irq: -> virq allocation failed\n");
		return 0;
	}
	if (irq_domain_associate_locked(domain, unsigned(virq), hwirq)) {
		irq_free_desc(unsigned(virq));
		return 0;
	}
	pr_debug("irq: irq %lu on domain %s mapped to virtual irq %u\n", hwirq, node_label(domain->fwnode).text,
		 unsigned(virq));
	return unsigned(virq);
}

int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq, unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, to_of_node(fwspec->fwnode), fwspec->param, unsigned(fwspec->param_count), hwirq,
				     type);
	*hwirq = fwspec->param[0];
	return 0;
}

unsigned int irq_trigger_type_of(unsigned int virq)
{
	struct irq_data *d = irq_get_irq_data(virq);
	return d ? irqd_get_trigger_type(d) : 0;
}

} // namespace

extern "C" {

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_create(fwnode, size, hwirq_max, direct_max, ops, host_data);
	if (domain)
		__irq_domain_publish(domain);
	return domain;
}

struct irq_domain *irq_domain_add_simple(struct device_node *of_node, unsigned int size, unsigned int first_irq,
					 const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(of_node_to_fwnode(of_node), size, size, 0, ops, host_data);
	if (!domain)
		return nullptr;
	// Without a first number the lines are mapped on demand; virq 0
	// is never a line.
	if (first_irq > 0) {
		int rc = __irq_alloc_descs(int(first_irq), first_irq, size, -1, nullptr, nullptr);
		if (rc < 0)
			pr_info("irq: Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, int(size));
	}
	return domain;
}

struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size, unsigned int first_irq,
					 unsigned long first_hwirq, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(of_node_to_fwnode(of_node), unsigned(first_hwirq + size),
						     first_hwirq + size, 0, ops, host_data);
	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, int(size));
	return domain;
}

struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags, unsigned int size,
					       struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
					       void *host_data)
{
	struct irq_domain *domain = __irq_domain_create(fwnode, size, size ? size : ~0ul, 0, ops, host_data);
	if (domain) {
		domain->parent = parent;
		domain->flags |= flags;
		__irq_domain_publish(domain);
	}
	return domain;
}

int irq_domain_remove(struct irq_domain *domain)
{
	{
		domain_lock l;
		// Its lines still point at it: freeing it would leave them
		// dangling.
		if (WARN(domain->mapcount, "irq: domain %s still has %u mappings, not removed\n", domain->name,
			 domain->mapcount))
			return -EBUSY;
		list_del(&domain->link);
		if (unlikely(irq_default_domain == domain))
			irq_set_default_host(nullptr);
	}
	pr_debug("irq: Removed domain %s\n", domain->name);
	fwnode_handle_put(domain->fwnode);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
	return 0;
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	domain_lock l;
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, int(bus_token));
	if (!name)
		return;
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
}

void irq_set_default_host(struct irq_domain *domain)
{
	pr_debug("irq: Default domain set to @0x%p\n", domain);
	irq_default_domain = domain;
}

struct irq_domain *irq_get_default_host(void)
{
	return irq_default_domain;
}

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	auto *fwid = static_cast<struct irqchip_fwid *>(kzalloc(sizeof(struct irqchip_fwid), GFP_KERNEL));
	char *n;
	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(fwid);
		kfree(n);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwid->fwnode.ops = &irqchip_fwnode_ops;
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

// The newest domain that says yes wins.
struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct irq_domain *h;
	domain_lock l;
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;
		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, to_of_node(fwnode), bus_token);
		else
			rc = fwnode && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc)
			return h;
	}
	return nullptr;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int irq, unsigned long hwirq)
{
	domain_lock l;
	return irq_domain_associate_locked(domain, irq, hwirq);
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count)
{
	pr_debug("irq: %s(%s, irqbase=%i, hwbase=%i, count=%i)\n", __func__, node_label(domain->fwnode).text, irq_base,
		 int(hwirq_base), count);
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + unsigned(i), hwirq_base + unsigned(i));
}

void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);
	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;

	unsigned long hwirq = irq_data->hwirq;
	domain_lock l;
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, unsigned long hwirq, int node,
			   const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, unsigned(virq), cnt, node, nullptr, affinity);
	// Near the hwirq when possible, so that numbers are stable across
	// boots; number 0 is never handed out.
	unsigned int hint = unsigned(hwirq % unsigned(nr_irqs));
	if (hint == 0)
		hint++;
	virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return virq;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (WARN(!domain, "%s(, %lx) called with NULL domain\n", __func__, hwirq))
		return 0;
	domain_lock l;
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		pr_debug("irq: existing mapping on virq %d\n", virq);
		return virq;
	}
	return irq_create_mapping_affinity_locked(domain, hwirq, affinity);
}

int irq_create_strict_mappings(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count)
{
	int ret = __irq_alloc_descs(int(irq_base), irq_base, unsigned(count), -1, nullptr, nullptr);
	if (unlikely(ret < 0))
		return ret;
	irq_domain_associate_many(domain, irq_base, hwirq_base, count);
	return 0;
}

unsigned int irq_create_direct_mapping(struct irq_domain *domain)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return 0;
	unsigned int virq = unsigned(__irq_alloc_descs(-1, 1, 1, -1, nullptr, nullptr));
	if (!virq) {
		pr_debug("irq: create_direct virq allocation failed\n");
		return 0;
	}
	if (virq >= domain->revmap_direct_max_irq) {
		pr_err("irq: ERROR: no free irqs available below %i maximum\n", domain->revmap_direct_max_irq);
		irq_free_desc(virq);
		return 0;
	}
	pr_debug("irq: create_direct obtained virq %d\n", virq);
	if (irq_domain_associate(domain, virq, virq)) {
		irq_free_desc(virq);
		return 0;
	}
	return virq;
}

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("irq: no irq domain found for %s !\n", node_label(fwspec->fwnode).text);
		return 0;
	}

	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	domain_lock l;
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		// An existing mapping keeps its trigger unless it had none.
		unsigned int current_type = irq_trigger_type_of(virq);
		if (type == IRQ_TYPE_NONE || type == current_type)
			return virq;
		if (current_type == IRQ_TYPE_NONE) {
			struct irq_data *d = irq_get_irq_data(virq);
			if (!d)
				return 0;
			irqd_set_trigger_type(d, type);
			return virq;
		}
		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %s!\n", hwirq,
			node_label(fwspec->fwnode).text);
		return 0;
	}

	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		int v = irq_domain_alloc_irqs_locked(domain, -1, 1, -1, fwspec, false, nullptr);
		if (v <= 0)
			return 0;
		virq = unsigned(v);
	} else {
		virq = irq_create_mapping_affinity_locked(domain, hwirq, nullptr);
		if (!virq)
			return 0;
	}

	struct irq_data *d = irq_get_irq_data(virq);
	if (WARN_ON(!d))
		return 0;
	irqd_set_trigger_type(d, type);
	return virq;
}

unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = of_node_to_fwnode(irq_data->np);
	fwspec.param_count = irq_data->args_count;
	for (int i = 0; i < irq_data->args_count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec.param[i] = irq_data->args[i];
	return irq_create_fwspec_mapping(&fwspec);
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	if (!virq || !irq_data)
		return;
	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(!domain))
		return;
	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		irq_domain_free_irqs(virq, 1);
	} else {
		irq_domain_disassociate(domain, virq);
		irq_free_desc(virq);
	}
}

unsigned int irq_find_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return 0;
	if (hwirq < domain->revmap_direct_max_irq) {
		struct irq_data *data = irq_domain_get_irq_data(domain, hwirq);
		if (data && data->hwirq == hwirq)
			return unsigned(hwirq);
	}
	if (hwirq < domain->revmap_size)
		return domain->linear_revmap[hwirq];
	auto *data = static_cast<struct irq_data *>(radix_tree_lookup(&domain->revmap_tree, hwirq));
	return data ? data->irq : 0;
}

// ---------------------------------------------------------------------------
// Translation of device-tree cells and firmware specifiers.

int irq_domain_xlate_onecell(struct irq_domain *, struct device_node *, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = of_node_to_fwnode(ctrlr);
	fwspec.param_count = int(intsize);
	for (unsigned int i = 0; i < intsize && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec.param[i] = intspec[i];
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
}

int irq_domain_xlate_onetwocell(struct irq_domain *, struct device_node *, const u32 *intspec, unsigned int intsize,
				unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_onecell(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

} // extern "C"

namespace {
constexpr struct irq_domain_ops make_simple_ops()
{
	struct irq_domain_ops ops {};
	ops.xlate = irq_domain_xlate_onetwocell;
	return ops;
}
} // namespace

extern "C" {
constinit const struct irq_domain_ops irq_domain_simple_ops = make_simple_ops();

} // extern "C"
