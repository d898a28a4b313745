// Regulators: the registry of voltage and current regulators, the handles
// consumers switch and tune them through, and the helpers drivers build
// their operations from.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct regulator_dev;
struct regulator;
struct regmap;
struct gpio_desc;
struct device_node;
struct module;

#define REGULATOR_CHANGE_VOLTAGE 0x01
#define REGULATOR_CHANGE_CURRENT 0x02
#define REGULATOR_CHANGE_MODE 0x04
#define REGULATOR_CHANGE_STATUS 0x08
#define REGULATOR_CHANGE_DRMS 0x10
#define REGULATOR_CHANGE_BYPASS 0x20

#define REGULATOR_MODE_INVALID 0x0
#define REGULATOR_MODE_FAST 0x1
#define REGULATOR_MODE_NORMAL 0x2
#define REGULATOR_MODE_IDLE 0x4
#define REGULATOR_MODE_STANDBY 0x8

// Events on a regulator's notifier chain.
#define REGULATOR_EVENT_UNDER_VOLTAGE 0x01
#define REGULATOR_EVENT_OVER_CURRENT 0x02
#define REGULATOR_EVENT_REGULATION_OUT 0x04
#define REGULATOR_EVENT_FAIL 0x08
#define REGULATOR_EVENT_OVER_TEMP 0x10
#define REGULATOR_EVENT_FORCE_DISABLE 0x20
#define REGULATOR_EVENT_VOLTAGE_CHANGE 0x40
#define REGULATOR_EVENT_DISABLE 0x80
#define REGULATOR_EVENT_PRE_VOLTAGE_CHANGE 0x100
#define REGULATOR_EVENT_ABORT_VOLTAGE_CHANGE 0x200
#define REGULATOR_EVENT_PRE_DISABLE 0x400
#define REGULATOR_EVENT_ABORT_DISABLE 0x800
#define REGULATOR_EVENT_ENABLE 0x1000

enum regulator_type { REGULATOR_VOLTAGE = 0, REGULATOR_CURRENT = 1 };

enum regulator_status {
	REGULATOR_STATUS_OFF,
	REGULATOR_STATUS_ON,
	REGULATOR_STATUS_ERROR,
	REGULATOR_STATUS_FAST,
	REGULATOR_STATUS_NORMAL,
	REGULATOR_STATUS_IDLE,
	REGULATOR_STATUS_STANDBY,
	REGULATOR_STATUS_BYPASS,
	REGULATOR_STATUS_UNDEFINED,
};

enum regulator_active_discharge {
	REGULATOR_ACTIVE_DISCHARGE_DEFAULT,
	REGULATOR_ACTIVE_DISCHARGE_DISABLE,
	REGULATOR_ACTIVE_DISCHARGE_ENABLE,
};

enum regulator_get_type { NORMAL_GET, EXCLUSIVE_GET, OPTIONAL_GET, MAX_GET_TYPE };

// System states a regulator keeps settings for, as the power-management
// core numbers them.
#define REGULATOR_STATE_RUNNING 0
#define REGULATOR_STATE_STANDBY 2
#define REGULATOR_STATE_MEM 3
#define REGULATOR_STATE_DISK 4
#define REGULATOR_STATES_NUM 5

struct linear_range;

struct regulator_ops {
	int (*list_voltage)(struct regulator_dev *, unsigned int selector);
	int (*set_voltage)(struct regulator_dev *, int min_uV, int max_uV, unsigned int *selector);
	int (*map_voltage)(struct regulator_dev *, int min_uV, int max_uV);
	int (*set_voltage_sel)(struct regulator_dev *, unsigned int selector);
	int (*get_voltage)(struct regulator_dev *);
	int (*get_voltage_sel)(struct regulator_dev *);
	int (*set_current_limit)(struct regulator_dev *, int min_uA, int max_uA);
	int (*get_current_limit)(struct regulator_dev *);
	int (*set_input_current_limit)(struct regulator_dev *, int lim_uA);
	int (*set_over_current_protection)(struct regulator_dev *);
	int (*set_active_discharge)(struct regulator_dev *, bool enable);
	int (*enable)(struct regulator_dev *);
	int (*disable)(struct regulator_dev *);
	int (*is_enabled)(struct regulator_dev *);
	int (*set_mode)(struct regulator_dev *, unsigned int mode);
	unsigned int (*get_mode)(struct regulator_dev *);
	int (*get_error_flags)(struct regulator_dev *, unsigned int *flags);
	int (*enable_time)(struct regulator_dev *);
	int (*set_ramp_delay)(struct regulator_dev *, int ramp_delay);
	int (*set_voltage_time)(struct regulator_dev *, int old_uV, int new_uV);
	int (*set_voltage_time_sel)(struct regulator_dev *, unsigned int old_selector, unsigned int new_selector);
	int (*set_soft_start)(struct regulator_dev *);
	int (*get_status)(struct regulator_dev *);
	unsigned int (*get_optimum_mode)(struct regulator_dev *, int input_uV, int output_uV, int load_uA);
	int (*set_load)(struct regulator_dev *, int load_uA);
	int (*set_bypass)(struct regulator_dev *, bool enable);
	int (*get_bypass)(struct regulator_dev *, bool *enable);
	int (*set_suspend_voltage)(struct regulator_dev *, int uV);
	int (*set_suspend_enable)(struct regulator_dev *);
	int (*set_suspend_disable)(struct regulator_dev *);
	int (*set_suspend_mode)(struct regulator_dev *, unsigned int mode);
	int (*resume)(struct regulator_dev *);
	int (*set_pull_down)(struct regulator_dev *);
};

struct regulator_config;

struct regulator_desc {
	const char *name;
	const char *supply_name;
	const char *of_match;
	const char *regulators_node;
	int (*of_parse_cb)(struct device_node *, const struct regulator_desc *, struct regulator_config *);
	int id;
	unsigned int continuous_voltage_range : 1;
	unsigned int n_voltages;
	unsigned int n_current_limits;
	const struct regulator_ops *ops;
	int irq;
	enum regulator_type type;
	struct module *owner;

	unsigned int min_uV;
	unsigned int uV_step;
	unsigned int linear_min_sel;
	int fixed_uV;
	unsigned int ramp_delay;
	int min_dropout_uV;

	const struct linear_range *linear_ranges;
	const unsigned int *linear_range_selectors;
	int n_linear_ranges;

	const unsigned int *volt_table;
	const unsigned int *curr_table;

	unsigned int vsel_range_reg;
	unsigned int vsel_range_mask;
	unsigned int vsel_reg;
	unsigned int vsel_mask;
	unsigned int vsel_step;
	unsigned int csel_reg;
	unsigned int csel_mask;
	unsigned int apply_reg;
	unsigned int apply_bit;
	unsigned int enable_reg;
	unsigned int enable_mask;
	unsigned int enable_val;
	unsigned int disable_val;
	bool enable_is_inverted;
	unsigned int bypass_reg;
	unsigned int bypass_mask;
	unsigned int bypass_val_on;
	unsigned int bypass_val_off;
	unsigned int active_discharge_on;
	unsigned int active_discharge_off;
	unsigned int active_discharge_mask;
	unsigned int active_discharge_reg;
	unsigned int soft_start_reg;
	unsigned int soft_start_mask;
	unsigned int soft_start_val_on;
	unsigned int pull_down_reg;
	unsigned int pull_down_mask;
	unsigned int pull_down_val_on;
	unsigned int ramp_reg;
	unsigned int ramp_mask;
	const unsigned int *ramp_delay_table;
	unsigned int n_ramp_values;

	unsigned int enable_time;
	unsigned int off_on_delay;
	unsigned int poll_enabled_time;

	unsigned int (*of_map_mode)(unsigned int mode);
};

struct regulator_state {
	int uV;
	int min_uV;
	int max_uV;
	unsigned int mode;
	int enabled;
	bool changeable;
};

struct regulation_constraints {
	const char *name;
	int min_uV;
	int max_uV;
	int uV_offset;
	int min_uA;
	int max_uA;
	int ilim_uA;
	int system_load;
	u32 *max_spread;
	int max_uV_step;
	unsigned int valid_modes_mask;
	unsigned int valid_ops_mask;
	int input_uV;
	struct regulator_state state_disk;
	struct regulator_state state_mem;
	struct regulator_state state_standby;
	unsigned int initial_state;
	unsigned int initial_mode;
	unsigned int ramp_delay;
	unsigned int settling_time;
	unsigned int settling_time_up;
	unsigned int settling_time_down;
	unsigned int enable_time;
	unsigned int active_discharge;
	unsigned int always_on : 1;
	unsigned int boot_on : 1;
	unsigned int apply_uV : 1;
	unsigned int ramp_disable : 1;
	unsigned int soft_start : 1;
	unsigned int pull_down : 1;
	unsigned int over_current_protection : 1;
};

struct regulator_consumer_supply {
	const char *dev_name;
	const char *supply;
};

#define REGULATOR_SUPPLY(_name, _dev_name)             \
	{                                              \
		.dev_name = _dev_name, .supply = _name \
	}

struct regulator_init_data {
	const char *supply_regulator;
	struct regulation_constraints constraints;
	int num_consumer_supplies;
	struct regulator_consumer_supply *consumer_supplies;
	int (*regulator_init)(void *driver_data);
	void *driver_data;
};

struct regulator_config {
	struct device *dev;
	const struct regulator_init_data *init_data;
	void *driver_data;
	struct device_node *of_node;
	struct regmap *regmap;
	struct gpio_desc *ena_gpiod;
};

struct regulator_enable_gpio {
	struct list_head list;
	struct gpio_desc *gpiod;
	u32 enable_count;
	u32 request_count;
};

struct regulator_coupler;

struct coupling_desc {
	struct regulator_dev **coupled_rdevs;
	struct regulator_coupler *coupler;
	int n_resolved;
	int n_coupled;
};

struct regulator_coupler {
	struct list_head list;
	int (*attach_regulator)(struct regulator_coupler *coupler, struct regulator_dev *rdev);
	int (*detach_regulator)(struct regulator_coupler *coupler, struct regulator_dev *rdev);
	int (*balance_voltage)(struct regulator_coupler *coupler, struct regulator_dev *rdev, int state);
};

struct regulator_dev {
	const struct regulator_desc *desc;
	int exclusive;
	u32 use_count;
	u32 open_count;
	u32 bypass_count;

	struct list_head list;
	// Guarded by the regulator's own lock.
	struct list_head consumer_list;
	struct coupling_desc coupling_desc;
	struct blocking_notifier_head notifier;
	struct ww_mutex mutex;
	// Guarded by regulator_nesting_mutex.
	struct task_struct *mutex_owner;
	int ref_cnt;
	struct module *owner;

	struct device dev;
	struct regulation_constraints *constraints;
	struct regulator *supply;
	const char *supply_name;
	struct regmap *regmap;
	struct delayed_work disable_work;
	void *reg_data;
	struct dentry *debugfs;
	struct regulator_enable_gpio *ena_pin;
	unsigned int ena_gpio_state : 1;
	unsigned int is_switch : 1;
	unsigned long last_off_jiffy;
};

struct regulator_voltage {
	int min_uV;
	int max_uV;
};

struct regulator {
	struct device *dev;
	struct list_head list;
	unsigned int always_on : 1;
	unsigned int bypass : 1;
	unsigned int device_link : 1;
	int uA_load;
	unsigned int enable_count;
	unsigned int deferred_disables;
	struct regulator_voltage voltage[REGULATOR_STATES_NUM];
	const char *supply_name;
	struct regulator_dev *rdev;
	struct dentry *debugfs;
};

struct regulator_map {
	struct list_head list;
	const char *dev_name;
	const char *supply;
	struct regulator_dev *regulator;
};

struct regulator_supply_alias {
	struct list_head list;
	struct device *src_dev;
	const char *src_supply;
	struct device *alias_dev;
	const char *alias_supply;
};

struct regulator_bulk_data {
	const char *supply;
	struct regulator *consumer;
	int ret;
};

struct pre_voltage_change_data {
	unsigned long old_uV;
	unsigned long min_uV;
	unsigned long max_uV;
};

struct fixed_voltage_config {
	const char *supply_name;
	const char *input_supply;
	int microvolts;
	unsigned int startup_delay;
	unsigned int off_on_delay;
	unsigned int enabled_at_boot : 1;
	struct regulator_init_data *init_data;
};

// One regulator a driver looks for among a node's children: by name (or
// the child's "regulator-compatible"), given its init data and node.
struct of_regulator_match {
	const char *name;
	void *driver_data;
	struct regulator_init_data *init_data;
	struct device_node *of_node;
	const struct regulator_desc *desc;
};

struct platform_device;

__BEGIN_DECLS
extern struct mutex regulator_list_mutex;
extern struct class_ regulator_class;
extern struct list_head regulator_map_list;
extern struct list_head regulator_ena_gpio_list;
extern struct regulator_dev *dummy_regulator_rdev;
extern bool has_full_constraints;

// Drivers.
struct regulator_dev *regulator_register(const struct regulator_desc *desc, const struct regulator_config *config);
void regulator_unregister(struct regulator_dev *rdev);
struct regulator_dev *devm_regulator_register(struct device *dev, const struct regulator_desc *desc,
					      const struct regulator_config *config);
void devm_regulator_unregister(struct device *dev, struct regulator_dev *rdev);
void regulator_has_full_constraints(void);
bool have_full_constraints(void);
void *rdev_get_drvdata(struct regulator_dev *rdev);
int rdev_get_id(struct regulator_dev *rdev);
struct device *rdev_get_dev(struct regulator_dev *rdev);
struct regmap *rdev_get_regmap(struct regulator_dev *rdev);
void *regulator_get_init_drvdata(struct regulator_init_data *reg_init_data);
const char *rdev_get_name(struct regulator_dev *rdev);
int regulator_notifier_call_chain(struct regulator_dev *rdev, unsigned long event, void *data);
bool regulator_ops_is_valid(struct regulator_dev *rdev, int ops);
struct regulator_state *regulator_get_suspend_state(struct regulator_dev *rdev, int state);
int regulator_ena_gpio_ctrl(struct regulator_dev *rdev, bool enable);
int regulator_init(void);
int regulator_init_complete(void);
void regulator_late_cleanup_all(void);

// Look-up, supplies and locks.
int regulator_register_supply_alias(struct device *dev, const char *id, struct device *alias_dev, const char *alias_id);
void regulator_unregister_supply_alias(struct device *dev, const char *id);
// All or none: on a failure the aliases made so far are removed.
int regulator_bulk_register_supply_alias(struct device *dev, const char *const *id, struct device *alias_dev,
					 const char *const *alias_id, int num_id);
void regulator_bulk_unregister_supply_alias(struct device *dev, const char *const *id, int num_id);
struct regulator_dev *regulator_dev_lookup(struct device *dev, const char *supply);
int regulator_resolve_supply(struct regulator_dev *rdev);
void regulator_lock(struct regulator_dev *rdev);
void regulator_unlock(struct regulator_dev *rdev);
int regulator_lock_nested(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx);
void regulator_lock_dependent(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx);
void regulator_unlock_dependent(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx);
void regulator_lock_two(struct regulator_dev *rdev1, struct regulator_dev *rdev2, struct ww_acquire_ctx *ww_ctx);
void regulator_unlock_two(struct regulator_dev *rdev1, struct regulator_dev *rdev2, struct ww_acquire_ctx *ww_ctx);

// Consumers.
struct regulator *regulator_get(struct device *dev, const char *id);
struct regulator *regulator_get_exclusive(struct device *dev, const char *id);
struct regulator *regulator_get_optional(struct device *dev, const char *id);
void regulator_put(struct regulator *regulator);
struct regulator *devm_regulator_get(struct device *dev, const char *id);
struct regulator *devm_regulator_get_exclusive(struct device *dev, const char *id);
struct regulator *devm_regulator_get_optional(struct device *dev, const char *id);
void devm_regulator_put(struct regulator *regulator);
int devm_regulator_bulk_get(struct device *dev, int num_consumers, struct regulator_bulk_data *consumers);
int devm_regulator_register_supply_alias(struct device *dev, const char *id, struct device *alias_dev,
					 const char *alias_id);
void devm_regulator_unregister_supply_alias(struct device *dev, const char *id);
int devm_regulator_bulk_register_supply_alias(struct device *dev, const char *const *id, struct device *alias_dev,
					      const char *const *alias_id, int num_id);
void devm_regulator_bulk_unregister_supply_alias(struct device *dev, const char *const *id, int num_id);
int devm_regulator_register_notifier(struct regulator *regulator, struct notifier_block *nb);
void devm_regulator_unregister_notifier(struct regulator *regulator, struct notifier_block *nb);
void regulator_bulk_set_supply_names(struct regulator_bulk_data *consumers, const char *const *supply_names,
				     unsigned int num_supplies);
int regulator_bulk_get(struct device *dev, int num_consumers, struct regulator_bulk_data *consumers);
void regulator_bulk_free(int num_consumers, struct regulator_bulk_data *consumers);
int regulator_bulk_enable(int num_consumers, struct regulator_bulk_data *consumers);
int regulator_bulk_disable(int num_consumers, struct regulator_bulk_data *consumers);
// Every element forced off, each result in its record: the first failure.
int regulator_bulk_force_disable(int num_consumers, struct regulator_bulk_data *consumers);
int regulator_enable(struct regulator *regulator);
int regulator_disable(struct regulator *regulator);
int regulator_force_disable(struct regulator *regulator);
int regulator_disable_deferred(struct regulator *regulator, int ms);
int regulator_allow_bypass(struct regulator *regulator, bool enable);
int regulator_suspend_enable(struct regulator_dev *rdev, int state);
int regulator_suspend_disable(struct regulator_dev *rdev, int state);
int regulator_is_enabled(struct regulator *regulator);
int regulator_set_load(struct regulator *regulator, int uA_load);
int regulator_set_mode(struct regulator *regulator, unsigned int mode);
unsigned int regulator_get_mode(struct regulator *regulator);
int regulator_set_current_limit(struct regulator *regulator, int min_uA, int max_uA);
int regulator_get_current_limit(struct regulator *regulator);
int regulator_get_error_flags(struct regulator *regulator, unsigned int *flags);
// The regulator_status a mode reports as (UNDEFINED for no single mode).
int regulator_mode_to_status(unsigned int mode);
int regulator_register_notifier(struct regulator *regulator, struct notifier_block *nb);
int regulator_unregister_notifier(struct regulator *regulator, struct notifier_block *nb);
void *regulator_get_drvdata(struct regulator *regulator);
void regulator_set_drvdata(struct regulator *regulator, void *data);
bool regulator_is_equal(struct regulator *reg1, struct regulator *reg2);
// The hardware behind a handle: its register map (-EOPNOTSUPP without
// one), and, for a selector the register-map helper writes, the selector
// register and mask and the value a selector is written as.
struct regmap *regulator_get_regmap(struct regulator *regulator);
int regulator_get_hardware_vsel_register(struct regulator *regulator, unsigned int *vsel_reg, unsigned int *vsel_mask);
int regulator_list_hardware_vsel(struct regulator *regulator, unsigned int selector);
unsigned int regulator_get_linear_step(struct regulator *regulator);

// Voltages.
int regulator_set_voltage(struct regulator *regulator, int min_uV, int max_uV);
int regulator_set_suspend_voltage(struct regulator *regulator, int min_uV, int max_uV, int state);
int regulator_sync_voltage(struct regulator *regulator);
int regulator_get_voltage(struct regulator *regulator);
int regulator_get_voltage_rdev(struct regulator_dev *rdev);
int regulator_count_voltages(struct regulator *regulator);
int regulator_list_voltage(struct regulator *regulator, unsigned int selector);
int regulator_is_supported_voltage(struct regulator *regulator, int min_uV, int max_uV);
int regulator_set_voltage_time(struct regulator *regulator, int old_uV, int new_uV);
// A driver's set_voltage_time_sel: the time to ramp between the voltages
// of two selectors.
int regulator_set_voltage_time_sel(struct regulator_dev *rdev, unsigned int old_selector, unsigned int new_selector);
int regulator_map_voltage(struct regulator_dev *rdev, int min_uV, int max_uV);

// Helpers for drivers' operations.
int regulator_list_voltage_linear(struct regulator_dev *rdev, unsigned int selector);
int regulator_map_voltage_linear(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_list_voltage_table(struct regulator_dev *rdev, unsigned int selector);
int regulator_map_voltage_iterate(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_map_voltage_ascend(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_desc_list_voltage_linear_range(const struct regulator_desc *desc, unsigned int selector);
int regulator_list_voltage_linear_range(struct regulator_dev *rdev, unsigned int selector);
int regulator_map_voltage_linear_range(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_list_voltage_pickable_linear_range(struct regulator_dev *rdev, unsigned int selector);
int regulator_map_voltage_pickable_linear_range(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_range_selector_to_index(struct regulator_dev *rdev, unsigned int rval);
int regulator_get_voltage_sel_pickable_regmap(struct regulator_dev *rdev);
int regulator_set_voltage_sel_pickable_regmap(struct regulator_dev *rdev, unsigned int sel);
int regulator_is_enabled_regmap(struct regulator_dev *rdev);
int regulator_enable_regmap(struct regulator_dev *rdev);
int regulator_disable_regmap(struct regulator_dev *rdev);
int regulator_get_voltage_sel_regmap(struct regulator_dev *rdev);
int regulator_set_voltage_sel_regmap(struct regulator_dev *rdev, unsigned int sel);
int regulator_set_current_limit_regmap(struct regulator_dev *rdev, int min_uA, int max_uA);
int regulator_get_current_limit_regmap(struct regulator_dev *rdev);
int regulator_set_ramp_delay_regmap(struct regulator_dev *rdev, int ramp_delay);
int regulator_get_bypass_regmap(struct regulator_dev *rdev, bool *enable);
int regulator_set_bypass_regmap(struct regulator_dev *rdev, bool enable);
int regulator_set_soft_start_regmap(struct regulator_dev *rdev);
int regulator_set_pull_down_regmap(struct regulator_dev *rdev);
int regulator_set_active_discharge_regmap(struct regulator_dev *rdev, bool enable);

// Device tree.
struct regulator_init_data *of_get_regulator_init_data(struct device *dev, struct device_node *node,
						       const struct regulator_desc *desc);
struct regulator_init_data *regulator_of_get_init_data(struct device *dev, const struct regulator_desc *desc,
						       struct regulator_config *config, struct device_node **node);
struct regulator_dev *of_find_regulator_by_node(struct device_node *np);
int of_regulator_match(struct device *dev, struct device_node *node, struct of_regulator_match *matches,
		       unsigned int num_matches);

// Dummy and fixed-voltage regulators.
int regulator_dummy_init(void);
int regulator_fixed_voltage_init(void);
int reg_clock_enable(struct regulator_dev *rdev);
int reg_clock_disable(struct regulator_dev *rdev);
int reg_clock_is_enabled(struct regulator_dev *rdev);
struct platform_device *regulator_register_always_on(int id, const char *name,
						     struct regulator_consumer_supply *supplies, int num_supplies,
						     int uV);
__END_DECLS
