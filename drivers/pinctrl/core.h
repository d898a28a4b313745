// The pin-control core's own records, shared by its parts: registered
// controllers with their pin descriptors, map tables, consumer handles with
// their states and settings, and the entry points of the mux,
// configuration and device-tree parts.
#pragma once

#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/pinctrl.h>
#include <ovrin/radix-tree.h>
#include <ovrin/types.h>

struct dentry;
struct seq_file;

struct pinctrl_dev {
	struct list_head node;
	struct pinctrl_desc *desc;
	struct radix_tree_root pin_desc_tree;
	struct list_head gpio_ranges;
	struct device *dev;
	struct module *owner;
	void *driver_data;
	// The hog handle and its states, or error values.
	struct pinctrl *p;
	struct pinctrl_state *hog_default;
	struct pinctrl_state *hog_sleep;
	// Guards the pin descriptors and the GPIO ranges.
	struct mutex mutex;
	struct dentry *device_root;
};

struct pinctrl_setting_mux {
	unsigned int group;
	unsigned int func;
};

struct pinctrl_setting_configs {
	unsigned int group_or_pin;
	unsigned long *configs;
	unsigned int num_configs;
};

struct pinctrl_setting {
	struct list_head node;
	enum pinctrl_map_type type;
	struct pinctrl_dev *pctldev;
	const char *dev_name;
	union {
		struct pinctrl_setting_mux mux;
		struct pinctrl_setting_configs configs;
	} data;
};

struct pinctrl_state {
	struct list_head node;
	const char *name;
	struct list_head settings;
};

struct pinctrl {
	struct list_head node;
	struct device *dev;
	struct list_head states;
	struct pinctrl_state *state;
	struct list_head dt_maps;
	struct kref users;
};

struct pin_desc {
	struct pinctrl_dev *pctldev;
	const char *name;
	bool dynamic_name;
	void *drv_data;
	unsigned int mux_usecount;
	const char *mux_owner;
	const struct pinctrl_setting_mux *mux_setting;
	const char *gpio_owner;
};

// A registered map table, in registration order.
struct pinctrl_maps {
	struct list_head node;
	const struct pinctrl_map *maps;
	unsigned int num_maps;
};

// Maps made from one configuration node of a consumer's device tree.
struct pinctrl_dt_map {
	struct list_head node;
	struct pinctrl_dev *pctldev;
	struct pinctrl_map *map;
	unsigned int num_maps;
};

__BEGIN_DECLS
extern struct mutex pinctrldev_list_mutex;
extern struct list_head pinctrldev_list;
extern struct mutex pinctrl_maps_mutex;
extern struct list_head pinctrl_maps;
extern struct mutex pinctrl_list_mutex;
extern struct list_head pinctrl_list;
extern bool pinctrl_dummy_state;
extern struct dentry *pinctrl_debugfs_root;

struct pin_desc *pin_desc_get(struct pinctrl_dev *pctldev, unsigned int pin);
int pin_get_from_name(struct pinctrl_dev *pctldev, const char *name);
const char *pin_get_name(struct pinctrl_dev *pctldev, unsigned int pin);
int pinctrl_get_group_selector(struct pinctrl_dev *pctldev, const char *pin_group);
struct pinctrl_gpio_range *pinctrl_match_gpio_range(struct pinctrl_dev *pctldev, unsigned int gpio);

// Mux part.
int pinmux_check_ops(struct pinctrl_dev *pctldev);
int pinmux_validate_map(const struct pinctrl_map *map, int i);
bool pinmux_can_be_used_for_gpio(struct pinctrl_dev *pctldev, unsigned int pin);
int pinmux_request_gpio(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int pin,
			unsigned int gpio);
void pinmux_free_gpio(struct pinctrl_dev *pctldev, unsigned int pin, struct pinctrl_gpio_range *range);
int pinmux_gpio_direction(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int pin, bool input);
int pinmux_map_to_setting(const struct pinctrl_map *map, struct pinctrl_setting *setting);
void pinmux_free_setting(const struct pinctrl_setting *setting);
int pinmux_enable_setting(const struct pinctrl_setting *setting);
void pinmux_disable_setting(const struct pinctrl_setting *setting);
void pinmux_show_map(struct seq_file *s, const struct pinctrl_map *map);
void pinmux_show_setting(struct seq_file *s, const struct pinctrl_setting *setting);
void pinmux_init_device_debugfs(struct dentry *devroot, struct pinctrl_dev *pctldev);
int pinmux_functions_show(struct seq_file *s, void *what);
int pinmux_pins_show(struct seq_file *s, void *what);

// Configuration part.
int pinconf_check_ops(struct pinctrl_dev *pctldev);
int pinconf_validate_map(const struct pinctrl_map *map, int i);
int pinconf_map_to_setting(const struct pinctrl_map *map, struct pinctrl_setting *setting);
void pinconf_free_setting(const struct pinctrl_setting *setting);
int pinconf_apply_setting(const struct pinctrl_setting *setting);
int pinconf_set_config(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *configs, size_t nconfigs);
int pin_config_get_for_pin(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *config);
int pin_config_group_get(const char *dev_name, const char *pin_group, unsigned long *config);
void pinconf_show_map(struct seq_file *s, const struct pinctrl_map *map);
void pinconf_show_setting(struct seq_file *s, const struct pinctrl_setting *setting);
void pinconf_init_device_debugfs(struct dentry *devroot, struct pinctrl_dev *pctldev);
int pinconf_pins_show(struct seq_file *s, void *what);
int pinconf_groups_show(struct seq_file *s, void *what);

// Device-tree part.
int pinctrl_dt_to_map(struct pinctrl *p, struct pinctrl_dev *pctldev);
void pinctrl_dt_free_maps(struct pinctrl *p);

// The core's views (debugfs).
int pinctrl_devices_show(struct seq_file *s, void *what);
int pinctrl_maps_show(struct seq_file *s, void *what);
int pinctrl_show(struct seq_file *s, void *what);
int pinctrl_pins_show(struct seq_file *s, void *what);
int pinctrl_groups_show(struct seq_file *s, void *what);
int pinctrl_gpioranges_show(struct seq_file *s, void *what);
// A registered controller's directory of views.
void pinctrl_init_device_debugfs(struct pinctrl_dev *pctldev);
int pinctrl_init(void);
__END_DECLS

// Every entry of every registered map table (pinctrl_maps_mutex held).
#define for_each_pinctrl_map(maps_node, i, map)             \
	list_for_each_entry(maps_node, &pinctrl_maps, node) \
		for (i = 0, map = &maps_node->maps[i]; i < maps_node->num_maps; i++, map = &maps_node->maps[i])
