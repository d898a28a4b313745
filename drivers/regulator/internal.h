// What the regulator core's files share among themselves.
#pragma once

#include <ovrin/err.h>
#include <ovrin/regulator.h>

static inline struct regulator *err_handle(long err)
{
	return static_cast<struct regulator *>(ERR_PTR(err));
}

__BEGIN_DECLS
extern struct mutex regulator_nesting_mutex;
extern struct ww_class regulator_ww_class;
extern struct list_head regulator_supply_alias_list;
extern struct list_head regulator_coupler_list;

struct regulator *create_regulator(struct regulator_dev *rdev, struct device *dev, const char *supply_name);
void _regulator_put(struct regulator *regulator);
int _regulator_do_enable(struct regulator_dev *rdev);
int _regulator_do_disable(struct regulator_dev *rdev);
int _regulator_is_enabled(struct regulator_dev *rdev);
int drms_uA_update(struct regulator_dev *rdev);
// Clamps a current request to the constraints: -EPERM when they allow no
// change, -EINVAL when nothing is left of it.
int regulator_check_current_limit(struct regulator_dev *rdev, int *min_uA, int *max_uA);
void regulator_disable_work(struct work_struct *work);
int _regulator_do_set_voltage(struct regulator_dev *rdev, int min_uV, int max_uV);
int regulator_balance_voltage(struct regulator_dev *rdev, int state);
int regulator_set_voltage_rdev(struct regulator_dev *rdev, int min_uV, int max_uV, int state);
int regulator_do_balance_voltage(struct regulator_dev *rdev, int state, bool skip_coupled);
struct regulator_supply_alias *regulator_find_supply_alias(struct device *dev, const char *supply);
// A registering regulator's consumer-supply mappings: one added (-EBUSY
// when the consumer's supply is mapped already), all of them dropped
// (under regulator_list_mutex) (lookup.cpp).
int set_consumer_device_supply(struct regulator_dev *rdev, const char *consumer_dev_name, const char *supply);
void unset_regulator_supplies(struct regulator_dev *rdev);
int regulator_coupler_register(struct regulator_coupler *coupler);
// A registering regulator's coupled set (coupling.cpp): its table of
// partners and its coupler; the partners registered so far linked in, both
// ways (under regulator_list_mutex); the links undone and the table freed
// (under regulator_list_mutex).
int regulator_init_coupling(struct regulator_dev *rdev);
void regulator_resolve_coupling(struct regulator_dev *rdev);
void regulator_remove_coupling(struct regulator_dev *rdev);
// Registers the generic coupler, at the framework's start.
void regulator_coupling_init(void);
int of_get_n_coupled(struct regulator_dev *rdev);
bool of_check_coupling_data(struct regulator_dev *rdev);
struct regulator_dev *of_parse_coupled_regulator(struct regulator_dev *rdev, int index);
int _notifier_call_chain(struct regulator_dev *rdev, unsigned long event, void *data);
// After a deadlock in taking a set of regulators: wait for the lock that
// caused it, holding nothing else, and count it as held (the caller gives
// it back once the whole set is taken).
void regulator_lock_contended(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx);
// Applies the machine constraints of a registering regulator
// (constraints.cpp).
int set_machine_constraints(struct regulator_dev *rdev);
// A consumer handle of the kind asked for (consumer.cpp).
struct regulator *_regulator_get(struct device *dev, const char *id, enum regulator_get_type get_type);

// The views: attributes, and the debugfs tree once debugfs is up.
extern struct dentry *regulator_debugfs_root;
void regulator_views_init(void);
int regulator_debugfs_init(void);
void rdev_init_debugfs(struct regulator_dev *rdev);
void rdev_remove_debugfs(struct regulator_dev *rdev);
void regulator_debugfs_add_handle(struct regulator *regulator);
void regulator_debugfs_remove_handle(struct regulator *regulator);
__END_DECLS

inline struct regulator_dev *dev_to_rdev(struct device *dev)
{
	return container_of(dev, struct regulator_dev, dev);
}
