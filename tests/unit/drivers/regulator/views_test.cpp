// What a regulator shows: which sysfs attributes each kind of driver gets
// and what they read (a fixed voltage with no operations, statuses beyond
// the names, suspend states), the debugfs directories' names, a handle's
// files, the supply map and the summary's tree with its unenabled-load mark.
#include "regulator_fixture.h"
#include "../../fs/debugfs_fixture.h"

#include <ovrin/string.h>

using regtest::bench;

namespace {

int status_answer;
int get_status(struct regulator_dev *)
{
	return status_answer;
}

// A regulator with a fixed voltage and no voltage operations, which can
// tell its status.
constexpr struct regulator_ops fixed_ops = {
	.get_status = get_status,
};

const char *attr(struct regulator_dev *rdev, const char *name)
{
	static char buf[128];
	ssize_t n = dmtest::read(&rdev->dev.kobj, name, buf, sizeof buf);
	if (n < 0)
		snprintf(buf, sizeof buf, "error %d", int(n));
	return buf;
}

struct view {
	debugfstest::mount m;
	view()
	{
		if (!regulator_debugfs_root)
			regulator_debugfs_init();
	}
	const char *read(const char *path)
	{
		static char text[4096];
		if (m.read(path, text, sizeof text) < 0)
			return "(unreadable)";
		return text;
	}
	bool exists(const char *path)
	{
		struct kstat st;
		return m.stat(path, &st) == 0;
	}
};

} // namespace

OVTEST(regulator_views, attributes_shown_by_what_the_driver_can_do)
{
	bench b;
	b.desc(0, "vw-pmic");
	b.c(0).min_uV = 900000;
	b.c(0).max_uV = 1200000;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
	b.c(0).state_mem.enabled = 2;
	b.c(0).state_standby.enabled = 1;
	struct regulator_desc &fixed = b.desc(1, "vw-fixed");
	fixed = {};
	fixed.name = "vw-fixed";
	fixed.ops = &fixed_ops;
	fixed.type = REGULATOR_VOLTAGE;
	fixed.fixed_uV = 1800000;
	fixed.n_voltages = 1;
	struct regulator_dev *pmic = b.add(0);
	struct regulator_dev *fix = b.add(1);
	ASSERT_TRUE(!IS_ERR(pmic) && !IS_ERR(fix));

	constexpr struct {
		const char *name;
		bool on_pmic, on_fixed;
	} shown[] = {
		{"name", true, true},
		{"num_users", true, true},
		{"type", true, true},
		{"microvolts", true, true},
		{"microamps", true, false},
		{"opmode", false, false},
		{"state", true, false},
		{"status", false, true},
		{"bypass", false, false},
		{"requested_microamps", true, true},
		{"min_microvolts", true, false},
		{"max_microvolts", true, false},
		{"min_microamps", true, false},
		{"max_microamps", true, false},
		{"suspend_mem_state", true, true},
		{"suspend_mem_microvolts", false, false},
		{"suspend_disk_mode", false, false},
	};
	for (const auto &row : shown) {
		if (dmtest::exists(&pmic->dev.kobj, row.name) != row.on_pmic)
			ovtest_fail(t, __FILE__, __LINE__, row.name,
				    row.on_pmic ? "missing on vw-pmic" : "shown on vw-pmic");
		if (dmtest::exists(&fix->dev.kobj, row.name) != row.on_fixed)
			ovtest_fail(t, __FILE__, __LINE__, row.name,
				    row.on_fixed ? "missing on vw-fixed" : "shown on vw-fixed");
	}

	EXPECT_STREQ(attr(fix, "microvolts"), "1800000\n");
	EXPECT_STREQ(attr(pmic, "min_microvolts"), "900000\n");
	EXPECT_STREQ(attr(pmic, "max_microvolts"), "1200000\n");
	// Without a current table the limit is an error, shown as a number.
	EXPECT_STREQ(attr(pmic, "microamps"), "-22\n");
	EXPECT_STREQ(attr(pmic, "type"), "voltage\n");
	EXPECT_STREQ(attr(pmic, "name"), "vw-pmic\n");
	// 2 is on in suspend; 1 (off) and 0 (no setting) both read disabled.
	EXPECT_STREQ(attr(pmic, "suspend_mem_state"), "enabled\n");
	EXPECT_STREQ(attr(pmic, "suspend_standby_state"), "disabled\n");
	EXPECT_STREQ(attr(pmic, "suspend_disk_state"), "disabled\n");

	// The status by name, an error as the read's, past the names -ERANGE.
	constexpr struct {
		int status;
		const char *text;
	} statuses[] = {
		{REGULATOR_STATUS_OFF, "off\n"},
		{REGULATOR_STATUS_BYPASS, "bypass\n"},
		{REGULATOR_STATUS_UNDEFINED, "undefined\n"},
		{9, "error -34"},
		{-EIO, "error -5"},
	};
	for (const auto &row : statuses) {
		status_answer = row.status;
		EXPECT_STREQ(attr(fix, "status"), row.text);
	}
}

OVTEST(regulator_views, users_and_requested_load)
{
	bench b;
	b.desc(0, "vw-load");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_DRMS;
	struct regulator_dev *rdev = b.add(0);
	ASSERT_TRUE(!IS_ERR(rdev));
	struct regulator *on = b.on(0), *idle = b.on(0);
	ASSERT_TRUE(!IS_ERR(on) && !IS_ERR(idle));
	regulator_set_load(on, 20000);
	regulator_set_load(idle, 7000);
	ASSERT_EQ(regulator_enable(on), 0);
	// Only enabled handles' loads count.
	EXPECT_STREQ(attr(rdev, "requested_microamps"), "20000\n");
	EXPECT_STREQ(attr(rdev, "num_users"), "1\n");
	EXPECT_STREQ(attr(rdev, "state"), "enabled\n");
	regulator_disable(on);
	EXPECT_STREQ(attr(rdev, "requested_microamps"), "0\n");
	EXPECT_STREQ(attr(rdev, "state"), "disabled\n");
}

OVTEST(regulator_views, debugfs_names_handles_and_the_supply_map)
{
	view v;
	bench b;
	b.desc(0, "vw-same");
	b.desc(1, "vw-named");
	b.c(1).name = "vw-board-name";
	static struct regulator_consumer_supply map[] = {REGULATOR_SUPPLY("vdd", "vwdev")};
	b.init[0].consumer_supplies = map;
	b.init[0].num_consumer_supplies = 1;
	b.c(0).always_on = 1;
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));

	// A description's own name goes with its parent's; a board's name alone.
	EXPECT_TRUE(v.exists("regulator/regtest-chip-vw-same/use_count"));
	EXPECT_TRUE(v.exists("regulator/regtest-chip-vw-same/open_count"));
	EXPECT_TRUE(v.exists("regulator/regtest-chip-vw-same/bypass_count"));
	EXPECT_TRUE(v.exists("regulator/vw-board-name"));
	EXPECT_FALSE(v.exists("regulator/regtest-chip-vw-board-name"));
	EXPECT_TRUE(strstr(v.read("regulator/supply_map"), "vw-same -> vwdev.vdd\n") != nullptr);

	struct device *dev = regtest::consumer("vwdev");
	ASSERT_TRUE(dev != nullptr);
	struct regulator *h = b.get(dev, "vdd");
	ASSERT_TRUE(!IS_ERR(h));
	regulator_set_load(h, 1500);
	EXPECT_STREQ(v.read("regulator/regtest-chip-vw-same/vwdev-vdd/uA_load"), "1500\n");
	EXPECT_STREQ(v.read("regulator/regtest-chip-vw-same/open_count"), "1\n");
	EXPECT_STREQ(v.read("regulator/regtest-chip-vw-same/vwdev-vdd/constraint_flags"),
		     "always_on: 1\nboot_on: 0\napply_uV: 0\nramp_disable: 0\nsoft_start: 0\npull_down: 0\n"
		     "over_current_protection: 0\n");
	// The handle's directory goes with it, the regulator's with the regulator.
	regulator_put(h);
	b.handles[--b.nhandles] = nullptr;
	EXPECT_FALSE(v.exists("regulator/regtest-chip-vw-same/vwdev-vdd"));
	regulator_unregister(b.rdev[0]);
	b.rdev[0] = nullptr;
	EXPECT_FALSE(v.exists("regulator/regtest-chip-vw-same"));
	regtest::drop_consumer(dev);
}

OVTEST(regulator_views, summary_tree)
{
	view v;
	bench b;
	b.desc(0, "vw-root");
	b.c(0).min_uV = 900000;
	b.c(0).max_uV = 1200000;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_DRMS;
	static struct regulator_consumer_supply map[] = {REGULATOR_SUPPLY("vcc", "vwsum")};
	b.init[0].consumer_supplies = map;
	b.init[0].num_consumer_supplies = 1;
	b.desc(1, "vw-leaf").supply_name = "vw-root";
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));
	ASSERT_TRUE(b.rdev[1]->supply != nullptr);

	struct device *dev = regtest::consumer("vwsum");
	ASSERT_TRUE(dev != nullptr);
	struct regulator *h = b.get(dev, "vcc");
	ASSERT_TRUE(!IS_ERR(h));
	// A load set on a handle that is not enabled is marked.
	regulator_set_load(h, 5000);

	const char *summary = v.read("regulator/regulator_summary");
	EXPECT_EQ(strncmp(summary,
			  " regulator                      use open bypass  opmode voltage current     min     max\n"
			  "---------------------------------------------------------------------------------------\n",
			  88 + 88),
		  0);
	char expect[512];
	int mV = regulator_get_voltage_rdev(b.rdev[0]) / 1000;
	int leaf_mV = regulator_get_voltage_rdev(b.rdev[1]) / 1000;
	// The leaf's handle on the root shows as the leaf's subtree, not as a consumer.
	snprintf(expect, sizeof expect,
		 " vw-root                          0    2      0 unknown %5dmV     0mA   900mV  1200mV \n"
		 "    vwsum-vcc                     0                                 5mA*    0mV     0mV\n"
		 "    vw-leaf                       0    0      0 unknown %5dmV     0mA     0mV     0mV \n",
		 mV, leaf_mV);
	if (!strstr(summary, expect))
		ovtest_fail(t, __FILE__, __LINE__, expect, summary);
	regulator_put(h);
	b.handles[--b.nhandles] = nullptr;
	regtest::drop_consumer(dev);
}
