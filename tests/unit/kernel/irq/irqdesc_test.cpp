// Interrupt descriptors: the number space (exact and any-free ranges, the
// growing nr_irqs, undoing a failed range), the interrupt road's error
// handling, the top-level handler hook and /sys/kernel/irq/N.
#include "../../mm/slab_hooks.h"
#include "../deferred.h"
#include "irq_fixture.h"

#include <asm/traps.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/preempt.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

bool range_free(unsigned int from, unsigned int cnt)
{
	for (unsigned int i = 0; i < cnt; i++)
		if (irq_to_desc(from + i))
			return false;
	return true;
}

} // namespace

OVTEST(irq_desc, exact_and_any_free_ranges)
{
	lines a(3);
	ASSERT_TRUE(a.base > 0);
	struct irq_desc *d = a.desc(1);
	ASSERT_NE(d, nullptr);
	// A new line: no chip, bad flow, disabled and masked, depth 1, not
	// requestable or probeable.
	EXPECT_EQ(d->irq_data.irq, a.irq(1));
	EXPECT_EQ(d->irq_data.chip, &no_irq_chip);
	EXPECT_TRUE(d->handle_irq == handle_bad_irq);
	EXPECT_EQ(irqd(d) & (IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED), unsigned(IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED));
	EXPECT_EQ(d->depth, 1u);
	EXPECT_EQ(d->status_use_accessors, 0xc00u);

	// Exact requests: taken, below from, none.
	EXPECT_EQ(__irq_alloc_descs(int(a.irq(1)), a.irq(1), 1, -1, nullptr, nullptr), -EEXIST);
	EXPECT_EQ(__irq_alloc_descs(5, 6, 1, -1, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(__irq_alloc_descs(-1, 1, 0, -1, nullptr, nullptr), -EINVAL);

	// A hole in the middle is found for one, skipped for two.
	irq_free_desc(a.irq(1));
	EXPECT_EQ(irq_to_desc(a.irq(1)), nullptr);
	int one = __irq_alloc_descs(-1, unsigned(a.base), 1, -1, nullptr, nullptr);
	EXPECT_EQ(one, int(a.irq(1)));
	irq_free_desc(a.irq(1));
	int two = __irq_alloc_descs(-1, unsigned(a.base), 2, -1, nullptr, nullptr);
	EXPECT_GT(two, int(a.irq(2)));
	if (two > 0)
		irq_free_descs(unsigned(two), 2);
	EXPECT_EQ(__irq_alloc_descs(int(a.irq(1)), a.irq(1), 1, -1, nullptr, nullptr), int(a.irq(1)));

	// An empty affinity mask is refused before anything is allocated.
	struct irq_affinity_desc aff[2] = {};
	aff[0].mask.bits[0] = 1;
	EXPECT_EQ(__irq_alloc_descs(-1, 1, 2, -1, nullptr, aff), -EINVAL);
	aff[1].mask.bits[0] = 1;
	aff[1].is_managed = 1;
	int m = __irq_alloc_descs(-1, 1, 2, -1, nullptr, aff);
	ASSERT_TRUE(m > 0);
	EXPECT_EQ(irqd(irq_to_desc(unsigned(m))) & (IRQD_AFFINITY_SET | IRQD_AFFINITY_MANAGED),
		  unsigned(IRQD_AFFINITY_SET));
	EXPECT_EQ(irqd(irq_to_desc(unsigned(m) + 1)) & (IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN),
		  unsigned(IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN));
	irq_free_descs(unsigned(m), 2);
}

OVTEST(irq_desc, nr_irqs_only_grows)
{
	int before = nr_irqs;
	{
		lines past_end(2, before + 3);
		ASSERT_EQ(past_end.base, before + 3);
		EXPECT_EQ(nr_irqs, before + 5);
		EXPECT_EQ(irq_get_next_irq(unsigned(before)), unsigned(before + 3));
	}
	EXPECT_EQ(nr_irqs, before + 5);
	EXPECT_EQ(irq_get_next_irq(unsigned(before)), unsigned(nr_irqs));

	// Beyond the number space: refused, nr_irqs as it was.
	int grown = nr_irqs;
	EXPECT_EQ(__irq_alloc_descs(-1, IRQ_BITMAP_BITS - 2, 3, -1, nullptr, nullptr), -ENOMEM);
	EXPECT_EQ(nr_irqs, grown);

	// Spans outside nr_irqs are ignored when freeing.
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	irq_free_descs(l.irq(), unsigned(nr_irqs));
	irq_free_descs(unsigned(nr_irqs), 1);
	EXPECT_NE(l.desc(), nullptr);
}

// Each allocation of a range may fail: every failure gives -ENOMEM and
// leaves no descriptor, tree entry or object behind.
OVTEST(irq_desc, failed_range_is_undone)
{
	// A free run of four numbers, found rather than assumed: mappings
	// other suites made for controllers that stay (a timer's interrupt)
	// keep their numbers for good.  The number map's blocks stay once
	// made: made here, before counting.
	int first = __irq_alloc_descs(-1, 1, 4, -1, nullptr, nullptr);
	ASSERT_TRUE(first > 0);
	unsigned int from = unsigned(first);
	irq_free_descs(from, 4);
	bool succeeded = false;
	for (unsigned skip = 0; skip < 16 && !succeeded; skip++) {
		t->context = "allocation failing after some succeeded";
		rcu_test::grace_period();
		long objects = stub_slab_outstanding();
		stub_slab_fail_from(skip, 1);
		int r = __irq_alloc_descs(-1, from, 4, -1, nullptr, nullptr);
		stub_slab_fail_next(0);
		if (r > 0) {
			succeeded = true;
			irq_free_descs(unsigned(r), 4);
			continue;
		}
		EXPECT_EQ(r, -ENOMEM);
		EXPECT_TRUE(range_free(from, 4));
		// The undone descriptors go after a grace period.
		rcu_test::grace_period();
		EXPECT_EQ(stub_slab_outstanding(), objects);
	}
	EXPECT_TRUE(succeeded);
	int again = __irq_alloc_descs(int(from), from, 4, -1, nullptr, nullptr);
	EXPECT_EQ(again, int(from));
	if (again > 0)
		irq_free_descs(from, 4);
}

namespace {

unsigned int softirq_runs;
unsigned long count_at_softirq;

void count_softirq(struct softirq_action *)
{
	softirq_runs++;
	count_at_softirq = preempt_count();
}

void record_flow(struct irq_desc *desc)
{
	irq_desc_get_irq_data(desc)->chip_data = desc;
}

} // namespace

// Numbers 0 and beyond nr_irqs, and hwirqs the domain does not map, are
// counted as errors and reported; the interrupt is still left through
// irq_exit, which runs the pending softirqs.
OVTEST(irq_desc, bad_numbers_on_the_interrupt_road)
{
	lines zero(1, 0);
	ASSERT_EQ(zero.base, 0);
	irq_set_chip_and_handler(0, &dummy_irq_chip, record_flow);
	struct irq_domain *domain = irq_domain_create_linear(nullptr, 4, &irq_domain_simple_ops, nullptr);
	ASSERT_NE(domain, nullptr);

	struct {
		const char *name;
		struct irq_domain *domain;
		unsigned int hwirq;
		bool lookup;
		unsigned int reported;
	} rows[] = {
		{"number 0 is never dispatched", nullptr, 0, false, 0},
		{"number at nr_irqs", nullptr, unsigned(nr_irqs), false, unsigned(nr_irqs)},
		{"unmapped hwirq", domain, 3, true, 0},
		{"hwirq beyond the linear map", domain, 40, true, 0},
	};
	void (*saved)(struct softirq_action *) = softirq_vec[BLOCK_SOFTIRQ].action;
	open_softirq(BLOCK_SOFTIRQ, count_softirq);
	for (const auto &row : rows) {
		t->context = row.name;
		unsigned long errs = irq_err_count;
		unsigned long count = preempt_count();
		softirq_runs = 0;
		zero.desc()->irq_data.chip_data = nullptr;
		ovtest_capture_start();
		int r;
		{
			ovrin::irq_save_guard g;
			__raise_softirq_irqoff(BLOCK_SOFTIRQ);
			r = __handle_domain_irq(row.domain, row.hwirq, row.lookup, nullptr);
		}
		ovtest_capture_stop();
		EXPECT_EQ(r, -EINVAL);
		EXPECT_EQ(irq_err_count, errs + 1);
		char text[48];
		snprintf(text, sizeof text, "unexpected IRQ trap at vector %02x\n", row.reported);
		EXPECT_LOGGED(text);
		EXPECT_EQ(zero.desc()->irq_data.chip_data, nullptr);
		EXPECT_EQ(preempt_count(), count);
		EXPECT_EQ(softirq_runs, 1u);
		EXPECT_EQ(count_at_softirq, count + SOFTIRQ_OFFSET);
		EXPECT_EQ(get_irq_regs(), nullptr);
	}
	open_softirq(BLOCK_SOFTIRQ, saved);
	EXPECT_EQ(irq_domain_remove(domain), 0);
}

OVTEST(irq_desc, generic_handle_irq)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	irq_set_chip_and_handler(l.irq(), &dummy_irq_chip, record_flow);
	EXPECT_EQ(generic_handle_irq(0x7fff), -EINVAL);

	EXPECT_EQ(generic_handle_irq(l.irq()), 0);
	EXPECT_EQ(l.desc()->irq_data.chip_data, l.desc());

	// A line that must run in hard-interrupt context refuses others.
	l.desc()->irq_data.chip_data = nullptr;
	l.desc()->irq_common_data.state_use_accessors |= IRQD_HANDLE_ENFORCE_IRQCTX;
	ovtest_capture_start();
	EXPECT_EQ(generic_handle_irq(l.irq()), -EPERM);
	ovtest_capture_stop();
	EXPECT_EQ(l.desc()->irq_data.chip_data, nullptr);
	__preempt_count_add(HARDIRQ_OFFSET);
	int r = generic_handle_irq(l.irq());
	__preempt_count_sub(HARDIRQ_OFFSET);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(l.desc()->irq_data.chip_data, l.desc());
}

namespace {
void first_handler(struct pt_regs *)
{
}
void second_handler(struct pt_regs *)
{
}
} // namespace

OVTEST(irq_desc, top_level_handler_is_set_once)
{
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = nullptr;
	EXPECT_EQ(set_handle_irq(first_handler), 0);
	EXPECT_EQ(set_handle_irq(second_handler), -EBUSY);
	EXPECT_TRUE(handle_arch_irq == first_handler);
	handle_arch_irq = saved;
}

namespace {

// Reads /sys/kernel/irq/N/<name> through the kobject's attribute files.
ssize_t read_attr(struct irq_desc *desc, const char *name, char *buf)
{
	const struct kobj_type *kt = desc->kobj.ktype;
	for (const struct attribute_group *const *g = kt->default_groups; *g; g++)
		for (struct attribute **a = (*g)->attrs; *a; a++)
			if (!strcmp((*a)->name, name)) {
				ssize_t n = kt->sysfs_ops->show(&desc->kobj, *a, buf);
				buf[n > 0 ? n : 0] = 0;
				return n;
			}
	return -ENOENT;
}

} // namespace

// A line allocated before /sys/kernel/irq exists gets its directory when
// the directory is made; the files read the line's state.
OVTEST(irq_desc, sysfs_files)
{
	lines early(1);
	ASSERT_TRUE(early.base > 0);
	EXPECT_FALSE(istate(early.desc()) & IRQS_SYSFS);
	ASSERT_EQ(irq_sysfs_init(), 0);
	EXPECT_TRUE(istate(early.desc()) & IRQS_SYSFS);
	lines later(1);
	ASSERT_TRUE(later.base > 0);
	EXPECT_TRUE(istate(later.desc()) & IRQS_SYSFS);

	struct irq_desc *desc = later.desc();
	fake_chip chip("mu");
	irq_set_chip_and_handler_name(later.irq(), &chip.chip, handle_level_irq, "level");
	counting_action eth("eth0"), usb("usb");
	// A page for each file's text, off the runner's stack, which the
	// sysfs reads under the case need.
	static char buf[4096];
	char want[24];
	static const struct {
		const char *file, *text;
	} before_rows[] = {
		{"actions", ""},    {"chip_name", "fake\n"},  {"hwirq", ""},
		{"type", "edge\n"}, {"wakeup", "disabled\n"}, {"name", "level\n"},
	};
	for (const auto &row : before_rows) {
		t->context = row.file;
		EXPECT_EQ(read_attr(desc, row.file, buf), ssize_t(strlen(row.text)));
		EXPECT_STREQ(buf, row.text);
	}
	eth.attach(desc);
	usb.attach(desc);
	irq_modify_status(later.irq(), 0, IRQ_LEVEL);
	{
		ovrin::irq_save_guard g;
		irq_activate_and_startup(desc, false);
	}
	fire(desc);
	fire(desc);
	static const struct {
		const char *file, *text;
	} after_rows[] = {
		{"actions", "eth0,usb\n"},
		{"type", "level\n"},
		{"per_cpu_count", "2\n"},
	};
	for (const auto &row : after_rows) {
		t->context = row.file;
		read_attr(desc, row.file, buf);
		EXPECT_STREQ(buf, row.text);
	}
	snprintf(want, sizeof want, "%d", later.irq());
	EXPECT_STREQ(kobject_name(&desc->kobj), want);
	desc->action = nullptr;
	desc->irq_data.chip = &no_irq_chip;
}
