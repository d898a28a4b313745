// Per-CPU-devid and NMI requests on the fake chip: a per-CPU line stays
// registered while this CPU has it enabled, its enable keeps the line's
// trigger when asked for none, and an NMI is requested only disabled and
// on a chip that can deliver one.
#include "irq_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

irqreturn_t handled(int, void *)
{
	return IRQ_HANDLED;
}

int percpu_cookie;
int nmi_setups;

int nmi_setup(struct irq_data *)
{
	nmi_setups++;
	return 0;
}

} // namespace

OVTEST(irq_percpu, enabled_line_is_not_freed)
{
	lines l(1);
	fake_chip chip("mutSst");
	irq_set_chip_and_handler(l.irq(), &chip.chip, handle_percpu_devid_irq);
	irq_modify_status(l.irq(), IRQ_NOREQUEST, 0);
	ASSERT_EQ(irq_set_percpu_devid(l.irq()), 0);
	void __percpu *cookie = &percpu_cookie;

	EXPECT_EQ(__request_percpu_irq(l.irq(), handled, 0, "pcpu", nullptr), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(l.irq(), handled, IRQREQ_SHARED, "pcpu", cookie), -EINVAL);
	ASSERT_EQ(request_percpu_irq(l.irq(), handled, "pcpu", cookie), 0);
	EXPECT_FALSE(irq_percpu_is_enabled(l.irq()));

	// No trigger asked and none set: the chip's type is left alone.
	chip_ops.clear();
	enable_percpu_irq(l.irq(), 0);
	EXPECT_TRUE(irq_percpu_is_enabled(l.irq()));
	EXPECT_EQ(strchr(chip_ops.text, 't'), nullptr);

	ovtest_capture_start();
	free_percpu_irq(l.irq(), cookie);
	ovtest_capture_stop();
	char want[64];
	snprintf(want, sizeof want, "percpu IRQ %u still enabled on CPU0!\n", l.irq());
	EXPECT_LOGGED(want);
	EXPECT_TRUE(l.desc()->action != nullptr);

	disable_percpu_irq(l.irq());
	free_percpu_irq(l.irq(), cookie);
	EXPECT_EQ(l.desc()->action, nullptr);
}

OVTEST(irq_nmi, requested_disabled_on_a_capable_chip)
{
	lines l(1);
	fake_chip chip("mutSs", IRQCHIP_SUPPORTS_NMI);
	chip.chip.irq_nmi_setup = nmi_setup;
	irq_set_chip_and_handler(l.irq(), &chip.chip, handle_level_irq);
	irq_modify_status(l.irq(), IRQ_NOREQUEST, 0);
	fake_chip plain("mutSs");
	lines other(1);
	irq_set_chip_and_handler(other.irq(), &plain.chip, handle_level_irq);
	irq_modify_status(other.irq(), IRQ_NOREQUEST, 0);

	static const struct {
		const char *what;
		bool capable;
		unsigned long flags;
		int ret;
	} rows[] = {
		{"enabled at request", true, IRQREQ_PERCPU, -EINVAL},
		{"not per-CPU", true, IRQREQ_NO_AUTOEN, -EINVAL},
		{"shared", true, IRQREQ_PERCPU | IRQREQ_NO_AUTOEN | IRQREQ_SHARED, -EINVAL},
		{"a chip without NMIs", false, IRQREQ_PERCPU | IRQREQ_NO_AUTOEN, -EINVAL},
		{"disabled and per-CPU", true, IRQREQ_PERCPU | IRQREQ_NO_AUTOEN, 0},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		unsigned int irq = r.capable ? l.irq() : other.irq();
		nmi_setups = 0;
		EXPECT_EQ(request_nmi(irq, handled, r.flags, "nmi", &percpu_cookie), r.ret);
		EXPECT_EQ(bool(istate(irq_to_desc(irq)) & IRQS_NMI), r.ret == 0);
		EXPECT_EQ(nmi_setups, r.ret == 0 ? 1 : 0);
	}
	t->context = nullptr;
	EXPECT_EQ(request_nmi(IRQ_NOTCONNECTED, handled, IRQREQ_PERCPU | IRQREQ_NO_AUTOEN, "nmi", nullptr), -ENOTCONN);
	EXPECT_STREQ(static_cast<const char *>(free_nmi(l.irq(), &percpu_cookie)), "nmi");
	EXPECT_EQ(l.desc()->action, nullptr);
	EXPECT_FALSE(istate(l.desc()) & IRQS_NMI);
}
