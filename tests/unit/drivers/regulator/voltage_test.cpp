// Voltage requests: consumers' ranges intersected (and rolled back when
// they cannot meet), a repeated request costing nothing, single steps
// limited, selectors stepped, offsets, ramp times, the supply raised first
// for a dropout margin, coupled regulators walking within their spread, and
// requests and switches for the sleep states.
#include "regulator_fixture.h"

#include "../of/of_test.h"

using regtest::bench;
using regtest::event_log;

namespace {

// The chip's selector for a voltage on its 12.5 mV grid from 0.8 V.
constexpr unsigned int sel(int uV)
{
	return unsigned(uV - 800000) / 12500;
}

void voltage_regulator(bench &b, int i, const char *name, int min_uV = 800000, int max_uV = 1800000)
{
	b.desc(i, name);
	b.c(i).min_uV = min_uV;
	b.c(i).max_uV = max_uV;
	b.c(i).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
}

} // namespace

OVTEST(regulator_voltage, requests_intersect_and_roll_back)
{
	struct row {
		int a_min, a_max, b_min, b_max;
		int b_result;
		int uV; // what the regulator is at after B's request
	};
	static const row rows[] = {
		// The lowest voltage both accept.
		{1000000, 1300000, 1200000, 1500000, 0, 1200000},
		// No common voltage: B refused, A's request still in force.
		{1000000, 1100000, 1200000, 1500000, -EINVAL, 1000000},
		// Inside the grid: rounded up to the next selector.
		{1000001, 1100000, 0, 0, 0, 1012500},
	};
	for (const row &r : rows) {
		bench b;
		voltage_regulator(b, 0, "vcore");
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		struct regulator *ha = b.on(0), *hb = b.on(0);
		ASSERT_EQ(regulator_set_voltage(ha, r.a_min, r.a_max), 0);
		ovtest_capture_start();
		if (r.b_min)
			EXPECT_EQ(regulator_set_voltage(hb, r.b_min, r.b_max), r.b_result);
		ovtest_capture_stop();
		EXPECT_EQ(regulator_get_voltage(ha), r.uV);
		if (r.b_result) {
			EXPECT_LOGGED("vcore: Restricting voltage, 1200000-1100000uV\n");
			EXPECT_EQ(hb->voltage[0].min_uV, 0);
			EXPECT_EQ(hb->voltage[0].max_uV, 0);
			// B's rolled-back request restricts nothing: A may move.
			EXPECT_EQ(regulator_set_voltage(ha, 1050000, 1100000), 0);
			EXPECT_EQ(regulator_get_voltage(ha), 1050000);
		}
	}
}

OVTEST(regulator_voltage, same_request_again_touches_nothing)
{
	bench b;
	voltage_regulator(b, 0, "vcore");
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	event_log ev;
	ASSERT_EQ(regulator_register_notifier(h, &ev.nb), 0);
	ASSERT_EQ(regulator_set_voltage(h, 1200000, 1250000), 0);
	EXPECT_EQ(b.chips[0].regs[1], sel(1200000));
	ASSERT_EQ(ev.n, 2);
	EXPECT_EQ(ev.events[0], unsigned(REGULATOR_EVENT_PRE_VOLTAGE_CHANGE));
	EXPECT_EQ(ev.events[1], unsigned(REGULATOR_EVENT_VOLTAGE_CHANGE));
	EXPECT_EQ(ev.data[1], 1200000ul);
	b.chips[0].nlog = 0;
	b.chips[0].fail_read = -EIO;
	ev.n = 0;
	EXPECT_EQ(regulator_set_voltage(h, 1200000, 1250000), 0);
	EXPECT_EQ(b.chips[0].nlog, 0);
	EXPECT_EQ(ev.n, 0);
	b.chips[0].fail_read = 0;
	// A request outside the constraints is clamped into them first.
	EXPECT_EQ(regulator_set_voltage(h, 500000, 700000), -EINVAL);
	EXPECT_EQ(regulator_get_voltage(h), 1200000);
	regulator_unregister_notifier(h, &ev.nb);
}

OVTEST(regulator_voltage, one_step_at_most_while_on)
{
	bench b;
	voltage_regulator(b, 0, "vstep");
	b.c(0).max_uV_step = 50000;
	b.chips[0].regs[1] = sel(1000000);
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_EQ(regulator_enable(h), 0);
	ASSERT_EQ(regulator_set_voltage(h, 1200000, 1300000), 0);
	EXPECT_EQ(regulator_get_voltage(h), 1050000);
	// Off, the whole move is made at once.
	ASSERT_EQ(regulator_disable(h), 0);
	ASSERT_EQ(regulator_set_voltage(h, 1300000, 1300000), 0);
	EXPECT_EQ(regulator_get_voltage(h), 1300000);
}

OVTEST(regulator_voltage, selectors_stepped_silently_then_the_last_with_events)
{
	bench b;
	voltage_regulator(b, 0, "vsel");
	b.descs[0].vsel_step = 2;
	b.chips[0].regs[1] = 10;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_EQ(regulator_enable(h), 0);
	event_log ev;
	ASSERT_EQ(regulator_register_notifier(h, &ev.nb), 0);
	b.chips[0].nlog = 0;
	ASSERT_EQ(regulator_set_voltage(h, 800000 + 15 * 12500, 1800000), 0);
	unsigned int writes[8];
	ASSERT_EQ(pmic::selector_writes(b.chips[0], writes, 8), 3);
	EXPECT_EQ(writes[0], 12u);
	EXPECT_EQ(writes[1], 14u);
	EXPECT_EQ(writes[2], 15u);
	ASSERT_EQ(ev.n, 2);
	EXPECT_EQ(ev.events[0], unsigned(REGULATOR_EVENT_PRE_VOLTAGE_CHANGE));
	regulator_unregister_notifier(h, &ev.nb);
}

// A listener may veto a change it is told of beforehand: the request
// fails and the chip keeps its selector; without the veto it goes through.
OVTEST(regulator_voltage, a_vetoed_change_leaves_the_chip_alone)
{
	bench b;
	voltage_regulator(b, 0, "vveto");
	b.chips[0].regs[1] = sel(1000000);
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	event_log ev;
	ASSERT_EQ(regulator_register_notifier(h, &ev.nb), 0);
	ev.answer = NOTIFY_BAD;
	EXPECT_EQ(regulator_set_voltage(h, 1200000, 1200000), -EINVAL);
	EXPECT_EQ(b.chips[0].regs[1], sel(1000000));
	EXPECT_EQ(regulator_get_voltage(h), 1000000);
	ASSERT_TRUE(ev.n >= 1);
	EXPECT_EQ(ev.events[0], unsigned(REGULATOR_EVENT_PRE_VOLTAGE_CHANGE));
	ev.answer = NOTIFY_OK;
	EXPECT_EQ(regulator_set_voltage(h, 1200000, 1200000), 0);
	EXPECT_EQ(b.chips[0].regs[1], sel(1200000));
	regulator_unregister_notifier(h, &ev.nb);
}

OVTEST(regulator_voltage, offset_ramp_time_and_support)
{
	bench b;
	voltage_regulator(b, 0, "voff");
	b.c(0).uV_offset = 25000;
	b.c(0).ramp_delay = 12500;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_EQ(regulator_set_voltage(h, 1200000, 1200000), 0);
	EXPECT_EQ(b.chips[0].regs[1], sel(1225000));
	EXPECT_EQ(regulator_get_voltage(h), 1200000);
	EXPECT_EQ(regulator_set_voltage_time(h, 1000000, 1100000), 8);
	EXPECT_EQ(regulator_is_supported_voltage(h, 1000000, 1010000), 1);
	EXPECT_EQ(regulator_is_supported_voltage(h, 1000001, 1012499), 0);
	EXPECT_EQ(regulator_count_voltages(h), 96);
	// Listed voltages outside the constraints are unusable here.
	EXPECT_EQ(regulator_list_voltage(h, 95), 0);
	EXPECT_EQ(regulator_list_voltage(h, 96), -EINVAL);
}

namespace {

int fixed_time(struct regulator_dev *, int old_uV, int new_uV)
{
	return (new_uV - old_uV) / 1000;
}

constexpr struct regulator_ops time_sel_ops = [] {
	struct regulator_ops o = pmic::ops;
	o.set_voltage_time_sel = regulator_set_voltage_time_sel;
	return o;
}();
constexpr struct regulator_ops time_sel_own_ops = [] {
	struct regulator_ops o = time_sel_ops;
	o.set_voltage_time = fixed_time;
	return o;
}();
// Selectors with no voltages listed for them.
constexpr struct regulator_ops time_sel_unlisted_ops = {.set_voltage_time_sel = regulator_set_voltage_time_sel};

} // namespace

// The settling time between two selectors is the ramp between their
// voltages, or the driver's own time for them.
OVTEST(regulator_voltage, ramp_time_between_selectors)
{
	bench b;
	voltage_regulator(b, 0, "vtsel");
	b.descs[0].ops = &time_sel_ops;
	b.c(0).ramp_delay = 12500;
	voltage_regulator(b, 1, "vtsel-own");
	b.descs[1].ops = &time_sel_own_ops;
	b.desc(2, "vtsel-unlisted").ops = &time_sel_unlisted_ops;
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(!IS_ERR(b.add(i)));

	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[0], sel(1000000), sel(1100000)), 8);
	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[0], sel(1100000), sel(1000000)), 8);
	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[0], 3, 3), 0);
	// A selector the chip does not have: no time is made up for it.
	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[0], 96, 3), -EINVAL);
	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[1], sel(1000000), sel(1100000)), 100);
	EXPECT_EQ(regulator_set_voltage_time_sel(b.rdev[2], 1, 2), -EINVAL);
	// The consumers' question goes the same way through selectors.
	EXPECT_EQ(regulator_set_voltage_time(b.on(0), 1000000, 1100000), 8);
}

// The constraints' ends are themselves usable; a step beyond either is not.
OVTEST(regulator_voltage, listed_voltages_up_to_the_constraints_ends)
{
	bench b;
	voltage_regulator(b, 0, "vlist", 1000000, 1500000);
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	const struct {
		unsigned int selector;
		int uV;
	} rows[] = {
		{sel(1000000) - 1, 0},
		{sel(1000000), 1000000},
		{sel(1500000), 1500000},
		{sel(1500000) + 1, 0},
	};
	for (const auto &r : rows)
		EXPECT_EQ(regulator_list_voltage(h, r.selector), r.uV);
}

OVTEST(regulator_voltage, dropout_raises_the_supply_first)
{
	bench b;
	voltage_regulator(b, 0, "vin", 1000000, 2500000);
	b.chips[0].regs[1] = sel(1600000);
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	voltage_regulator(b, 1, "vout");
	b.descs[1].supply_name = "vin";
	b.descs[1].min_dropout_uV = 200000;
	ovtest_capture_start();
	ASSERT_TRUE(!IS_ERR(b.add(1)));
	ovtest_capture_stop();
	struct regulator *h = b.on(1);
	event_log ev_in;
	struct regulator *hin = b.on(0);
	ASSERT_EQ(regulator_register_notifier(hin, &ev_in.nb), 0);
	b.chips[1].regs[1] = 0;
	b.chips[0].nlog = 0;
	ASSERT_EQ(regulator_set_voltage(h, 1500000, 1500000), 0);
	EXPECT_EQ(b.chips[0].regs[1], sel(1700000));
	EXPECT_EQ(b.chips[1].regs[1], sel(1500000));
	struct regulator *supply = b.rdev[1]->supply;
	EXPECT_EQ(supply->voltage[0].min_uV, 1700000);
	EXPECT_EQ(supply->voltage[0].max_uV, 1987500);
	// Going down lowers the supply afterwards.
	ASSERT_EQ(regulator_set_voltage(h, 1200000, 1200000), 0);
	EXPECT_EQ(b.chips[0].regs[1], sel(1400000));
	EXPECT_EQ(b.chips[1].regs[1], sel(1200000));
	regulator_unregister_notifier(hin, &ev_in.nb);
}

OVTEST(regulator_voltage, sync_writes_the_request_again)
{
	bench b;
	voltage_regulator(b, 0, "vsync");
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *ha = b.on(0), *hb = b.on(0);
	// Nothing asked yet: nothing to write again.
	EXPECT_EQ(regulator_sync_voltage(ha), -EINVAL);
	ASSERT_EQ(regulator_set_voltage(ha, 1000000, 1300000), 0);
	ASSERT_EQ(regulator_set_voltage(hb, 1100000, 1400000), 0);
	// The chip lost its setting; the handle's request, intersected with
	// the other consumer's, goes back in.
	b.chips[0].regs[1] = sel(900000);
	b.chips[0].nlog = 0;
	EXPECT_EQ(regulator_sync_voltage(ha), 0);
	unsigned int writes[4];
	ASSERT_EQ(pmic::selector_writes(b.chips[0], writes, 4), 1);
	EXPECT_EQ(writes[0], sel(1100000));
	EXPECT_EQ(regulator_get_voltage(ha), 1100000);
}

OVTEST(regulator_voltage, bypass_soft_start_pull_down_and_discharge_registers)
{
	// Register 2 above the ramp bits: bypass 0x0c (on 0x04, off 0x08),
	// soft start 0x10, pull-down 0x20 (on value 0x20 by its mask),
	// active discharge 0xc0 (on 0x40, off 0x80).
	bench b;
	struct regulator_desc &d = b.desc(0, "vhelp");
	d.bypass_reg = 2;
	d.bypass_mask = 0x0c;
	d.bypass_val_on = 0x04;
	d.bypass_val_off = 0x08;
	d.soft_start_reg = 2;
	d.soft_start_mask = 0x10;
	d.pull_down_reg = 2;
	d.pull_down_mask = 0x20;
	d.active_discharge_reg = 2;
	d.active_discharge_mask = 0xc0;
	d.active_discharge_on = 0x40;
	d.active_discharge_off = 0x80;
	struct regulator_dev *rdev = b.add(0);
	ASSERT_TRUE(!IS_ERR(rdev));
	unsigned int &r2 = b.chips[0].regs[2];
	r2 = 0x03; // the ramp bits, which no helper may touch

	bool on = true;
	EXPECT_EQ(regulator_get_bypass_regmap(rdev, &on), 0);
	EXPECT_FALSE(on);
	EXPECT_EQ(regulator_set_bypass_regmap(rdev, true), 0);
	EXPECT_EQ(r2, 0x07u);
	EXPECT_EQ(regulator_get_bypass_regmap(rdev, &on), 0);
	EXPECT_TRUE(on);
	EXPECT_EQ(regulator_set_bypass_regmap(rdev, false), 0);
	EXPECT_EQ(r2, 0x0bu);
	EXPECT_EQ(regulator_get_bypass_regmap(rdev, &on), 0);
	EXPECT_FALSE(on);

	EXPECT_EQ(regulator_set_soft_start_regmap(rdev), 0);
	EXPECT_EQ(regulator_set_pull_down_regmap(rdev), 0);
	EXPECT_EQ(r2, 0x3bu);
	EXPECT_EQ(regulator_set_active_discharge_regmap(rdev, true), 0);
	EXPECT_EQ(r2, 0x7bu);
	EXPECT_EQ(regulator_set_active_discharge_regmap(rdev, false), 0);
	EXPECT_EQ(r2, 0xbbu);

	// A failing bus is reported, the answer left alone.
	b.chips[0].fail_read = -EIO;
	on = true;
	EXPECT_EQ(regulator_get_bypass_regmap(rdev, &on), -EIO);
	EXPECT_TRUE(on);
	b.chips[0].fail_read = 0;
}

OVTEST(regulator_voltage, coupled_regulators_walk_within_their_spread)
{
	// A and B, coupled through their nodes with a spread of 0.1 V, both
	// always on at 1.0 V; B has no request.  A's 1.3 V comes in steps that
	// keep them within the spread, equal deltas moving the later one first.
	oftest::live_tree(oftest::regulator_dtb().begin);
	static u32 spread[] = {100000};
	bench b;
	const char *names[] = {"cpl-a", "cpl-b"};
	const char *paths[] = {"/coupled-a", "/coupled-b"};
	for (int i = 0; i < 2; i++) {
		voltage_regulator(b, i, names[i], 800000, 1500000);
		b.c(i).always_on = true;
		b.c(i).max_spread = spread;
		b.chips[i].regs[1] = sel(1000000);
		ASSERT_TRUE(!IS_ERR(b.add(i, nullptr, of_find_node_by_path(paths[i]))));
	}
	ASSERT_EQ(b.rdev[0]->coupling_desc.n_resolved, 2);
	b.chips[0].nlog = b.chips[1].nlog = 0;

	struct regulator *ha = b.on(0);
	ASSERT_EQ(regulator_set_voltage(ha, 1300000, 1500000), 0);

	struct move {
		int chip;
		unsigned int sel;
		unsigned int order;
	} moves[8];
	int n = 0;
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < b.chips[i].nlog && n < 8; j++)
			if (b.chips[i].log[j].reg == 1)
				moves[n++] = {i, b.chips[i].log[j].val, b.chips[i].log[j].order};
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && moves[j].order < moves[j - 1].order; j--) {
			move m = moves[j];
			moves[j] = moves[j - 1];
			moves[j - 1] = m;
		}
	const move want[] = {{1, sel(1100000), 0}, {0, sel(1200000), 0}, {1, sel(1200000), 0}, {0, sel(1300000), 0}};
	ASSERT_EQ(n, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(moves[i].chip, want[i].chip);
		EXPECT_EQ(moves[i].sel, want[i].sel);
	}
	EXPECT_EQ(regulator_get_voltage_rdev(b.rdev[0]), 1300000);
	EXPECT_EQ(regulator_get_voltage_rdev(b.rdev[1]), 1200000);
}

OVTEST(regulator_voltage, suspend_requests_and_switches)
{
	bench b;
	voltage_regulator(b, 0, "vsusp");
	struct regulation_constraints &c = b.c(0);
	c.state_mem = {.uV = 0, .min_uV = 900000, .max_uV = 1100000, .mode = 0, .enabled = 0, .changeable = true};
	c.state_standby = {.uV = 0, .min_uV = 1000000, .max_uV = 1000000, .mode = 0, .enabled = 0, .changeable = true};
	c.state_disk = {.uV = 0, .min_uV = 900000, .max_uV = 1100000, .mode = 0, .enabled = 0, .changeable = false};
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	// The regulator's own copy of the constraints from here on.
	struct regulation_constraints &rc = *b.rdev[0]->constraints;
	b.chips[0].nlog = 0;

	struct row {
		int min_uV, max_uV, state;
		int result;
		int mem_uV; // the memory state's voltage afterwards
	};
	static const row rows[] = {
		// Narrowed to the state's range and put on the chip's grid; the
		// running voltage is not touched.
		{950000, 1200000, REGULATOR_STATE_MEM, 0, 950000},
		{850000, 960000, REGULATOR_STATE_MEM, 0, 900000},
		// Nothing of the state's range fits: refused, the last one kept.
		{1150000, 1200000, REGULATOR_STATE_MEM, -EINVAL, 900000},
		// Only the three sleep states.
		{950000, 1000000, REGULATOR_STATE_RUNNING, -EINVAL, 900000},
		{950000, 1000000, 1, -EINVAL, 900000},
		{950000, 1000000, REGULATOR_STATES_NUM, -EINVAL, 900000},
		{950000, 1000000, -1, -EINVAL, 900000},
		// A state with one voltage cannot be moved.
		{1000000, 1000000, REGULATOR_STATE_STANDBY, -EPERM, 900000},
	};
	for (const row &r : rows) {
		ovtest_capture_start();
		EXPECT_EQ(regulator_set_suspend_voltage(h, r.min_uV, r.max_uV, r.state), r.result);
		ovtest_capture_stop();
		EXPECT_EQ(rc.state_mem.uV, r.mem_uV);
	}
	EXPECT_LOGGED("vsusp: The suspend voltage can't be changed!\n");
	EXPECT_EQ(b.chips[0].nlog, 0);

	// Switching in a state: refused where it is fixed or absent; a
	// consumer's voltage request for the state keeps it on.
	EXPECT_EQ(regulator_suspend_enable(b.rdev[0], REGULATOR_STATE_DISK), -EPERM);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], REGULATOR_STATE_DISK), -EPERM);
	EXPECT_EQ(regulator_suspend_enable(b.rdev[0], REGULATOR_STATE_RUNNING), -EINVAL);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], REGULATOR_STATES_NUM), -EINVAL);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], -1), -EINVAL);
	EXPECT_EQ(regulator_suspend_enable(b.rdev[0], REGULATOR_STATE_MEM), 0);
	EXPECT_EQ(rc.state_mem.enabled, 2);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], REGULATOR_STATE_MEM), 0);
	EXPECT_EQ(rc.state_mem.enabled, 2);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], REGULATOR_STATE_STANDBY), 0);
	EXPECT_EQ(rc.state_standby.enabled, 1);
	EXPECT_EQ(regulator_suspend_enable(b.rdev[0], REGULATOR_STATE_STANDBY), 0);
	EXPECT_EQ(rc.state_standby.enabled, 2);
}

// A consumer's request for a sleep state keeps the regulator on in it,
// also one that names only a highest voltage (stored as asked where the
// voltage may not change).
OVTEST(regulator_voltage, a_request_of_at_most_a_voltage_keeps_the_state_on)
{
	bench b;
	b.desc(0, "vsusp-max");
	struct regulation_constraints &c = b.c(0);
	c.min_uV = 800000;
	c.max_uV = 1200000;
	c.valid_ops_mask = REGULATOR_CHANGE_STATUS;
	c.state_mem = {.uV = 0, .min_uV = 900000, .max_uV = 1100000, .mode = 0, .enabled = 0, .changeable = true};
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_TRUE(!IS_ERR(h));
	ASSERT_EQ(regulator_set_suspend_voltage(h, 0, 1000000, REGULATOR_STATE_MEM), 0);
	ASSERT_EQ(regulator_suspend_enable(b.rdev[0], REGULATOR_STATE_MEM), 0);
	EXPECT_EQ(regulator_suspend_disable(b.rdev[0], REGULATOR_STATE_MEM), 0);
	EXPECT_EQ(b.rdev[0]->constraints->state_mem.enabled, 2);
}
