// Consumer handles: enables counted per handle and per regulator, the
// supply switched with its user, always-on regulators, refusals, the
// settling waits after switch-on, exclusive and dummy handles, modes and
// the late switch-off of unused regulators, deferred disables and bypass
// by every handle's consent.
#include "regulator_fixture.h"

#include "../../kernel/actors.h"
#include "../../kernel/time/time_fixture.h"

#include <ovrin/hrtimer.h>
#include <ovrin/limits.h>

using regtest::bench;
using regtest::event_log;
using time_test::fake_time;

OVTEST(regulator_consumer, two_handles_switch_on_first_and_off_last)
{
	bench b;
	b.desc(0, "vdd");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *ha = b.on(0), *hb = b.on(0);
	ASSERT_TRUE(!IS_ERR(ha) && !IS_ERR(hb));
	event_log ev;
	ASSERT_EQ(regulator_register_notifier(ha, &ev.nb), 0);

	ASSERT_EQ(regulator_enable(ha), 0);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	// A second enable of one handle counts once for the regulator.
	ASSERT_EQ(regulator_enable(ha), 0);
	ASSERT_EQ(regulator_enable(hb), 0);
	EXPECT_EQ(b.rdev[0]->use_count, 2u);
	EXPECT_EQ(ha->enable_count, 2u);
	ASSERT_EQ(regulator_disable(ha), 0);
	ASSERT_EQ(regulator_disable(ha), 0);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(regulator_is_enabled(ha), 1);
	ev.n = 0;
	ASSERT_EQ(regulator_disable(hb), 0);
	EXPECT_EQ(b.chips[0].regs[0], 0u);
	ASSERT_EQ(ev.n, 2);
	EXPECT_EQ(ev.events[0], unsigned(REGULATOR_EVENT_PRE_DISABLE));
	EXPECT_EQ(ev.events[1], unsigned(REGULATOR_EVENT_DISABLE));

	// One disable too many: refused, counts untouched.
	ovtest_capture_start();
	EXPECT_EQ(regulator_disable(hb), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("unbalanced disables for vdd");
	EXPECT_EQ(b.rdev[0]->use_count, 0u);

	// A notifier that vetoes the switch-off keeps it on and counted.
	ASSERT_EQ(regulator_enable(ha), 0);
	ev.answer = NOTIFY_STOP_MASK;
	EXPECT_EQ(regulator_disable(ha), -EINVAL);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(ha->enable_count, 1u);
	ev.answer = NOTIFY_OK;
	EXPECT_EQ(regulator_disable(ha), 0);
	regulator_unregister_notifier(ha, &ev.nb);
}

OVTEST(regulator_consumer, failures_leave_the_counts_and_the_supply)
{
	// A regulator that may not be switched, and one whose enable fails:
	// the supply they turned on first is off again and nothing is counted.
	for (int row = 0; row < 2; row++) {
		bench b;
		b.desc(0, "vin");
		b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		b.desc(1, "out").supply_name = "vin";
		b.c(1).valid_ops_mask = row ? REGULATOR_CHANGE_STATUS : 0;
		ovtest_capture_start();
		ASSERT_TRUE(!IS_ERR(b.add(1)));
		ovtest_capture_stop();
		struct regulator *h = b.on(1);
		ASSERT_TRUE(!IS_ERR(h));
		b.chips[1].fail_write = row ? -EIO : 0;
		EXPECT_EQ(regulator_enable(h), row ? -EIO : -EPERM);
		EXPECT_EQ(h->enable_count, 0u);
		EXPECT_EQ(b.rdev[1]->use_count, 0u);
		EXPECT_EQ(b.rdev[0]->use_count, 0u);
		EXPECT_EQ(b.chips[0].regs[0], 0u);
		b.chips[1].fail_write = 0;
	}
}

OVTEST(regulator_consumer, supply_follows_its_user)
{
	bench b;
	b.desc(0, "vin");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	b.desc(1, "out").supply_name = "vin";
	b.c(1).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ovtest_capture_start();
	ASSERT_TRUE(!IS_ERR(b.add(1)));
	ovtest_capture_stop();
	EXPECT_LOGGED("out: supplied by vin\n");
	struct regulator *h = b.on(1);
	ASSERT_EQ(regulator_enable(h), 0);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(b.rdev[0]->use_count, 1u);
	ASSERT_EQ(regulator_disable(h), 0);
	EXPECT_EQ(b.chips[0].regs[0], 0u);
	EXPECT_EQ(b.rdev[0]->use_count, 0u);
}

OVTEST(regulator_consumer, always_on_stays_on)
{
	bench b;
	b.desc(0, "always");
	b.c(0).always_on = 1;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(b.rdev[0]->use_count, 1u);
	struct regulator *ha = b.on(0), *hb = b.on(0);
	ASSERT_EQ(regulator_enable(ha), 0);
	ASSERT_EQ(regulator_enable(hb), 0);
	ASSERT_EQ(regulator_disable(ha), 0);
	ASSERT_EQ(regulator_disable(hb), 0);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(b.rdev[0]->use_count, 1u);
}

OVTEST(regulator_consumer, exclusive_handle_takes_over_the_boot_state)
{
	bench b;
	b.desc(0, "boot");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	b.chips[0].regs[0] = 1;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.get(nullptr, "boot", EXCLUSIVE_GET);
	ASSERT_TRUE(!IS_ERR(h));
	EXPECT_EQ(h->enable_count, 1u);
	// Others are refused while it is held.
	EXPECT_EQ(PTR_ERR(b.get(nullptr, "boot")), long(-EPERM));
	ASSERT_EQ(regulator_disable(h), 0);
	EXPECT_EQ(b.chips[0].regs[0], 0u);
	regulator_put(h);
	b.handles[0] = nullptr;
	// An exclusive get of a regulator with an open handle is busy.
	struct regulator *n = b.on(0);
	ASSERT_TRUE(!IS_ERR(n));
	EXPECT_EQ(PTR_ERR(b.get(nullptr, "boot", EXCLUSIVE_GET)), long(-EBUSY));
}

OVTEST(regulator_consumer, unknown_supplies)
{
	struct row {
		bool full;
		enum regulator_get_type type;
		bool dummy;
		long err;
		const char *message;
	};
	static const row rows[] = {
		{true, NORMAL_GET, true, 0, "supply nowhere not found, using dummy regulator\n"},
		{true, OPTIONAL_GET, false, -ENODEV, nullptr},
		{true, EXCLUSIVE_GET, false, -ENODEV, "dummy supplies not allowed for exclusive requests\n"},
		{false, NORMAL_GET, false, -ENODEV, "incomplete constraints, dummy supplies not allowed\n"},
	};
	struct device *dev = regtest::consumer("regtest-user");
	for (const row &r : rows) {
		bench b(r.full);
		ovtest_capture_start();
		struct regulator *h = b.get(dev, "nowhere", r.type);
		ovtest_capture_stop();
		if (r.dummy) {
			ASSERT_TRUE(!IS_ERR(h));
			EXPECT_TRUE(h->rdev == dummy_regulator_rdev);
			EXPECT_EQ(regulator_enable(h), 0);
			EXPECT_EQ(regulator_is_enabled(h), 1);
			EXPECT_EQ(regulator_get_voltage(h), -EINVAL);
		} else {
			EXPECT_EQ(PTR_ERR(h), r.err);
		}
		if (r.message)
			EXPECT_LOGGED(r.message);
		else
			EXPECT_EQ(ovtest_captured()[0], '\0');
	}
	regtest::drop_consumer(dev);
}

OVTEST(regulator_consumer, modes_fall_back_to_allowed_ones)
{
	static unsigned int set_to;
	static const struct regulator_ops mode_ops = {
		.set_mode =
			[](struct regulator_dev *, unsigned int mode) {
				set_to = mode;
				return 0;
			},
	};
	struct row {
		unsigned int mask, ops, asked;
		int result;
		unsigned int set;
	};
	static const row rows[] = {
		{0x3, REGULATOR_CHANGE_MODE, 0x4, 0, 0x2},     {0x1, REGULATOR_CHANGE_MODE, 0x8, 0, 0x1},
		{0x8, REGULATOR_CHANGE_MODE, 0x4, -EINVAL, 0}, {0x3, 0, 0x2, -EPERM, 0},
		{0x3, REGULATOR_CHANGE_MODE, 0x3, -EINVAL, 0},
	};
	for (const row &r : rows) {
		bench b;
		b.desc(0, "m").ops = &mode_ops;
		b.descs[0].n_voltages = 0;
		b.c(0).valid_modes_mask = r.mask;
		b.c(0).valid_ops_mask = r.ops;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		set_to = 0;
		ovtest_capture_start();
		EXPECT_EQ(regulator_set_mode(b.on(0), r.asked), r.result);
		ovtest_capture_stop();
		EXPECT_EQ(set_to, r.set);
	}
}

namespace {

struct regulator *timed_handle;
int timed_result;

} // namespace

OVTEST(regulator_consumer, off_on_delay_waits_the_ticks_left)
{
	// 10 ms is 3 ticks at 250 Hz; one tick after the switch-off the next
	// switch-on waits the 2 ticks left, 8 ms.
	fake_time ft(1000000000);
	actors::scene s;
	bench b;
	b.desc(0, "delayed").off_on_delay = 10000;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	timed_handle = b.on(0);
	ASSERT_EQ(regulator_enable(timed_handle), 0);
	ASSERT_EQ(regulator_disable(timed_handle), 0);
	time_test::pass_jiffies(1);
	s.run(s.A, [] { timed_result = regulator_enable(timed_handle); });
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(b.chips[0].regs[0], 0u);
	ft.advance(7999000);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_TRUE(s.A.busy());
	ft.advance(1000);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(timed_result, 0);
	EXPECT_EQ(b.chips[0].regs[0], 1u);
}

OVTEST(regulator_consumer, polling_that_never_sees_it_on_times_out)
{
	fake_time ft(1000000000);
	actors::scene s;
	bench b;
	struct regulator_desc &d = b.desc(0, "slow");
	d.poll_enabled_time = 100;
	d.enable_time = 250;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	b.chips[0].stuck_off = true;
	timed_handle = b.on(0);
	ovtest_capture_start();
	s.run(s.A, [] { timed_result = regulator_enable(timed_handle); });
	int polls = 0;
	while (s.A.busy() && polls < 10) {
		ft.advance(100000);
		hrtimer_run_queues();
		actors::settle();
		polls++;
	}
	ovtest_capture_stop();
	EXPECT_EQ(polls, 3);
	EXPECT_EQ(timed_result, -ETIMEDOUT);
	EXPECT_LOGGED("slow: Enabled check timed out\n");
	EXPECT_EQ(timed_handle->enable_count, 0u);
	EXPECT_EQ(b.rdev[0]->use_count, 0u);
}

OVTEST(regulator_consumer, late_cleanup_switches_off_only_the_unused)
{
	bench b(true);
	b.desc(0, "used");
	b.desc(1, "unused");
	b.desc(2, "fixed-state");
	for (int i = 0; i < 3; i++) {
		b.c(i).valid_ops_mask = i == 2 ? 0 : REGULATOR_CHANGE_STATUS;
		b.chips[i].regs[0] = 1;
		ASSERT_TRUE(!IS_ERR(b.add(i)));
	}
	struct regulator *h = b.on(0);
	ASSERT_EQ(regulator_enable(h), 0);
	ovtest_capture_start();
	regulator_late_cleanup_all();
	ovtest_capture_stop();
	EXPECT_EQ(b.chips[0].regs[0], 1u);
	EXPECT_EQ(b.chips[1].regs[0], 0u);
	EXPECT_EQ(b.chips[2].regs[0], 1u);
	EXPECT_LOGGED("unused: disabling\n");
	// Without full constraints it is left on with a warning.
	has_full_constraints = false;
	b.chips[1].regs[0] = 1;
	ovtest_capture_start();
	regulator_late_cleanup_all();
	ovtest_capture_stop();
	EXPECT_EQ(b.chips[1].regs[0], 1u);
	EXPECT_LOGGED("unused: incomplete constraints, leaving on\n");
}

OVTEST(regulator_consumer, deferred_disables_run_later_together)
{
	bench b;
	b.desc(0, "vdefer");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *ha = b.on(0), *hb = b.on(0);
	ASSERT_EQ(regulator_enable(ha), 0);
	ASSERT_EQ(regulator_enable(ha), 0);
	ASSERT_EQ(regulator_enable(hb), 0);

	EXPECT_EQ(regulator_disable_deferred(ha, 100), 0);
	EXPECT_EQ(regulator_disable_deferred(ha, 20), 0);
	// Nothing dropped yet; the one pending work moved to the later call's
	// time.
	EXPECT_EQ(ha->enable_count, 2u);
	EXPECT_EQ(ha->deferred_disables, 2u);
	EXPECT_TRUE(delayed_work_pending(&b.rdev[0]->disable_work));
	EXPECT_EQ(long(b.rdev[0]->disable_work.timer.expires - jiffies), long(msecs_to_jiffies(20)));
	flush_delayed_work(&b.rdev[0]->disable_work);
	EXPECT_EQ(ha->enable_count, 0u);
	EXPECT_EQ(ha->deferred_disables, 0u);
	EXPECT_EQ(b.chips[0].regs[0], 1u); // hb still holds it

	// No delay: at once, with the disable's own answer.
	EXPECT_EQ(regulator_disable_deferred(hb, 0), 0);
	EXPECT_EQ(b.chips[0].regs[0], 0u);
	ovtest_capture_start();
	EXPECT_EQ(regulator_disable_deferred(hb, 0), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("unbalanced disables for vdefer");
}

// A handle put while its deferred disables wait has them carried out as
// it goes: no warning, no enable left behind it, and the work, when it
// comes, finds another handle's disables or nothing to warn about.
OVTEST(regulator_consumer, a_handle_put_with_deferred_disables_pending)
{
	struct row {
		const char *what;
		bool other_deferred; // a second handle has a deferred disable too
	} rows[] = {
		{"alone", false},
		{"beside another handle's", true},
	};
	for (const row &r : rows) {
		t->context = r.what;
		bench b;
		b.desc(0, "vputdefer");
		b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		struct regulator *hb = b.on(0), *ha = b.on(0);
		ASSERT_EQ(regulator_enable(ha), 0);
		ASSERT_EQ(regulator_enable(ha), 0);
		ASSERT_EQ(regulator_enable(hb), 0);
		if (r.other_deferred)
			EXPECT_EQ(regulator_disable_deferred(hb, 100), 0);
		EXPECT_EQ(regulator_disable_deferred(ha, 100), 0);
		EXPECT_EQ(regulator_disable_deferred(ha, 100), 0);
		ovtest_capture_start();
		regulator_put(ha);
		b.handles[b.nhandles - 1] = nullptr;
		EXPECT_EQ(b.rdev[0]->use_count, 1u);
		EXPECT_EQ(b.chips[0].regs[0], 1u); // hb still holds it
		flush_delayed_work(&b.rdev[0]->disable_work);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		EXPECT_EQ(b.rdev[0]->use_count, r.other_deferred ? 0u : 1u);
		EXPECT_EQ(b.chips[0].regs[0], r.other_deferred ? 0u : 1u);
		EXPECT_EQ(hb->enable_count, r.other_deferred ? 0u : 1u);
	}
}

// A negative delay is no delay of its own: refused, with the enable and
// the queue as they were.
OVTEST(regulator_consumer, a_negative_deferred_delay_is_refused)
{
	bench b;
	b.desc(0, "vnegdefer");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_EQ(regulator_enable(h), 0);
	static const int delays[] = {-1, -1000, INT_MIN};
	for (int ms : delays) {
		EXPECT_EQ(regulator_disable_deferred(h, ms), -EINVAL);
		EXPECT_EQ(h->deferred_disables, 0u);
		EXPECT_EQ(h->enable_count, 1u);
		EXPECT_FALSE(delayed_work_pending(&b.rdev[0]->disable_work));
		EXPECT_EQ(b.chips[0].regs[0], 1u);
	}
}

OVTEST(regulator_consumer, bypass_only_while_every_handle_allows_it)
{
	// Register 2's bit 2 is the bypass switch.
	struct row {
		unsigned int ops_mask;
		bool has_op;
	};
	static const row rows[] = {
		{REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_BYPASS, true},
		// Not allowed by the constraints, or no driver operation:
		// accepted and nothing done.
		{REGULATOR_CHANGE_STATUS, true},
		{REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_BYPASS, false},
	};
	for (const row &r : rows) {
		bench b;
		static struct regulator_ops ops;
		ops = pmic::ops;
		ops.set_bypass = r.has_op ? regulator_set_bypass_regmap : nullptr;
		struct regulator_desc &d = b.desc(0, "vbypass");
		d.ops = &ops;
		d.bypass_reg = 2;
		d.bypass_mask = 0x4;
		b.c(0).valid_ops_mask = r.ops_mask;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		struct regulator *ha = b.on(0), *hb = b.on(0);
		unsigned int &r2 = b.chips[0].regs[2];
		EXPECT_EQ(regulator_allow_bypass(ha, true), 0);
		EXPECT_EQ(r2, 0u);
		EXPECT_EQ(regulator_allow_bypass(hb, true), 0);
		if (!(r.has_op && (r.ops_mask & REGULATOR_CHANGE_BYPASS))) {
			EXPECT_EQ(r2, 0u);
			EXPECT_EQ(b.rdev[0]->bypass_count, 0u);
			continue;
		}
		EXPECT_EQ(r2, 4u);
		// Allowing twice counts once.
		EXPECT_EQ(regulator_allow_bypass(hb, true), 0);
		EXPECT_EQ(b.rdev[0]->bypass_count, 2u);
		EXPECT_EQ(regulator_allow_bypass(ha, false), 0);
		EXPECT_EQ(r2, 0u);

		// A failing write: refused, the vote not counted.
		b.chips[0].fail_write = -EIO;
		EXPECT_EQ(regulator_allow_bypass(ha, true), -EIO);
		b.chips[0].fail_write = 0;
		EXPECT_EQ(b.rdev[0]->bypass_count, 1u);
		EXPECT_FALSE(ha->bypass);

		// A handle that goes takes its vote along: the one left decides
		// alone.
		b.handles[1] = nullptr;
		regulator_put(hb);
		EXPECT_EQ(b.rdev[0]->bypass_count, 0u);
		EXPECT_EQ(regulator_allow_bypass(ha, true), 0);
		EXPECT_EQ(r2, 4u);
		EXPECT_EQ(regulator_allow_bypass(ha, false), 0);
		EXPECT_EQ(r2, 0u);
	}
}

// A consumer's current limit: refused where the constraints do not let
// it change, and cut to the constraints' range before the chip is asked
// (the chip's table: 3, 2 and 1 A).
OVTEST(regulator_consumer, current_limits_within_the_constraints)
{
	bench b;
	for (int i = 0; i < 2; i++) {
		b.desc(i, i ? "ilim-fixed" : "ilim").curr_table = pmic::curr_table;
		b.descs[i].n_current_limits = 3;
		b.c(i).min_uA = 1500000;
		b.c(i).max_uA = 2000000;
		b.c(i).valid_ops_mask = i ? 0 : REGULATOR_CHANGE_CURRENT;
		ASSERT_TRUE(!IS_ERR(b.add(i)));
	}
	struct regulator *h = b.on(0), *fixed = b.on(1);
	ASSERT_TRUE(!IS_ERR(h) && !IS_ERR(fixed));
	static const struct {
		const char *what;
		int min_uA, max_uA;
		int ret;
		int limit;
	} rows[] = {
		{"anything up to 5 A is 2 A", 0, 5000000, 0, 2000000},
		{"up to 1.8 A: the 1 A step is below the constraints", 0, 1800000, -EINVAL, 2000000},
		{"from 2.5 A: above the constraints", 2500000, 5000000, -EINVAL, 2000000},
		{"exactly 2 A", 2000000, 2000000, 0, 2000000},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		ovtest_capture_start();
		EXPECT_EQ(regulator_set_current_limit(h, r.min_uA, r.max_uA), r.ret);
		ovtest_capture_stop();
		EXPECT_EQ(regulator_get_current_limit(h), r.limit);
	}
	t->context = "no right to change it";
	unsigned int before = b.chips[1].regs[3];
	ovtest_capture_start();
	EXPECT_EQ(regulator_set_current_limit(fixed, 0, 5000000), -EPERM);
	ovtest_capture_stop();
	EXPECT_LOGGED("ilim-fixed: current operation not allowed");
	EXPECT_EQ(b.chips[1].regs[3], before);

	// The check itself, as a driver's own limit path calls it.
	int min_uA = 0, max_uA = 5000000;
	EXPECT_EQ(regulator_check_current_limit(b.rdev[0], &min_uA, &max_uA), 0);
	EXPECT_EQ(min_uA, 1500000);
	EXPECT_EQ(max_uA, 2000000);
	min_uA = 0;
	max_uA = 1000000;
	ovtest_capture_start();
	EXPECT_EQ(regulator_check_current_limit(b.rdev[0], &min_uA, &max_uA), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("ilim: unsupportable current range: 1500000-1000000uA");
}

namespace {

int told_uA = -1;

int record_load(struct regulator_dev *, int uA)
{
	told_uA = uA;
	return 0;
}

constexpr struct regulator_ops load_ops = [] {
	struct regulator_ops o = pmic::ops;
	o.set_load = record_load;
	return o;
}();

} // namespace

// The chip is told the load of the handles that have it on: one that is
// off draws nothing, whatever it asked for.
OVTEST(regulator_consumer, the_load_told_counts_only_enabled_handles)
{
	bench b;
	b.desc(0, "vload").ops = &load_ops;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_DRMS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *on = b.on(0), *off = b.on(0);
	ASSERT_TRUE(!IS_ERR(on) && !IS_ERR(off));
	EXPECT_EQ(regulator_set_load(off, 7000), 0);
	ASSERT_EQ(regulator_enable(on), 0);
	EXPECT_EQ(regulator_set_load(on, 20000), 0);
	EXPECT_EQ(told_uA, 20000);
	ASSERT_EQ(regulator_disable(on), 0);
	EXPECT_EQ(told_uA, 0);
}
