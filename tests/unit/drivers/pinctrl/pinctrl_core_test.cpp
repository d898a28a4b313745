// The pin-control core over the tests' controller: registration refusals,
// map tables checked whole, handles that defer or fail, the last entry's
// result deciding a handle, state switching with its roll-back, pins shared
// and claimed from both sides, the probe-time binding and the views.
#include "pinctrl_fixture.h"

#include <ovrin/pinctrl.h>

using namespace pinctrl_test;

OVTEST(pinctrl_core, registration_refusals)
{
	const struct {
		const char *row;
		void (*spoil)(fake_pinctrl &);
		const char *messages[2];
	} rows[] = {
		{"pin 3 twice",
		 [](fake_pinctrl &f) { f.pins[5].number = 3; },
		 {"pin 3 already registered\n", "error during pin registration\n"}},
		{"no group names",
		 [](fake_pinctrl &f) { f.pctlops.get_group_name = nullptr; },
		 {"pinctrl ops lacks necessary functions\n", nullptr}},
		{"mux without set_mux",
		 [](fake_pinctrl &f) { f.pmxops.set_mux = nullptr; },
		 {"pinmux ops lacks necessary functions\n", nullptr}},
		{"configuration that sets nothing",
		 [](fake_pinctrl &f) { f.confops.pin_config_set = f.confops.pin_config_group_set = nullptr; },
		 {"pinconf has to be able to set a pins config\n", nullptr}},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_pinctrl f;
		r.spoil(f);
		ovtest_capture_start();
		EXPECT_EQ(f.add(), -EINVAL);
		ovtest_capture_stop();
		for (const char *m : r.messages)
			if (m)
				EXPECT_LOGGED(m);
		EXPECT_EQ(get_pinctrl_dev_from_devname("fake-pinctrl"), nullptr);
	}
}

OVTEST(pinctrl_core, unnamed_pin_and_lookups)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	EXPECT_STREQ(pin_get_name(f.pctldev, 7), "PIN7");
	EXPECT_STREQ(pin_get_name(f.pctldev, 2), "p2");
	EXPECT_EQ(pin_get_from_name(f.pctldev, "PIN7"), 7);
	EXPECT_EQ(pin_get_from_name(f.pctldev, "p9"), -EINVAL);
	EXPECT_EQ(get_pinctrl_dev_from_devname("fake-pinctrl"), f.pctldev);
	const unsigned int *pins;
	unsigned int n;
	ASSERT_EQ(pinctrl_get_group_pins(f.pctldev, "g45", &pins, &n), 0);
	EXPECT_EQ(n, 2u);
	EXPECT_EQ(pins[1], 5u);
	EXPECT_EQ(pinctrl_get_group_pins(f.pctldev, "g9", &pins, &n), -EINVAL);
}

OVTEST(pinctrl_core, a_table_with_a_bad_entry_is_refused_whole)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map good = mux("cons", "default", "g01", "uart");
	const struct {
		const char *row;
		void (*spoil)(struct pinctrl_map &);
		const char *message;
	} rows[] = {
		{"no device", [](struct pinctrl_map &m) { m.dev_name = nullptr; },
		 "pinctrl core: failed to register map default (1): no device given\n"},
		{"no state", [](struct pinctrl_map &m) { m.name = nullptr; },
		 "pinctrl core: failed to register map 1: no map name given\n"},
		{"no controller", [](struct pinctrl_map &m) { m.ctrl_dev_name = nullptr; },
		 "pinctrl core: failed to register map default (1): no pin control device given\n"},
		{"no function", [](struct pinctrl_map &m) { m.data.mux.function = nullptr; },
		 "pinmux core: failed to register map default (1): no function given\n"},
		{"type 0", [](struct pinctrl_map &m) { m.type = PIN_MAP_TYPE_INVALID; },
		 "pinctrl core: failed to register map default (1): invalid type given\n"},
		{"type 5", [](struct pinctrl_map &m) { m.type = static_cast<enum pinctrl_map_type>(5); },
		 "pinctrl core: failed to register map default (1): invalid type given\n"},
		{"configs without words",
		 [](struct pinctrl_map &m) {
			 m.type = PIN_MAP_TYPE_CONFIGS_GROUP;
			 m.data.configs = {"g3", nullptr, 0};
		 },
		 "pinconfig core: failed to register map default (1): no configs given\n"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct pinctrl_map table[2] = {good, good};
		r.spoil(table[1]);
		ovtest_capture_start();
		maps m(table, 2);
		ovtest_capture_stop();
		EXPECT_EQ(m.result, -EINVAL);
		EXPECT_LOGGED(r.message);
		// The good first entry went nowhere either: the device has no state.
		consumer c("cons");
		ASSERT_TRUE(!IS_ERR(c.get()));
		EXPECT_TRUE(IS_ERR(c.state("default")));
	}
}

OVTEST(pinctrl_core, a_missing_controller_defers_but_a_hog_of_its_own_fails)
{
	struct pinctrl_map table[] = {
		mux("cons", "default", "g01", "uart", "later-pinctrl"),
		mux("self", "default", "g01", "uart", "self"),
	};
	maps m(table, 2);
	ASSERT_EQ(m.result, 0);
	consumer c("cons"), s("self");
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(c.get()), -EPROBE_DEFER);
	ovtest_capture_stop();
	EXPECT_LOGGED("unknown pinctrl device later-pinctrl in map entry, deferring probe");
	EXPECT_EQ(PTR_ERR(s.get()), -ENODEV);
}

// Made in two steps, a controller whose hog fails to enable is still the
// caller's to unregister: it was not freed under it.
OVTEST(pinctrl_core, a_failed_enable_leaves_the_controller_to_its_caller)
{
	fake_pinctrl f;
	struct pinctrl_map table[] = {mux("fake-pinctrl", "default", "g01", "no-such-function")};
	maps m(table, 1);
	struct pinctrl_dev *p = nullptr;
	ASSERT_EQ(pinctrl_register_and_init(&f.desc, f.dev, &f, &p), 0);
	ovtest_capture_start();
	EXPECT_NE(pinctrl_enable(p), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("could not claim hogs");
	// A freed controller would be the next record of its size.
	auto *next = static_cast<struct pinctrl_dev *>(kzalloc(sizeof(struct pinctrl_dev), GFP_KERNEL));
	ASSERT_TRUE(next != nullptr);
	EXPECT_TRUE(next != p);
	EXPECT_TRUE(p->desc == &f.desc);
	kfree(next);
	ASSERT_TRUE(pin_desc_get(p, 0) != nullptr);
	EXPECT_STREQ(pin_desc_get(p, 0)->name, "p0");
	pinctrl_unregister(p);
}

OVTEST(pinctrl_core, only_the_last_matching_entry_decides)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	// spi has no group g01: the first entry fails, the second is fine.
	struct pinctrl_map table[] = {
		mux("cons", "default", "g01", "spi"),
		mux("cons", "default", "g45", "i2c"),
	};
	maps m(table, 2);
	consumer c("cons");
	ovtest_capture_start();
	ASSERT_TRUE(!IS_ERR(c.get()));
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid group \"g01\" for function \"spi\"\n");
	EXPECT_EQ(c.settings("default"), 1u);
	EXPECT_EQ(c.select("default"), 0);
	EXPECT_STREQ(f.mux_log, "i2c/g45;");

	// In the other order the failure comes last and the handle goes.
	struct pinctrl_map reversed[] = {table[1], table[0]};
	reversed[0].dev_name = reversed[1].dev_name = "cons2";
	maps m2(reversed, 2);
	consumer c2("cons2");
	EXPECT_EQ(PTR_ERR(c2.get()), -EINVAL);
}

OVTEST(pinctrl_core, switching_states)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map table[] = {
		mux("cons", "a", "g01", "uart"), mux("cons", "b", "g12", "spi"),
		mux("cons", "b", nullptr, "i2c"), // the function's first group, g45
	};
	maps m(table, 3);
	consumer c("cons");
	ASSERT_TRUE(!IS_ERR(c.get()));
	EXPECT_EQ(c.select("a"), 0);
	EXPECT_STREQ(f.pin(0)->mux_owner, "cons");
	// The same state again touches nothing.
	EXPECT_EQ(c.select("a"), 0);
	EXPECT_STREQ(f.mux_log, "uart/g01;");
	// a's pins are released before b claims pin 1 again.
	EXPECT_EQ(c.select("b"), 0);
	EXPECT_STREQ(f.mux_log, "uart/g01;spi/g12;i2c/g45;");
	EXPECT_EQ(f.pin(0)->mux_usecount, 0u);
	EXPECT_EQ(f.pin(0)->mux_owner, nullptr);
	EXPECT_EQ(f.pin(1)->mux_usecount, 1u);
	EXPECT_EQ(f.pin(5)->mux_usecount, 1u);
	EXPECT_EQ(PTR_ERR(c.state("sleep")), -ENODEV);
	// Dropping the handle releases the current state's pins.
	pinctrl_put(c.p);
	c.p = nullptr;
	EXPECT_EQ(f.pin(1)->mux_usecount, 0u);
	EXPECT_EQ(f.pin(5)->mux_owner, nullptr);
}

OVTEST(pinctrl_core, a_failing_setting_reverts_to_the_old_state)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map table[] = {
		mux("cons", "old", "g3", "uart"), mux("cons", "new", "g01", "uart"), mux("cons", "new", "g45", "i2c"),
		mux("cons", "new", "g12", "spi"), mux("cons", "lone", "g12", "spi"),
	};
	maps m(table, 5);
	consumer c("cons");
	ASSERT_TRUE(!IS_ERR(c.get()));
	ASSERT_EQ(c.select("old"), 0);
	// The third setting's set_mux fails (its pin 1 is the first's too).
	f.fail_func = SPI;
	f.fail_group = G12;
	ovtest_capture_start();
	EXPECT_EQ(c.select("new"), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Error applying setting, reverse things back\n");
	EXPECT_STREQ(f.mux_log, "uart/g3;uart/g01;i2c/g45;spi/g12;uart/g3;");
	// Settings one and two are undone, the old state is back.
	static const unsigned int undone[] = {0, 2, 4, 5};
	for (unsigned int pin : undone) {
		EXPECT_EQ(f.pin(pin)->mux_usecount, 0u);
		EXPECT_EQ(f.pin(pin)->mux_setting, nullptr);
	}
	EXPECT_STREQ(f.pin(3)->mux_owner, "cons");
	EXPECT_TRUE(c.p->state == c.state("old"));

	// A failing set_mux leaves its own group's pins free.
	EXPECT_EQ(c.select("lone"), -EIO);
	EXPECT_EQ(f.pin(2)->mux_owner, nullptr);
	EXPECT_EQ(f.pin(2)->mux_setting, nullptr);
	EXPECT_TRUE(c.p->state == c.state("old"));
}

OVTEST(pinctrl_core, a_pin_shared_by_two_groups_of_one_device)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map table[] = {
		mux("cons", "both", "g01", "uart"),
		mux("cons", "both", "g12", "spi"),
		{.dev_name = "cons", .name = "none", .type = PIN_MAP_TYPE_DUMMY_STATE},
	};
	maps m(table, 3);
	consumer c("cons");
	ASSERT_TRUE(!IS_ERR(c.get()));
	ASSERT_EQ(c.select("both"), 0);
	EXPECT_EQ(f.pin(1)->mux_usecount, 2u);
	// Leaving the state: the shared pin is muxed by the second group and
	// stays held while its first group goes, then goes with the second.
	ovtest_capture_start();
	EXPECT_EQ(c.select("none"), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("not freeing pin 1 (p1) as part of deactivating group g01");
	EXPECT_EQ(f.pin(0)->mux_usecount, 0u);
	EXPECT_EQ(f.pin(2)->mux_usecount, 0u);
	EXPECT_EQ(f.pin(1)->mux_usecount, 0u);
	EXPECT_TRUE(f.pin(1)->mux_owner == nullptr);
	// And the state can be taken again.
	ASSERT_EQ(c.select("both"), 0);
	EXPECT_EQ(f.pin(1)->mux_usecount, 2u);
	EXPECT_EQ(c.select("none"), 0);
	EXPECT_EQ(f.pin(1)->mux_usecount, 0u);
}

OVTEST(pinctrl_core, a_group_without_pins_and_another_device)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map table[] = {
		mux("cons", "default", "bad", "i2c"),
		mux("other", "default", "g3", "uart"),
		mux("cons", "uart", "g3", "uart"),
	};
	maps m(table, 3);
	consumer c("cons"), o("other");
	ASSERT_TRUE(!IS_ERR(c.get()));
	ASSERT_TRUE(!IS_ERR(o.get()));
	ovtest_capture_start();
	EXPECT_EQ(c.select("default"), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("could not get pins for group bad\n");
	EXPECT_STREQ(f.mux_log, "i2c/bad;");
	// A pin one device holds cannot be muxed for another.
	ASSERT_EQ(o.select("default"), 0);
	ovtest_capture_start();
	EXPECT_EQ(c.select("uart"), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("pin p3 already requested by other; cannot claim for cons\n");
	EXPECT_LOGGED("pin-3 (cons) status -22\n");
	EXPECT_STREQ(f.pin(3)->mux_owner, "other");
}

OVTEST(pinctrl_core, gpio_claims_strict_and_not)
{
	static const bool kinds[] = {false, true};
	for (bool strict : kinds) {
		t->context = strict ? "strict" : "not strict";
		fake_pinctrl f("fake-pinctrl", strict);
		ASSERT_EQ(f.add(), 0);
		struct pinctrl_gpio_range range = {.name = "range", .base = 100, .pin_base = 0, .npins = 8};
		pinctrl_add_gpio_range(f.pctldev, &range);
		struct pinctrl_map table[] = {mux("cons", "default", "g01", "uart")};
		maps m(table, 1);
		consumer c("cons");
		ASSERT_TRUE(!IS_ERR(c.get()));
		ASSERT_EQ(c.select("default"), 0);

		ovtest_capture_start();
		int ret = pinctrl_gpio_request(101);
		ovtest_capture_stop();
		EXPECT_EQ(pinctrl_gpio_can_use_line(100), !strict);
		if (strict) {
			EXPECT_EQ(ret, -EINVAL);
			EXPECT_LOGGED("pin p1 already requested by cons; cannot claim for range:101\n");
			EXPECT_EQ(f.pin(1)->gpio_owner, nullptr);
		} else {
			EXPECT_EQ(ret, 0);
			EXPECT_STREQ(f.pin(1)->gpio_owner, "range:101");
			pinctrl_gpio_free(101);
			EXPECT_EQ(f.pin(1)->gpio_owner, nullptr);
		}
		// A GPIO on a free pin, then a device that wants it.
		ASSERT_EQ(pinctrl_gpio_request(103), 0);
		struct pinctrl_map t2[] = {mux("cons2", "default", "g3", "uart")};
		maps m2(t2, 1);
		consumer c2("cons2");
		ASSERT_TRUE(!IS_ERR(c2.get()));
		EXPECT_EQ(c2.select("default"), strict ? -EINVAL : 0);
		pinctrl_gpio_free(103);
		pinctrl_remove_gpio_range(f.pctldev, &range);
	}
}

OVTEST(pinctrl_core, gpio_side_without_a_range)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_gpio_range range = {.name = "range", .base = 100, .pin_base = 0, .npins = 8};
	pinctrl_add_gpio_range(f.pctldev, &range);
	EXPECT_EQ(pinctrl_gpio_direction_input(300), -EPROBE_DEFER);
	EXPECT_EQ(pinctrl_gpio_set_config(300, 1), -EPROBE_DEFER);
	EXPECT_EQ(pinctrl_gpio_set_config(102, 0x105), 0);
	EXPECT_EQ(f.config_target, 2);
	EXPECT_EQ(f.configs[0], 0x105ul);
	EXPECT_EQ(pinctrl_find_gpio_range_from_pin(f.pctldev, 6), &range);
	EXPECT_EQ(pinctrl_find_gpio_range_from_pin(f.pctldev, 9), nullptr);
	pinctrl_remove_gpio_range(f.pctldev, &range);
}

OVTEST(pinctrl_core, hogs_and_forced_states)
{
	fake_pinctrl f;
	struct pinctrl_map table[] = {
		mux("fake-pinctrl", "default", "g45", "i2c", "fake-pinctrl"),
		mux("fake-pinctrl", "sleep", "g3", "uart", "fake-pinctrl"),
	};
	maps m(table, 2);
	ASSERT_EQ(f.add(), 0);
	// The hog's default state was applied as the controller came up.
	EXPECT_STREQ(f.mux_log, "i2c/g45;");
	EXPECT_STREQ(f.pin(4)->mux_owner, "fake-pinctrl");
	EXPECT_STREQ(show(pinmux_pins_show, f.pctldev) + strlen("Pinmux settings per pin\n"),
		     "Format: pin (name): mux_owner gpio_owner hog?\n"
		     "pin 0 (p0): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n"
		     "pin 1 (p1): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n"
		     "pin 2 (p2): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n"
		     "pin 3 (p3): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n"
		     "pin 4 (p4): fake-pinctrl (GPIO UNCLAIMED) function i2c group g45\n"
		     "pin 5 (p5): fake-pinctrl (GPIO UNCLAIMED) function i2c group g45\n"
		     "pin 6 (p6): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n"
		     "pin 7 (PIN7): (MUX UNCLAIMED) (GPIO UNCLAIMED)\n");
	EXPECT_EQ(pinctrl_force_sleep(f.pctldev), 0);
	EXPECT_EQ(f.pin(4)->mux_owner, nullptr);
	EXPECT_STREQ(f.pin(3)->mux_owner, "fake-pinctrl");
	// Forcing re-applies even the current state.
	EXPECT_EQ(pinctrl_force_default(f.pctldev), 0);
	EXPECT_EQ(pinctrl_force_default(f.pctldev), 0);
	EXPECT_STREQ(f.mux_log, "i2c/g45;uart/g3;i2c/g45;i2c/g45;");
	f.unregister();
	EXPECT_EQ(get_pinctrl_dev_from_devname("fake-pinctrl"), nullptr);
}

OVTEST(pinctrl_core, dummy_states_on_request)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	consumer c("cons");
	ASSERT_TRUE(!IS_ERR(c.get()));
	EXPECT_EQ(PTR_ERR(c.state("sleep")), -ENODEV);
	pinctrl_dummy_state = true;
	struct pinctrl_state *s = c.state("sleep");
	pinctrl_dummy_state = false;
	ASSERT_TRUE(!IS_ERR(s));
	EXPECT_EQ(c.settings("sleep"), 0u);
	EXPECT_EQ(pinctrl_select_state(c.p, s), 0);
}

OVTEST(pinctrl_core, configuration_settings)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	static unsigned long words[] = {0x11, 0x22};
	struct pinctrl_map table[] = {
		{.dev_name = "cons",
		 .name = "default",
		 .type = PIN_MAP_TYPE_CONFIGS_PIN,
		 .ctrl_dev_name = "fake-pinctrl",
		 .data = {.configs = {"PIN7", words, 2}}},
		{.dev_name = "cons",
		 .name = "group",
		 .type = PIN_MAP_TYPE_CONFIGS_GROUP,
		 .ctrl_dev_name = "fake-pinctrl",
		 .data = {.configs = {"g45", words, 1}}},
		{.dev_name = "bad",
		 .name = "default",
		 .type = PIN_MAP_TYPE_CONFIGS_PIN,
		 .ctrl_dev_name = "fake-pinctrl",
		 .data = {.configs = {"p9", words, 1}}},
	};
	maps m(table, 3);
	consumer c("cons"), b("bad");
	ASSERT_TRUE(!IS_ERR(c.get()));
	EXPECT_EQ(c.select("default"), 0);
	EXPECT_EQ(f.config_target, 7);
	EXPECT_EQ(f.nconfigs, 2u);
	EXPECT_EQ(f.configs[1], 0x22ul);
	EXPECT_EQ(c.select("group"), 0);
	EXPECT_EQ(f.config_target, int(G45));
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(b.get()), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("could not map pin config for \"p9\"");
	// Without a pin setter, a GPIO's configuration is not supported.
	f.confops.pin_config_set = nullptr;
	unsigned long w = 1;
	EXPECT_EQ(pinconf_set_config(f.pctldev, 1, &w, 1), -ENOTSUPP);
}

namespace {

// A driver on the test bus whose probe notes the state its pins are in.
struct pinctrl_state *state_at_probe;
int probe_records_state(struct device *dev)
{
	state_at_probe = dev->pins ? dev->pins->p->state : nullptr;
	return 0;
}

} // namespace

OVTEST(pinctrl_core, pins_bound_around_a_probe)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_map table[] = {
		mux("pdev", "init", "g3", "uart"),
		mux("pdev", "default", "g45", "i2c"),
		mux("pdev2", "default", "g01", "uart", "missing-ctrl"),
	};
	maps m(table, 3);
	dmtest::tdriver drv;
	dmtest::tdriver_init(&drv, "pdriver");
	drv.drv.probe = probe_records_state;
	ASSERT_EQ(driver_register(&drv.drv), 0);

	struct device *dev = dmtest::tdevice_new("pdev");
	ASSERT_EQ(device_add(dev), 0);
	// Probed in "init", then moved to "default".
	ASSERT_TRUE(dev->pins != nullptr);
	EXPECT_STREQ(state_at_probe->name, "init");
	EXPECT_STREQ(dev->pins->p->state->name, "default");
	EXPECT_STREQ(f.mux_log, "uart/g3;i2c/g45;");
	// Unbinding gives the pins back.
	device_del(dev);
	EXPECT_EQ(f.pin(4)->mux_owner, nullptr);
	put_device(dev);

	// A controller still to come defers the probe.
	struct device *q = dmtest::tdevice_new("pdev2");
	state_at_probe = nullptr;
	ASSERT_EQ(device_add(q), 0);
	EXPECT_EQ(q->driver, nullptr);
	EXPECT_EQ(q->pins, nullptr);
	device_del(q);
	put_device(q);
	driver_unregister(&drv.drv);
}

OVTEST(pinctrl_core, views)
{
	fake_pinctrl f;
	ASSERT_EQ(f.add(), 0);
	struct pinctrl_gpio_range range = {.name = "range", .id = 3, .base = 100, .pin_base = 2, .npins = 4};
	static const unsigned int list[] = {7, 0};
	struct pinctrl_gpio_range listed = {.name = "list", .id = 4, .base = 200, .pins = list, .npins = 2};
	pinctrl_add_gpio_range(f.pctldev, &range);
	pinctrl_add_gpio_range(f.pctldev, &listed);
	EXPECT_STREQ(show(pinctrl_gpioranges_show, f.pctldev), "GPIO ranges handled:\n"
							       "3: range GPIOS [100 - 103] PINS [2 - 5]\n"
							       "4: list GPIOS [200 - 201] PINS {7, 0}\n");
	const char *pins = show(pinctrl_pins_show, f.pctldev);
	EXPECT_TRUE(!strncmp(pins, "registered pins: 8\npin 0 (p0) 0:? \n", 35));
	EXPECT_TRUE(strstr(pins, "pin 7 (PIN7) 0:? \n") != nullptr);
	EXPECT_STREQ(show(pinctrl_groups_show, f.pctldev) + strlen("registered pin groups:\n"),
		     "group: g01\npin 0 (p0)\npin 1 (p1)\n\n"
		     "group: g12\npin 1 (p1)\npin 2 (p2)\n\n"
		     "group: g3\npin 3 (p3)\n\n"
		     "group: g45\npin 4 (p4)\npin 5 (p5)\n\n"
		     "bad [ERROR GETTING PINS]\n");
	EXPECT_STREQ(show(pinmux_functions_show, f.pctldev), "function: uart, groups = [ g01 g3 ]\n"
							     "function: spi, groups = [ g12 ]\n"
							     "function: i2c, groups = [ g45 bad ]\n");
	struct pinctrl_map table[] = {mux("cons", "default", "g12", "spi")};
	maps m(table, 1);
	consumer c("cons");
	ASSERT_TRUE(!IS_ERR(c.get()));
	ASSERT_EQ(c.select("default"), 0);
	const char *handles = show(pinctrl_show, nullptr);
	EXPECT_TRUE(strstr(handles,
			   "device: cons current state: default\n"
			   "  state: default\n"
			   "    type: MUX_GROUP controller fake group: g12 (1) function: spi (1)\n") != nullptr);
	const char *maps_view = show(pinctrl_maps_show, nullptr);
	EXPECT_TRUE(strstr(maps_view, "device cons\nstate default\ntype MUX_GROUP (2)\n"
				      "controlling device fake-pinctrl\ngroup g12\nfunction spi\n\n") != nullptr);
	EXPECT_TRUE(strstr(show(pinctrl_devices_show, nullptr), "name [pinmux] [pinconf]\nfake yes yes\n") != nullptr);
	pinctrl_remove_gpio_range(f.pctldev, &range);
	pinctrl_remove_gpio_range(f.pctldev, &listed);
}
