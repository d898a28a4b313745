// Flow handlers and the chip-level state of a line, on a fake chip that
// logs its operations: which chip calls each flow makes in which state,
// lazy disabling, trigger-type changes and chained handlers.
#include "irq_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

// An edge arriving while the handlers run: the interrupt is taken again
// on top of them.
void nested_event(counting_action *self)
{
	if (self->calls == 1)
		static_cast<struct irq_desc *>(self->ctx)->handle_irq(static_cast<struct irq_desc *>(self->ctx));
}

// A handler that switches its own line off.
void disable_own_line(counting_action *self)
{
	irq_disable(static_cast<struct irq_desc *>(self->ctx));
}

} // namespace

OVTEST(irq_flow, chip_calls_and_state_per_flow)
{
	enum { NONE = 0, NESTED = 1, DISABLES = 2 };
	static const struct {
		const char *name;
		irq_flow_handler_t flow;
		const char *ops;
		unsigned long chip_flags;
		unsigned int irqd_before; // IRQD_IRQ_DISABLED / MASKED / INPROGRESS
		unsigned int istate_before;
		unsigned long threads_oneshot;
		bool has_action;
		int during;
		const char *log;
		unsigned int calls;
		bool pending, masked;
	} rows[] = {
		{"level: masked and acked, unmasked after", handle_level_irq, "mua", 0, 0, 0, 0, true, NONE, "mau", 1,
		 false, false},
		{"level: one mask-and-ack call", handle_level_irq, "kmua", 0, 0, 0, 0, true, NONE, "ku", 1, false,
		 false},
		{"level: disabled line stays masked, pending", handle_level_irq, "mua", 0, IRQD_IRQ_DISABLED, 0, 0,
		 true, NONE, "ma", 0, true, true},
		{"level: a one-shot thread still to run keeps it masked", handle_level_irq, "mua", 0, 0, 0, 1, true,
		 NONE, "ma", 1, false, true},
		{"level: handler disabled the line", handle_level_irq, "mua", 0, 0, 0, 0, true, DISABLES, "ma", 1,
		 false, true},
		{"level: no action", handle_level_irq, "mua", 0, 0, 0, 0, false, NONE, "ma", 0, true, true},
		{"level: already in progress", handle_level_irq, "mua", 0, IRQD_IRQ_INPROGRESS, 0, 0, true, NONE, "ma",
		 0, false, true},
		{"edge: acked, stays unmasked", handle_edge_irq, "amu", 0, 0, 0, 0, true, NONE, "a", 1, false, false},
		{"edge: in progress is latched", handle_edge_irq, "amu", 0, IRQD_IRQ_INPROGRESS, 0, 0, true, NONE, "ma",
		 0, true, true},
		{"edge: disabled is latched", handle_edge_irq, "amu", 0, IRQD_IRQ_DISABLED, 0, 0, true, NONE, "ma", 0,
		 true, true},
		{"edge: no action", handle_edge_irq, "amu", 0, 0, 0, 0, false, NONE, "ma", 0, true, true},
		{"edge: a new edge during the handler runs them again", handle_edge_irq, "amu", 0, 0, 0, 0, true,
		 NESTED, "amau", 2, false, false},
		{"simple: no chip call", handle_simple_irq, "amue", 0, 0, 0, 0, true, NONE, "", 1, false, false},
		{"simple: disabled is pending", handle_simple_irq, "amue", 0, IRQD_IRQ_DISABLED, 0, 0, true, NONE, "",
		 0, true, false},
		{"fasteoi: eoi after the handlers", handle_fasteoi_irq, "mue", 0, 0, 0, 0, true, NONE, "e", 1, false,
		 false},
		{"fasteoi: one-shot masked around the handlers", handle_fasteoi_irq, "mue", 0, 0, IRQS_ONESHOT, 0, true,
		 NONE, "meu", 1, false, false},
		{"fasteoi: one-shot thread pending stays masked", handle_fasteoi_irq, "mue", 0, 0, IRQS_ONESHOT, 1,
		 true, NONE, "me", 1, false, true},
		{"fasteoi: eoi deferred to the thread", handle_fasteoi_irq, "mue", IRQCHIP_EOI_THREADED, 0,
		 IRQS_ONESHOT, 1, true, NONE, "m", 1, false, true},
		{"fasteoi: disabled masked and eoi'd", handle_fasteoi_irq, "mue", 0, IRQD_IRQ_DISABLED, 0, 0, true,
		 NONE, "me", 0, true, true},
		{"fasteoi: no eoi when not handled", handle_fasteoi_irq, "mue", IRQCHIP_EOI_IF_HANDLED,
		 IRQD_IRQ_DISABLED, 0, 0, true, NONE, "m", 0, true, true},
		{"percpu: ack, handlers, eoi", handle_percpu_irq, "ae", 0, 0, 0, 0, true, NONE, "ae", 1, false, false},
	};

	lines l(1);
	ASSERT_TRUE(l.base > 0);
	struct irq_desc *desc = l.desc();
	for (const auto &row : rows) {
		t->context = row.name;
		fake_chip chip(row.ops, row.chip_flags);
		counting_action act;
		act.ctx = desc;
		act.during = row.during == NESTED ? nested_event : row.during == DISABLES ? disable_own_line : nullptr;
		desc->irq_data.chip = &chip.chip;
		desc->handle_irq = row.flow;
		desc->action = nullptr;
		if (row.has_action)
			act.attach(desc);
		desc->irq_common_data.state_use_accessors = row.irqd_before;
		istate(desc) = row.istate_before;
		desc->threads_oneshot = row.threads_oneshot;
		unsigned int before = kstat_irqs_cpu(l.irq(), 0);
		chip_ops.clear();

		fire(desc);

		EXPECT_STREQ(chip_ops.text, row.log);
		EXPECT_EQ(act.calls, row.calls);
		EXPECT_EQ(bool(istate(desc) & IRQS_PENDING), row.pending);
		EXPECT_EQ(bool(irqd(desc) & IRQD_IRQ_MASKED), row.masked);
		EXPECT_FALSE(irqd(desc) & IRQD_IRQ_INPROGRESS && !(row.irqd_before & IRQD_IRQ_INPROGRESS));
		// Events are counted when the line runs its handlers, once per
		// entry (the nested entry ran none).
		EXPECT_EQ(kstat_irqs_cpu(l.irq(), 0) - before, row.calls ? 1u : 0u);
	}
	desc->action = nullptr;
	desc->threads_oneshot = 0;
	istate(desc) = 0;
	desc->irq_data.chip = &no_irq_chip;
}

// Disabling is lazy: the chip is not touched until an event comes, which
// the flow masks and keeps pending; IRQ_DISABLE_UNLAZY or a chip with its
// own disable switch the line off at once.
OVTEST(irq_flow, lazy_disable)
{
	static const struct {
		const char *name;
		const char *ops;
		bool unlazy;
		const char *disable_log;
		bool masked_at_once;
	} rows[] = {
		{"lazy", "mua", false, "", false},
		{"unlazy setting", "mua", true, "m", true},
		{"chip disable", "Dmua", false, "D", true},
	};
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	for (const auto &row : rows) {
		t->context = row.name;
		fake_chip chip(row.ops);
		counting_action act;
		irq_set_chip_and_handler(l.irq(), &chip.chip, handle_level_irq);
		irq_modify_status(l.irq(), IRQ_DISABLE_UNLAZY, row.unlazy ? IRQ_DISABLE_UNLAZY : 0);
		struct irq_desc *desc = l.desc();
		act.attach(desc);
		{
			ovrin::irq_save_guard g;
			irq_activate_and_startup(desc, false);
		}
		chip_ops.clear();
		{
			ovrin::irq_save_guard g;
			irq_disable(desc);
		}
		EXPECT_STREQ(chip_ops.text, row.disable_log);
		EXPECT_EQ(bool(irqd(desc) & IRQD_IRQ_MASKED), row.masked_at_once);
		EXPECT_TRUE(irqd(desc) & IRQD_IRQ_DISABLED);

		fire(desc);
		EXPECT_EQ(act.calls, 0u);
		EXPECT_TRUE(istate(desc) & IRQS_PENDING);
		EXPECT_TRUE(irqd(desc) & IRQD_IRQ_MASKED);

		chip_ops.clear();
		{
			ovrin::irq_save_guard g;
			irq_enable(desc);
		}
		EXPECT_STREQ(chip_ops.text, "u");
		EXPECT_FALSE(irqd(desc) & (IRQD_IRQ_MASKED | IRQD_IRQ_DISABLED));
		{
			ovrin::irq_save_guard g;
			irq_shutdown(desc);
		}
		desc->action = nullptr;
		istate(desc) = 0;
	}
}

namespace {

// A chip that picks the trigger itself and says so.
int set_type_nocopy(struct irq_data *d, unsigned int)
{
	chip_ops.add('t');
	d->common->state_use_accessors = (d->common->state_use_accessors & ~IRQD_TRIGGER_MASK) | IRQ_TYPE_LEVEL_LOW;
	return IRQ_SET_MASK_OK_NOCOPY;
}

} // namespace

OVTEST(irq_flow, trigger_type)
{
	static const struct {
		const char *name;
		const char *ops;
		unsigned long chip_flags;
		bool nocopy;
		int chip_result;
		unsigned int type;
		bool disabled;
		int want;
		unsigned int want_trigger;
		bool want_level;
		const char *log;
	} rows[] = {
		{"no set_type: nothing changes", "mu", 0, false, 0, IRQ_TYPE_LEVEL_HIGH, false, 0, IRQ_TYPE_EDGE_RISING,
		 false, ""},
		{"level high", "mut", 0, false, IRQ_SET_MASK_OK, IRQ_TYPE_LEVEL_HIGH, false, 0, IRQ_TYPE_LEVEL_HIGH,
		 true, "t"},
		{"level low, done", "mut", 0, false, IRQ_SET_MASK_OK_DONE, IRQ_TYPE_LEVEL_LOW, false, 0,
		 IRQ_TYPE_LEVEL_LOW, true, "t"},
		{"both edges", "mut", 0, false, IRQ_SET_MASK_OK, IRQ_TYPE_EDGE_BOTH, false, 0, IRQ_TYPE_EDGE_BOTH,
		 false, "t"},
		{"sense bits only", "mut", 0, false, IRQ_SET_MASK_OK, 0x14, false, 0, IRQ_TYPE_LEVEL_HIGH, true, "t"},
		{"chip's own choice", "mut", 0, true, 0, IRQ_TYPE_EDGE_FALLING, false, 0, IRQ_TYPE_LEVEL_LOW, true,
		 "t"},
		{"chip refuses", "mut", 0, false, -EINVAL, IRQ_TYPE_LEVEL_HIGH, false, -EINVAL, IRQ_TYPE_EDGE_RISING,
		 false, "t"},
		{"masked around the change", "mut", IRQCHIP_SET_TYPE_MASKED, false, 0, IRQ_TYPE_LEVEL_HIGH, false, 0,
		 IRQ_TYPE_LEVEL_HIGH, true, "mtu"},
		{"a disabled line stays masked", "mut", IRQCHIP_SET_TYPE_MASKED, false, 0, IRQ_TYPE_LEVEL_HIGH, true, 0,
		 IRQ_TYPE_LEVEL_HIGH, true, "mt"},
	};
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	struct irq_desc *desc = l.desc();
	for (const auto &row : rows) {
		t->context = row.name;
		fake_chip chip(row.ops, row.chip_flags);
		if (row.nocopy)
			chip.chip.irq_set_type = set_type_nocopy;
		set_type_result = row.chip_result;
		desc->irq_data.chip = &chip.chip;
		// Start as a rising-edge line, enabled and unmasked.
		desc->irq_common_data.state_use_accessors =
			IRQ_TYPE_EDGE_RISING | (row.disabled ? IRQD_IRQ_DISABLED : 0);
		desc->status_use_accessors = IRQ_TYPE_EDGE_RISING;
		chip_ops.clear();
		ovtest_capture_start();
		int r = irq_set_irq_type(l.irq(), row.type);
		ovtest_capture_stop();
		EXPECT_EQ(r, row.want);
		EXPECT_STREQ(chip_ops.text, row.log);
		if (row.chip_result == IRQ_SET_MASK_OK && row.ops[2] == 't' && !row.nocopy)
			EXPECT_EQ(set_type_last, row.type & IRQ_TYPE_SENSE_MASK);
		EXPECT_EQ(irqd(desc) & IRQD_TRIGGER_MASK, row.want_trigger);
		EXPECT_EQ(desc->status_use_accessors & IRQ_TYPE_SENSE_MASK, row.want_trigger);
		EXPECT_EQ(bool(irqd(desc) & IRQD_LEVEL), row.want_level);
		EXPECT_EQ(bool(desc->status_use_accessors & IRQ_LEVEL), row.want_level);
		if (row.want) {
			char text[80];
			snprintf(text, sizeof text, "genirq: Setting trigger mode %u for irq %u failed", row.type,
				 l.irq());
			EXPECT_LOGGED(text);
		}
	}
	set_type_result = 0;
	desc->irq_data.chip = &no_irq_chip;
	EXPECT_EQ(irq_set_irq_type(0x7fff, IRQ_TYPE_LEVEL_HIGH), -EINVAL);
}

// The settings' trigger bits & 12 make a level line.
OVTEST(irq_flow, modify_status_sets_level_from_trigger)
{
	static const struct {
		unsigned int type;
		bool level;
	} rows[] = {
		{IRQ_TYPE_EDGE_RISING, false}, {IRQ_TYPE_EDGE_FALLING, false}, {IRQ_TYPE_EDGE_BOTH, false},
		{IRQ_TYPE_LEVEL_HIGH, true},   {IRQ_TYPE_LEVEL_LOW, true},
	};
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	for (const auto &row : rows) {
		irq_modify_status(l.irq(), IRQ_TYPE_SENSE_MASK | IRQ_LEVEL,
				  row.type | (row.type & IRQ_TYPE_LEVEL_MASK ? IRQ_LEVEL : 0));
		EXPECT_EQ(irqd(l.desc()) & IRQD_TRIGGER_MASK, row.type);
		EXPECT_EQ(bool(irqd(l.desc()) & IRQD_LEVEL), row.level);
	}
}

OVTEST(irq_flow, chained_handler_installs_and_uninstalls)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	struct irq_desc *desc = l.desc();
	int cookie;

	// Without a chip the line cannot be started: refused, unchanged.
	ovtest_capture_start();
	irq_set_chained_handler_and_data(l.irq(), handle_simple_irq, &cookie);
	ovtest_capture_stop();
	EXPECT_TRUE(desc->handle_irq == handle_bad_irq);
	EXPECT_EQ(desc->action, nullptr);

	fake_chip chip("mua");
	irq_set_chip(l.irq(), &chip.chip);
	chip_ops.clear();
	irq_set_chained_handler_and_data(l.irq(), handle_simple_irq, &cookie);
	EXPECT_TRUE(desc->handle_irq == handle_simple_irq);
	EXPECT_EQ(desc->irq_common_data.handler_data, static_cast<void *>(&cookie));
	EXPECT_NE(desc->action, nullptr); // busy for requests
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_TRUE(irqd(desc) & IRQD_IRQ_STARTED);
	EXPECT_FALSE(irqd(desc) & (IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED));
	EXPECT_EQ(desc->status_use_accessors & (IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD),
		  unsigned(IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD));
	EXPECT_STREQ(chip_ops.text, "u");

	chip_ops.clear();
	irq_set_chained_handler_and_data(l.irq(), nullptr, nullptr);
	EXPECT_STREQ(chip_ops.text, "ma");
	EXPECT_TRUE(desc->handle_irq == handle_bad_irq);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd(desc) & IRQD_IRQ_DISABLED);
	desc->irq_data.chip = &no_irq_chip;
}

// The parent's side of a chained handler by the parent chip's operations:
// a fast-EOI chip sees only its EOI at the end; another is masked and
// acknowledged (in one call when it has one) and unmasked after.
OVTEST(irq_flow, chained_entry_and_exit_by_parent_chip)
{
	static const struct {
		const char *ops, *enter, *exit;
	} rows[] = {
		{"eamuk", "", "e"}, {"kamu", "k", "u"}, {"amu", "ma", "u"}, {"mu", "m", "u"}, {"a", "a", ""},
	};
	static struct irq_desc desc;
	for (const auto &r : rows) {
		t->context = r.ops;
		fake_chip chip(r.ops);
		chip_ops.clear();
		chained_irq_enter(&chip.chip, &desc);
		EXPECT_STREQ(chip_ops.text, r.enter);
		chip_ops.clear();
		chained_irq_exit(&chip.chip, &desc);
		EXPECT_STREQ(chip_ops.text, r.exit);
	}
	t->context = nullptr;
}

// A line kept from autoprobing is given back to it, and nothing else of
// its settings changes.
OVTEST(irq_flow, probe_setting_undoes_noprobe)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	struct irq_desc *desc = l.desc();
	irq_modify_status(l.irq(), IRQ_NOPROBE, IRQ_NOREQUEST);
	irq_set_noprobe(l.irq());
	EXPECT_EQ(desc->status_use_accessors & (IRQ_NOPROBE | IRQ_NOREQUEST), unsigned(IRQ_NOPROBE | IRQ_NOREQUEST));
	irq_set_probe(l.irq());
	EXPECT_EQ(desc->status_use_accessors & (IRQ_NOPROBE | IRQ_NOREQUEST), unsigned(IRQ_NOREQUEST));
}

// A line without a chip acknowledges as a bad interrupt; one without a
// flow handler is handled as bad: both counted in irq_err_count.
OVTEST(irq_flow, bad_lines_are_counted)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	unsigned long errs = irq_err_count;
	ovtest_capture_start();
	fire(l.desc()); // handle_bad_irq, a new line's handler
	ovtest_capture_stop();
	EXPECT_EQ(irq_err_count, errs + 1);
	char text[64];
	snprintf(text, sizeof text, "unexpected IRQ trap at vector %02x", l.irq());
	EXPECT_LOGGED(text);
	EXPECT_EQ(kstat_irqs(l.irq()), 1u);

	l.desc()->handle_irq = handle_edge_irq; // acks through no_irq_chip
	counting_action act;
	act.attach(l.desc());
	fire(l.desc());
	EXPECT_EQ(irq_err_count, errs + 2);
	l.desc()->action = nullptr;
}

namespace {

bool thread_fn_irqs_off;
irqreturn_t nested_thread_fn(int, void *dev_id)
{
	static_cast<counting_action *>(dev_id)->calls++;
	thread_fn_irqs_off = irqs_disabled();
	return IRQ_HANDLED;
}

} // namespace

// A line nested in its parent's thread: the thread functions run with
// IRQs on and the line marked in progress; a disabled line is only
// marked pending.
OVTEST(irq_flow, nested_thread_handler)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	fake_chip chip("mu");
	irq_set_chip_and_handler(l.irq(), &chip.chip, handle_simple_irq);
	struct irq_desc *desc = l.desc();
	counting_action act;
	act.action.thread_fn = nested_thread_fn;
	act.action.irq = l.irq();
	act.attach(desc);

	handle_nested_irq(l.irq()); // a new line is disabled
	EXPECT_EQ(act.calls, 0u);
	EXPECT_TRUE(istate(desc) & IRQS_PENDING);

	{
		ovrin::irq_save_guard g;
		irq_activate_and_startup(desc, false);
	}
	unsigned long flags = arch_local_irq_save();
	arch_local_irq_enable();
	handle_nested_irq(l.irq());
	arch_local_irq_restore(flags);
	EXPECT_EQ(act.calls, 1u);
	EXPECT_FALSE(thread_fn_irqs_off);
	EXPECT_FALSE(irqd(desc) & IRQD_IRQ_INPROGRESS);
	EXPECT_EQ(kstat_irqs(l.irq()), 1u);
	desc->action = nullptr;
}

namespace {
int percpu_cookie;
} // namespace

// A per-CPU line with per-CPU cookies: the handler gets this CPU's; an
// event without a handler switches the line off on this CPU, once
// reported.
OVTEST(irq_flow, percpu_devid_line)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	fake_chip chip("mueED");
	irq_set_chip_and_handler(l.irq(), &chip.chip, handle_percpu_devid_irq);
	EXPECT_EQ(irq_set_percpu_devid(l.irq()), 0);
	EXPECT_EQ(irq_set_percpu_devid(l.irq()), -EINVAL);
	struct irq_desc *desc = l.desc();
	EXPECT_EQ(desc->status_use_accessors & 0x31600u, 0x31600u);
	struct cpumask part = {};
	EXPECT_EQ(irq_get_percpu_devid_partition(l.irq(), &part), 0);
	EXPECT_EQ(part.bits[0], 1ul);

	// Global set-up calls refuse a per-CPU-devid line.
	EXPECT_EQ(irq_set_irq_type(l.irq(), IRQ_TYPE_LEVEL_HIGH), -EINVAL);

	irq_percpu_enable(desc, 0);
	EXPECT_TRUE(cpumask_test_cpu(0, desc->percpu_enabled));
	chip_ops.clear();
	ovtest_capture_start();
	fire(desc);
	ovtest_capture_stop();
	EXPECT_STREQ(chip_ops.text, "De");
	EXPECT_FALSE(cpumask_test_cpu(0, desc->percpu_enabled));
	EXPECT_LOGGED("Spurious and unmasked percpu IRQ");

	counting_action act;
	act.action.percpu_dev_id = &percpu_cookie;
	act.attach(desc);
	act.action.handler = [](int, void *dev) -> irqreturn_t {
		return dev == &percpu_cookie ? IRQ_HANDLED : IRQ_NONE;
	};
	chip_ops.clear();
	fire(desc);
	EXPECT_STREQ(chip_ops.text, "e");
	EXPECT_EQ(kstat_irqs(l.irq()), 2u); // per-CPU lines sum the CPUs' counts
	desc->action = nullptr;
	kfree(desc->percpu_enabled);
	desc->percpu_enabled = nullptr;
}
