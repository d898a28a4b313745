// Generic PHYs with the test provider of the power device tree: counted
// initialisation and power (one driver call for several consumers, a failed
// call leaves the counts and the supply as they were), the device-tree and
// look-up-table searches with their deferral and refusals, names, and the
// answers for operations a driver left out.
#include "../regulator/regulator_fixture.h"

#include "../of/of_test.h"

#include <tests/fixtures/power/test_phy.h>

#include <ovrin/generic_phy.h>
#include <ovrin/platform_device.h>

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

void started()
{
	static bool done;
	regtest::ready();
	oftest::live_tree(oftest::regulator_dtb().begin);
	if (done)
		return;
	done = true;
	phy_core_init();
	platform_driver_register(&testphy::driver);
}

struct platform_device *platform_at(const char *name, int id, const char *path)
{
	struct platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return nullptr;
	pdev->dev.of_node = node(path);
	if (platform_device_add(pdev)) {
		platform_device_put(pdev);
		return nullptr;
	}
	return pdev;
}

// The provider on /test-phy with its supply, and a consumer on /phy-user.
struct phy_board {
	struct platform_device *supply = nullptr;
	struct platform_device *provider = nullptr;
	struct device *user = nullptr;

	explicit phy_board(bool with_provider = true)
	{
		started();
		ovtest_capture_start();
		supply = platform_at("reg-fixed-voltage", 950, "/fixed33");
		if (with_provider)
			provider = platform_at("ovrin-test-phy", 951, "/test-phy");
		ovtest_capture_stop();
		user = dmtest::tdevice_new("phytest-user");
		user->of_node = node("/phy-user");
		if (device_add(user)) {
			put_device(user);
			user = nullptr;
		}
	}
	~phy_board()
	{
		if (user)
			device_unregister(user);
		if (provider)
			platform_device_unregister(provider);
		if (supply)
			platform_device_unregister(supply);
	}
	phy_board(const phy_board &) = delete;
	phy_board &operator=(const phy_board &) = delete;

	testphy::provider *chip() { return testphy::of(provider); }
	testphy::lane &lane(int i) { return chip()->lanes[i]; }
};

} // namespace

OVTEST(generic_phy, provider_creates_named_phys_with_their_supply)
{
	phy_board b;
	ASSERT_TRUE(b.provider && b.provider->dev.driver && b.user);
	// Two lanes on the provider's node and one on its available child.
	ASSERT_EQ(b.chip()->nlanes, 3);
	for (int i = 0; i < 3; i++) {
		struct phy *phy = b.lane(i).phy;
		char want[48];
		snprintf(want, sizeof want, "phy-%s.%d", dev_name(&b.provider->dev), phy->id);
		EXPECT_STREQ(dev_name(&phy->dev), want);
		EXPECT_TRUE(phy->dev.class_ == phy_class);
		EXPECT_TRUE(phy->dev.parent == &b.provider->dev);
	}
	EXPECT_TRUE(b.lane(0).phy->dev.of_node == node("/test-phy"));
	EXPECT_TRUE(b.lane(2).phy->dev.of_node == node("/test-phy/lane"));
	// The provider's node names a "phy" supply; the child's does not.
	ASSERT_TRUE(b.lane(0).phy->pwr != nullptr);
	EXPECT_STREQ(rdev_get_name(b.lane(0).phy->pwr->rdev), "vdd-3v3");
	EXPECT_TRUE(b.lane(2).phy->pwr == nullptr);
}

OVTEST(generic_phy, first_phy_of_an_empty_allocator_is_id_0)
{
	started();
	struct device *parent = regtest::consumer("phytest-chip");
	ASSERT_TRUE(parent != nullptr);
	// No other test keeps a PHY alive past its end, so the allocator is empty.
	struct phy *phy = phy_create(parent, nullptr, &testphy::ops);
	ASSERT_TRUE(!IS_ERR(phy));
	EXPECT_EQ(phy->id, 0);
	EXPECT_STREQ(dev_name(&phy->dev), "phy-phytest-chip.0");
	EXPECT_TRUE(phy->pwr == nullptr);
	phy_destroy(phy);
	regtest::drop_consumer(parent);

	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(phy_create(nullptr, nullptr, &testphy::ops)), long(-EINVAL));
	ovtest_capture_stop();
}

OVTEST(generic_phy, a_phy_without_its_supply_defers)
{
	// The provider comes before its supply: creating the lanes waits.
	started();
	ovtest_capture_start();
	struct platform_device *provider = platform_at("ovrin-test-phy", 952, "/test-phy");
	ovtest_capture_stop();
	ASSERT_TRUE(provider != nullptr);
	EXPECT_TRUE(provider->dev.driver == nullptr);
	platform_device_unregister(provider);
}

OVTEST(generic_phy, device_tree_lookups)
{
	phy_board b;
	ASSERT_TRUE(b.provider && b.user);
	struct row {
		const char *name;
		bool optional;
		int lane; // -1: an error is expected
		long err;
		const char *logged;
	};
	const row rows[] = {
		{"sata", false, 0, 0, nullptr},
		{"usb", false, 1, 0, nullptr},
		{"lane", false, 2, 0, nullptr},		     // the child's node, through the simple translation
		{"pcie", false, -1, -EPROBE_DEFER, nullptr}, // its provider never registered
		{"pcie", true, -1, -EPROBE_DEFER, nullptr},  // a deferral is not "absent"
		{"off", false, -1, -ENODEV, "Requested PHY is disabled\n"},
		{"nop", false, -1, -ENODEV, nullptr},	  // a USB transceiver, not a PHY
		{"bad", false, -1, -EINVAL, nullptr},	  // the provider's own answer
		{"nothing", false, -1, -ENODEV, nullptr}, // not in "phy-names"
		{"nothing", true, -1, 0, nullptr},	  // optional: NULL
		{nullptr, false, -1, -EINVAL, "missing string\n"},
	};
	for (const row &r : rows) {
		ovtest_capture_start();
		struct phy *phy = r.optional ? phy_optional_get(b.user, r.name) : phy_get(b.user, r.name);
		ovtest_capture_stop();
		if (r.lane >= 0) {
			EXPECT_TRUE(phy == b.lane(r.lane).phy);
			if (!IS_ERR_OR_NULL(phy))
				phy_put(b.user, phy);
		} else if (r.err) {
			EXPECT_EQ(PTR_ERR(phy), r.err);
		} else {
			EXPECT_TRUE(phy == nullptr);
		}
		if (r.logged)
			EXPECT_LOGGED(r.logged);
	}

	// By node and name, and by index.
	struct phy *phy = of_phy_get(node("/phy-user"), "usb");
	EXPECT_TRUE(phy == b.lane(1).phy);
	of_phy_put(phy);
	phy = of_phy_get(node("/phy-user"), nullptr);
	EXPECT_TRUE(phy == b.lane(0).phy);
	of_phy_put(phy);
	phy = devm_of_phy_get_by_index(b.user, node("/phy-user"), 2);
	EXPECT_TRUE(phy == b.lane(2).phy);
	devm_phy_put(b.user, phy);
	EXPECT_EQ(PTR_ERR(devm_of_phy_get_by_index(b.user, node("/phy-user"), 7)), long(-ENODEV));
}

OVTEST(generic_phy, provider_children_must_lie_inside_its_node)
{
	phy_board b(false);
	struct platform_device *pdev = platform_at("phytest-provider", 953, "/test-phy");
	ASSERT_TRUE(pdev != nullptr);
	EXPECT_EQ(PTR_ERR(__of_phy_provider_register(&pdev->dev, node("/phy-user"), nullptr, of_phy_simple_xlate)),
		  long(-EINVAL));
	struct phy_provider *p =
		__of_phy_provider_register(&pdev->dev, node("/test-phy/lane"), nullptr, of_phy_simple_xlate);
	ASSERT_TRUE(!IS_ERR(p));
	EXPECT_TRUE(p->children == node("/test-phy/lane"));
	of_phy_provider_unregister(p);
	of_phy_provider_unregister(static_cast<struct phy_provider *>(ERR_PTR(-EINVAL)));
	platform_device_unregister(pdev);
}

OVTEST(generic_phy, two_consumers_share_counted_init_and_power)
{
	phy_board b;
	ASSERT_TRUE(b.provider && b.user);
	struct device *other = regtest::consumer("phytest-other");
	other->of_node = node("/phy-user");
	struct phy *p1 = phy_get(b.user, "sata");
	struct phy *p2 = phy_get(other, "sata");
	ASSERT_TRUE(!IS_ERR(p1) && p1 == p2);
	testphy::lane &l = b.lane(0);

	EXPECT_EQ(phy_init(p1), 0);
	EXPECT_EQ(phy_init(p2), 0);
	EXPECT_EQ(l.inits, 1);
	EXPECT_EQ(p1->init_count, 2);
	EXPECT_EQ(phy_exit(p1), 0);
	EXPECT_EQ(l.exits, 0);
	EXPECT_EQ(phy_exit(p2), 0);
	EXPECT_EQ(l.exits, 1);
	EXPECT_EQ(p1->init_count, 0);

	// The supply comes on with the first power-on and goes with the last.
	EXPECT_EQ(phy_power_on(p1), 0);
	EXPECT_EQ(phy_power_on(p2), 0);
	EXPECT_EQ(l.ons, 1);
	EXPECT_TRUE(regulator_is_enabled(p1->pwr) > 0);
	EXPECT_EQ(phy_power_off(p2), 0);
	EXPECT_EQ(l.offs, 0);
	EXPECT_EQ(phy_power_off(p1), 0);
	EXPECT_EQ(l.offs, 1);
	EXPECT_EQ(p1->power_count, 0);
	EXPECT_EQ(p1->pwr->enable_count, 0u);

	phy_put(other, p2);
	phy_put(b.user, p1);
	regtest::drop_consumer(other);
}

OVTEST(generic_phy, failed_operations_leave_counts_and_supply)
{
	phy_board b;
	ASSERT_TRUE(b.provider);
	testphy::lane &l = b.lane(0);
	struct phy *phy = l.phy;

	l.fail_init = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(phy_init(phy), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("phy init failed --> -5\n");
	EXPECT_EQ(phy->init_count, 0);
	l.fail_init = 0;

	// A failed power-on gives its supply back.
	l.fail_power_on = -ETIMEDOUT;
	ovtest_capture_start();
	EXPECT_EQ(phy_power_on(phy), -ETIMEDOUT);
	ovtest_capture_stop();
	EXPECT_LOGGED("phy poweron failed --> -110\n");
	EXPECT_EQ(phy->power_count, 0);
	EXPECT_EQ(phy->pwr->enable_count, 0u);
	l.fail_power_on = 0;

	// A failed power-off keeps the PHY counted and its supply on, so a
	// second try can still switch both off.
	ASSERT_EQ(phy_power_on(phy), 0);
	l.fail_power_off = -EBUSY;
	ovtest_capture_start();
	EXPECT_EQ(phy_power_off(phy), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("phy poweroff failed --> -16\n");
	EXPECT_EQ(phy->power_count, 1);
	EXPECT_EQ(phy->pwr->enable_count, 1u);
	EXPECT_TRUE(regulator_is_enabled(phy->pwr) > 0);
	l.fail_power_off = 0;
	EXPECT_EQ(phy_power_off(phy), 0);
	EXPECT_EQ(phy->power_count, 0);
	EXPECT_EQ(phy->pwr->enable_count, 0u);
}

OVTEST(generic_phy, operations_a_driver_left_out)
{
	phy_board b;
	ASSERT_TRUE(b.provider);
	struct phy *phy = b.lane(2).phy;
	EXPECT_EQ(phy_configure(phy, nullptr), -EOPNOTSUPP);
	EXPECT_EQ(phy_validate(phy, PHY_MODE_SATA, 0, nullptr), -EOPNOTSUPP);
	EXPECT_EQ(phy_reset(phy), 0);
	EXPECT_EQ(phy_calibrate(phy), 0);
	EXPECT_EQ(phy_set_mode(phy, PHY_MODE_SATA), 0);
	EXPECT_EQ(phy_pm_runtime_get_sync(phy), -ENOTSUPP);
	EXPECT_EQ(phy_pm_runtime_put(phy), -ENOTSUPP);
	// A PHY with no supply powers on through its driver alone.
	EXPECT_EQ(phy_power_on(phy), 0);
	EXPECT_EQ(b.lane(2).ons, 1);
	EXPECT_EQ(phy_power_off(phy), 0);

	// An optional PHY that is absent is NULL: the calls a consumer makes
	// on it succeed, the ones that need a PHY refuse.
	EXPECT_EQ(phy_init(nullptr), 0);
	EXPECT_EQ(phy_power_on(nullptr), 0);
	EXPECT_EQ(phy_power_off(nullptr), 0);
	EXPECT_EQ(phy_exit(nullptr), 0);
	EXPECT_EQ(phy_configure(nullptr, nullptr), -EINVAL);
	EXPECT_EQ(phy_validate(nullptr, PHY_MODE_SATA, 0, nullptr), -EINVAL);
	EXPECT_EQ(phy_pm_runtime_get(nullptr), 0);
}

OVTEST(generic_phy, lookup_table_for_devices_without_a_tree)
{
	phy_board b;
	ASSERT_TRUE(b.provider);
	struct device *legacy = regtest::consumer("phytest-legacy");
	struct phy *lane = b.lane(1).phy;
	EXPECT_EQ(phy_create_lookup(lane, "usb", nullptr), -EINVAL);
	ASSERT_EQ(phy_create_lookup(lane, "usb", "phytest-legacy"), 0);

	struct phy *phy = devm_phy_get(legacy, "usb");
	EXPECT_TRUE(phy == lane);
	EXPECT_EQ(PTR_ERR(phy_get(legacy, "sata")), long(-ENODEV));
	EXPECT_TRUE(devm_phy_optional_get(legacy, "sata") == nullptr);
	devm_phy_put(legacy, phy);
	ovtest_capture_start();
	devm_phy_put(legacy, phy);
	ovtest_capture_stop();
	EXPECT_LOGGED("couldn't find PHY resource\n");

	phy_remove_lookup(lane, "usb", "phytest-legacy");
	EXPECT_EQ(PTR_ERR(phy_get(legacy, "usb")), long(-ENODEV));
	regtest::drop_consumer(legacy);
}
