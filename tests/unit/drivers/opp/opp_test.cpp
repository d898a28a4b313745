// Operating-point tables: key order and duplicates, the lookups around a
// disabled point, events, the voltage window, removal releasing the table,
// and arguments the lookups refuse.
#include "ovtest.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/notifier.h>
#include <ovrin/pm_opp.h>

namespace {

constexpr unsigned long MHz = 1000000;

// A device that has no node and no clock, and a listener that records the
// events of its table.
struct opp_dev {
	struct device dev = {};
	struct notifier_block nb = {};
	static constexpr int max_events = 8;
	unsigned long events[max_events] = {};
	unsigned long rates[max_events] = {};
	int nevents = 0;

	explicit opp_dev(const char *name) { dev.init_name = name; }
	~opp_dev() { dev_pm_opp_remove_all_dynamic(&dev); }
	opp_dev(const opp_dev &) = delete;
	opp_dev &operator=(const opp_dev &) = delete;

	static int record(struct notifier_block *nb, unsigned long event, void *data)
	{
		opp_dev *d = container_of(nb, opp_dev, nb);
		if (d->nevents < max_events) {
			d->events[d->nevents] = event;
			d->rates[d->nevents] = static_cast<struct dev_pm_opp *>(data)->rate;
			d->nevents++;
		}
		return NOTIFY_OK;
	}
	int listen()
	{
		nb.notifier_call = record;
		return dev_pm_opp_register_notifier(&dev, &nb);
	}
	void quiet() { dev_pm_opp_unregister_notifier(&dev, &nb); }

	// The rates of the table in list order, all points, as "100,200,".
	void order(char *buf, size_t len)
	{
		buf[0] = 0;
		struct opp_table *t = _find_opp_table(&dev);
		if (IS_ERR(t))
			return;
		size_t n = 0;
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node)
			n += static_cast<size_t>(snprintf(buf + n, len - n, "%lu/%u,", pos->rate / MHz, pos->level));
		dev_pm_opp_put_opp_table(t);
	}
};

bool has_table(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return false;
	dev_pm_opp_put_opp_table(t);
	return true;
}

// Adds a point with a rate and a level straight to the table, as a
// device-tree entry would be.
int add_level(struct opp_table *t, struct device *dev, unsigned long rate, unsigned int level)
{
	struct dev_pm_opp *opp = _opp_allocate(t);
	if (!opp)
		return -ENOMEM;
	opp->rate = rate;
	opp->level = level;
	opp->available = true;
	opp->dynamic = true;
	int ret = _opp_add(dev, opp, t, false);
	if (ret)
		_opp_free(opp);
	else
		_get_opp_table_kref(t); // kept by the point, as dev_pm_opp_add does
	return ret;
}

} // namespace

OVTEST(opp, points_sorted_and_duplicates_refused)
{
	opp_dev d("opp-order");
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 300 * MHz, 1100000) == 0);
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 100 * MHz, 900000) == 0);
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 200 * MHz, 1000000) == 0);
	char buf[96];
	d.order(buf, sizeof buf);
	EXPECT_STREQ(buf, "100/0,200/0,300/0,");

	ovtest_capture_start();
	// The same point again adds nothing and is no error; another voltage
	// for a known rate is.
	EXPECT_EQ(dev_pm_opp_add(&d.dev, 200 * MHz, 1000000), 0);
	EXPECT_EQ(dev_pm_opp_add(&d.dev, 200 * MHz, 1050000), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("opp-order: _opp_is_duplicate: duplicate OPPs detected. Existing: freq: 200000000, volt: "
		      "1000000, enabled: 1. New: freq: 200000000, volt: 1050000, enabled: 1\n");
	EXPECT_EQ(dev_pm_opp_get_opp_count(&d.dev), 3);
	d.order(buf, sizeof buf);
	EXPECT_STREQ(buf, "100/0,200/0,300/0,");

	// A disabled twin is no identical duplicate either.
	EXPECT_EQ(dev_pm_opp_disable(&d.dev, 100 * MHz), 0);
	EXPECT_EQ(dev_pm_opp_add(&d.dev, 100 * MHz, 900000), -EEXIST);

	// Equal rates are ordered by level, whatever order they come in.
	struct opp_table *tbl = dev_pm_opp_get_opp_table(&d.dev);
	ASSERT_TRUE(!IS_ERR(tbl));
	EXPECT_EQ(add_level(tbl, &d.dev, 200 * MHz, 7), 0);
	EXPECT_EQ(add_level(tbl, &d.dev, 200 * MHz, 3), 0);
	// An identical available point is refused as busy, which the adds
	// that take a voltage turn into success.
	EXPECT_EQ(add_level(tbl, &d.dev, 200 * MHz, 3), -EBUSY);
	d.order(buf, sizeof buf);
	EXPECT_STREQ(buf, "100/0,200/0,200/3,200/7,300/0,");
	dev_pm_opp_put_opp_table(tbl);
	// The identical add kept no table reference: removing the points
	// frees the table.
	dev_pm_opp_remove_all_dynamic(&d.dev);
	EXPECT_FALSE(has_table(&d.dev));
}

OVTEST(opp, lookups_around_a_disabled_point)
{
	opp_dev d("opp-find");
	static const struct {
		unsigned long mhz, uv;
	} points[] = {{100, 900000}, {200, 1000000}, {300, 1100000}, {400, 1200000}};
	for (const auto &p : points)
		ASSERT_TRUE(dev_pm_opp_add(&d.dev, p.mhz * MHz, p.uv) == 0);
	ASSERT_TRUE(d.listen() == 0);
	EXPECT_EQ(dev_pm_opp_disable(&d.dev, 300 * MHz), 0);
	EXPECT_EQ(dev_pm_opp_disable(&d.dev, 300 * MHz), 0); // already: no event
	EXPECT_EQ(d.nevents, 1);
	EXPECT_EQ(d.events[0], static_cast<unsigned long>(OPP_EVENT_DISABLE));
	EXPECT_EQ(d.rates[0], 300 * MHz);

	enum kind { CEIL, FLOOR, VOLT };
	static const struct {
		kind k;
		unsigned long arg;  // frequency in Hz, or microvolts
		unsigned long want; // rate of the result in MHz, 0 for -ERANGE
	} cases[] = {
		{CEIL, 0, 100},
		{CEIL, 200 * MHz + 1, 400}, // 300 is disabled
		{CEIL, 400 * MHz + 1, 0},
		{FLOOR, ~0ul, 400},
		{FLOOR, 400 * MHz - 1, 200},
		{FLOOR, 100 * MHz - 1, 0},
		{VOLT, 1150000, 200},
		{VOLT, 1300000, 400},
		{VOLT, 899999, 0},
	};
	for (const auto &c : cases) {
		unsigned long f = c.arg;
		struct dev_pm_opp *opp = c.k == CEIL	? dev_pm_opp_find_freq_ceil(&d.dev, &f)
					 : c.k == FLOOR ? dev_pm_opp_find_freq_floor(&d.dev, &f)
							: dev_pm_opp_find_freq_ceil_by_volt(&d.dev, c.arg);
		if (!c.want) {
			EXPECT_EQ(PTR_ERR(opp), long(-ERANGE));
			EXPECT_EQ(f, c.arg); // left alone
			continue;
		}
		ASSERT_TRUE(!IS_ERR(opp));
		EXPECT_EQ(dev_pm_opp_get_freq(opp), c.want * MHz);
		if (c.k != VOLT)
			EXPECT_EQ(f, c.want * MHz);
		dev_pm_opp_put(opp);
	}

	// Counted out, but found when asked for as disabled.
	EXPECT_EQ(dev_pm_opp_get_opp_count(&d.dev), 3);
	EXPECT_EQ(PTR_ERR(dev_pm_opp_find_freq_exact(&d.dev, 300 * MHz, true)), long(-ERANGE));
	struct dev_pm_opp *off = dev_pm_opp_find_freq_exact(&d.dev, 300 * MHz, false);
	ASSERT_TRUE(!IS_ERR(off));
	EXPECT_EQ(dev_pm_opp_get_voltage(off), 1100000ul);
	dev_pm_opp_put(off);
	struct dev_pm_opp *lvl = dev_pm_opp_find_level_exact(&d.dev, 0);
	ASSERT_TRUE(!IS_ERR(lvl));
	EXPECT_EQ(dev_pm_opp_get_freq(lvl), 100 * MHz);
	dev_pm_opp_put(lvl);

	EXPECT_EQ(dev_pm_opp_enable(&d.dev, 300 * MHz), 0);
	EXPECT_EQ(d.nevents, 2);
	EXPECT_EQ(d.events[1], static_cast<unsigned long>(OPP_EVENT_ENABLE));
	EXPECT_EQ(dev_pm_opp_get_opp_count(&d.dev), 4);
	EXPECT_EQ(dev_pm_opp_enable(&d.dev, 250 * MHz), -ENODEV);
	d.quiet();
}

OVTEST(opp, voltage_window_and_adjustment)
{
	opp_dev d("opp-volt");
	struct opp_table *tbl = dev_pm_opp_get_opp_table(&d.dev);
	ASSERT_TRUE(!IS_ERR(tbl));
	tbl->voltage_tolerance_v1 = 10;
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 500 * MHz, 1000000) == 0);
	ASSERT_TRUE(d.listen() == 0);
	struct dev_pm_opp *opp = dev_pm_opp_find_freq_exact(&d.dev, 500 * MHz, true);
	ASSERT_TRUE(!IS_ERR(opp));
	EXPECT_EQ(opp->supplies[0].u_volt_min, 900000ul);
	EXPECT_EQ(opp->supplies[0].u_volt_max, 1100000ul);

	// The same target leaves the window as it is and tells nobody.
	EXPECT_EQ(dev_pm_opp_adjust_voltage(&d.dev, 500 * MHz, 1000000, 1, 2), 0);
	EXPECT_EQ(opp->supplies[0].u_volt_min, 900000ul);
	EXPECT_EQ(d.nevents, 0);
	EXPECT_EQ(dev_pm_opp_adjust_voltage(&d.dev, 500 * MHz, 950000, 940000, 960000), 0);
	EXPECT_EQ(dev_pm_opp_get_voltage(opp), 950000ul);
	EXPECT_EQ(opp->supplies[0].u_volt_max, 960000ul);
	EXPECT_EQ(d.nevents, 1);
	EXPECT_EQ(d.events[0], static_cast<unsigned long>(OPP_EVENT_ADJUST_VOLTAGE));
	EXPECT_EQ(dev_pm_opp_adjust_voltage(&d.dev, 501 * MHz, 950000, 940000, 960000), -ENODEV);
	dev_pm_opp_put(opp);
	d.quiet();
	dev_pm_opp_put_opp_table(tbl);
}

OVTEST(opp, removal_releases_points_and_table)
{
	opp_dev d("opp-remove");
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 100 * MHz, 900000) == 0);
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 200 * MHz, 1000000) == 0);
	ASSERT_TRUE(d.listen() == 0);

	// A lookup's reference keeps the point after its removal.
	struct dev_pm_opp *held = dev_pm_opp_find_freq_exact(&d.dev, 200 * MHz, true);
	ASSERT_TRUE(!IS_ERR(held));
	dev_pm_opp_remove(&d.dev, 200 * MHz);
	EXPECT_EQ(d.nevents, 0);
	EXPECT_EQ(dev_pm_opp_get_freq(held), 200 * MHz);
	dev_pm_opp_put(held);
	EXPECT_EQ(d.nevents, 1);
	EXPECT_EQ(d.events[0], static_cast<unsigned long>(OPP_EVENT_REMOVE));
	EXPECT_EQ(dev_pm_opp_get_opp_count(&d.dev), 1);

	ovtest_capture_start();
	dev_pm_opp_remove(&d.dev, 300 * MHz);
	ovtest_capture_stop();
	EXPECT_LOGGED("opp-remove: dev_pm_opp_remove: Couldn't find OPP with freq: 300000000\n");
	EXPECT_TRUE(has_table(&d.dev));

	// The last point takes the table with it.
	d.quiet();
	dev_pm_opp_remove(&d.dev, 100 * MHz);
	EXPECT_FALSE(has_table(&d.dev));
	EXPECT_EQ(dev_pm_opp_get_opp_count(&d.dev), -ENODEV);
	ovtest_capture_start();
	EXPECT_EQ(dev_pm_opp_disable(&d.dev, 100 * MHz), -ENODEV);
	ovtest_capture_stop();
	EXPECT_LOGGED("opp-remove: _opp_set_availability: Device OPP not found (-19)\n");
}

OVTEST(opp, refused_arguments)
{
	opp_dev d("opp-args");
	ASSERT_TRUE(dev_pm_opp_add(&d.dev, 100 * MHz, 900000) == 0);
	unsigned long f = 0;
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(dev_pm_opp_find_freq_ceil(&d.dev, nullptr)), long(-EINVAL));
	EXPECT_EQ(PTR_ERR(dev_pm_opp_find_freq_floor(nullptr, &f)), long(-EINVAL));
	EXPECT_EQ(PTR_ERR(dev_pm_opp_find_freq_ceil_by_volt(&d.dev, 0)), long(-EINVAL));
	EXPECT_EQ(dev_pm_opp_get_voltage(static_cast<struct dev_pm_opp *>(ERR_PTR(-ERANGE))), 0ul);
	EXPECT_EQ(dev_pm_opp_get_freq(nullptr), 0ul);
	ovtest_capture_stop();
	EXPECT_LOGGED("opp-args: dev_pm_opp_find_freq_ceil_by_volt: Invalid argument volt=0\n");
	EXPECT_LOGGED("core: dev_pm_opp_get_voltage: Invalid parameters\n");

	// A disabled point gives no level or turbo flag.
	struct dev_pm_opp *opp = dev_pm_opp_find_freq_exact(&d.dev, 100 * MHz, true);
	ASSERT_TRUE(!IS_ERR(opp));
	EXPECT_EQ(dev_pm_opp_disable(&d.dev, 100 * MHz), 0);
	ovtest_capture_start();
	EXPECT_FALSE(dev_pm_opp_is_turbo(opp));
	ovtest_capture_stop();
	EXPECT_LOGGED("core: dev_pm_opp_is_turbo: Invalid parameters\n");
	dev_pm_opp_put(opp);

	// A device without a table.
	struct device none = {};
	none.init_name = "opp-none";
	EXPECT_EQ(PTR_ERR(dev_pm_opp_find_freq_ceil(&none, &f)), long(-ENODEV));
	EXPECT_EQ(dev_pm_opp_get_max_transition_latency(&none), 0ul);
	EXPECT_EQ(dev_pm_opp_get_suspend_opp_freq(&none), 0ul);
}
