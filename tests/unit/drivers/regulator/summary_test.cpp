// The constraint summary a regulator's registration prints as a debug
// record: the voltage limits or the present voltage, the offset, the
// present current limit, the allowed modes and the switch state, or "no
// parameters" for a regulator that can report none of them.
#include "regulator_fixture.h"

#include <ovrin/dynamic_debug.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using regtest::bench;

namespace {

constexpr struct regulator_ops switch_only_ops = {
	.enable = regulator_enable_regmap,
	.disable = regulator_disable_regmap,
	.is_enabled = regulator_is_enabled_regmap,
};

struct _ddebug *summary_site()
{
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++)
		if (!strcmp(d->function, "print_constraints") && !strcmp(d->format, "%s: %s\n"))
			return d;
	return nullptr;
}

} // namespace

OVTEST(regulator_summary, registration_prints_what_the_constraints_allow)
{
	const struct {
		const char *name;
		int min_uV, max_uV, uV_offset;
		unsigned int modes;
		bool always_on, switch_only, current_table;
		const char *want;
	} rows[] = {
		// The fake chip reads 800 mV (selector 0) and, given its table,
		// a 3 A limit.
		{"vfix", 1800000, 1800000, 0, 0, false, false, true, "vfix: 1800 mV at 3000 mA, disabled\n"},
		{"vrange", 1000000, 1500000, 0, 0, false, false, false,
		 "vrange: 1000 <--> 1500 mV at 800 mV, disabled\n"},
		{"vmodes", 0, 0, 25000, REGULATOR_MODE_NORMAL | REGULATOR_MODE_STANDBY, true, false, false,
		 "vmodes: at 775 mV 25mV offset normal standby, enabled\n"},
		{"vbare", 0, 0, 0, 0, false, true, false, "vbare: no parameters, disabled\n"},
	};
	struct _ddebug *site = summary_site();
	ASSERT_TRUE(site != nullptr);
	static const char table[] = "ddtest_summary";
	ddebug_add_module(site, 1, table);
	char q[] = "func print_constraints +p";
	ASSERT_EQ(ddebug_exec_queries(q, nullptr), 1);
	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	for (const auto &row : rows) {
		t->context = row.name;
		bench b;
		struct regulator_desc &d = b.desc(0, row.name);
		if (row.current_table) {
			d.curr_table = pmic::curr_table;
			d.n_current_limits = ARRAY_SIZE(pmic::curr_table);
		}
		if (row.switch_only) {
			d.ops = &switch_only_ops;
			d.n_voltages = 0;
		}
		struct regulation_constraints &c = b.c(0);
		c.min_uV = row.min_uV;
		c.max_uV = row.max_uV;
		c.uV_offset = row.uV_offset;
		c.valid_modes_mask = row.modes;
		c.valid_ops_mask = REGULATOR_CHANGE_VOLTAGE;
		c.always_on = row.always_on;
		ovtest_capture_start();
		struct regulator_dev *rdev = b.add(0);
		ovtest_capture_stop();
		ASSERT_TRUE(!IS_ERR(rdev));
		EXPECT_LOGGED(row.want);
	}
	console_loglevel = saved_level;
	char off[] = "func print_constraints -p";
	EXPECT_EQ(ddebug_exec_queries(off, nullptr), 1);
	ddebug_remove_module(table);
}
