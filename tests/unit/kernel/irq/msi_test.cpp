// MSI domains over a fake parent controller that composes each vector's
// message from its hwirq: a device's vectors allocated and activated in one
// call and freed, unwinding a vector that cannot be set up, a hwirq mapped
// twice, the default operations, affinity changes, reservation mode and
// the second message of level-triggered MSI.
#include "hierarchy_fixture.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/msi.h>
#include <ovrin/string.h>

using namespace irq_test;

namespace {

// The parent controller: message address 0xf1000000, data the hwirq.
struct msi_parent {
	struct irq_domain *d = nullptr;
	struct irq_chip chip {};
	int held = 0;
	u32 second_data = 0;
	int affinity_result = 0;
	// hwirq whose activation fails, or -1.
	long refuse_hwirq = -1;

	static msi_parent *self;

	static int alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
	{
		auto *info = static_cast<msi_alloc_info_t *>(arg);
		for (unsigned int i = 0; i < nr; i++)
			irq_domain_set_hwirq_and_chip(d, virq + i, info->hwirq + i, &self->chip, self);
		self->held += int(nr);
		return 0;
	}
	static void free(struct irq_domain *d, unsigned int virq, unsigned int nr)
	{
		self->held -= int(nr);
		irq_domain_free_irqs_common(d, virq, nr);
	}
	static int activate(struct irq_domain *, struct irq_data *data, bool)
	{
		return long(data->hwirq) == self->refuse_hwirq ? -ENOSPC : 0;
	}
	static void compose(struct irq_data *data, struct msi_msg *msg)
	{
		msg[0].address_lo = 0xf1000000;
		msg[0].data = u32(data->hwirq);
		msg[1].data = self->second_data;
	}
	static int set_affinity(struct irq_data *, const struct cpumask *, bool) { return self->affinity_result; }
	static constexpr struct irq_domain_ops make_ops()
	{
		struct irq_domain_ops o {};
		o.alloc = alloc;
		o.free = free;
		o.activate = activate;
		return o;
	}
	static const struct irq_domain_ops ops;

	msi_parent()
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		self = this;
		chip.name = "msi-parent";
		chip.irq_compose_msi_msg = compose;
		chip.irq_set_affinity = set_affinity;
		d = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &ops, this);
	}
	~msi_parent()
	{
		if (d)
			irq_domain_remove(d);
	}
};
msi_parent *msi_parent::self;
const struct irq_domain_ops msi_parent::ops = msi_parent::make_ops();

// The MSI level: messages written per hwirq, msi_init/msi_free logged.
struct msi_stack {
	msi_parent parent;
	struct irq_chip chip {};
	struct msi_domain_ops ops {};
	struct msi_domain_info info {};
	struct irq_domain *d = nullptr;
	struct device dev {};
	struct msi_msg written[32] = {};
	unsigned int writes = 0;
	// msi_init fails at this call (1-based), 0 never.
	unsigned int init_fail_at = 0, init_calls = 0;
	op_log freed{};

	static msi_stack *self;

	static void mask(struct irq_data *) {}
	static void write(struct irq_data *data, struct msi_msg *msg)
	{
		self->written[data->hwirq % 32] = *msg;
		self->writes++;
	}
	// A descriptor's vectors take hwirqs from its entry number on.
	static void set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
	{
		arg->desc = desc;
		arg->hwirq = desc->msi_attrib.entry_nr;
	}
	static int init(struct irq_domain *d, struct msi_domain_info *info, unsigned int virq, unsigned long hwirq,
			msi_alloc_info_t *)
	{
		if (++self->init_calls == 1)
			self->block_base = virq;
		if (self->init_calls == self->init_fail_at)
			return -EIO;
		return irq_domain_set_hwirq_and_chip(d, virq, hwirq, info->chip, nullptr);
	}
	// Logs the vector's place in its block.
	static void msi_free(struct irq_domain *, struct msi_domain_info *, unsigned int virq)
	{
		self->freed.add(char('0' + (virq - self->block_base)));
	}
	unsigned int block_base = 0;

	explicit msi_stack(u32 flags, bool own_init = false)
	{
		self = this;
		chip.name = "fake-msi";
		chip.irq_mask = mask;
		chip.irq_unmask = mask;
		chip.irq_write_msi_msg = write;
		ops.set_desc = set_desc;
		if (own_init) {
			ops.msi_init = init;
			ops.msi_free = msi_free;
		}
		info.flags = flags | MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS;
		info.ops = &ops;
		info.chip = &chip;
		d = msi_create_irq_domain(nullptr, &info, parent.d);
		device_initialize(&dev);
		dev.init_name = "msi-dev";
	}
	~msi_stack()
	{
		struct msi_desc *desc, *n;
		list_for_each_entry_safe(desc, n, &dev.msi_list, list) {
			list_del(&desc->list);
			free_msi_entry(desc);
		}
		if (d)
			irq_domain_remove(d);
	}

	struct msi_desc *add(unsigned int nvec, u16 first_hwirq)
	{
		struct msi_desc *desc = alloc_msi_entry(&dev, int(nvec), nullptr);
		desc->msi_attrib.entry_nr = first_hwirq;
		list_add_tail(&desc->list, &dev.msi_list);
		return desc;
	}
};
msi_stack *msi_stack::self;

} // namespace

OVTEST(msi, vectors_are_allocated_activated_and_freed_with_their_messages)
{
	msi_stack s(MSI_FLAG_ACTIVATE_EARLY);
	ASSERT_NE(s.d, nullptr);
	EXPECT_TRUE(s.d->flags & IRQ_DOMAIN_FLAG_MSI);
	EXPECT_EQ(msi_get_domain_info(s.d), &s.info);
	struct msi_desc *one = s.add(1, 4);
	struct msi_desc *two = s.add(2, 10);
	ASSERT_EQ(msi_domain_alloc_irqs(s.d, &s.dev, 3), 0);

	ASSERT_NE(one->irq, 0u);
	ASSERT_NE(two->irq, 0u);
	EXPECT_EQ(irq_get_msi_desc(two->irq + 1), two);
	EXPECT_EQ(irq_find_mapping(s.d, 11), two->irq + 1);
	EXPECT_EQ(s.parent.held, 3);
	struct {
		unsigned int virq;
		u32 hwirq;
	} const vectors[] = {{one->irq, 4}, {two->irq, 10}, {two->irq + 1, 11}};
	for (const auto &v : vectors) {
		EXPECT_EQ(s.written[v.hwirq].address_lo, 0xf1000000u);
		EXPECT_EQ(s.written[v.hwirq].data, v.hwirq);
		EXPECT_TRUE(irqd_is_activated(irq_get_irq_data(v.virq)));
	}
	EXPECT_EQ(s.writes, 3u);

	// Moving a vector writes its message again, unless the parent says
	// it is done.
	s.written[4] = {};
	s.parent.affinity_result = IRQ_SET_MASK_OK_DONE;
	struct irq_data *d = irq_get_irq_data(one->irq);
	EXPECT_TRUE(d->chip->irq_set_affinity == msi_domain_set_affinity);
	EXPECT_EQ(d->chip->irq_set_affinity(d, cpumask_of(0), false), int(IRQ_SET_MASK_OK_DONE));
	EXPECT_EQ(s.written[4].data, 0u);
	s.parent.affinity_result = IRQ_SET_MASK_OK;
	EXPECT_EQ(d->chip->irq_set_affinity(d, cpumask_of(0), false), int(IRQ_SET_MASK_OK));
	EXPECT_EQ(s.written[4].data, 4u);
	s.parent.affinity_result = -EINVAL;
	s.written[4] = {};
	EXPECT_EQ(d->chip->irq_set_affinity(d, cpumask_of(0), false), -EINVAL);
	EXPECT_EQ(s.written[4].data, 0u);

	unsigned int first = two->irq;
	s.writes = 0;
	msi_domain_free_irqs(s.d, &s.dev);
	// Deactivation writes an empty message.
	EXPECT_EQ(s.writes, 3u);
	for (const auto &v : vectors)
		EXPECT_EQ(s.written[v.hwirq].address_lo, 0u);
	EXPECT_EQ(one->irq, 0u);
	EXPECT_EQ(two->irq, 0u);
	EXPECT_EQ(s.parent.held, 0);
	EXPECT_EQ(s.d->mapcount, 0u);
	EXPECT_EQ(irq_to_desc(first), nullptr);
}

OVTEST(msi, a_vector_that_cannot_be_set_up_undoes_those_before_it)
{
	msi_stack s(0, true);
	struct msi_desc *desc = s.add(4, 0);
	s.init_fail_at = 3;
	EXPECT_EQ(msi_domain_alloc_irqs(s.d, &s.dev, 4), -ENOSPC);
	// msi_free went back from the second vector to the first.
	EXPECT_STREQ(s.freed.text, "10");
	EXPECT_EQ(desc->irq, 0u);
	EXPECT_EQ(s.parent.held, 0);
	EXPECT_EQ(s.parent.d->mapcount, 0u);
	EXPECT_EQ(s.d->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(s.d, 0), 0u);
}

OVTEST(msi, an_activation_failure_frees_every_vector_of_the_device)
{
	msi_stack s(MSI_FLAG_ACTIVATE_EARLY);
	struct msi_desc *one = s.add(2, 0);
	struct msi_desc *two = s.add(2, 8);
	s.parent.refuse_hwirq = 9;
	EXPECT_EQ(msi_domain_alloc_irqs(s.d, &s.dev, 4), -ENOSPC);
	EXPECT_EQ(one->irq, 0u);
	EXPECT_EQ(two->irq, 0u);
	EXPECT_EQ(s.parent.held, 0);
	EXPECT_EQ(s.d->mapcount, 0u);
	// The vectors activated before the failure were cleared again.
	EXPECT_EQ(s.written[0].address_lo, 0u);
	EXPECT_EQ(s.written[8].address_lo, 0u);
}

OVTEST(msi, a_hwirq_already_mapped_is_refused_and_changes_nothing)
{
	msi_stack s(0);
	msi_alloc_info_t arg = {};
	arg.hwirq = 5;
	int virq = __irq_domain_alloc_irqs(s.d, -1, 1, -1, &arg, false, nullptr);
	ASSERT_TRUE(virq > 0);
	EXPECT_EQ(__irq_domain_alloc_irqs(s.d, -1, 1, -1, &arg, false, nullptr), -EEXIST);
	EXPECT_EQ(s.parent.held, 1);
	EXPECT_EQ(s.d->mapcount, 1u);
	EXPECT_EQ(irq_find_mapping(s.d, 5), unsigned(virq));
	irq_domain_free_irqs(unsigned(virq), 1);
	EXPECT_EQ(s.parent.held, 0);
}

OVTEST(msi, a_domain_without_operations_uses_the_defaults)
{
	msi_parent parent;
	struct irq_chip chip {};
	chip.name = "bare-msi";
	struct msi_domain_info info {};
	info.chip = &chip;
	struct irq_domain *d = msi_create_irq_domain(nullptr, &info, parent.d);
	ASSERT_NE(d, nullptr);
	ASSERT_NE(info.ops, nullptr);
	EXPECT_TRUE(info.ops->domain_alloc_irqs == __msi_domain_alloc_irqs);
	EXPECT_TRUE(info.ops->domain_free_irqs == __msi_domain_free_irqs);
	EXPECT_TRUE(info.ops->get_hwirq && info.ops->msi_init && info.ops->msi_check && info.ops->msi_prepare &&
		    info.ops->set_desc);
	EXPECT_TRUE(!info.ops->msi_free && !info.ops->msi_finish && !info.ops->handle_error);
	// Without the chip-operation flag the chip is left as it is.
	EXPECT_TRUE(chip.irq_set_affinity == nullptr);

	// The defaults allocate one vector at hwirq 0 and compose through the
	// parent.
	struct device dev {};
	device_initialize(&dev);
	dev.init_name = "bare-dev";
	struct msi_desc *desc = alloc_msi_entry(&dev, 1, nullptr);
	list_add_tail(&desc->list, &dev.msi_list);
	ASSERT_EQ(msi_domain_alloc_irqs(d, &dev, 1), 0);
	EXPECT_EQ(irq_get_irq_data(desc->irq)->chip, &chip);
	EXPECT_EQ(parent.held, 1);
	msi_domain_free_irqs(d, &dev);
	EXPECT_EQ(parent.held, 0);
	list_del(&desc->list);
	free_msi_entry(desc);
	irq_domain_remove(d);
}

// Reservation mode needs a PCI MSI domain that asks for it, vectors that
// can be masked and the PCI layer's switch off; then no vector stays
// activated after allocation.
OVTEST(msi, reservation_mode_leaves_no_vector_activated)
{
	struct row {
		const char *name;
		enum irq_domain_bus_token bus;
		u32 flags;
		bool maskbit, ignore_mask;
		bool want_activated;
	};
	const row rows[] = {
		{"PCI, maskable", DOMAIN_BUS_PCI_MSI, MSI_FLAG_MUST_REACTIVATE, true, false, false},
		{"not maskable", DOMAIN_BUS_PCI_MSI, MSI_FLAG_MUST_REACTIVATE, false, false, true},
		{"masking ignored", DOMAIN_BUS_PCI_MSI, MSI_FLAG_MUST_REACTIVATE, true, true, true},
		{"not asked for", DOMAIN_BUS_PCI_MSI, 0, true, false, true},
		{"another bus", DOMAIN_BUS_PLATFORM_MSI, MSI_FLAG_MUST_REACTIVATE, true, false, true},
	};
	for (const row &r : rows) {
		t->context = r.name;
		msi_stack s(MSI_FLAG_ACTIVATE_EARLY | r.flags);
		irq_domain_update_bus_token(s.d, r.bus);
		struct msi_desc *desc = s.add(2, 0);
		desc->msi_attrib.maskbit = r.maskbit;
		pci_msi_ignore_mask = r.ignore_mask;
		ASSERT_EQ(msi_domain_alloc_irqs(s.d, &s.dev, 2), 0);
		pci_msi_ignore_mask = 0;
		for (unsigned int i = 0; i < 2; i++) {
			struct irq_data *d = irq_get_irq_data(desc->irq + i);
			EXPECT_EQ(irqd_is_activated(d), r.want_activated);
			// The message is written either way.
			EXPECT_EQ(s.written[i].data, i);
		}
		msi_domain_free_irqs(s.d, &s.dev);
		EXPECT_EQ(s.parent.held, 0);
	}
}

OVTEST(msi, a_second_message_without_level_support_warns_but_the_first_is_written)
{
	msi_stack s(MSI_FLAG_ACTIVATE_EARLY);
	s.parent.second_data = 0x55;
	s.add(1, 6);
	ovtest_capture_start();
	ASSERT_EQ(msi_domain_alloc_irqs(s.d, &s.dev, 1), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(s.written[6].data, 6u);
	EXPECT_EQ(s.written[6].address_lo, 0xf1000000u);
	msi_domain_free_irqs(s.d, &s.dev);

	// A level-capable domain on a chip that supports it: no warning.
	msi_stack level(MSI_FLAG_ACTIVATE_EARLY | MSI_FLAG_LEVEL_CAPABLE);
	level.chip.flags = IRQCHIP_SUPPORTS_LEVEL_MSI;
	level.parent.second_data = 0x55;
	level.add(1, 6);
	ovtest_capture_start();
	ASSERT_EQ(msi_domain_alloc_irqs(level.d, &level.dev, 1), 0);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	msi_domain_free_irqs(level.d, &level.dev);
}

OVTEST(msi, descriptors_own_a_copy_of_their_affinity)
{
	struct irq_affinity_desc aff[2] = {};
	cpumask_set_cpu(0, &aff[0].mask);
	cpumask_set_cpu(0, &aff[1].mask);
	aff[1].is_managed = 1;
	struct device dev {};
	struct msi_desc *desc = alloc_msi_entry(&dev, 2, aff);
	ASSERT_NE(desc, nullptr);
	EXPECT_EQ(desc->nvec_used, 2u);
	EXPECT_EQ(desc->dev, &dev);
	EXPECT_TRUE(list_empty(&desc->list));
	ASSERT_NE(desc->affinity, nullptr);
	EXPECT_NE(desc->affinity, aff);
	EXPECT_EQ(desc->affinity[1].is_managed, 1u);
	desc->msg.data = 77;
	struct msi_msg got = {};
	__get_cached_msi_msg(desc, &got);
	EXPECT_EQ(got.data, 77u);
	free_msi_entry(desc);
}
