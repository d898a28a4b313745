// Device clocks forced on while a driver is bound (no runtime power
// management here): the notifier a bus installs with pm_clk_add_notifier.
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/pm_clock.h>

namespace {

void enable_clock(struct device *dev, const char *con_id)
{
	struct clk *clk = clk_get(dev, con_id);
	if (IS_ERR(clk))
		return;
	if (!clk_prepare(clk) && clk_enable(clk))
		clk_unprepare(clk);
	clk_put(clk);
	dev_info(dev, "Runtime PM disabled, clock forced on.\n");
}

void disable_clock(struct device *dev, const char *con_id)
{
	struct clk *clk = clk_get(dev, con_id);
	if (IS_ERR(clk))
		return;
	clk_disable(clk);
	clk_unprepare(clk);
	clk_put(clk);
	dev_info(dev, "Runtime PM disabled, clock forced off.\n");
}

int pm_clk_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct pm_clk_notifier_block *clknb = container_of(nb, struct pm_clk_notifier_block, nb);
	struct device *dev = static_cast<struct device *>(data);
	void (*each)(struct device *, const char *);

	dev_dbg(dev, "%s() %ld\n", __func__, long(action));
	switch (action) {
	case BUS_NOTIFY_BIND_DRIVER:
		each = enable_clock;
		break;
	case BUS_NOTIFY_DRIVER_NOT_BOUND:
	case BUS_NOTIFY_UNBOUND_DRIVER:
		each = disable_clock;
		break;
	default:
		return 0;
	}
	if (!clknb->con_ids[0]) {
		each(dev, nullptr);
		return 0;
	}
	for (const char *const *id = clknb->con_ids; *id; id++)
		each(dev, *id);
	return 0;
}

} // namespace

extern "C" void pm_clk_add_notifier(struct bus_type *bus, struct pm_clk_notifier_block *clknb)
{
	if (!bus || !clknb)
		return;
	clknb->nb.notifier_call = pm_clk_notify;
	bus_register_notifier(bus, &clknb->nb);
}
