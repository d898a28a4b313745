// A CPU-frequency table made from a device's points, and the debugfs view
// of the tables: a directory per table named after its device (and its
// parent), a link per further device, a directory per point.
#include "ovtest.h"
#include "../../fs/debugfs_fixture.h"

#include <ovrin/cpufreq.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pm_opp.h>

namespace {

constexpr unsigned long MHz = 1000000;

struct named_dev {
	struct device dev = {};
	explicit named_dev(const char *name, struct device *parent = nullptr)
	{
		dev.init_name = name;
		dev.parent = parent;
	}
	~named_dev() { dev_pm_opp_remove_all_dynamic(&dev); }
	named_dev(const named_dev &) = delete;
	named_dev &operator=(const named_dev &) = delete;
};

bool set_turbo(struct device *dev, unsigned long rate)
{
	struct dev_pm_opp *opp = dev_pm_opp_find_freq_exact(dev, rate, true);
	if (IS_ERR(opp))
		return false;
	opp->turbo = true;
	dev_pm_opp_put(opp);
	return true;
}

// debugfs mounted, with the "opp" directory made once as start-up does.
struct opp_view : debugfstest::mount {
	opp_view()
	{
		static bool done;
		if (!done) {
			done = true;
			opp_debug_init();
		}
	}
	bool exists(const char *path) const
	{
		struct kstat st;
		return stat(path, &st) == 0;
	}
};

} // namespace

OVTEST(opp_cpu, cpufreq_table_from_points)
{
	named_dev d("cpu-opp");
	static const unsigned long mhzs[] = {800, 200, 400, 600};
	for (unsigned long mhz : mhzs)
		ASSERT_EQ(dev_pm_opp_add(&d.dev, mhz * MHz + 999, 1000000), 0);
	ASSERT_TRUE(set_turbo(&d.dev, 800 * MHz + 999));
	ASSERT_EQ(dev_pm_opp_disable(&d.dev, 600 * MHz + 999), 0);

	struct cpufreq_frequency_table *table = nullptr;
	ASSERT_EQ(dev_pm_opp_init_cpufreq_table(&d.dev, &table), 0);
	ASSERT_TRUE(table != nullptr);
	const struct cpufreq_frequency_table want[] = {
		{0, 0, 200000},
		{0, 1, 400000},
		{CPUFREQ_BOOST_FREQ, 2, 800000},
		{0, 3, CPUFREQ_TABLE_END},
	};
	for (unsigned int i = 0; i < 4; i++) {
		t->context = i == 3 ? "end" : "entry";
		EXPECT_EQ(table[i].flags, want[i].flags);
		EXPECT_EQ(table[i].driver_data, want[i].driver_data);
		EXPECT_EQ(table[i].frequency, want[i].frequency);
	}
	t->context = nullptr;
	dev_pm_opp_free_cpufreq_table(&d.dev, &table);
	EXPECT_EQ(table, nullptr);
	dev_pm_opp_free_cpufreq_table(&d.dev, nullptr);

	// No available point: no table; no table at all: its error.
	named_dev none("cpu-opp-none");
	ASSERT_EQ(dev_pm_opp_add(&none.dev, 100 * MHz, 1000000), 0);
	ASSERT_EQ(dev_pm_opp_disable(&none.dev, 100 * MHz), 0);
	EXPECT_EQ(dev_pm_opp_init_cpufreq_table(&none.dev, &table), -ENODATA);
	EXPECT_EQ(table, nullptr);
	named_dev bare("cpu-opp-bare");
	EXPECT_EQ(dev_pm_opp_init_cpufreq_table(&bare.dev, &table), -ENODEV);
	EXPECT_EQ(table, nullptr);
}

OVTEST(opp_debugfs, tables_points_and_links)
{
	opp_view v;
	ASSERT_EQ(v.error, 0);
	named_dev parent("ovp");
	{
		named_dev d("ovd", &parent.dev);
		named_dev lone("ovlone");
		ASSERT_EQ(dev_pm_opp_add(&d.dev, 200 * MHz, 1100000), 0);
		ASSERT_EQ(dev_pm_opp_add(&lone.dev, 300 * MHz, 900000), 0);
		ASSERT_TRUE(set_turbo(&d.dev, 200 * MHz));
		char buf[32];
		const struct {
			const char *file;
			const char *text;
		} files[] = {
			{"opp/ovp-ovd/opp:200000000/rate_hz", "200000000\n"},
			{"opp/ovp-ovd/opp:200000000/available", "Y\n"},
			{"opp/ovp-ovd/opp:200000000/turbo", "Y\n"},
			{"opp/ovp-ovd/opp:200000000/dynamic", "Y\n"},
			{"opp/ovp-ovd/opp:200000000/suspend", "N\n"},
			{"opp/ovp-ovd/opp:200000000/supply-0/u_volt_target", "1100000\n"},
			{"opp/ovlone/opp:300000000/rate_hz", "300000000\n"},
		};
		for (const auto &f : files) {
			t->context = f.file;
			EXPECT_GT(v.read(f.file, buf, sizeof buf), 0);
			EXPECT_STREQ(buf, f.text);
		}
		t->context = nullptr;
		// Fields are read live.
		ASSERT_EQ(dev_pm_opp_disable(&d.dev, 200 * MHz), 0);
		EXPECT_GT(v.read("opp/ovp-ovd/opp:200000000/available", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "N\n");

		// A second device of the table: a link to its directory.
		named_dev sharer("ovshare");
		struct opp_table *table = _find_opp_table(&d.dev);
		ASSERT_TRUE(!(IS_ERR(table)));
		ASSERT_TRUE(_add_opp_dev(&sharer.dev, table) != nullptr);
		EXPECT_GT(v.read("opp/ovshare/opp:200000000/rate_hz", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "200000000\n");
		dev_pm_opp_put_opp_table(table);

		// Removing a point removes its directory.
		dev_pm_opp_remove(&lone.dev, 300 * MHz);
		EXPECT_FALSE(v.exists("opp/ovlone/opp:300000000"));
	}
	// The tables went with their last points.
	EXPECT_FALSE(v.exists("opp/ovp-ovd"));
	EXPECT_FALSE(v.exists("opp/ovshare"));
	EXPECT_FALSE(v.exists("opp/ovlone"));
}

// The device owning the directory leaves first: the directory is renamed
// after the next device, whose link goes; the points stay.
OVTEST(opp_debugfs, directory_moves_to_the_next_device)
{
	opp_view v;
	ASSERT_EQ(v.error, 0);
	named_dev first("ovfirst");
	named_dev second("ovsecond");
	ASSERT_EQ(dev_pm_opp_add(&first.dev, 100 * MHz, 1000000), 0);
	struct opp_table *table = _find_opp_table(&first.dev);
	ASSERT_TRUE(!(IS_ERR(table)));
	struct opp_device *od_second = _add_opp_dev(&second.dev, table);
	ASSERT_TRUE(od_second != nullptr);
	struct opp_device *od_first = list_last_entry(&table->dev_list, struct opp_device, node);
	ASSERT_EQ(od_first->dev, &first.dev);

	opp_debug_unregister(od_first, table);
	EXPECT_EQ(od_first->dentry, nullptr);
	EXPECT_EQ(od_second->dentry, table->dentry);
	EXPECT_STREQ(table->dentry_name, "ovsecond");
	EXPECT_FALSE(v.exists("opp/ovfirst"));
	char buf[32];
	EXPECT_GT(v.read("opp/ovsecond/opp:100000000/rate_hz", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "100000000\n");
	dev_pm_opp_put_opp_table(table);
}

// Points without a rate are named by the count of available points once
// each is in.
OVTEST(opp_debugfs, level_only_points)
{
	opp_view v;
	ASSERT_EQ(v.error, 0);
	named_dev d("ovlevels");
	struct opp_table *table = dev_pm_opp_get_opp_table(&d.dev);
	ASSERT_TRUE(!(IS_ERR(table)));
	static const unsigned int levels[] = {5, 7};
	for (unsigned int level : levels) {
		struct dev_pm_opp *opp = _opp_allocate(table);
		ASSERT_TRUE(opp != nullptr);
		opp->level = level;
		opp->available = true;
		opp->dynamic = true;
		ASSERT_EQ(_opp_add(&d.dev, opp, table, true), 0);
		_get_opp_table_kref(table);
	}
	char buf[32];
	EXPECT_GT(v.read("opp/ovlevels/opp:1/performance_state", buf, sizeof buf), 0);
	EXPECT_TRUE(v.exists("opp/ovlevels/opp:2"));
	EXPECT_FALSE(v.exists("opp/ovlevels/opp:0"));
	dev_pm_opp_put_opp_table(table);
}
