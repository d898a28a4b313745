// Pin control: the controllers that route each SoC pin to a function and
// configure it, the board maps that say which device wants which pins in
// which named state, the consumer handles through which a device switches
// states, the ranges through which GPIO lines sit on controller pins, and
// the helpers controllers use to build their maps.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct seq_file;
struct module;
struct gpio_chip;
struct of_phandle_args;
struct pinctrl;
struct pinctrl_state;
struct pinctrl_dev;

#define PINCTRL_STATE_DEFAULT "default"
#define PINCTRL_STATE_INIT "init"
#define PINCTRL_STATE_SLEEP "sleep"

// A pin as its controller describes it; a pin without a name is named
// "PIN<number>" by the core.
struct pinctrl_pin_desc {
	unsigned int number;
	const char *name;
	void *drv_data;
};

// GPIO lines [base, base + npins) sitting on controller pins: pins[i] when
// the array is given, else pin_base + i.  Owned by the GPIO side.
struct pinctrl_gpio_range {
	struct list_head node;
	const char *name;
	unsigned int id;
	unsigned int base;
	unsigned int pin_base;
	const unsigned int *pins;
	unsigned int npins;
	struct gpio_chip *gc;
};

struct pinctrl_ops {
	int (*get_groups_count)(struct pinctrl_dev *pctldev);
	const char *(*get_group_name)(struct pinctrl_dev *pctldev, unsigned int selector);
	int (*get_group_pins)(struct pinctrl_dev *pctldev, unsigned int selector, const unsigned int **pins,
			      unsigned int *num_pins);
	void (*pin_dbg_show)(struct pinctrl_dev *pctldev, struct seq_file *s, unsigned int offset);
	int (*dt_node_to_map)(struct pinctrl_dev *pctldev, struct device_node *np_config, struct pinctrl_map **map,
			      unsigned int *num_maps);
	void (*dt_free_map)(struct pinctrl_dev *pctldev, struct pinctrl_map *map, unsigned int num_maps);
};

struct pinmux_ops {
	int (*request)(struct pinctrl_dev *pctldev, unsigned int offset);
	int (*free)(struct pinctrl_dev *pctldev, unsigned int offset);
	int (*get_functions_count)(struct pinctrl_dev *pctldev);
	const char *(*get_function_name)(struct pinctrl_dev *pctldev, unsigned int selector);
	int (*get_function_groups)(struct pinctrl_dev *pctldev, unsigned int selector, const char *const **groups,
				   unsigned int *num_groups);
	int (*set_mux)(struct pinctrl_dev *pctldev, unsigned int func_selector, unsigned int group_selector);
	int (*gpio_request_enable)(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int offset);
	void (*gpio_disable_free)(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int offset);
	int (*gpio_set_direction)(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int offset,
				  bool input);
	// A pin used by a function may not also be a GPIO, nor the reverse.
	bool strict;
};

// A config word's encoding belongs to its controller.
struct pinconf_ops {
	int (*pin_config_get)(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *config);
	int (*pin_config_set)(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *configs,
			      unsigned int num_configs);
	int (*pin_config_group_get)(struct pinctrl_dev *pctldev, unsigned int selector, unsigned long *config);
	int (*pin_config_group_set)(struct pinctrl_dev *pctldev, unsigned int selector, unsigned long *configs,
				    unsigned int num_configs);
	void (*pin_config_dbg_show)(struct pinctrl_dev *pctldev, struct seq_file *s, unsigned int offset);
	void (*pin_config_group_dbg_show)(struct pinctrl_dev *pctldev, struct seq_file *s, unsigned int selector);
	void (*pin_config_config_dbg_show)(struct pinctrl_dev *pctldev, struct seq_file *s, unsigned long config);
};

// Filled in by the controller's driver and kept by pointer.
struct pinctrl_desc {
	const char *name;
	const struct pinctrl_pin_desc *pins;
	unsigned int npins;
	const struct pinctrl_ops *pctlops;
	const struct pinmux_ops *pmxops;
	const struct pinconf_ops *confops;
	struct module *owner;
	bool link_consumers;
};

enum pinctrl_map_type {
	PIN_MAP_TYPE_INVALID = 0,
	PIN_MAP_TYPE_DUMMY_STATE = 1,
	PIN_MAP_TYPE_MUX_GROUP = 2,
	PIN_MAP_TYPE_CONFIGS_PIN = 3,
	PIN_MAP_TYPE_CONFIGS_GROUP = 4,
};

struct pinctrl_map_mux {
	const char *group; // null: the function's first group
	const char *function;
};

struct pinctrl_map_configs {
	const char *group_or_pin;
	unsigned long *configs;
	unsigned int num_configs;
};

// One entry of a board map: device dev_name wants, in its state name, this
// mux or configuration on the controller whose device is ctrl_dev_name.
struct pinctrl_map {
	const char *dev_name;
	const char *name;
	enum pinctrl_map_type type;
	const char *ctrl_dev_name;
	union {
		struct pinctrl_map_mux mux;
		struct pinctrl_map_configs configs;
	} data;
};

// The driver core's record of a device's pins: its handle and the states
// it selects around a probe.
struct dev_pin_info {
	struct pinctrl *p;
	struct pinctrl_state *default_state;
	struct pinctrl_state *init_state;
};

// Generic configuration parameters, as the GPIO core packs them: the
// parameter in bits 0-7, its argument above.
enum pin_config_param {
	PIN_CONFIG_BIAS_DISABLE = 1,
	PIN_CONFIG_BIAS_PULL_DOWN = 3,
	PIN_CONFIG_BIAS_PULL_UP = 5,
	PIN_CONFIG_DRIVE_OPEN_DRAIN = 6,
	PIN_CONFIG_DRIVE_OPEN_SOURCE = 7,
	PIN_CONFIG_DRIVE_PUSH_PULL = 8,
	PIN_CONFIG_INPUT_DEBOUNCE = 11,
	PIN_CONFIG_PERSIST_STATE = 22,
};

inline unsigned long pinconf_to_config_packed(enum pin_config_param param, u32 argument)
{
	return (unsigned long)argument << 8 | (unsigned long)param;
}

inline enum pin_config_param pinconf_to_config_param(unsigned long config)
{
	return (enum pin_config_param)(config & 0xff);
}

inline u32 pinconf_to_config_argument(unsigned long config)
{
	return (u32)(config >> 8);
}

__BEGIN_DECLS
// Controllers.
struct pinctrl_dev *pinctrl_register(struct pinctrl_desc *pctldesc, struct device *dev, void *driver_data);
int pinctrl_register_and_init(struct pinctrl_desc *pctldesc, struct device *dev, void *driver_data,
			      struct pinctrl_dev **pctldev);
int pinctrl_enable(struct pinctrl_dev *pctldev);
void pinctrl_unregister(struct pinctrl_dev *pctldev);
struct pinctrl_dev *devm_pinctrl_register(struct device *dev, struct pinctrl_desc *pctldesc, void *driver_data);
int devm_pinctrl_register_and_init(struct device *dev, struct pinctrl_desc *pctldesc, void *driver_data,
				   struct pinctrl_dev **pctldev);
void devm_pinctrl_unregister(struct device *dev, struct pinctrl_dev *pctldev);
const char *pinctrl_dev_get_name(struct pinctrl_dev *pctldev);
const char *pinctrl_dev_get_devname(struct pinctrl_dev *pctldev);
void *pinctrl_dev_get_drvdata(struct pinctrl_dev *pctldev);
int pinctrl_get_group_pins(struct pinctrl_dev *pctldev, const char *pin_group, const unsigned int **pins,
			   unsigned int *num_pins);
// The controller registered with that device name or node, or null.
struct pinctrl_dev *get_pinctrl_dev_from_devname(const char *devname);
struct pinctrl_dev *get_pinctrl_dev_from_of_node(struct device_node *np);
struct pinctrl_dev *of_pinctrl_get(struct device_node *np);

// Board maps: the table is kept by pointer until it is unregistered.
int pinctrl_register_mappings(const struct pinctrl_map *maps, unsigned int num_maps);
void pinctrl_unregister_mappings(const struct pinctrl_map *map);
void pinctrl_provide_dummies(void);

// Consumers.
struct pinctrl *pinctrl_get(struct device *dev);
void pinctrl_put(struct pinctrl *p);
struct pinctrl *devm_pinctrl_get(struct device *dev);
void devm_pinctrl_put(struct pinctrl *p);
struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name);
int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *state);
int pinctrl_select_default_state(struct device *dev);
int pinctrl_init_done(struct device *dev);
int pinctrl_force_sleep(struct pinctrl_dev *pctldev);
int pinctrl_force_default(struct pinctrl_dev *pctldev);

// The GPIO side, by global GPIO number.
void pinctrl_add_gpio_range(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range);
void pinctrl_add_gpio_ranges(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *ranges, unsigned int nranges);
struct pinctrl_dev *pinctrl_find_and_add_gpio_range(const char *devname, struct pinctrl_gpio_range *range);
void pinctrl_remove_gpio_range(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range);
struct pinctrl_gpio_range *pinctrl_find_gpio_range_from_pin(struct pinctrl_dev *pctldev, unsigned int pin);
struct pinctrl_gpio_range *pinctrl_find_gpio_range_from_pin_nolock(struct pinctrl_dev *pctldev, unsigned int pin);
int pinctrl_gpio_request(unsigned int gpio);
void pinctrl_gpio_free(unsigned int gpio);
int pinctrl_gpio_direction_input(unsigned int gpio);
int pinctrl_gpio_direction_output(unsigned int gpio);
int pinctrl_gpio_set_config(unsigned int gpio, unsigned long config);
bool pinctrl_gpio_can_use_line(unsigned int gpio);

// Pin lists with arguments ("#pinctrl-cells").
int pinctrl_count_index_with_args(const struct device_node *np, const char *list_name);
int pinctrl_parse_index_with_args(const struct device_node *np, const char *list_name, int index,
				  struct of_phandle_args *out_args);

// Map-building helpers for controllers' dt_node_to_map.
int pinctrl_utils_reserve_map(struct pinctrl_dev *pctldev, struct pinctrl_map **map, unsigned int *reserved_maps,
			      unsigned int *num_maps, unsigned int reserve);
int pinctrl_utils_add_map_mux(struct pinctrl_dev *pctldev, struct pinctrl_map **map, unsigned int *reserved_maps,
			      unsigned int *num_maps, const char *group, const char *function);
int pinctrl_utils_add_map_configs(struct pinctrl_dev *pctldev, struct pinctrl_map **map, unsigned int *reserved_maps,
				  unsigned int *num_maps, const char *group, unsigned long *configs,
				  unsigned int num_configs, enum pinctrl_map_type type);
int pinctrl_utils_add_config(struct pinctrl_dev *pctldev, unsigned long **configs, unsigned int *num_configs,
			     unsigned long config);
void pinctrl_utils_free_map(struct pinctrl_dev *pctldev, struct pinctrl_map *map, unsigned int num_maps);
__END_DECLS
