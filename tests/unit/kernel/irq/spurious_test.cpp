// The spurious-interrupt detector and the resend of lost edges: a window
// of 100,000 events with 99,900 or 99,901 unclaimed, the 25-jiffy reset
// of the unclaimed count, bogus handler results, a shared request that
// switches a detector-disabled line back on, and the software resend.
#include "irq_fixture.h"
#include "../time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

irqreturn_t handled(int, void *)
{
	return IRQ_HANDLED;
}

int cookie_a, cookie_b;

struct requested_line {
	lines l{1};
	fake_chip chip{"amutSsDE"};

	requested_line()
	{
		irq_set_chip_and_handler(l.irq(), &chip.chip, handle_edge_irq);
		irq_modify_status(l.irq(), IRQ_NOREQUEST, 0);
		request_irq(l.irq(), handled, IRQREQ_SHARED, "spur", &cookie_a);
	}
	~requested_line()
	{
		free_irq(l.irq(), &cookie_a);
		free_irq(l.irq(), &cookie_b);
	}
};

// Feeds the detector a window's events, the unclaimed ones first.
void feed(struct irq_desc *desc, unsigned int unclaimed, unsigned int claimed)
{
	ovrin::irq_save_guard g;
	for (unsigned int i = 0; i < unclaimed; i++)
		note_interrupt(desc, IRQ_NONE);
	for (unsigned int i = 0; i < claimed; i++)
		note_interrupt(desc, IRQ_HANDLED);
}

} // namespace

OVTEST(spurious_irq, nearly_all_unclaimed_switches_the_line_off)
{
	static const struct {
		unsigned int unclaimed;
		bool off;
	} rows[] = {{99900, false}, {99901, true}};
	for (const auto &r : rows) {
		requested_line ln;
		struct irq_desc *desc = ln.l.desc();
		ovtest_capture_start();
		feed(desc, r.unclaimed, 100000 - r.unclaimed - 1);
		EXPECT_FALSE(istate(desc) & IRQS_SPURIOUS_DISABLED);
		feed(desc, 0, 1); // the window's last event
		ovtest_capture_stop();
		EXPECT_EQ(bool(istate(desc) & IRQS_SPURIOUS_DISABLED), r.off);
		EXPECT_EQ(desc->irq_count, 0u);
		EXPECT_EQ(desc->irqs_unhandled, 0u);
		char want[96];
		snprintf(want, sizeof want, "irq %u: nobody cared (try booting with the \"irqpoll\" option)\n",
			 ln.l.irq());
		EXPECT_EQ(ovtest_captured_contains(want), r.off);
		snprintf(want, sizeof want, "Disabling IRQ #%u\n", ln.l.irq());
		EXPECT_EQ(ovtest_captured_contains(want), r.off);
		EXPECT_EQ(ovtest_captured_contains("handlers:\n"), r.off);
		if (r.off) {
			EXPECT_EQ(desc->depth, 1u);
			EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
			// Another handler on the line may claim what nobody did.
			ASSERT_EQ(request_irq(ln.l.irq(), handled, IRQREQ_SHARED, "other", &cookie_b), 0);
			EXPECT_FALSE(istate(desc) & IRQS_SPURIOUS_DISABLED);
			EXPECT_EQ(desc->depth, 0u);
			EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
		}
	}
}

OVTEST(spurious_irq, sparse_unclaimed_events_start_the_count_anew)
{
	requested_line ln;
	struct irq_desc *desc = ln.l.desc();
	feed(desc, 3, 0);
	EXPECT_EQ(desc->irqs_unhandled, 3u);
	time_test::pass_jiffies(25); // not more than 25 after the last
	feed(desc, 1, 0);
	EXPECT_EQ(desc->irqs_unhandled, 4u);
	time_test::pass_jiffies(26);
	feed(desc, 1, 0);
	EXPECT_EQ(desc->irqs_unhandled, 1u);

	// A result that is no combination of the three: reported, not counted.
	unsigned int count = desc->irq_count;
	ovtest_capture_start();
	{
		ovrin::irq_save_guard g;
		note_interrupt(desc, irqreturn_t(4));
	}
	ovtest_capture_stop();
	char want[64];
	snprintf(want, sizeof want, "irq event %u: bogus return value 4\n", ln.l.irq());
	EXPECT_LOGGED(want);
	EXPECT_EQ(desc->irq_count, count);
}

OVTEST(irq_resend, lost_edge_is_replayed_once_from_a_tasklet)
{
	requested_line ln;
	struct irq_desc *desc = ln.l.desc();
	desc->status_use_accessors &= ~IRQ_LEVEL;
	unsigned int before = desc->tot_count;

	// No edge waiting: nothing to do.
	EXPECT_EQ(check_irq_resend(desc, false), 0);
	EXPECT_FALSE(istate(desc) & IRQS_REPLAY);

	istate(desc) |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), 0);
	EXPECT_TRUE(istate(desc) & IRQS_REPLAY);
	EXPECT_FALSE(istate(desc) & IRQS_PENDING);
	EXPECT_EQ(check_irq_resend(desc, true), -EBUSY);
	do_softirq();
	EXPECT_EQ(desc->tot_count, before + 1);
	EXPECT_FALSE(istate(desc) & IRQS_REPLAY);
	do_softirq();
	EXPECT_EQ(desc->tot_count, before + 1);

	// A level line needs no replay: the hardware still asserts it.
	desc->status_use_accessors |= IRQ_LEVEL;
	istate(desc) |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), -EINVAL);
	EXPECT_FALSE(istate(desc) & IRQS_PENDING);
}
