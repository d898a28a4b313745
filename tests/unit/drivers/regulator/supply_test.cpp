// Supplies and look-up: a regulator that names itself or a cycle of
// regulators as its supply stays registered without one, aliases redirect
// a look-up, and two tasks locking the same two regulators in opposite
// orders both get through.
#include "regulator_fixture.h"

#include "../../kernel/actors.h"

#include <ovrin/completion.h>

using regtest::bench;

OVTEST(regulator_supply, a_regulator_supplying_itself)
{
	// Refused without full constraints; with them the dummy stands in.
	for (int full = 0; full < 2; full++) {
		bench b(full);
		b.desc(0, "loop").supply_name = "loop";
		ovtest_capture_start();
		struct regulator_dev *rdev = b.add(0);
		ovtest_capture_stop();
		ASSERT_TRUE(!IS_ERR(rdev));
		EXPECT_LOGGED("Supply for loop (loop) resolved to itself\n");
		ovtest_capture_start();
		int ret = regulator_resolve_supply(rdev);
		ovtest_capture_stop();
		if (full) {
			EXPECT_EQ(ret, 0);
			ASSERT_TRUE(rdev->supply != nullptr);
			EXPECT_TRUE(rdev->supply->rdev == dummy_regulator_rdev);
		} else {
			EXPECT_EQ(ret, -EINVAL);
			EXPECT_TRUE(rdev->supply == nullptr);
		}
	}
}

OVTEST(regulator_supply, a_cycle_of_supplies_is_refused)
{
	// A is supplied by B, B by C, C by A (no full constraints, so none of
	// them falls back on the dummy while its supply is missing): resolving
	// any of them must end, refusing the cycle and leaving all three
	// registered, unsupplied.
	bench b;
	b.desc(0, "cyc-a").supply_name = "cyc-b";
	b.desc(1, "cyc-b").supply_name = "cyc-c";
	b.desc(2, "cyc-c").supply_name = "cyc-a";
	ovtest_capture_start();
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(!IS_ERR(b.add(i)));
	ovtest_capture_stop();
	EXPECT_LOGGED("Supply for cyc-c (cyc-a) resolved to itself through cyc-a\n");
	for (int i = 0; i < 3; i++) {
		ovtest_capture_start();
		EXPECT_EQ(regulator_resolve_supply(b.rdev[i]), -EINVAL);
		ovtest_capture_stop();
		EXPECT_TRUE(b.rdev[i]->supply == nullptr);
		EXPECT_EQ(b.rdev[i]->open_count, 0u);
	}
	// A consumer's get passes the refusal on.
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(b.on(0)), long(-EINVAL));
	ovtest_capture_stop();
	b.nhandles = 0;
}

OVTEST(regulator_supply, aliases_redirect_the_look_up)
{
	bench b;
	b.desc(0, "vmain");
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct device *dev = regtest::consumer("regtest-alias");
	ovtest_capture_start();
	ASSERT_EQ(regulator_register_supply_alias(dev, "vcc", nullptr, "vmain"), 0);
	EXPECT_EQ(regulator_register_supply_alias(dev, "vcc", nullptr, "other"), -EEXIST);
	ovtest_capture_stop();
	struct regulator *h = b.get(dev, "vcc");
	ASSERT_TRUE(!IS_ERR(h));
	EXPECT_TRUE(h->rdev == b.rdev[0]);
	regulator_unregister_supply_alias(dev, "vcc");
	EXPECT_EQ(PTR_ERR(b.get(dev, "vcc")), long(-ENODEV));
	regulator_put(h);
	b.nhandles = 0;
	regtest::drop_consumer(dev);
}

// Aliases made as a set: all of them, or none when one cannot be.
OVTEST(regulator_supply, bulk_aliases_all_or_none)
{
	bench b;
	b.desc(0, "vmain");
	b.desc(1, "vaux");
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));
	struct device *dev = regtest::consumer("regtest-bulk-alias");
	ASSERT_TRUE(dev != nullptr);
	static const char *const ids[] = {"vcc", "vio", "vpll"};
	static const char *const targets[] = {"vmain", "vaux", "vmain"};

	ovtest_capture_start();
	ASSERT_EQ(regulator_bulk_register_supply_alias(dev, ids, nullptr, targets, 2), 0);
	ovtest_capture_stop();
	struct regulator *h = b.get(dev, "vio");
	ASSERT_TRUE(!IS_ERR(h));
	EXPECT_TRUE(h->rdev == b.rdev[1]);
	regulator_bulk_unregister_supply_alias(dev, ids, 2);
	EXPECT_TRUE(regulator_find_supply_alias(dev, "vcc") == nullptr);
	EXPECT_TRUE(regulator_find_supply_alias(dev, "vio") == nullptr);

	// "vpll" has an alias already: the two before it are taken back, and
	// the one that was there stays.
	ovtest_capture_start();
	ASSERT_EQ(regulator_register_supply_alias(dev, "vpll", nullptr, "vaux"), 0);
	EXPECT_EQ(regulator_bulk_register_supply_alias(dev, ids, nullptr, targets, 3), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to create supply alias vpll,regtest-bulk-alias -> vmain,");
	EXPECT_TRUE(regulator_find_supply_alias(dev, "vcc") == nullptr);
	EXPECT_TRUE(regulator_find_supply_alias(dev, "vio") == nullptr);
	struct regulator_supply_alias *kept = regulator_find_supply_alias(dev, "vpll");
	ASSERT_TRUE(kept != nullptr);
	EXPECT_STREQ(kept->alias_supply, "vaux");
	regulator_unregister_supply_alias(dev, "vpll");

	regulator_put(h);
	b.nhandles = 0;
	regtest::drop_consumer(dev);
}

namespace {

struct regulator_dev *lock_pair[2];
struct completion lock_gate;
bool lock_done[2];

} // namespace

OVTEST(regulator_supply, opposite_order_locking_completes)
{
	actors::scene s;
	bench b;
	b.desc(0, "lock-1");
	b.desc(1, "lock-2");
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));
	lock_pair[0] = b.rdev[0];
	lock_pair[1] = b.rdev[1];
	lock_done[0] = lock_done[1] = false;
	init_completion(&lock_gate);
	// A takes the first, then waits at the gate before taking the second.
	s.run(s.A, [] {
		struct ww_acquire_ctx ctx;
		ww_acquire_init(&ctx, &regulator_ww_class);
		int ret = regulator_lock_nested(lock_pair[0], &ctx);
		wait_for_completion(&lock_gate);
		while (regulator_lock_nested(lock_pair[1], &ctx) == -EDEADLK) {
			regulator_unlock(lock_pair[0]);
			ww_mutex_lock(&lock_pair[1]->mutex, &ctx);
			ww_mutex_unlock(&lock_pair[1]->mutex);
			ret = regulator_lock_nested(lock_pair[0], &ctx);
		}
		regulator_unlock(lock_pair[1]);
		if (!ret)
			regulator_unlock(lock_pair[0]);
		ww_acquire_fini(&ctx);
		lock_done[0] = true;
	});
	EXPECT_TRUE(s.A.busy());
	// B takes them the other way round and blocks on the first.
	s.run(s.B, [] {
		struct ww_acquire_ctx ctx;
		regulator_lock_two(lock_pair[1], lock_pair[0], &ctx);
		regulator_unlock_two(lock_pair[1], lock_pair[0], &ctx);
		lock_done[1] = true;
	});
	complete(&lock_gate);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.B.busy());
	EXPECT_TRUE(lock_done[0] && lock_done[1]);
	EXPECT_EQ(lock_pair[0]->ref_cnt, 0);
	EXPECT_EQ(lock_pair[1]->ref_cnt, 0);
}

OVTEST(regulator_supply, managed_aliases_handles_and_notifiers_go_with_the_device)
{
	bench b;
	b.desc(0, "vmain");
	b.desc(1, "vaux");
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)) && !IS_ERR(b.add(1)));
	static const char *const ids[] = {"vcc", "vio"};
	static const char *const targets[] = {"vmain", "vaux"};
	struct device *dev = regtest::consumer("regtest-managed");
	ASSERT_EQ(devm_regulator_bulk_register_supply_alias(dev, ids, nullptr, targets, 2), 0);
	struct regulator_bulk_data data[2] = {};
	data[0].supply = "vcc";
	data[1].supply = "vio";
	ASSERT_EQ(devm_regulator_bulk_get(dev, 2, data), 0);
	EXPECT_TRUE(data[0].consumer->rdev == b.rdev[0]);
	EXPECT_TRUE(data[1].consumer->rdev == b.rdev[1]);
	regtest::event_log log;
	ASSERT_EQ(devm_regulator_register_notifier(data[0].consumer, &log.nb), 0);
	ASSERT_EQ(regulator_enable(data[0].consumer), 0);
	EXPECT_TRUE(log.n > 0);
	ASSERT_EQ(regulator_disable(data[0].consumer), 0);

	// A second device's aliases: the second collides (an alias of this
	// device and id exists), so the first is taken back too.
	struct device *other = regtest::consumer("regtest-managed2");
	static const char *const clash[] = {"vcc", "vcc"};
	ovtest_capture_start();
	EXPECT_EQ(devm_regulator_bulk_register_supply_alias(other, clash, nullptr, targets, 2), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to create supply alias vcc,regtest-managed2 -> vaux,");
	EXPECT_EQ(PTR_ERR(regulator_get(other, "vcc")), long(-ENODEV));
	regtest::drop_consumer(other);

	// The device's resources go (as when its driver unbinds): its
	// notifier, its handles and its aliases with them.
	devres_release_all(dev);
	EXPECT_TRUE(list_empty(&b.rdev[0]->consumer_list));
	EXPECT_TRUE(list_empty(&b.rdev[1]->consumer_list));
	EXPECT_FALSE(blocking_notifier_chain_unregister(&b.rdev[0]->notifier, &log.nb) == 0);
	ASSERT_EQ(regulator_register_supply_alias(dev, "vcc", nullptr, "vaux"), 0);
	regulator_unregister_supply_alias(dev, "vcc");
	regtest::drop_consumer(dev);
}
