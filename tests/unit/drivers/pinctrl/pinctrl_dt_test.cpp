// Pin states from the device tree (tests/unit/drivers/of/of-gpio.dts):
// state names from "pinctrl-names" or the number, an empty state, a
// configuration node no controller owns, a controller's own hogs, the
// maps' life with their handle, the "#pinctrl-cells" lists and the
// map-building helpers.
#include "pinctrl_fixture.h"
#include "../of/of_test.h"

#include <ovrin/pinctrl.h>
#include <ovrin/slab.h>

using namespace pinctrl_test;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

// The controller of the tree's "pinctrl@2000".
struct dt_pinctrl : fake_pinctrl {
	dt_pinctrl()
	{
		oftest::live_tree(oftest::gpio_dtb().begin);
		dev->of_node = node("/pinctrl@2000");
	}
};

} // namespace

OVTEST(pinctrl_dt, state_names_and_settings_from_the_tree)
{
	dt_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	// The controller's own hog was applied as it came up.
	EXPECT_STREQ(f.mux_log, "i2c/g45;");
	EXPECT_STREQ(f.pin(4)->mux_owner, dev_name(f.dev));

	// "pinctrl-names" names only state 0: state 1 is "1".
	consumer c("short", node("/short-names"));
	ASSERT_TRUE(!IS_ERR(c.get()));
	EXPECT_EQ(c.settings("default"), 2u);
	EXPECT_EQ(c.settings("1"), 1u);
	EXPECT_EQ(c.select("default"), 0);
	EXPECT_EQ(f.config_target, int(G01));
	EXPECT_EQ(f.configs[0], 0x42ul);
	EXPECT_EQ(c.select("1"), 0);
	EXPECT_STREQ(f.mux_log, "i2c/g45;uart/g01;spi/g12;");
	EXPECT_TRUE(strstr(show(pinctrl_maps_show, nullptr), "device short\nstate 1\n") != nullptr);
	// The tree's maps go with the handle.
	pinctrl_put(c.p);
	c.p = nullptr;
	EXPECT_TRUE(strstr(show(pinctrl_maps_show, nullptr), "device short\n") == nullptr);
}

OVTEST(pinctrl_dt, an_empty_state_does_nothing)
{
	dt_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	consumer c("empty", node("/empty-state"));
	ASSERT_TRUE(!IS_ERR(c.get()));
	struct pinctrl_state *s = c.state("default");
	ASSERT_TRUE(!IS_ERR(s));
	EXPECT_EQ(c.settings("default"), 0u);
	EXPECT_TRUE(strstr(show(pinctrl_maps_show, nullptr), "device empty\nstate default\ntype DUMMY_STATE (1)\n\n") !=
		    nullptr);
	EXPECT_EQ(pinctrl_select_state(c.p, s), 0);
	EXPECT_STREQ(f.mux_log, "i2c/g45;");
}

OVTEST(pinctrl_dt, controllers_not_there)
{
	dt_pinctrl f;
	// A device whose node has no "pinctrl-0" has no pin configuration.
	consumer none("plain", node("/consumer-a"));
	EXPECT_EQ(PTR_ERR(none.get()), -ENODEV);
	none.p = nullptr;
	// A configuration node under no controller: wait for one.
	consumer o("orphan", node("/orphan"));
	EXPECT_EQ(PTR_ERR(o.get()), -EPROBE_DEFER);
	o.p = nullptr;
	// The controller's own node names its children, but nothing is
	// registered for it: a hog never waits for itself.
	consumer self("self", node("/pinctrl@2000"));
	EXPECT_EQ(PTR_ERR(self.get()), -ENODEV);
	self.p = nullptr;
	// Registered now, the same consumer finds it.
	consumer later("later", node("/short-names"));
	EXPECT_EQ(PTR_ERR(later.get()), -EPROBE_DEFER);
	later.p = nullptr;
	ASSERT_EQ(f.add(), 0);
	EXPECT_TRUE(!IS_ERR(later.get()));
}

OVTEST(pinctrl_dt, lists_with_arguments)
{
	oftest::live_tree(oftest::gpio_dtb().begin);
	struct device_node *np = node("/pinctrl@2000/pin-list");
	ASSERT_TRUE(np != nullptr);
	EXPECT_EQ(pinctrl_count_index_with_args(np, "fake,list"), 2);
	EXPECT_EQ(pinctrl_count_index_with_args(np, "fake,none"), -ENOENT);
	struct of_phandle_args args;
	ASSERT_EQ(pinctrl_parse_index_with_args(np, "fake,list", 1, &args), 0);
	EXPECT_EQ(args.np, np);
	EXPECT_EQ(args.args_count, 3);
	EXPECT_EQ(args.args[0], 4u);
	EXPECT_EQ(args.args[2], 6u);
	memset(&args, 0x5a, sizeof args);
	EXPECT_EQ(pinctrl_parse_index_with_args(np, "fake,list", 2, &args), -EINVAL);
	EXPECT_EQ(args.args[0], 0u);
	EXPECT_EQ(args.args_count, 3);
	// Without "#pinctrl-cells" above it a list cannot be read.
	EXPECT_EQ(pinctrl_count_index_with_args(node("/spi"), "cs-gpios"), -ENOENT);
}

OVTEST(pinctrl_dt, map_building_helpers)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map *map = nullptr;
	unsigned int reserved = 0, used = 0;
	ASSERT_EQ(pinctrl_utils_reserve_map(f.pctldev, &map, &reserved, &used, 2), 0);
	EXPECT_EQ(reserved, 2u);
	// Enough room already: nothing grows.
	struct pinctrl_map *before = map;
	ASSERT_EQ(pinctrl_utils_reserve_map(f.pctldev, &map, &reserved, &used, 1), 0);
	EXPECT_EQ(map, before);
	unsigned long cfg = 7;
	EXPECT_EQ(pinctrl_utils_add_map_mux(f.pctldev, &map, &reserved, &used, "g3", "uart"), 0);
	EXPECT_EQ(pinctrl_utils_add_map_configs(f.pctldev, &map, &reserved, &used, "g3", &cfg, 1,
						PIN_MAP_TYPE_CONFIGS_GROUP),
		  0);
	EXPECT_NE(map[1].data.configs.configs, &cfg);
	EXPECT_EQ(map[1].data.configs.configs[0], 7ul);
	// A full array takes no more.
	EXPECT_EQ(pinctrl_utils_add_map_mux(f.pctldev, &map, &reserved, &used, "g12", "spi"), -ENOSPC);
	EXPECT_EQ(used, 2u);
	EXPECT_STREQ(map[0].data.mux.function, "uart");
	unsigned long *words = nullptr;
	unsigned int nwords = 0;
	EXPECT_EQ(pinctrl_utils_add_config(f.pctldev, &words, &nwords, 1), 0);
	EXPECT_EQ(pinctrl_utils_add_config(f.pctldev, &words, &nwords, 2), 0);
	EXPECT_EQ(nwords, 2u);
	EXPECT_EQ(words[1], 2ul);
	kfree(words);
	pinctrl_utils_free_map(f.pctldev, map, used);
}
