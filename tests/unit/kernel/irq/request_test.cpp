// Requesting and freeing lines: the argument checks, the sharing rules
// and their message, one-shot bits, a thread-only handler without
// one-shot, start-up and shut-down, nested disables, wake-up counts, and
// freeing from an interrupt (which must free nothing).
#include "irq_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/preempt.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

irqreturn_t handled(int, void *)
{
	return IRQ_HANDLED;
}

irqreturn_t in_thread(int, void *)
{
	return IRQ_HANDLED;
}

// A requestable line on the fake chip, level flow.
struct line {
	lines l{1};
	fake_chip chip;

	explicit line(const char *ops = "mutS", unsigned long chip_flags = 0) : chip(ops, chip_flags)
	{
		irq_set_chip_and_handler(irq(), &chip.chip, handle_level_irq);
		irq_modify_status(irq(), IRQ_NOREQUEST, 0);
		chip_ops.clear();
	}
	unsigned int irq() const { return l.irq(); }
	struct irq_desc *desc() const { return l.desc(); }
};

int cookies[40];

} // namespace

OVTEST(irq_request, arguments_are_checked_first)
{
	line ln;
	lines bare(1); // still on no_irq_chip, requestable
	irq_modify_status(bare.irq(), IRQ_NOREQUEST, 0);
	lines locked(1);
	irq_set_chip_and_handler(locked.irq(), &ln.chip.chip, handle_level_irq);
	static const struct {
		const char *what;
		unsigned int irq;
		irq_handler_t handler, thread_fn;
		unsigned long flags;
		void *dev_id;
		int ret;
	} rows[] = {
		{"not connected", IRQ_NOTCONNECTED, handled, nullptr, 0, nullptr, -ENOTCONN},
		{"shared without a cookie", ln.irq(), handled, nullptr, IRQREQ_SHARED, nullptr, -EINVAL},
		{"shared and not enabled", ln.irq(), handled, nullptr, IRQREQ_SHARED | IRQREQ_NO_AUTOEN, &cookies[0],
		 -EINVAL},
		{"conditional suspend unshared", ln.irq(), handled, nullptr, IRQREQ_COND_SUSPEND, nullptr, -EINVAL},
		{"no suspend and conditional", ln.irq(), handled, nullptr,
		 IRQREQ_SHARED | IRQREQ_NO_SUSPEND | IRQREQ_COND_SUSPEND, &cookies[0], -EINVAL},
		{"no handler at all", ln.irq(), nullptr, nullptr, 0, nullptr, -EINVAL},
		{"not requestable", locked.irq(), handled, nullptr, 0, nullptr, -EINVAL},
		{"no descriptor", 8000, handled, nullptr, 0, nullptr, -EINVAL},
		{"no chip", bare.irq(), handled, nullptr, 0, nullptr, -ENOSYS},
		{"thread only, not one-shot", ln.irq(), nullptr, in_thread, 0, nullptr, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		ovtest_capture_start();
		EXPECT_EQ(request_threaded_irq(r.irq, r.handler, r.thread_fn, r.flags, "dev", r.dev_id), r.ret);
		ovtest_capture_stop();
		EXPECT_EQ(ln.desc()->action, nullptr);
	}
	t->context = nullptr;
	char want[96];
	snprintf(want, sizeof want, "genirq: Threaded irq requested with handler=NULL and !ONESHOT for dev (irq %u)\n",
		 ln.irq());
	EXPECT_LOGGED(want);

	// Thread-only is fine with one-shot, or on a chip that is one-shot safe.
	EXPECT_EQ(request_threaded_irq(ln.irq(), nullptr, in_thread, IRQREQ_ONESHOT, "dev", nullptr), 0);
	EXPECT_TRUE(ln.desc()->action->handler == irq_default_primary_handler);
	EXPECT_STREQ(static_cast<const char *>(free_irq(ln.irq(), nullptr)), "dev");
	line safe("mutS", IRQCHIP_ONESHOT_SAFE);
	EXPECT_EQ(request_threaded_irq(safe.irq(), nullptr, in_thread, 0, "dev", nullptr), 0);
	free_irq(safe.irq(), nullptr);
	EXPECT_EQ(request_any_context_irq(IRQ_NOTCONNECTED, handled, 0, "dev", nullptr), -ENOTCONN);
	EXPECT_EQ(request_any_context_irq(ln.irq(), handled, 0, "dev", nullptr), int(IRQC_IS_HARDIRQ));
	free_irq(ln.irq(), nullptr);
}

OVTEST(irq_request, sharing_must_agree)
{
	constexpr unsigned long S = IRQREQ_SHARED;
	static const struct {
		const char *what;
		unsigned long first, second;
		bool default_trigger;
		int ret;
		bool message;
	} rows[] = {
		{"both shared", S, S, false, 0, false},
		{"first not shared", 0, S, false, -EBUSY, true},
		{"second not shared", S, 0, false, -EBUSY, true},
		{"one-shot on one side", S | IRQREQ_ONESHOT, S, false, -EBUSY, true},
		{"per-CPU on one side", S, S | IRQREQ_PERCPU, false, -EBUSY, true},
		{"another trigger than the line's", S, S | IRQ_TYPE_EDGE_RISING, true, -EBUSY, true},
		{"the line's trigger", S, S | IRQ_TYPE_LEVEL_HIGH, true, 0, false},
		{"a mismatch expected", 0, S | IRQREQ_PROBE_SHARED, false, -EBUSY, false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		line ln("mutSt");
		if (r.default_trigger)
			irqd_set_trigger_type(&ln.desc()->irq_data, IRQ_TYPE_LEVEL_HIGH);
		ASSERT_EQ(request_irq(ln.irq(), handled, r.first, "first", &cookies[0]), 0);
		ovtest_capture_start();
		EXPECT_EQ(request_irq(ln.irq(), handled, r.second, "second", &cookies[1]), r.ret);
		ovtest_capture_stop();
		char want[96];
		snprintf(want, sizeof want, "genirq: Flags mismatch irq %u. %08x (second) vs. %08x (first)\n", ln.irq(),
			 unsigned(r.second | (r.default_trigger && !(r.second & 15) ? IRQ_TYPE_LEVEL_HIGH : 0)),
			 ln.desc()->action->flags);
		EXPECT_EQ(ovtest_captured_contains(want), r.message);
		EXPECT_EQ(ln.desc()->action->next != nullptr, r.ret == 0);
		if (!r.ret)
			free_irq(ln.irq(), &cookies[1]);
		free_irq(ln.irq(), &cookies[0]);
	}
	t->context = nullptr;
}

OVTEST(irq_request, one_shot_bits_run_out_after_32)
{
	line ln;
	for (unsigned int i = 0; i < 32; i++) {
		ASSERT_EQ(request_threaded_irq(ln.irq(), handled, in_thread, IRQREQ_SHARED | IRQREQ_ONESHOT, "os",
					       &cookies[i]),
			  0);
	}
	unsigned long bits = 0;
	for (struct irqaction *a = ln.desc()->action; a; a = a->next) {
		EXPECT_EQ(bits & a->thread_mask, 0ul);
		bits |= a->thread_mask;
	}
	EXPECT_EQ(bits, ~0ul);
	EXPECT_EQ(
		request_threaded_irq(ln.irq(), handled, in_thread, IRQREQ_SHARED | IRQREQ_ONESHOT, "os", &cookies[32]),
		-EBUSY);
	// A freed bit is handed out again.
	struct irqaction *fifth = ln.desc()->action->next->next->next->next;
	unsigned long freed = fifth->thread_mask;
	free_irq(ln.irq(), fifth->dev_id);
	ASSERT_EQ(
		request_threaded_irq(ln.irq(), handled, in_thread, IRQREQ_SHARED | IRQREQ_ONESHOT, "os", &cookies[32]),
		0);
	struct irqaction *last = ln.desc()->action;
	while (last->next)
		last = last->next;
	EXPECT_EQ(last->thread_mask, freed);
	for (unsigned int i = 0; i < 33; i++)
		free_irq(ln.irq(), &cookies[i]);
	EXPECT_EQ(ln.desc()->action, nullptr);
}

OVTEST(irq_request, start_up_shut_down_and_nesting)
{
	line ln;
	struct irq_desc *desc = ln.desc();
	ASSERT_EQ(request_irq(ln.irq(), handled, IRQREQ_SHARED, "a", &cookies[0]), 0);
	EXPECT_STREQ(chip_ops.text, "S");
	EXPECT_EQ(desc->depth, 0u);
	ASSERT_EQ(request_irq(ln.irq(), handled, IRQREQ_SHARED, "b", &cookies[1]), 0);

	disable_irq(ln.irq());
	disable_irq_nosync(ln.irq());
	enable_irq(ln.irq());
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	enable_irq(ln.irq());
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
	ovtest_capture_start();
	enable_irq(ln.irq());
	ovtest_capture_stop();
	char want[48];
	snprintf(want, sizeof want, "Unbalanced enable for IRQ %u\n", ln.irq());
	EXPECT_LOGGED(want);
	EXPECT_EQ(desc->depth, 0u);

	ovtest_capture_start();
	EXPECT_EQ(free_irq(ln.irq(), &cookies[7]), nullptr);
	ovtest_capture_stop();
	snprintf(want, sizeof want, "Trying to free already-free IRQ %u\n", ln.irq());
	EXPECT_LOGGED(want);

	// Freeing from an interrupt would sleep there: reported, nothing freed.
	__preempt_count_add(HARDIRQ_OFFSET);
	ovtest_capture_start();
	const void *name = free_irq(ln.irq(), &cookies[0]);
	ovtest_capture_stop();
	__preempt_count_sub(HARDIRQ_OFFSET);
	EXPECT_EQ(name, nullptr);
	snprintf(want, sizeof want, "Trying to free IRQ %u from IRQ context!\n", ln.irq());
	EXPECT_LOGGED(want);
	EXPECT_EQ(desc->action->dev_id, static_cast<void *>(&cookies[0]));

	chip_ops.clear();
	EXPECT_STREQ(static_cast<const char *>(free_irq(ln.irq(), &cookies[0])), "a");
	EXPECT_STREQ(chip_ops.text, "");
	EXPECT_STREQ(static_cast<const char *>(free_irq(ln.irq(), &cookies[1])), "b");
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));

	// Not enabled on request: off until enable_irq.
	chip_ops.clear();
	ASSERT_EQ(request_irq(ln.irq(), handled, IRQREQ_NO_AUTOEN, "c", nullptr), 0);
	EXPECT_STREQ(chip_ops.text, "");
	EXPECT_EQ(desc->depth, 1u);
	enable_irq(ln.irq());
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
	free_irq(ln.irq(), nullptr);
}

namespace {
unsigned int wake_calls;
int set_wake(struct irq_data *, unsigned int)
{
	wake_calls++;
	return 0;
}
} // namespace

OVTEST(irq_request, wake_ups_count_and_the_chip_hears_the_edges)
{
	line ln;
	ln.chip.chip.irq_set_wake = set_wake;
	wake_calls = 0;
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 1), 0);
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 1), 0);
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 0), 0);
	EXPECT_TRUE(irqd(ln.desc()) & IRQD_WAKEUP_STATE);
	EXPECT_EQ(wake_calls, 1u);
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 0), 0);
	EXPECT_FALSE(irqd(ln.desc()) & IRQD_WAKEUP_STATE);
	EXPECT_EQ(wake_calls, 2u);
	ovtest_capture_start();
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 0), 0);
	ovtest_capture_stop();
	EXPECT_EQ(wake_calls, 2u);
	ln.chip.chip.irq_set_wake = nullptr;
	EXPECT_EQ(irq_set_irq_wake(ln.irq(), 1), -ENXIO);
	EXPECT_EQ(ln.desc()->wake_depth, 0u);
	EXPECT_EQ(irq_set_irq_wake(8000, 1), -EINVAL);
}
