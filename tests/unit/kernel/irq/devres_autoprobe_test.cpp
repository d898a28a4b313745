// Device-managed requests (nothing left by a failed one, released with the
// device, the warning of a wrong early free) and autoprobing (lines with a
// handler or IRQ_NOPROBE skipped, noise during the settling dropped, one
// line found, several reported as minus the lowest, the low mask).
#include "irq_fixture.h"
#include "../actors.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>

using namespace irq_test;

namespace {

irqreturn_t handled(int, void *)
{
	return IRQ_HANDLED;
}

int cookie;

struct device *bare(const char *name)
{
	static struct device dev;
	dev = {};
	device_initialize(&dev);
	dev.init_name = name;
	return &dev;
}

// n probeable level lines on the fake chip.
struct probe_lines {
	lines l;
	fake_chip chip{"mutSs"};

	explicit probe_lines(unsigned int n) : l(n)
	{
		for (unsigned int i = 0; i < n; i++) {
			irq_set_chip_and_handler(l.irq(i), &chip.chip, handle_level_irq);
			irq_modify_status(l.irq(i), IRQ_NOPROBE | IRQ_NOREQUEST, 0);
		}
	}
	bool waiting(unsigned int i) { return istate(l.desc(i)) & IRQS_WAITING; }
	bool probed(unsigned int i) { return istate(l.desc(i)) & IRQS_AUTODETECT; }
};

unsigned long probe_mask;

} // namespace

OVTEST(irq_devres, a_failed_request_leaves_nothing)
{
	lines l(1);
	fake_chip chip("mutS");
	irq_set_chip_and_handler(l.irq(), &chip.chip, handle_level_irq);
	irq_modify_status(l.irq(), IRQ_NOREQUEST, 0);
	struct device *dev = bare("managed");

	// Shared without a cookie: refused, and nothing recorded.
	EXPECT_EQ(devm_request_irq(dev, l.irq(), handled, IRQREQ_SHARED, nullptr, nullptr), -EINVAL);
	EXPECT_TRUE(list_empty(&dev->devres_head));

	// A good one takes the device's name and goes with the device.
	ASSERT_EQ(devm_request_irq(dev, l.irq(), handled, 0, nullptr, &cookie), 0);
	EXPECT_STREQ(l.desc()->action->name, "managed");
	EXPECT_FALSE(list_empty(&dev->devres_head));
	ovtest_capture_start();
	devres_release_all(dev);
	ovtest_capture_stop();
	EXPECT_EQ(l.desc()->action, nullptr);
	EXPECT_EQ(strstr(ovtest_captured(), "Trying to free"), nullptr);

	// Freed early with another cookie: a warning, and free_irq's own.
	ASSERT_EQ(devm_request_irq(dev, l.irq(), handled, 0, "m", &cookie), 0);
	ovtest_capture_start();
	devm_free_irq(dev, l.irq(), nullptr);
	ovtest_capture_stop();
	char want[64];
	snprintf(want, sizeof want, "Trying to free already-free IRQ %u\n", l.irq());
	EXPECT_LOGGED(want);
	EXPECT_TRUE(l.desc()->action != nullptr);
	devm_free_irq(dev, l.irq(), &cookie);
	EXPECT_EQ(l.desc()->action, nullptr);
	EXPECT_TRUE(list_empty(&dev->devres_head));
}

// Four lines: 0 has a handler, 1 is IRQ_NOPROBE, 2 fires while the probe
// settles, 3 stays quiet.  Then the device fires.
OVTEST(irq_autoprobe, the_line_that_fired)
{
	static const struct {
		const char *what;
		bool fire3, fire_more;
		int off;
	} rows[] = {
		{"one line fired", true, false, 1},
		{"nothing fired", false, false, 0},
		{"two lines fired", true, true, -1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		actors::scene s;
		static probe_lines *pl;
		probe_lines lines6(6);
		pl = &lines6;
		ASSERT_EQ(request_irq(pl->l.irq(0), handled, 0, "claimed", &cookie), 0);
		irq_modify_status(pl->l.irq(1), 0, IRQ_NOPROBE);

		s.run(s.A, [] { probe_mask = probe_irq_on(); });
		actors::pass_ticks(10); // the first start settles
		EXPECT_TRUE(pl->probed(2));
		fire(pl->l.desc(2));
		actors::pass_ticks(30);
		ASSERT_TRUE(!s.A.busy());
		EXPECT_FALSE(pl->probed(0));
		EXPECT_FALSE(pl->probed(1));
		EXPECT_FALSE(pl->probed(2));
		EXPECT_TRUE(pl->probed(3));
		if (pl->l.irq(3) < 32) {
			EXPECT_EQ(probe_mask & (1UL << pl->l.irq(3)), 1UL << pl->l.irq(3));
			EXPECT_EQ(probe_mask & (1UL << pl->l.irq(2)), 0UL);
		}

		if (r.fire3)
			fire(pl->l.desc(3));
		if (r.fire_more)
			fire(pl->l.desc(4));
		int want = r.off * int(pl->l.irq(3));
		EXPECT_EQ(probe_irq_off(probe_mask), want);
		for (unsigned int i = 2; i < 6; i++)
			EXPECT_FALSE(pl->probed(i));
		free_irq(pl->l.irq(0), &cookie);
	}
	t->context = nullptr;
}
