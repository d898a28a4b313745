// A pin controller of the tests' own and its consumers.
//
// Pins 0-7 are "p0".."p6" and pin 7 unnamed; groups (selectors 0-4) are
// g01 {0,1}, g12 {1,2}, g3 {3}, g45 {4,5} and "bad", whose pins cannot be
// read; functions (selectors 0-2) are uart {g01, g3}, spi {g12} and i2c
// {g45, bad}.  Every set_mux is logged as "function/group;", one pair may
// be made to fail, and configuration words are recorded.  Device-tree
// configuration nodes give "fake,function" on the "fake,groups", plus the
// group configuration "fake,config" when present.
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/pinctrl/core.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/pinctrl.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace pinctrl_test {

enum { UART, SPI, I2C };
enum { G01, G12, G3, G45, BAD };

inline const char *const group_names[] = {"g01", "g12", "g3", "g45", "bad"};
inline const unsigned int group_pins[][2] = {{0, 1}, {1, 2}, {3, 3}, {4, 5}, {0, 0}};
inline const unsigned int group_npins[] = {2, 2, 1, 2, 0};
inline const char *const uart_groups[] = {"g01", "g3"};
inline const char *const spi_groups[] = {"g12"};
inline const char *const i2c_groups[] = {"g45", "bad"};
inline const char *const function_names[] = {"uart", "spi", "i2c"};

struct fake_pinctrl;

// The controller the callbacks reach (one at a time).
inline fake_pinctrl *active;

struct fake_pinctrl {
	struct pinctrl_pin_desc pins[8];
	struct pinctrl_ops pctlops {};
	struct pinmux_ops pmxops {};
	struct pinconf_ops confops {};
	struct pinctrl_desc desc {};
	struct device *dev;
	struct pinctrl_dev *pctldev = nullptr;
	char mux_log[256];
	int fail_func = -1, fail_group = -1; // this set_mux fails with -EIO
	int requests = 0, frees = 0;
	unsigned long configs[8];
	unsigned int nconfigs = 0;
	int config_target = -1; // the pin or group the words went to

	explicit fake_pinctrl(const char *devname = "fake-pinctrl", bool strict = false)
	{
		dmtest::ready();
		active = this;
		mux_log[0] = 0;
		static const char *const names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", nullptr};
		for (unsigned int i = 0; i < 8; i++)
			pins[i] = {i, names[i], nullptr};
		pctlops.get_groups_count = [](struct pinctrl_dev *) { return 5; };
		pctlops.get_group_name = [](struct pinctrl_dev *, unsigned int s) { return group_names[s]; };
		pctlops.get_group_pins = get_group_pins;
		pctlops.dt_node_to_map = dt_node_to_map;
		pctlops.dt_free_map = pinctrl_utils_free_map;
		pmxops.request = [](struct pinctrl_dev *, unsigned int) {
			active->requests++;
			return 0;
		};
		pmxops.free = [](struct pinctrl_dev *, unsigned int) {
			active->frees++;
			return 0;
		};
		pmxops.get_functions_count = [](struct pinctrl_dev *) { return 3; };
		pmxops.get_function_name = [](struct pinctrl_dev *, unsigned int s) { return function_names[s]; };
		pmxops.get_function_groups = get_function_groups;
		pmxops.set_mux = set_mux;
		pmxops.strict = strict;
		confops.pin_config_set = [](struct pinctrl_dev *, unsigned int pin, unsigned long *c, unsigned int n) {
			active->record(int(pin), c, n);
			return 0;
		};
		confops.pin_config_group_set = [](struct pinctrl_dev *, unsigned int g, unsigned long *c,
						  unsigned int n) {
			active->record(int(g), c, n);
			return 0;
		};
		desc.name = "fake";
		desc.pins = pins;
		desc.npins = 8;
		desc.pctlops = &pctlops;
		desc.pmxops = &pmxops;
		desc.confops = &confops;
		dev = dmtest::tdevice_new(devname);
	}
	~fake_pinctrl()
	{
		unregister();
		put_device(dev);
		if (active == this)
			active = nullptr;
	}
	fake_pinctrl(const fake_pinctrl &) = delete;
	fake_pinctrl &operator=(const fake_pinctrl &) = delete;

	int add()
	{
		struct pinctrl_dev *p = pinctrl_register(&desc, dev, this);
		if (IS_ERR(p))
			return int(PTR_ERR(p));
		pctldev = p;
		return 0;
	}
	void unregister()
	{
		pinctrl_unregister(pctldev);
		pctldev = nullptr;
	}
	struct pin_desc *pin(unsigned int n) { return pin_desc_get(pctldev, n); }
	void record(int target, unsigned long *c, unsigned int n)
	{
		config_target = target;
		for (unsigned int i = 0; i < n && nconfigs < 8; i++)
			configs[nconfigs++] = c[i];
	}

	static int get_group_pins(struct pinctrl_dev *, unsigned int s, const unsigned int **p, unsigned int *n)
	{
		if (s == BAD)
			return -EIO;
		*p = group_pins[s];
		*n = group_npins[s];
		return 0;
	}
	static int get_function_groups(struct pinctrl_dev *, unsigned int s, const char *const **g, unsigned int *n)
	{
		static const char *const *const lists[] = {uart_groups, spi_groups, i2c_groups};
		static const unsigned int counts[] = {2, 1, 2};
		*g = lists[s];
		*n = counts[s];
		return 0;
	}
	static int set_mux(struct pinctrl_dev *, unsigned int func, unsigned int group)
	{
		fake_pinctrl *f = active;
		size_t len = strlen(f->mux_log);
		snprintf(f->mux_log + len, sizeof f->mux_log - len, "%s/%s;", function_names[func], group_names[group]);
		if (int(func) == f->fail_func && int(group) == f->fail_group)
			return -EIO;
		return 0;
	}
	static int dt_node_to_map(struct pinctrl_dev *pctldev, struct device_node *np, struct pinctrl_map **map,
				  unsigned int *num_maps)
	{
		const char *function;
		unsigned int reserved = 0;
		*map = nullptr;
		*num_maps = 0;
		if (of_property_read_string(np, "fake,function", &function))
			return -EINVAL;
		int ngroups = of_property_count_strings(np, "fake,groups");
		u32 config;
		bool has_config = !of_property_read_u32(np, "fake,config", &config);
		int ret = pinctrl_utils_reserve_map(pctldev, map, &reserved, num_maps,
						    unsigned(ngroups) * (has_config ? 2 : 1));
		if (ret)
			return ret;
		for (int i = 0; i < ngroups; i++) {
			const char *group;
			of_property_read_string_index(np, "fake,groups", i, &group);
			ret = pinctrl_utils_add_map_mux(pctldev, map, &reserved, num_maps, group, function);
			if (!ret && has_config) {
				unsigned long c = config;
				ret = pinctrl_utils_add_map_configs(pctldev, map, &reserved, num_maps, group, &c, 1,
								    PIN_MAP_TYPE_CONFIGS_GROUP);
			}
			if (ret) {
				pinctrl_utils_free_map(pctldev, *map, *num_maps);
				return ret;
			}
		}
		return 0;
	}
};

// A registered map table, unregistered at the end of the test.
struct maps {
	const struct pinctrl_map *table;
	int result;
	maps(const struct pinctrl_map *t, unsigned int n) : table(t), result(pinctrl_register_mappings(t, n)) {}
	~maps()
	{
		if (!result)
			pinctrl_unregister_mappings(table);
	}
	maps(const maps &) = delete;
	maps &operator=(const maps &) = delete;
};

inline struct pinctrl_map mux(const char *dev, const char *state, const char *group, const char *function,
			      const char *ctrl = "fake-pinctrl")
{
	struct pinctrl_map m = {};
	m.dev_name = dev;
	m.name = state;
	m.type = PIN_MAP_TYPE_MUX_GROUP;
	m.ctrl_dev_name = ctrl;
	m.data.mux.group = group;
	m.data.mux.function = function;
	return m;
}

// A consumer device of that name (not on any bus), released at the end.
struct consumer {
	struct device *dev;
	struct pinctrl *p = nullptr;
	explicit consumer(const char *name, struct device_node *np = nullptr) : dev(dmtest::tdevice_new(name))
	{
		dev->of_node = np;
	}
	~consumer()
	{
		if (!IS_ERR_OR_NULL(p))
			pinctrl_put(p);
		put_device(dev);
	}
	consumer(const consumer &) = delete;
	consumer &operator=(const consumer &) = delete;

	struct pinctrl *get()
	{
		p = pinctrl_get(dev);
		return p;
	}
	struct pinctrl_state *state(const char *name) { return pinctrl_lookup_state(p, name); }
	int select(const char *name) { return pinctrl_select_state(p, state(name)); }
	unsigned int settings(const char *name)
	{
		struct pinctrl_state *s = state(name);
		if (IS_ERR(s))
			return 0;
		unsigned int n = 0;
		struct pinctrl_setting *setting;
		list_for_each_entry(setting, &s->settings, node)
			n++;
		return n;
	}
};

// What a view shows, as text.
inline const char *show(int (*fn)(struct seq_file *, void *), void *data)
{
	static char buf[2048];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	m.private_ = data;
	fn(&m, nullptr);
	buf[m.count] = 0;
	return buf;
}

} // namespace pinctrl_test
