// Interrupt domains: the reverse maps (linear below revmap_size, a tree
// above), the search for a specifier's domain, domain names, specifier
// translation with its trigger-type rules, and removal.
#include "irq_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

// A small device tree: / -> soc -> interrupt-controller@20200.
struct fake_tree {
	struct device_node root {
	}, soc{}, intc{};

	fake_tree()
	{
		root.full_name = "";
		soc.full_name = "soc";
		intc.full_name = "interrupt-controller@20200";
		soc.parent = &root;
		intc.parent = &soc;
		struct device_node *all[] = {&root, &soc, &intc};
		for (struct device_node *n : all)
			n->fwnode.ops = &of_fwnode_ops;
	}
};

struct domain_ref {
	struct irq_domain *d;
	explicit domain_ref(struct irq_domain *domain) : d(domain) {}
	~domain_ref()
	{
		if (d)
			irq_domain_remove(d);
	}
	domain_ref(const domain_ref &) = delete;
	domain_ref &operator=(const domain_ref &) = delete;
};

const struct irq_domain_ops no_ops = {};

} // namespace

OVTEST(irq_domain, linear_map_below_revmap_size_tree_above)
{
	domain_ref dom(__irq_domain_add(nullptr, 4, 64, 0, &no_ops, nullptr));
	ASSERT_NE(dom.d, nullptr);
	struct irq_domain *d = dom.d;
	EXPECT_EQ(irq_find_mapping(d, 2), 0u);

	unsigned int low = irq_create_mapping(d, 2);
	unsigned int high = irq_create_mapping(d, 40);
	ASSERT_NE(low, 0u);
	ASSERT_NE(high, 0u);
	EXPECT_EQ(d->linear_revmap[2], low);
	EXPECT_EQ(radix_tree_lookup(&d->revmap_tree, 40), static_cast<void *>(irq_get_irq_data(high)));
	EXPECT_EQ(irq_find_mapping(d, 2), low);
	EXPECT_EQ(irq_find_mapping(d, 40), high);
	EXPECT_EQ(irq_get_irq_data(high)->hwirq, 40ul);
	EXPECT_EQ(irq_get_irq_data(high)->domain, d);
	EXPECT_EQ(d->mapcount, 2u);
	// Mapped lines become requestable.
	EXPECT_FALSE(irq_to_desc(low)->status_use_accessors & IRQ_NOREQUEST);

	// An existing mapping is returned as it is.
	EXPECT_EQ(irq_create_mapping(d, 40), high);
	EXPECT_EQ(d->mapcount, 2u);

	// hwirq_max is the first refused number.
	ovtest_capture_start();
	EXPECT_EQ(irq_create_mapping(d, 64), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("error: hwirq 0x40 is too large for ");
	unsigned int last = irq_create_mapping(d, 63);
	EXPECT_NE(last, 0u);

	// A domain with mappings stays.
	ovtest_capture_start();
	EXPECT_EQ(irq_domain_remove(d), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("still has 3 mappings, not removed");
	EXPECT_EQ(irq_find_mapping(d, 40), high);

	const unsigned int mapped[] = {low, high, last};
	for (unsigned int v : mapped) {
		irq_dispose_mapping(v);
		EXPECT_EQ(irq_to_desc(v), nullptr);
	}
	EXPECT_EQ(irq_find_mapping(d, 2), 0u);
	EXPECT_EQ(irq_find_mapping(d, 40), 0u);
	EXPECT_EQ(d->mapcount, 0u);
	EXPECT_EQ(irq_domain_remove(d), 0);
	dom.d = nullptr;

	EXPECT_EQ(irq_find_mapping(nullptr, 2), 0u); // no default domain
}

namespace {

int refusing_map_result;
int refusing_map(struct irq_domain *, unsigned int, unsigned long)
{
	return refusing_map_result;
}

} // namespace

OVTEST(irq_domain, map_refusals)
{
	struct irq_domain_ops ops = {};
	ops.map = refusing_map;
	domain_ref dom(irq_domain_create_linear(nullptr, 8, &ops, nullptr));
	ASSERT_NE(dom.d, nullptr);
	static const struct {
		int result;
		bool logged;
	} rows[] = {{-EPERM, false}, {-ENODEV, true}};
	for (const auto &row : rows) {
		refusing_map_result = row.result;
		lines l(1);
		ASSERT_TRUE(l.base > 0);
		ovtest_capture_start();
		EXPECT_EQ(irq_domain_associate(dom.d, l.irq(), 3), row.result);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("didn't like hwirq-0x3"), row.logged);
		EXPECT_EQ(l.desc()->irq_data.domain, nullptr);
		EXPECT_EQ(irq_find_mapping(dom.d, 3), 0u);
		EXPECT_EQ(dom.d->mapcount, 0u);
	}
	lines l(1);
	refusing_map_result = 0;
	ASSERT_EQ(irq_domain_associate(dom.d, l.irq(), 3), 0);
	ovtest_capture_start();
	EXPECT_EQ(irq_domain_associate(dom.d, l.irq(), 4), -EINVAL);
	EXPECT_EQ(irq_domain_associate(dom.d, 0x7ffe, 4), -EINVAL);
	ovtest_capture_stop();
	irq_domain_disassociate(dom.d, l.irq());
	EXPECT_EQ(dom.d->mapcount, 0u);
	EXPECT_TRUE(l.desc()->status_use_accessors & IRQ_NOREQUEST);
}

OVTEST(irq_domain, names)
{
	fake_tree tree;
	domain_ref a(irq_domain_create_linear(nullptr, 1, &no_ops, nullptr));
	domain_ref b(irq_domain_create_linear(nullptr, 1, &no_ops, nullptr));
	ASSERT_NE(a.d, nullptr);
	ASSERT_NE(b.d, nullptr);
	int n = 0;
	ASSERT_EQ(sscanf(a.d->name, "unknown-%d", &n), 1);
	char want[32];
	snprintf(want, sizeof want, "unknown-%d", n + 1);
	EXPECT_STREQ(b.d->name, want);

	domain_ref dt(irq_domain_add_linear(&tree.intc, 1, &no_ops, nullptr));
	ASSERT_NE(dt.d, nullptr);
	EXPECT_STREQ(dt.d->name, ":soc:interrupt-controller@20200");
	EXPECT_EQ(dt.d->fwnode, &tree.intc.fwnode);

	struct fwnode_handle *named = irq_domain_alloc_named_fwnode("pic");
	struct fwnode_handle *with_id = irq_domain_alloc_named_id_fwnode("gpio", 3);
	phys_addr_t pa = 0xf1020200;
	struct fwnode_handle *real = __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_REAL, 0, nullptr, &pa);
	ASSERT_NE(named, nullptr);
	ASSERT_NE(with_id, nullptr);
	ASSERT_NE(real, nullptr);
	domain_ref dn(irq_domain_create_linear(named, 1, &no_ops, nullptr));
	domain_ref di(irq_domain_create_linear(with_id, 1, &no_ops, nullptr));
	domain_ref dr(irq_domain_create_linear(real, 1, &no_ops, nullptr));
	EXPECT_STREQ(dn.d->name, "pic");
	EXPECT_STREQ(di.d->name, "gpio-3");
	EXPECT_STREQ(dr.d->name, "irqchip@0xf1020200");
	EXPECT_FALSE(dr.d->flags & IRQ_DOMAIN_NAME_ALLOCATED); // borrowed

	// A node of another kind: reported, and named like no node.
	static const struct fwnode_operations other_ops = {};
	struct fwnode_handle other = {nullptr, &other_ops};
	ovtest_capture_start();
	domain_ref odd(irq_domain_create_linear(&other, 1, &no_ops, nullptr));
	ovtest_capture_stop();
	EXPECT_LOGGED("irq: Invalid fwnode type for irqdomain");
	EXPECT_EQ(strncmp(odd.d->name, "unknown-", 8), 0);

	irq_domain_update_bus_token(dn.d, DOMAIN_BUS_WIRED);
	EXPECT_STREQ(dn.d->name, "pic-1");

	domain_ref *named_refs[] = {&dn, &di, &dr};
	for (domain_ref *r : named_refs) {
		irq_domain_remove(r->d);
		r->d = nullptr;
	}
	irq_domain_free_fwnode(named);
	irq_domain_free_fwnode(with_id);
	irq_domain_free_fwnode(real);
}

OVTEST(irq_domain, newest_domain_wins)
{
	fake_tree tree;
	domain_ref older(irq_domain_add_linear(&tree.intc, 4, &no_ops, nullptr));
	domain_ref newer(irq_domain_add_linear(&tree.intc, 4, &no_ops, nullptr));
	ASSERT_NE(older.d, nullptr);
	ASSERT_NE(newer.d, nullptr);
	EXPECT_EQ(irq_find_matching_fwnode(&tree.intc.fwnode, DOMAIN_BUS_ANY), newer.d);
	EXPECT_EQ(irq_find_matching_fwnode(&tree.soc.fwnode, DOMAIN_BUS_ANY), nullptr);

	// A bus token narrows the search to the domain serving that bus.
	irq_domain_update_bus_token(older.d, DOMAIN_BUS_WIRED);
	EXPECT_EQ(irq_find_matching_fwnode(&tree.intc.fwnode, DOMAIN_BUS_WIRED), older.d);

	irq_domain_remove(newer.d);
	newer.d = nullptr;
	EXPECT_EQ(irq_find_matching_fwnode(&tree.intc.fwnode, DOMAIN_BUS_ANY), older.d);

	// Removing the default domain leaves none.
	irq_set_default_host(older.d);
	irq_domain_remove(older.d);
	older.d = nullptr;
	EXPECT_EQ(irq_get_default_host(), nullptr);
}

namespace {

// A translation that passes the type cell on unchecked.
int raw_translate(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *hwirq, unsigned int *type)
{
	*hwirq = fwspec->param[0];
	*type = fwspec->param[1];
	return 0;
}

} // namespace

// Mapping specifiers: the translation, and the trigger-type rules when
// the hwirq is mapped already.
OVTEST(irq_domain, specifier_translation_and_type_mismatch)
{
	fake_tree tree;
	domain_ref dom(irq_domain_add_linear(&tree.intc, 16, &irq_domain_simple_ops, nullptr));
	ASSERT_NE(dom.d, nullptr);

	enum { NEW, SAME, NONE };
	static const struct {
		const char *name;
		int cells;
		u32 hwirq, type;
		int virq;	    // NEW: a new virq, SAME: the one mapped first, NONE: 0
		unsigned int after; // the line's trigger afterwards
		const char *log;
	} rows[] = {
		{"one cell: no type", 1, 5, 0, NEW, IRQ_TYPE_NONE, nullptr},
		{"a type for a line mapped without one is taken", 2, 5, IRQ_TYPE_LEVEL_HIGH, SAME, IRQ_TYPE_LEVEL_HIGH,
		 nullptr},
		{"no type keeps the line's", 2, 5, IRQ_TYPE_NONE, SAME, IRQ_TYPE_LEVEL_HIGH, nullptr},
		{"the same type", 2, 5, IRQ_TYPE_LEVEL_HIGH, SAME, IRQ_TYPE_LEVEL_HIGH, nullptr},
		{"another type is refused", 2, 5, IRQ_TYPE_EDGE_RISING, NONE, IRQ_TYPE_LEVEL_HIGH,
		 "irq: type mismatch, failed to map hwirq-5 for /soc/interrupt-controller@20200!"},
		{"the cell is cut to the sense bits", 2, 5, 0x14, SAME, IRQ_TYPE_LEVEL_HIGH, nullptr},
		{"no cells", 0, 5, 0, NONE, IRQ_TYPE_LEVEL_HIGH, nullptr},
	};
	unsigned int first = 0;
	for (const auto &row : rows) {
		t->context = row.name;
		struct of_phandle_args args = {};
		args.np = &tree.intc;
		args.args_count = row.cells;
		args.args[0] = row.hwirq;
		args.args[1] = row.type;
		ovtest_capture_start();
		unsigned int virq = irq_create_of_mapping(&args);
		ovtest_capture_stop();
		if (row.virq == NEW) {
			EXPECT_NE(virq, 0u);
			first = virq;
		} else {
			EXPECT_EQ(virq, row.virq == SAME ? first : 0u);
		}
		if (row.log)
			EXPECT_LOGGED(row.log);
		EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(first)), row.after);
	}

	// A specifier type beyond the sense bits warns and is cut.
	struct irq_domain_ops raw = {};
	raw.translate = raw_translate;
	fake_tree other;
	domain_ref rd(irq_domain_add_linear(&other.intc, 16, &raw, nullptr));
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = &other.intc.fwnode;
	fwspec.param_count = 2;
	fwspec.param[0] = 6;
	fwspec.param[1] = 0x14;
	ovtest_capture_start();
	unsigned int v = irq_create_fwspec_mapping(&fwspec);
	ovtest_capture_stop();
	ASSERT_NE(v, 0u);
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v)), IRQ_TYPE_LEVEL_HIGH);
	irq_dispose_mapping(v);

	// No domain for the node.
	fwspec.fwnode = &other.soc.fwnode;
	ovtest_capture_start();
	EXPECT_EQ(irq_create_fwspec_mapping(&fwspec), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("irq: no irq domain found for /soc !");

	irq_dispose_mapping(first);
}

OVTEST(irq_domain, cell_translations)
{
	static const struct {
		const char *name;
		int (*xlate)(struct irq_domain *, struct device_node *, const u32 *, unsigned int, unsigned long *,
			     unsigned int *);
		unsigned int cells;
		int want;
		unsigned long hwirq;
		unsigned int type;
	} rows[] = {
		{"onecell", irq_domain_xlate_onecell, 1, 0, 7, IRQ_TYPE_NONE},
		{"onecell without cells", irq_domain_xlate_onecell, 0, -EINVAL, 0, 0},
		{"twocell", irq_domain_xlate_twocell, 2, 0, 7, IRQ_TYPE_LEVEL_LOW},
		{"twocell with one cell", irq_domain_xlate_twocell, 1, -EINVAL, 0, 0},
		{"onetwocell with one cell", irq_domain_xlate_onetwocell, 1, 0, 7, IRQ_TYPE_NONE},
		{"onetwocell with two", irq_domain_xlate_onetwocell, 2, 0, 7, IRQ_TYPE_LEVEL_LOW},
		{"onetwocell without cells", irq_domain_xlate_onetwocell, 0, -EINVAL, 0, 0},
	};
	const u32 cells[2] = {7, 0x18};
	for (const auto &row : rows) {
		t->context = row.name;
		unsigned long hwirq = 0;
		unsigned int type = 0;
		ovtest_capture_start();
		int r = row.xlate(nullptr, nullptr, cells, row.cells, &hwirq, &type);
		ovtest_capture_stop();
		EXPECT_EQ(r, row.want);
		if (!r) {
			EXPECT_EQ(hwirq, row.hwirq);
			EXPECT_EQ(type, row.type);
		}
	}
}

// The fixed-number forms: a simple domain with preallocated lines, a
// legacy domain whose hwirqs start above 0, and strict mappings.
OVTEST(irq_domain, fixed_number_forms)
{
	lines probe(8);
	ASSERT_TRUE(probe.base > 0);
	unsigned int first = probe.irq();
	irq_free_descs(first, 8); // the numbers are free for the domains
	probe.base = -1;

	domain_ref simple(irq_domain_add_simple(nullptr, 3, first, &no_ops, nullptr));
	ASSERT_NE(simple.d, nullptr);
	for (unsigned int i = 0; i < 3; i++)
		EXPECT_EQ(irq_find_mapping(simple.d, i), first + i);

	domain_ref legacy(irq_domain_add_legacy(nullptr, 2, first + 3, 10, &no_ops, nullptr));
	ASSERT_NE(legacy.d, nullptr);
	EXPECT_EQ(legacy.d->revmap_size, 12u);
	EXPECT_EQ(irq_find_mapping(legacy.d, 10), 0u); // not preallocated: nothing associated
	lines pre(2, int(first + 3));
	ASSERT_EQ(pre.base, int(first + 3));
	irq_domain_associate_many(legacy.d, first + 3, 10, 2);
	EXPECT_EQ(irq_find_mapping(legacy.d, 11), first + 4);

	domain_ref strict(irq_domain_create_linear(nullptr, 4, &no_ops, nullptr));
	EXPECT_EQ(irq_create_strict_mappings(strict.d, first + 5, 1, 2), 0);
	EXPECT_EQ(irq_find_mapping(strict.d, 2), first + 6);
	EXPECT_EQ(irq_create_strict_mappings(strict.d, first + 5, 1, 2), -EEXIST);

	for (unsigned int i = 0; i < 3; i++)
		irq_dispose_mapping(first + i);
	irq_domain_disassociate(legacy.d, first + 3);
	irq_domain_disassociate(legacy.d, first + 4);
	irq_dispose_mapping(first + 5);
	irq_dispose_mapping(first + 6);
}
