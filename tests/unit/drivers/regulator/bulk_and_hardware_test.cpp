// Bulk handles named from a list, got all or none, switched on together
// in asynchronous workers with the ones already on switched off again when
// one fails, and forced off together, each element whatever the others
// answered; and what a consumer may learn of the chip
// behind a handle: its register map, the selector register the
// register-map helper writes, the linear step, the driver's data, its
// error flags and the status a mode reports as.
#include "regulator_fixture.h"

#include <ovrin/async.h>

using regtest::bench;

namespace {

int flags_answer(struct regulator_dev *, unsigned int *flags)
{
	*flags = 0x5;
	return 0;
}

int own_set_sel(struct regulator_dev *, unsigned int)
{
	return 0;
}

// The fake chip with error flags, and one whose selector is written by
// its own operation rather than the register-map helper.
constexpr struct regulator_ops flag_ops = [] {
	struct regulator_ops o = pmic::ops;
	o.get_error_flags = flags_answer;
	return o;
}();
constexpr struct regulator_ops own_sel_ops = [] {
	struct regulator_ops o = pmic::ops;
	o.set_voltage_sel = own_set_sel;
	return o;
}();

// An enable that notes whether it ran in an asynchronous worker.
bool enabled_in_worker[2];
int note_worker_enable(struct regulator_dev *rdev)
{
	auto *c = static_cast<pmic::chip *>(rdev_get_drvdata(rdev));
	enabled_in_worker[c->regs[3] & 1] = current_is_async();
	return regulator_enable_regmap(rdev);
}
constexpr struct regulator_ops worker_ops = [] {
	struct regulator_ops o = pmic::ops;
	o.enable = note_worker_enable;
	return o;
}();

} // namespace

// The second supply cannot be had: the first is given back, so that its
// open count is as before and an exclusive get of it succeeds.
OVTEST(regulator_bulk, get_puts_back_what_it_got_when_a_later_supply_fails)
{
	static const char *const names[] = {"bulkget-a", "bulkget-b"};
	static const struct {
		bool second_registered; // else nothing of that name exists yet
		bool full;		// full constraints: the dummy stands in
		int want;
	} rows[] = {
		// Held by an exclusive get.
		{true, false, -EPERM},
		// Not registered yet, before the dummy regulator is.
		{false, true, -EPROBE_DEFER},
		// Not registered, with no dummy allowed.
		{false, false, -ENODEV},
	};
	for (const auto &row : rows) {
		bench b(row.full);
		struct regulator_dev *dummy = dummy_regulator_rdev;
		dummy_regulator_rdev = nullptr;
		for (int i = 0; i < (row.second_registered ? 2 : 1); i++) {
			b.desc(i, names[i]);
			b.c(i).valid_ops_mask = REGULATOR_CHANGE_STATUS;
			ASSERT_TRUE(!IS_ERR(b.add(i)));
		}
		struct device *dev = regtest::consumer("regtest-bulkget");
		ASSERT_TRUE(dev != nullptr);
		if (row.second_registered)
			ASSERT_TRUE(!IS_ERR(b.get(nullptr, names[1], EXCLUSIVE_GET)));
		u32 open_before = b.rdev[0]->open_count;

		struct regulator_bulk_data data[2] = {};
		regulator_bulk_set_supply_names(data, names, 2);
		ovtest_capture_start();
		EXPECT_EQ(regulator_bulk_get(dev, 2, data), row.want);
		ovtest_capture_stop();
		EXPECT_TRUE(data[0].consumer == nullptr && data[1].consumer == nullptr);
		EXPECT_EQ(b.rdev[0]->open_count, open_before);
		dummy_regulator_rdev = dummy;
		struct regulator *excl = b.get(nullptr, names[0], EXCLUSIVE_GET);
		EXPECT_TRUE(!IS_ERR(excl));
		regtest::drop_consumer(dev);
	}
}

// Each element is switched on in a worker of its own; when the second
// chip's write fails, the first is switched off again and its count is
// back to nothing.
OVTEST(regulator_bulk, enable_runs_in_workers_and_undoes_the_rest_on_failure)
{
	bench b;
	static const char *const names[] = {"bulken-a", "bulken-b"};
	for (int i = 0; i < 2; i++) {
		b.desc(i, names[i]).ops = &worker_ops;
		b.c(i).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		b.chips[i].regs[3] = unsigned(i);
		ASSERT_TRUE(!IS_ERR(b.add(i)));
	}
	struct device *dev = regtest::consumer("regtest-bulken");
	ASSERT_TRUE(dev != nullptr);
	struct regulator_bulk_data data[2] = {};
	regulator_bulk_set_supply_names(data, names, 2);
	ASSERT_EQ(regulator_bulk_get(dev, 2, data), 0);

	enabled_in_worker[0] = enabled_in_worker[1] = false;
	ASSERT_EQ(regulator_bulk_enable(2, data), 0);
	EXPECT_TRUE(enabled_in_worker[0] && enabled_in_worker[1]);
	EXPECT_EQ(b.chips[0].regs[0] & 1, 1u);
	EXPECT_EQ(b.chips[1].regs[0] & 1, 1u);
	ASSERT_EQ(regulator_bulk_disable(2, data), 0);

	b.chips[1].fail_write = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(regulator_bulk_enable(2, data), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to enable bulken-b: -EIO");
	EXPECT_EQ(data[0].ret, 0);
	EXPECT_EQ(data[1].ret, -EIO);
	EXPECT_EQ(b.chips[0].regs[0] & 1, 0u);
	EXPECT_EQ(b.rdev[0]->use_count, 0u);
	EXPECT_EQ(data[0].consumer->enable_count, 0u);
	b.chips[1].fail_write = 0;

	regulator_bulk_free(2, data);
	regtest::drop_consumer(dev);
}

OVTEST(regulator_bulk, force_disable_switches_every_element_off)
{
	bench b;
	static const char *const names[] = {"bulk-a", "bulk-b"};
	for (int i = 0; i < 2; i++) {
		b.desc(i, names[i]);
		b.c(i).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		ASSERT_TRUE(!IS_ERR(b.add(i)));
	}
	struct device *dev = regtest::consumer("regtest-bulk");
	ASSERT_TRUE(dev != nullptr);
	struct regulator_bulk_data data[2] = {};
	regulator_bulk_set_supply_names(data, names, 2);
	EXPECT_STREQ(data[0].supply, "bulk-a");
	EXPECT_STREQ(data[1].supply, "bulk-b");
	ASSERT_EQ(regulator_bulk_get(dev, 2, data), 0);
	EXPECT_TRUE(data[0].consumer->rdev == b.rdev[0] && data[1].consumer->rdev == b.rdev[1]);

	ASSERT_EQ(regulator_bulk_enable(2, data), 0);
	EXPECT_EQ(b.chips[0].regs[0] & 1, 1u);
	EXPECT_EQ(b.chips[1].regs[0] & 1, 1u);
	ASSERT_EQ(regulator_bulk_force_disable(2, data), 0);
	EXPECT_EQ(b.chips[0].regs[0] & 1, 0u);
	EXPECT_EQ(b.chips[1].regs[0] & 1, 0u);
	EXPECT_EQ(data[0].ret, 0);
	EXPECT_EQ(data[1].ret, 0);

	// The first chip refuses: the second is switched off all the same,
	// and the first refusal is the answer.
	b.chips[0].regs[0] = b.chips[1].regs[0] = 1;
	b.chips[0].fail_write = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(regulator_bulk_force_disable(2, data), -EIO);
	ovtest_capture_stop();
	EXPECT_EQ(data[0].ret, -EIO);
	EXPECT_EQ(data[1].ret, 0);
	EXPECT_EQ(b.chips[0].regs[0] & 1, 1u);
	EXPECT_EQ(b.chips[1].regs[0] & 1, 0u);
	b.chips[0].fail_write = 0;

	// A forced disable leaves the handles' counts: give them back.
	regulator_bulk_disable(2, data);
	regulator_bulk_free(2, data);
	EXPECT_TRUE(data[0].consumer == nullptr && data[1].consumer == nullptr);
	regtest::drop_consumer(dev);
}

OVTEST(regulator_hardware, what_a_handle_tells_of_its_chip)
{
	bench b;
	b.desc(0, "hw-regmap").ops = &flag_ops;
	b.desc(1, "hw-own").ops = &own_sel_ops;
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));
	struct regulator *h = b.on(0), *own = b.on(1);
	ASSERT_TRUE(!IS_ERR(h) && !IS_ERR(own));

	EXPECT_TRUE(regulator_get_regmap(h) == b.chips[0].map);
	unsigned int reg = 0, mask = 0;
	EXPECT_EQ(regulator_get_hardware_vsel_register(h, &reg, &mask), 0);
	EXPECT_EQ(reg, 1u);
	EXPECT_EQ(mask, 0x7fu);
	EXPECT_EQ(regulator_list_hardware_vsel(h, 17), 17);
	EXPECT_EQ(regulator_list_hardware_vsel(h, 96), -EINVAL);
	EXPECT_EQ(regulator_get_linear_step(h), 12500u);

	// A selector the driver writes itself is nowhere a consumer could.
	EXPECT_EQ(regulator_get_hardware_vsel_register(own, &reg, &mask), -EOPNOTSUPP);
	EXPECT_EQ(regulator_list_hardware_vsel(own, 17), -EOPNOTSUPP);
	EXPECT_EQ(regulator_list_hardware_vsel(own, 96), -EINVAL);

	// A regulator without a register map.
	struct regmap *map = b.rdev[1]->regmap;
	b.rdev[1]->regmap = nullptr;
	EXPECT_EQ(PTR_ERR(regulator_get_regmap(own)), long(-EOPNOTSUPP));
	b.rdev[1]->regmap = map;

	unsigned int flags = 0;
	EXPECT_EQ(regulator_get_error_flags(h, &flags), 0);
	EXPECT_EQ(flags, 0x5u);
	EXPECT_EQ(regulator_get_error_flags(own, &flags), -EINVAL);

	// The driver's data is the regulator's, whichever handle sets it.
	static int token;
	void *saved = regulator_get_drvdata(h);
	regulator_set_drvdata(h, &token);
	EXPECT_TRUE(regulator_get_drvdata(h) == &token);
	EXPECT_TRUE(rdev_get_drvdata(b.rdev[0]) == &token);
	regulator_set_drvdata(h, saved);

	static const struct {
		unsigned int mode;
		int status;
	} modes[] = {
		{REGULATOR_MODE_FAST, REGULATOR_STATUS_FAST},
		{REGULATOR_MODE_NORMAL, REGULATOR_STATUS_NORMAL},
		{REGULATOR_MODE_IDLE, REGULATOR_STATUS_IDLE},
		{REGULATOR_MODE_STANDBY, REGULATOR_STATUS_STANDBY},
		{REGULATOR_MODE_INVALID, REGULATOR_STATUS_UNDEFINED},
		{REGULATOR_MODE_FAST | REGULATOR_MODE_NORMAL, REGULATOR_STATUS_UNDEFINED},
		{0x10, REGULATOR_STATUS_UNDEFINED},
	};
	for (const auto &m : modes)
		EXPECT_EQ(regulator_mode_to_status(m.mode), m.status);
}
