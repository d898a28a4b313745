// Hierarchical interrupt domains: a virq set up level by level, from the
// outermost domain down to the root controller.  The descriptor embeds the
// top level; each domain below it gets its own record, chained through
// parent_data.  Allocation builds the chain, lets the top domain's alloc
// fill it (each alloc calls its parent's), cuts off a tail the levels
// marked as disconnected, and only then records the mappings and makes
// the line requestable, so a failure at any step leaves nothing behind.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdomain.h>
#include <ovrin/lock_held.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

#include "internals.h"

using namespace irq_core;

namespace {

struct domain_lock {
	domain_lock() { mutex_lock(&irq_domain_mutex); }
	~domain_lock() { mutex_unlock(&irq_domain_mutex); }
	domain_lock(const domain_lock &) = delete;
	domain_lock &operator=(const domain_lock &) = delete;
};

void free_levels_below(struct irq_data *level)
{
	while (level) {
		struct irq_data *next = level->parent_data;
		kfree(level);
		level = next;
	}
}

// Detaches and frees every level below the top one of each virq.
void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *top = irq_get_irq_data(virq + i);
		struct irq_data *below = top->parent_data;
		top->parent_data = nullptr;
		top->domain = nullptr;
		free_levels_below(below);
	}
}

int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *level = irq_get_irq_data(virq + i);
		level->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			auto *next = static_cast<struct irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
			if (!next) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			level->parent_data = next;
			next->irq = level->irq;
			next->common = level->common;
			next->domain = parent;
			level = next;
		}
	}
	return 0;
}

bool is_trim_marker(const struct irq_chip *chip)
{
	return IS_ERR(chip) && PTR_ERR(chip) == -ENOTCONN;
}

// Checks the chain's chips after alloc and cuts off a disconnected tail:
// every level has a chip down to the first marker, none after it.
int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *top = irq_get_irq_data(virq);
	if (!top->chip || IS_ERR(top->chip))
		return -EINVAL;

	struct irq_data *last_kept = nullptr;
	struct irq_data *above = top;
	for (struct irq_data *d = top; d; above = d, d = d->parent_data) {
		if (last_kept) {
			if (d->chip && !IS_ERR(d->chip))
				return -EINVAL;
			if (IS_ERR(d->chip) && !is_trim_marker(d->chip))
				return -EINVAL;
			continue;
		}
		if (!d->chip)
			return -EINVAL;
		if (IS_ERR(d->chip)) {
			if (!is_trim_marker(d->chip))
				return -EINVAL;
			last_kept = above;
		}
	}
	if (!last_kept)
		return 0;

	struct irq_data *tail = last_kept->parent_data;
	pr_info("irq: IRQ%u: trimming hierarchy from %s\n", virq, tail->domain->name);
	last_kept->parent_data = nullptr;
	free_levels_below(tail);
	return 0;
}

void irq_domain_insert_irq(unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data) {
		struct irq_domain *domain = d->domain;
		domain->mapcount++;
		irq_domain_set_mapping(domain, d->hwirq, d);
		if (!domain->name && d->chip)
			domain->name = d->chip->name;
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

void irq_domain_remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data) {
		d->domain->mapcount--;
		irq_domain_clear_mapping(d->domain, d->hwirq);
	}
}

// A level moved to a new record: the tree entry of its hwirq follows it
// (the linear map holds the virq, which does not change).
void irq_domain_fix_revmap(struct irq_data *d)
{
	struct irq_domain *domain = d->domain;
	if (d->hwirq < domain->revmap_size)
		return;
	mutex_lock(&domain->revmap_tree_mutex);
	void **slot = radix_tree_lookup_slot(&domain->revmap_tree, d->hwirq);
	if (slot)
		radix_tree_replace_slot(&domain->revmap_tree, slot, d);
	mutex_unlock(&domain->revmap_tree_mutex);
}

} // namespace

extern "C" {

int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->ops->alloc) {
		pr_debug("irq: domain->ops->alloc() is NULL\n");
		return -ENOSYS;
	}
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
				 bool realloc, const struct irq_affinity_desc *affinity)
{
	lock_held(&irq_domain_mutex);
	int virq;
	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0) {
			pr_debug("irq: cannot allocate IRQ(base %d, count %d)\n", irq_base, nr_irqs);
			return virq;
		}
	}
	const unsigned int first = unsigned(virq);

	if (irq_domain_alloc_irq_data(domain, first, nr_irqs)) {
		pr_debug("irq: cannot allocate memory for IRQ%d\n", virq);
		if (!(realloc && irq_base >= 0))
			irq_free_descs(first, nr_irqs);
		return -ENOMEM;
	}

	int ret = irq_domain_alloc_irqs_hierarchy(domain, first, nr_irqs, arg);
	if (ret >= 0) {
		for (unsigned int i = 0; i < nr_irqs && ret >= 0; i++)
			ret = irq_domain_trim_hierarchy(first + i);
		// The levels allocated what their alloc needed: a malformed
		// chain gives it back before its records go.
		if (ret < 0)
			irq_domain_free_irqs_hierarchy(domain, first, nr_irqs);
	}
	if (ret < 0) {
		irq_domain_free_irq_data(first, nr_irqs);
		if (!(realloc && irq_base >= 0))
			irq_free_descs(first, nr_irqs);
		return ret;
	}

	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_insert_irq(first + i);
	return virq;
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_get_default_host();
	if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
		return -EINVAL;
	domain_lock l;
	return irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);
	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	{
		domain_lock l;
		for (unsigned int i = 0; i < nr_irqs; i++)
			irq_domain_remove_irq(virq + i);
		irq_domain_free_irqs_hierarchy(data->domain, virq, nr_irqs);
	}
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		if (d)
			irq_domain_reset_irq_data(d);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		__irq_set_handler(virq + i, nullptr, 0, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -EINVAL;
	d->chip = static_cast<struct irq_chip *>(ERR_PTR(-ENOTCONN));
	return 0;
}

int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_desc *desc = irq_to_desc(unsigned(virq));
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!(domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY)))
		return -EINVAL;
	struct irq_data *top = irq_get_irq_data(unsigned(virq));
	if (!top || domain->parent != top->domain)
		return -EINVAL;

	auto *moved = static_cast<struct irq_data *>(kzalloc(sizeof(struct irq_data), GFP_KERNEL));
	if (!moved)
		return -ENOMEM;

	domain_lock l;
	*moved = *top;
	top->parent_data = moved;
	top->domain = domain;
	top->mask = 0;
	top->hwirq = 0;
	top->chip = nullptr;
	top->chip_data = nullptr;

	int ret = irq_domain_alloc_irqs_hierarchy(domain, unsigned(virq), 1, arg);
	if (ret) {
		*top = *moved;
		kfree(moved);
		return ret;
	}
	irq_domain_fix_revmap(moved);
	domain->mapcount++;
	irq_domain_set_mapping(domain, top->hwirq, top);
	return 0;
}

int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_desc *desc = irq_to_desc(unsigned(virq));
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	struct irq_data *top = irq_get_irq_data(unsigned(virq));
	if (WARN_ON(top != irq_domain_get_irq_data(domain, unsigned(virq))))
		return -EINVAL;
	if (WARN_ON(top->domain != domain))
		return -EINVAL;
	struct irq_data *below = top->parent_data;
	if (WARN_ON(!below))
		return -EINVAL;

	{
		domain_lock l;
		// Detached first: the level's free must not reach the levels
		// that stay.
		top->parent_data = nullptr;
		irq_domain_clear_mapping(domain, top->hwirq);
		domain->mapcount--;
		irq_domain_free_irqs_hierarchy(domain, unsigned(virq), 1);
		*top = *below;
		irq_domain_fix_revmap(top);
	}
	kfree(below);
	return 0;
}

bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain)
{
	for (; domain; domain = domain->parent)
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_REMAP)
			return true;
	return false;
}

bool irq_domain_check_msi_remap(void)
{
	domain_lock l;
	struct irq_domain *h;
	list_for_each_entry(h, &irq_domain_list, link)
		if ((h->flags & IRQ_DOMAIN_FLAG_MSI) && !irq_domain_hierarchical_is_msi_remap(h))
			return false;
	return true;
}

} // extern "C"
