// A stack of fake hierarchical domains for the interrupt-domain and MSI
// cases: each level is a tree-mapped domain whose alloc takes its parent's
// levels first and then sets its own chip, and which can be told to fail,
// to mark itself disconnected, or to refuse activation.  Every level counts
// the vectors it holds, so a case sees what an unwinding left behind.
#pragma once

#include "irq_fixture.h"

#include <ovrin/irqdomain.h>

namespace irq_test {

struct fake_level {
	struct irq_domain *d = nullptr;
	struct irq_chip chip {};
	char letter = '?';
	// Vectors this level holds (alloc adds, free takes away).
	int held = 0;
	unsigned int last_virq = 0;
	// What alloc answers (after taking its parent's levels); 0 succeeds.
	int alloc_result = 0;
	// Marks its level disconnected; with parent_anyway it still takes
	// the parent's levels, which then have chips after the marker.
	bool disconnect = false;
	bool parent_anyway = false;
	// Sets no chip (the chain is malformed).
	bool no_chip = false;
	int activate_result = 0;

	static fake_level *of(struct irq_domain *d) { return static_cast<fake_level *>(d->host_data); }

	static int alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
	{
		fake_level *l = of(d);
		l->last_virq = virq;
		unsigned long hwirq = arg ? *static_cast<unsigned long *>(arg) : 0;
		bool take_parent = d->parent && (!l->disconnect || l->parent_anyway);
		if (take_parent) {
			int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
			if (ret < 0)
				return ret;
		}
		if (l->alloc_result) {
			if (take_parent)
				irq_domain_free_irqs_parent(d, virq, nr);
			return l->alloc_result;
		}
		for (unsigned int i = 0; i < nr; i++) {
			if (l->disconnect)
				irq_domain_disconnect_hierarchy(d, virq + i);
			else if (l->no_chip)
				irq_domain_get_irq_data(d, virq + i)->chip = nullptr;
			else
				irq_domain_set_hwirq_and_chip(d, virq + i, hwirq + i, &l->chip, l);
		}
		l->held += int(nr);
		return 0;
	}

	static void free(struct irq_domain *d, unsigned int virq, unsigned int nr)
	{
		of(d)->held -= int(nr);
		irq_domain_free_irqs_common(d, virq, nr);
	}

	static int activate(struct irq_domain *d, struct irq_data *, bool)
	{
		chip_ops.add(of(d)->letter);
		return of(d)->activate_result;
	}

	static void deactivate(struct irq_domain *d, struct irq_data *)
	{
		// Deactivation logs the level's letter in upper case.
		chip_ops.add(char(of(d)->letter - 'a' + 'A'));
	}

	static constexpr struct irq_domain_ops make_ops()
	{
		struct irq_domain_ops ops {};
		ops.alloc = alloc;
		ops.free = free;
		ops.activate = activate;
		ops.deactivate = deactivate;
		return ops;
	}
	static const struct irq_domain_ops ops;

	fake_level(char c, struct irq_domain *parent, unsigned int flags = 0, const struct irq_domain_ops *o = &ops)
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		letter = c;
		chip.name = "level";
		d = irq_domain_create_hierarchy(parent, flags, 0, nullptr, o, this);
	}
	~fake_level()
	{
		if (d)
			irq_domain_remove(d);
	}
	fake_level(const fake_level &) = delete;
	fake_level &operator=(const fake_level &) = delete;
};

inline const struct irq_domain_ops fake_level::ops = fake_level::make_ops();

// root 'r' <- middle 'm' <- top 't'.
struct three_levels {
	fake_level root{'r', nullptr};
	fake_level middle{'m', root.d};
	fake_level top{'t', middle.d};
	fake_level *all[3] = {&top, &middle, &root};
};

// The number of levels in a virq's chain.
inline unsigned int chain_length(unsigned int virq)
{
	unsigned int n = 0;
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		n++;
	return n;
}

} // namespace irq_test
