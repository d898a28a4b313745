// Hierarchical interrupt domains on a stack of fake levels: allocation
// across the levels and freeing, failures at each level and malformed
// chains leaving nothing behind, trimming a disconnected tail, activation
// order and its unwinding, pushing and popping a top level, and the MSI
// remapping check.
#include "hierarchy_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

OVTEST(irq_hierarchy, allocation_builds_every_level_and_freeing_gives_all_back)
{
	three_levels s;
	ASSERT_NE(s.root.d, nullptr);
	ASSERT_NE(s.top.d, nullptr);
	unsigned long hwirq = 40;
	int virq = __irq_domain_alloc_irqs(s.top.d, -1, 2, -1, &hwirq, false, nullptr);
	ASSERT_TRUE(virq > 0);

	for (unsigned int i = 0; i < 2; i++) {
		unsigned int v = unsigned(virq) + i;
		t->context = i ? "second vector" : "first vector";
		EXPECT_EQ(chain_length(v), 3u);
		struct irq_data *d = irq_get_irq_data(v);
		for (fake_level *l : s.all) {
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(d->domain, l->d);
			EXPECT_EQ(d->chip, &l->chip);
			EXPECT_EQ(d->chip_data, static_cast<void *>(l));
			EXPECT_EQ(d->hwirq, 40ul + i);
			EXPECT_EQ(d->irq, v);
			// Every level shares the descriptor's state word.
			EXPECT_EQ(d->common, &irq_to_desc(v)->irq_common_data);
			EXPECT_EQ(irq_find_mapping(l->d, 40 + i), v);
			EXPECT_EQ(irq_domain_get_irq_data(l->d, v), d);
			d = d->parent_data;
		}
		EXPECT_FALSE(irq_to_desc(v)->status_use_accessors & IRQ_NOREQUEST);
	}
	t->context = nullptr;
	for (fake_level *l : s.all) {
		EXPECT_EQ(l->d->mapcount, 2u);
		EXPECT_EQ(l->held, 2);
	}

	irq_domain_free_irqs(unsigned(virq), 2);
	for (fake_level *l : s.all) {
		EXPECT_EQ(l->d->mapcount, 0u);
		EXPECT_EQ(l->held, 0);
		EXPECT_EQ(irq_find_mapping(l->d, 40), 0u);
	}
	EXPECT_EQ(irq_to_desc(unsigned(virq)), nullptr);
}

// A failing level, or a chain its levels left malformed, gives back every
// level's vectors, mapping and record and the descriptors.
OVTEST(irq_hierarchy, a_failure_at_any_level_leaves_nothing)
{
	struct row {
		const char *name;
		int level; // 0 top, 1 middle, 2 root
		int alloc_result;
		bool disconnect_with_parent, no_chip;
		int want;
	};
	const row rows[] = {
		{"root refuses", 2, -ENOSPC, false, false, -ENOSPC},
		{"middle refuses", 1, -ENOMEM, false, false, -ENOMEM},
		{"top refuses", 0, -EIO, false, false, -EIO},
		{"chips below a disconnected level", 1, 0, true, false, -EINVAL},
		{"top without a chip", 0, 0, false, true, -EINVAL},
		{"middle without a chip", 1, 0, false, true, -EINVAL},
	};
	for (const row &r : rows) {
		t->context = r.name;
		three_levels s;
		fake_level *l = s.all[r.level];
		l->alloc_result = r.alloc_result;
		l->disconnect = l->parent_anyway = r.disconnect_with_parent;
		l->no_chip = r.no_chip;
		unsigned long hwirq = 7;
		EXPECT_EQ(__irq_domain_alloc_irqs(s.top.d, -1, 3, -1, &hwirq, false, nullptr), r.want);
		unsigned int tried = s.top.last_virq;
		ASSERT_NE(tried, 0u);
		for (fake_level *each : s.all) {
			EXPECT_EQ(each->held, 0);
			EXPECT_EQ(each->d->mapcount, 0u);
			EXPECT_EQ(irq_find_mapping(each->d, 7), 0u);
		}
		for (unsigned int i = 0; i < 3; i++)
			EXPECT_EQ(irq_to_desc(tried + i), nullptr);
	}
}

OVTEST(irq_hierarchy, a_disconnected_level_is_trimmed_with_those_below)
{
	three_levels s;
	s.middle.disconnect = true;
	unsigned long hwirq = 3;
	ovtest_capture_start();
	int virq = __irq_domain_alloc_irqs(s.top.d, -1, 1, -1, &hwirq, false, nullptr);
	ovtest_capture_stop();
	ASSERT_TRUE(virq > 0);
	char line[96];
	snprintf(line, sizeof line, "irq: IRQ%d: trimming hierarchy from %s", virq, s.middle.d->name);
	EXPECT_LOGGED(line);
	EXPECT_EQ(chain_length(unsigned(virq)), 1u);
	EXPECT_EQ(irq_find_mapping(s.top.d, 3), unsigned(virq));
	EXPECT_EQ(s.middle.d->mapcount, 0u);
	EXPECT_EQ(s.root.d->mapcount, 0u);
	irq_domain_free_irqs(unsigned(virq), 1);
	EXPECT_EQ(s.top.d->mapcount, 0u);
	EXPECT_EQ(s.top.held, 0);
}

OVTEST(irq_hierarchy, activation_runs_root_first_and_unwinds_a_failure)
{
	three_levels s;
	unsigned long hwirq = 9;
	int virq = __irq_domain_alloc_irqs(s.top.d, -1, 1, -1, &hwirq, false, nullptr);
	ASSERT_TRUE(virq > 0);
	struct irq_data *top = irq_get_irq_data(unsigned(virq));

	chip_ops.clear();
	EXPECT_EQ(irq_domain_activate_irq(top, false), 0);
	EXPECT_STREQ(chip_ops.text, "rmt");
	EXPECT_TRUE(irqd_is_activated(top));
	// Already active: no level is asked again.
	chip_ops.clear();
	EXPECT_EQ(irq_domain_activate_irq(top, false), 0);
	EXPECT_STREQ(chip_ops.text, "");
	irq_domain_deactivate_irq(top);
	EXPECT_STREQ(chip_ops.text, "TMR");
	EXPECT_FALSE(irqd_is_activated(top));

	// The top refuses: the levels below that were activated are undone.
	s.top.activate_result = -ENOSPC;
	chip_ops.clear();
	EXPECT_EQ(irq_domain_activate_irq(top, false), -ENOSPC);
	EXPECT_STREQ(chip_ops.text, "rmtMR");
	EXPECT_FALSE(irqd_is_activated(top));
	// The middle refuses: the root alone is undone, the top never asked.
	s.top.activate_result = 0;
	s.middle.activate_result = -EINVAL;
	chip_ops.clear();
	EXPECT_EQ(irq_domain_activate_irq(top, false), -EINVAL);
	EXPECT_STREQ(chip_ops.text, "rmR");
	irq_domain_free_irqs(unsigned(virq), 1);
}

OVTEST(irq_hierarchy, a_level_is_pushed_onto_and_popped_off_a_live_line)
{
	fake_level root('r', nullptr);
	fake_level top('t', root.d);
	fake_level stranger('s', nullptr);
	unsigned long hwirq = 1000; // beyond any linear map: the tree entries move
	int virq = __irq_domain_alloc_irqs(root.d, -1, 1, -1, &hwirq, false, nullptr);
	ASSERT_TRUE(virq > 0);
	unsigned int v = unsigned(virq);

	// A pushed level only adds itself: the levels below are live.
	static const struct irq_domain_ops own_level_only = [] {
		struct irq_domain_ops o = fake_level::ops;
		o.alloc = [](struct irq_domain *d, unsigned int vq, unsigned int, void *arg) {
			fake_level *l = fake_level::of(d);
			if (l->alloc_result)
				return l->alloc_result;
			l->held++;
			return irq_domain_set_hwirq_and_chip(d, vq, *static_cast<unsigned long *>(arg), &l->chip, l);
		};
		return o;
	}();
	top.d->ops = &own_level_only;

	// Only a domain whose parent is the line's top may go on it.
	EXPECT_EQ(irq_domain_push_irq(stranger.d, virq, &hwirq), -EINVAL);
	top.alloc_result = -ENOSPC;
	hwirq = 2000;
	EXPECT_EQ(irq_domain_push_irq(top.d, virq, &hwirq), -ENOSPC);
	EXPECT_EQ(chain_length(v), 1u);
	EXPECT_EQ(irq_get_irq_data(v)->domain, root.d);
	EXPECT_EQ(irq_get_irq_data(v)->hwirq, 1000ul);
	EXPECT_EQ(irq_get_irq_data(v)->chip, &root.chip);
	EXPECT_EQ(top.d->mapcount, 0u);
	top.alloc_result = 0;

	ASSERT_EQ(irq_domain_push_irq(top.d, virq, &hwirq), 0);
	EXPECT_EQ(chain_length(v), 2u);
	struct irq_data *moved = irq_domain_get_irq_data(root.d, v);
	ASSERT_NE(moved, nullptr);
	EXPECT_NE(moved, irq_get_irq_data(v));
	EXPECT_EQ(moved->hwirq, 1000ul);
	EXPECT_EQ(radix_tree_lookup(&root.d->revmap_tree, 1000), static_cast<void *>(moved));
	EXPECT_EQ(irq_find_mapping(top.d, 2000), v);
	EXPECT_EQ(irq_find_mapping(root.d, 1000), v);

	// Not while a handler is installed.
	counting_action a;
	a.attach(irq_to_desc(v));
	ovtest_capture_start();
	EXPECT_EQ(irq_domain_pop_irq(top.d, virq), -EBUSY);
	EXPECT_EQ(irq_domain_push_irq(top.d, virq, &hwirq), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	irq_to_desc(v)->action = nullptr;

	ASSERT_EQ(irq_domain_pop_irq(top.d, virq), 0);
	EXPECT_EQ(chain_length(v), 1u);
	EXPECT_EQ(top.held, 0);
	EXPECT_EQ(top.d->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(top.d, 2000), 0u);
	EXPECT_EQ(irq_get_irq_data(v)->domain, root.d);
	EXPECT_EQ(radix_tree_lookup(&root.d->revmap_tree, 1000), static_cast<void *>(irq_get_irq_data(v)));
	EXPECT_EQ(root.held, 1);

	irq_domain_free_irqs(v, 1);
	EXPECT_EQ(root.held, 0);
	EXPECT_EQ(root.d->mapcount, 0u);
}

OVTEST(irq_hierarchy, refusals_without_a_parent_or_domain)
{
	fake_level root('r', nullptr);
	EXPECT_EQ(irq_domain_alloc_irqs_parent(root.d, 1, 1, nullptr), -ENOSYS);
	struct irq_domain *saved = irq_get_default_host();
	irq_set_default_host(nullptr);
	ovtest_capture_start();
	EXPECT_EQ(__irq_domain_alloc_irqs(nullptr, -1, 1, -1, nullptr, false, nullptr), -EINVAL);
	irq_domain_free_irqs(0, 1);
	ovtest_capture_stop();
	irq_set_default_host(saved);
	EXPECT_LOGGED("domain is NULL; cannot allocate IRQ");
	EXPECT_LOGGED("NULL pointer, cannot free irq");
	// A number that has no level in the domain cannot be marked.
	EXPECT_EQ(irq_domain_disconnect_hierarchy(root.d, 0), -EINVAL);
}

OVTEST(irq_hierarchy, msi_domains_need_a_remapping_ancestor)
{
	fake_level remap('r', nullptr, IRQ_DOMAIN_FLAG_MSI_REMAP);
	fake_level msi_over_remap('m', remap.d, IRQ_DOMAIN_FLAG_MSI);
	EXPECT_TRUE(irq_domain_hierarchical_is_msi_remap(msi_over_remap.d));
	EXPECT_TRUE(irq_domain_check_msi_remap());
	fake_level plain('p', nullptr);
	fake_level msi_over_plain('n', plain.d, IRQ_DOMAIN_FLAG_MSI);
	EXPECT_FALSE(irq_domain_hierarchical_is_msi_remap(msi_over_plain.d));
	EXPECT_FALSE(irq_domain_check_msi_remap());
}
