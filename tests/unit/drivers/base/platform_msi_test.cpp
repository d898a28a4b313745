// Platform MSI over a fake parent controller whose messages carry the
// hwirq: device ids and message numbers, the refusals before anything is
// taken, a failing allocation undone with its id returned, the default
// chip operations, and a device domain populated on demand.
#include "ovtest.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/msi.h>
#include <ovrin/radix-tree.h>
#include <ovrin/string.h>

namespace {

struct written_msg {
	struct msi_desc *desc;
	u32 data;
};

// The parent controller (message address 0xf1000000, data the hwirq) and
// a platform MSI domain above it with every default.
struct pmsi {
	struct irq_domain *parent = nullptr;
	struct irq_chip parent_chip {};
	struct irq_domain *d = nullptr;
	struct irq_chip chip {};
	struct msi_domain_ops ops {};
	struct msi_domain_info info {};
	int parent_alloc_result = 0;
	written_msg written[16] = {};
	unsigned int writes = 0;

	static pmsi *self;

	static int alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
	{
		if (self->parent_alloc_result)
			return self->parent_alloc_result;
		auto *info = static_cast<msi_alloc_info_t *>(arg);
		for (unsigned int i = 0; i < nr; i++)
			irq_domain_set_hwirq_and_chip(d, virq + i, info->hwirq + i, &self->parent_chip, self);
		return 0;
	}
	static void compose(struct irq_data *data, struct msi_msg *msg)
	{
		msg[0].address_lo = 0xf1000000;
		msg[0].data = u32(data->hwirq);
	}
	static void write(struct msi_desc *desc, struct msi_msg *msg)
	{
		if (self->writes < 16)
			self->written[self->writes] = {desc, msg->data};
		self->writes++;
	}
	static constexpr struct irq_domain_ops make_ops()
	{
		struct irq_domain_ops o {};
		o.alloc = alloc;
		o.free = irq_domain_free_irqs_common;
		return o;
	}
	static const struct irq_domain_ops parent_ops;

	explicit pmsi(u32 flags = MSI_FLAG_ACTIVATE_EARLY, unsigned long chip_flags = 0)
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		self = this;
		parent_chip.name = "pmsi-parent";
		parent_chip.irq_compose_msi_msg = compose;
		parent = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &parent_ops, this);
		chip.name = "pmsi";
		chip.flags = chip_flags;
		info.flags = flags | MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS;
		info.ops = &ops;
		info.chip = &chip;
		d = platform_msi_create_irq_domain(nullptr, &info, parent);
	}
	~pmsi()
	{
		if (d)
			irq_domain_remove(d);
		if (parent)
			irq_domain_remove(parent);
	}
	pmsi(const pmsi &) = delete;
	pmsi &operator=(const pmsi &) = delete;
};
pmsi *pmsi::self;
const struct irq_domain_ops pmsi::parent_ops = pmsi::make_ops();

// A device whose vectors come from the given domain; they are freed with it.
struct msi_device {
	struct device dev {};
	explicit msi_device(struct irq_domain *d)
	{
		device_initialize(&dev);
		dev.init_name = "pmsi-dev";
		dev_set_msi_domain(&dev, d);
	}
	~msi_device()
	{
		if (!list_empty(&dev.msi_list))
			platform_msi_domain_free_irqs(&dev);
	}
	unsigned int count() const
	{
		unsigned int n = 0;
		struct msi_desc *desc;
		list_for_each_entry(desc, &dev.msi_list, list)
			n++;
		return n;
	}
	struct msi_desc *nth(unsigned int i)
	{
		struct msi_desc *desc;
		list_for_each_entry(desc, &dev.msi_list, list)
			if (i-- == 0)
				return desc;
		return nullptr;
	}
	msi_device(const msi_device &) = delete;
	msi_device &operator=(const msi_device &) = delete;
};

} // namespace

OVTEST(platform_msi, hardware_numbers_are_the_device_id_and_the_message_index)
{
	pmsi p;
	ASSERT_NE(p.d, nullptr);
	EXPECT_EQ(p.d->bus_token, DOMAIN_BUS_PLATFORM_MSI);
	// Three devices take ids 0 to 2, so the fourth has id 3.
	msi_device a(p.d), b(p.d), c(p.d), dev(p.d);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&a.dev, 1, pmsi::write), 0);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&b.dev, 1, pmsi::write), 0);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&c.dev, 1, pmsi::write), 0);
	EXPECT_EQ(irq_get_irq_data(a.nth(0)->irq)->hwirq, 0ul);
	EXPECT_EQ(irq_get_irq_data(c.nth(0)->irq)->hwirq, 2ul << 11);

	p.writes = 0;
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&dev.dev, 6, pmsi::write), 0);
	ASSERT_EQ(dev.count(), 6u);
	for (unsigned int i = 0; i < 6; i++) {
		struct msi_desc *desc = dev.nth(i);
		EXPECT_EQ(desc->platform.msi_index, i);
		EXPECT_EQ(desc->nvec_used, 1u);
		EXPECT_EQ(irq_find_mapping(p.d, 0x1800 + i), desc->irq);
	}
	// Activation wrote each message through the device's operation.
	ASSERT_EQ(p.writes, 6u);
	EXPECT_EQ(p.written[5].desc, dev.nth(5));
	EXPECT_EQ(p.written[5].data, 0x1805u);

	// A freed id is the next one given out.
	platform_msi_domain_free_irqs(&b.dev);
	EXPECT_EQ(b.count(), 0u);
	msi_device e(p.d);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&e.dev, 1, pmsi::write), 0);
	EXPECT_EQ(irq_get_irq_data(e.nth(0)->irq)->hwirq, 1ul << 11);
}

OVTEST(platform_msi, refusals_take_nothing)
{
	pmsi p;
	ASSERT_NE(p.d, nullptr);
	msi_device busy(p.d);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&busy.dev, 2, pmsi::write), 0);
	const unsigned int busy_irq = busy.nth(0)->irq;

	// A domain that is an MSI domain, but not a platform one.
	struct irq_chip other_chip {};
	other_chip.name = "other";
	other_chip.irq_mask = irq_chip_mask_parent;
	other_chip.irq_unmask = irq_chip_unmask_parent;
	struct msi_domain_info other_info {};
	other_info.chip = &other_chip;
	struct irq_domain *other = msi_create_irq_domain(nullptr, &other_info, p.parent);
	ASSERT_NE(other, nullptr);

	struct {
		const char *name;
		struct irq_domain *domain;
		unsigned int nvec;
		bool write;
		int result;
	} const cases[] = {
		{"no domain", nullptr, 1, true, -EINVAL},
		{"no write operation", p.d, 1, false, -EINVAL},
		{"no vectors", p.d, 0, true, -EINVAL},
		{"more than a device id has room for", p.d, 2049, true, -EINVAL},
		{"not a platform domain", other, 1, true, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		msi_device dev(c.domain);
		EXPECT_EQ(platform_msi_domain_alloc_irqs(&dev.dev, c.nvec, c.write ? pmsi::write : nullptr), c.result);
		EXPECT_EQ(dev.count(), 0u);
		EXPECT_EQ(__platform_msi_create_device_domain(&dev.dev, c.nvec, false, c.write ? pmsi::write : nullptr,
							      nullptr, nullptr),
			  nullptr);
	}
	t->context = nullptr;

	ovtest_capture_start();
	msi_device wrong(other);
	EXPECT_EQ(platform_msi_domain_alloc_irqs(&wrong.dev, 1, pmsi::write), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("Incompatible msi_domain, giving up");

	// A second allocation on a device with vectors leaves them alone.
	EXPECT_EQ(platform_msi_domain_alloc_irqs(&busy.dev, 1, pmsi::write), -EBUSY);
	EXPECT_EQ(busy.count(), 2u);
	EXPECT_EQ(busy.nth(0)->irq, busy_irq);
	EXPECT_EQ(irq_domain_remove(other), 0);
}

OVTEST(platform_msi, a_failed_allocation_gives_its_device_id_back)
{
	pmsi p;
	ASSERT_NE(p.d, nullptr);
	msi_device first(p.d);
	p.parent_alloc_result = -ENOSPC;
	EXPECT_LT(platform_msi_domain_alloc_irqs(&first.dev, 3, pmsi::write), 0);
	EXPECT_EQ(first.count(), 0u);

	p.parent_alloc_result = 0;
	msi_device second(p.d);
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&second.dev, 1, pmsi::write), 0);
	EXPECT_EQ(irq_get_irq_data(second.nth(0)->irq)->hwirq, 0ul);
	// The device that failed can try again.
	ASSERT_EQ(platform_msi_domain_alloc_irqs(&first.dev, 1, pmsi::write), 0);
	EXPECT_EQ(irq_get_irq_data(first.nth(0)->irq)->hwirq, 1ul << 11);
}

OVTEST(platform_msi, default_chip_operations_and_level_messages)
{
	{
		pmsi p(0, 0);
		ASSERT_NE(p.d, nullptr);
		EXPECT_TRUE(p.chip.irq_mask == irq_chip_mask_parent);
		EXPECT_TRUE(p.chip.irq_unmask == irq_chip_unmask_parent);
		EXPECT_TRUE(p.chip.irq_eoi == irq_chip_eoi_parent);
		EXPECT_TRUE(p.chip.irq_set_affinity == msi_domain_set_affinity);
		EXPECT_TRUE(p.chip.irq_write_msi_msg != nullptr);
	}
	struct {
		const char *name;
		unsigned long chip_flags;
		bool level_kept;
	} const cases[] = {
		{"chip without level messages", 0, false},
		{"chip with level messages", IRQCHIP_SUPPORTS_LEVEL_MSI, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		ovtest_capture_start();
		pmsi p(MSI_FLAG_LEVEL_CAPABLE, c.chip_flags);
		ovtest_capture_stop();
		ASSERT_NE(p.d, nullptr);
		EXPECT_EQ(bool(p.info.flags & MSI_FLAG_LEVEL_CAPABLE), c.level_kept);
		EXPECT_EQ(ovtest_captured_contains("WARNING"), !c.level_kept);
	}
}

namespace {

struct device_domain_ops {
	static int alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *)
	{
		return platform_msi_domain_alloc(d, virq, nr);
	}
	static void free(struct irq_domain *d, unsigned int virq, unsigned int nr)
	{
		platform_msi_domain_free(d, virq, nr);
	}
	static constexpr struct irq_domain_ops make()
	{
		struct irq_domain_ops o {};
		o.alloc = alloc;
		o.free = free;
		return o;
	}
	static const struct irq_domain_ops ops;
};
const struct irq_domain_ops device_domain_ops::ops = device_domain_ops::make();

} // namespace

OVTEST(platform_msi, a_device_domain_populates_its_vectors_on_demand)
{
	pmsi p(0);
	ASSERT_NE(p.d, nullptr);
	msi_device dev(p.d);
	int host = 0;
	struct irq_domain *dd =
		platform_msi_create_device_domain(&dev.dev, 4, pmsi::write, &device_domain_ops::ops, &host);
	ASSERT_NE(dd, nullptr);
	EXPECT_EQ(platform_msi_get_host_data(dd), &host);
	EXPECT_EQ(dd->parent, p.d);
	EXPECT_EQ(dev.count(), 0u);

	int first = __irq_domain_alloc_irqs(dd, -1, 2, -1, nullptr, false, nullptr);
	ASSERT_TRUE(first > 0);
	int more = __irq_domain_alloc_irqs(dd, -1, 1, -1, nullptr, false, nullptr);
	ASSERT_TRUE(more > 0);
	ASSERT_EQ(dev.count(), 3u);
	// The batches continue the indices; each descriptor has its line.
	for (unsigned int i = 0; i < 3; i++) {
		struct msi_desc *desc = dev.nth(i);
		EXPECT_EQ(desc->platform.msi_index, i);
		EXPECT_EQ(desc->irq, i < 2 ? unsigned(first) + i : unsigned(more));
		EXPECT_EQ(irq_get_msi_desc(desc->irq), desc);
	}
	const unsigned long devid_base = irq_domain_get_irq_data(p.d, unsigned(first))->hwirq;
	EXPECT_EQ(devid_base & 0x7ff, 0ul);
	EXPECT_EQ(irq_domain_get_irq_data(p.d, unsigned(more))->hwirq, devid_base | 2);

	// Freeing a range takes only its descriptors.
	irq_domain_free_irqs(unsigned(first), 2);
	ASSERT_EQ(dev.count(), 1u);
	EXPECT_EQ(dev.nth(0)->irq, unsigned(more));
	irq_domain_free_irqs(unsigned(more), 1);
	EXPECT_EQ(dev.count(), 0u);
	EXPECT_EQ(irq_domain_remove(dd), 0);
}
