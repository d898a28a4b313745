// What the regulator framework shows: the read-only attributes of each
// regulator device in class "regulator", and the debugfs tree under
// "regulator" (per-regulator counters, per-handle requests, the supply map
// and the summary table).  Everything here only reads the core's state.
#include "internal.h"

#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>

extern "C" {
struct dentry *regulator_debugfs_root;
}

namespace {

// ---------------------------------------------------------------------------
// Attributes.

const char *regulator_opmode_to_str(int mode)
{
	switch (mode) {
	case REGULATOR_MODE_FAST:
		return "fast";
	case REGULATOR_MODE_NORMAL:
		return "normal";
	case REGULATOR_MODE_IDLE:
		return "idle";
	case REGULATOR_MODE_STANDBY:
		return "standby";
	}
	return "unknown";
}

struct regulator_dev *attr_rdev(struct device *dev)
{
	return dev_to_rdev(dev);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%s\n", rdev_get_name(attr_rdev(dev)));
}

ssize_t num_users_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", int(attr_rdev(dev)->use_count));
}

ssize_t type_show(struct device *dev, struct device_attribute *, char *buf)
{
	switch (attr_rdev(dev)->desc->type) {
	case REGULATOR_VOLTAGE:
		return sysfs_emit(buf, "voltage\n");
	case REGULATOR_CURRENT:
		return sysfs_emit(buf, "current\n");
	}
	return sysfs_emit(buf, "unknown\n");
}

ssize_t microvolts_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	regulator_lock(rdev);
	int uV = regulator_get_voltage_rdev(rdev);
	regulator_unlock(rdev);
	if (uV < 0)
		return uV;
	return sysfs_emit(buf, "%d\n", uV);
}

ssize_t microamps_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	regulator_lock(rdev);
	int uA = rdev->desc->ops->get_current_limit(rdev);
	regulator_unlock(rdev);
	return sysfs_emit(buf, "%d\n", uA);
}

ssize_t opmode_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	regulator_lock(rdev);
	int mode = int(rdev->desc->ops->get_mode(rdev));
	regulator_unlock(rdev);
	return sysfs_emit(buf, "%s\n", regulator_opmode_to_str(mode));
}

ssize_t state_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	regulator_lock(rdev);
	int state = _regulator_is_enabled(rdev);
	regulator_unlock(rdev);
	const char *text = state > 0 ? "enabled" : state == 0 ? "disabled" : "unknown";
	return sysfs_emit(buf, "%s\n", text);
}

constexpr const char *status_names[] = {"off",	"on",	   "error",  "fast",	 "normal",
					"idle", "standby", "bypass", "undefined"};

ssize_t status_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	int status = rdev->desc->ops->get_status(rdev);
	if (status < 0)
		return status;
	if (status >= int(ARRAY_SIZE(status_names)))
		return -ERANGE;
	return sysfs_emit(buf, "%s\n", status_names[status]);
}

ssize_t bypass_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	bool bypassed;
	const char *text;
	if (rdev->desc->ops->get_bypass(rdev, &bypassed))
		text = "unknown";
	else
		text = bypassed ? "enabled" : "disabled";
	return sysfs_emit(buf, "%s\n", text);
}

ssize_t requested_microamps_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	struct regulator *regulator;
	int uA = 0;
	regulator_lock(rdev);
	list_for_each_entry(regulator, &rdev->consumer_list, list) {
		if (regulator->enable_count)
			uA += regulator->uA_load;
	}
	regulator_unlock(rdev);
	return sysfs_emit(buf, "%d\n", uA);
}

ssize_t constraint_show(struct device *dev, char *buf, int regulation_constraints::*field)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	if (!rdev->constraints)
		return sysfs_emit(buf, "constraint not defined\n");
	return sysfs_emit(buf, "%d\n", rdev->constraints->*field);
}

ssize_t min_microvolts_show(struct device *dev, struct device_attribute *, char *buf)
{
	return constraint_show(dev, buf, &regulation_constraints::min_uV);
}

ssize_t max_microvolts_show(struct device *dev, struct device_attribute *, char *buf)
{
	return constraint_show(dev, buf, &regulation_constraints::max_uV);
}

ssize_t min_microamps_show(struct device *dev, struct device_attribute *, char *buf)
{
	return constraint_show(dev, buf, &regulation_constraints::min_uA);
}

ssize_t max_microamps_show(struct device *dev, struct device_attribute *, char *buf)
{
	return constraint_show(dev, buf, &regulation_constraints::max_uA);
}

// The suspend state an attribute's name starts with ("suspend_standby_",
// "suspend_mem_", "suspend_disk_").
const struct regulator_state *suspend_state(struct device *dev, struct device_attribute *attr)
{
	struct regulator_dev *rdev = attr_rdev(dev);
	const char *which = attr->attr.name + sizeof "suspend_" - 1;
	int state = which[0] == 's'   ? REGULATOR_STATE_STANDBY
		    : which[0] == 'm' ? REGULATOR_STATE_MEM
				      : REGULATOR_STATE_DISK;
	return regulator_get_suspend_state(rdev, state);
}

ssize_t suspend_state_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct regulator_state *rstate = suspend_state(dev, attr);
	// 2 is "on in suspend"; 1 ("off") and 0 (no setting) both read disabled.
	return sysfs_emit(buf, "%s\n", rstate && rstate->enabled == 2 ? "enabled" : "disabled");
}

ssize_t suspend_microvolts_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct regulator_state *rstate = suspend_state(dev, attr);
	return sysfs_emit(buf, "%d\n", rstate ? rstate->uV : 0);
}

ssize_t suspend_mode_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct regulator_state *rstate = suspend_state(dev, attr);
	return sysfs_emit(buf, "%s\n", regulator_opmode_to_str(rstate ? int(rstate->mode) : 0));
}

// The attributes in the order they are listed.
enum attr_index {
	A_NAME,
	A_NUM_USERS,
	A_TYPE,
	A_MICROVOLTS,
	A_MICROAMPS,
	A_OPMODE,
	A_STATE,
	A_STATUS,
	A_BYPASS,
	A_REQUESTED_MICROAMPS,
	A_MIN_MICROVOLTS,
	A_MAX_MICROVOLTS,
	A_MIN_MICROAMPS,
	A_MAX_MICROAMPS,
	A_SUSPEND_STANDBY_STATE,
	A_SUSPEND_MEM_STATE,
	A_SUSPEND_DISK_STATE,
	A_SUSPEND_STANDBY_MICROVOLTS,
	A_SUSPEND_MEM_MICROVOLTS,
	A_SUSPEND_DISK_MICROVOLTS,
	A_SUSPEND_STANDBY_MODE,
	A_SUSPEND_MEM_MODE,
	A_SUSPEND_DISK_MODE,
	A_COUNT,
};

#define REG_ATTR(_name, _show) __ATTR(_name, 0444, _show, nullptr)

constexpr struct device_attribute regulator_files[A_COUNT] = {
	REG_ATTR(name, name_show),
	REG_ATTR(num_users, num_users_show),
	REG_ATTR(type, type_show),
	REG_ATTR(microvolts, microvolts_show),
	REG_ATTR(microamps, microamps_show),
	REG_ATTR(opmode, opmode_show),
	REG_ATTR(state, state_show),
	REG_ATTR(status, status_show),
	REG_ATTR(bypass, bypass_show),
	REG_ATTR(requested_microamps, requested_microamps_show),
	REG_ATTR(min_microvolts, min_microvolts_show),
	REG_ATTR(max_microvolts, max_microvolts_show),
	REG_ATTR(min_microamps, min_microamps_show),
	REG_ATTR(max_microamps, max_microamps_show),
	REG_ATTR(suspend_standby_state, suspend_state_show),
	REG_ATTR(suspend_mem_state, suspend_state_show),
	REG_ATTR(suspend_disk_state, suspend_state_show),
	REG_ATTR(suspend_standby_microvolts, suspend_microvolts_show),
	REG_ATTR(suspend_mem_microvolts, suspend_microvolts_show),
	REG_ATTR(suspend_disk_microvolts, suspend_microvolts_show),
	REG_ATTR(suspend_standby_mode, suspend_mode_show),
	REG_ATTR(suspend_mem_mode, suspend_mode_show),
	REG_ATTR(suspend_disk_mode, suspend_mode_show),
};

// Filled at start-up from the read-only table: sysfs only hands the files
// back to their callbacks.
struct attribute *regulator_dev_attrs[A_COUNT + 1];

// Whether the regulator reports a voltage at all (tried in this order).
bool shows_voltage(struct regulator_dev *rdev)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if ((ops->get_voltage && ops->get_voltage(rdev) >= 0) ||
	    (ops->get_voltage_sel && ops->get_voltage_sel(rdev) >= 0) ||
	    (ops->list_voltage && ops->list_voltage(rdev, 0) >= 0))
		return true;
	return rdev->desc->fixed_uV && rdev->desc->n_voltages == 1;
}

umode_t regulator_attr_is_visible(struct kobject *kobj, struct attribute *attr, int idx)
{
	struct device *dev = container_of(kobj, struct device, kobj);
	struct regulator_dev *rdev = dev_to_rdev(dev);
	const struct regulator_ops *ops = rdev->desc->ops;
	umode_t mode = attr->mode;
	switch (idx) {
	case A_NAME:
	case A_NUM_USERS:
	case A_TYPE:
	case A_REQUESTED_MICROAMPS:
	case A_SUSPEND_STANDBY_STATE:
	case A_SUSPEND_MEM_STATE:
	case A_SUSPEND_DISK_STATE:
		return mode;
	case A_MICROVOLTS:
		return shows_voltage(rdev) ? mode : 0;
	case A_MICROAMPS:
		return ops->get_current_limit ? mode : 0;
	case A_OPMODE:
		return ops->get_mode ? mode : 0;
	case A_STATE:
		return rdev->ena_pin || ops->is_enabled ? mode : 0;
	case A_STATUS:
		return ops->get_status ? mode : 0;
	case A_BYPASS:
		return ops->get_bypass ? mode : 0;
	case A_MIN_MICROVOLTS:
	case A_MAX_MICROVOLTS:
		return ops->set_voltage || ops->set_voltage_sel ? mode : 0;
	case A_MIN_MICROAMPS:
	case A_MAX_MICROAMPS:
		return ops->set_current_limit ? mode : 0;
	case A_SUSPEND_STANDBY_MICROVOLTS:
	case A_SUSPEND_MEM_MICROVOLTS:
	case A_SUSPEND_DISK_MICROVOLTS:
		return ops->set_suspend_voltage ? mode : 0;
	case A_SUSPEND_STANDBY_MODE:
	case A_SUSPEND_MEM_MODE:
	case A_SUSPEND_DISK_MODE:
		return ops->set_suspend_mode ? mode : 0;
	}
	return 0;
}

constinit const struct attribute_group regulator_dev_group = {
	.is_visible = regulator_attr_is_visible,
	.attrs = regulator_dev_attrs,
};
constinit const struct attribute_group *const regulator_dev_groups[] = {&regulator_dev_group, nullptr};

// ---------------------------------------------------------------------------
// debugfs.

ssize_t constraint_flags_read_file(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *regulator = static_cast<const struct regulator *>(file->private_data);
	const struct regulation_constraints *c = regulator->rdev->constraints;
	if (!c)
		return 0;
	constexpr size_t size = 4096;
	char *buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int len = snprintf(buf, size,
			   "always_on: %u\nboot_on: %u\napply_uV: %u\nramp_disable: %u\nsoft_start: %u\n"
			   "pull_down: %u\nover_current_protection: %u\n",
			   c->always_on, c->boot_on, c->apply_uV, c->ramp_disable, c->soft_start, c->pull_down,
			   c->over_current_protection);
	ssize_t ret = simple_read_from_buffer(user_buf.cast<void>(), count, ppos, buf, size_t(len));
	kfree(buf);
	return ret;
}

constexpr struct file_operations constraint_flags_fops = {
	.llseek = default_llseek,
	.read = constraint_flags_read_file,
	.open = simple_open,
};

int supply_map_show(struct seq_file *sf, void *)
{
	struct regulator_map *map;
	list_for_each_entry(map, &regulator_map_list, list)
		seq_printf(sf, "%s -> %s.%s\n", rdev_get_name(map->regulator), map->dev_name, map->supply);
	return 0;
}

// The summary: every regulator locked at once.
struct summary_lock_data {
	struct ww_acquire_ctx *ww_ctx;
	struct regulator_dev **new_contended_rdev;
	struct regulator_dev **old_contended_rdev;
};

int regulator_summary_lock_one(struct device *dev, void *data)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	auto *lock_data = static_cast<struct summary_lock_data *>(data);
	if (rdev != *lock_data->old_contended_rdev) {
		int ret = regulator_lock_nested(rdev, lock_data->ww_ctx);
		if (ret == -EDEADLK) {
			*lock_data->new_contended_rdev = rdev;
			return ret;
		}
		WARN_ON_ONCE(ret);
		return 0;
	}
	*lock_data->old_contended_rdev = nullptr;
	return 0;
}

int regulator_summary_unlock_one(struct device *dev, void *data)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	auto *lock_data = static_cast<struct summary_lock_data *>(data);
	if (lock_data && rdev == *lock_data->new_contended_rdev)
		return -EDEADLK;
	regulator_unlock(rdev);
	return 0;
}

int regulator_summary_lock_all(struct ww_acquire_ctx *ww_ctx, struct regulator_dev **new_contended_rdev,
			       struct regulator_dev **old_contended_rdev)
{
	struct summary_lock_data lock_data = {
		.ww_ctx = ww_ctx,
		.new_contended_rdev = new_contended_rdev,
		.old_contended_rdev = old_contended_rdev,
	};
	int ret = class_for_each_device(&regulator_class, nullptr, &lock_data, regulator_summary_lock_one);
	if (ret)
		class_for_each_device(&regulator_class, nullptr, &lock_data, regulator_summary_unlock_one);
	return ret;
}

void regulator_summary_lock(struct ww_acquire_ctx *ww_ctx)
{
	struct regulator_dev *new_contended_rdev = nullptr;
	struct regulator_dev *old_contended_rdev = nullptr;
	int err;
	mutex_lock(&regulator_list_mutex);
	ww_acquire_init(ww_ctx, &regulator_ww_class);
	do {
		if (new_contended_rdev) {
			regulator_lock_contended(new_contended_rdev, ww_ctx);
			old_contended_rdev = new_contended_rdev;
		}
		err = regulator_summary_lock_all(ww_ctx, &new_contended_rdev, &old_contended_rdev);
		if (old_contended_rdev)
			regulator_unlock(old_contended_rdev);
	} while (err == -EDEADLK);
	ww_acquire_done(ww_ctx);
}

void regulator_summary_unlock(struct ww_acquire_ctx *ww_ctx)
{
	class_for_each_device(&regulator_class, nullptr, nullptr, regulator_summary_unlock_one);
	ww_acquire_fini(ww_ctx);
	mutex_unlock(&regulator_list_mutex);
}

void regulator_summary_show_subtree(struct seq_file *s, struct regulator_dev *rdev, int level);

struct summary_data {
	struct seq_file *s;
	struct regulator_dev *parent;
	int level;
};

int regulator_summary_show_children(struct device *dev, void *data)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	auto *summary = static_cast<struct summary_data *>(data);
	if (rdev->supply && rdev->supply->rdev == summary->parent)
		regulator_summary_show_subtree(summary->s, rdev, summary->level + 1);
	return 0;
}

void regulator_summary_show_subtree(struct seq_file *s, struct regulator_dev *rdev, int level)
{
	const struct regulation_constraints *c = rdev->constraints;
	const struct regulator_ops *ops = rdev->desc->ops;
	seq_printf(s, "%*s%-*s %3d %4d %6d %7s ", level * 3 + 1, "", 30 - level * 3, rdev_get_name(rdev),
		   int(rdev->use_count), int(rdev->open_count), int(rdev->bypass_count),
		   regulator_opmode_to_str(ops->get_mode ? int(ops->get_mode(rdev)) : 0));
	seq_printf(s, "%5dmV ", regulator_get_voltage_rdev(rdev) / 1000);
	seq_printf(s, "%5dmA ", (ops->get_current_limit ? ops->get_current_limit(rdev) : -EINVAL) / 1000);
	if (c) {
		switch (rdev->desc->type) {
		case REGULATOR_VOLTAGE:
			seq_printf(s, "%5dmV %5dmV ", c->min_uV / 1000, c->max_uV / 1000);
			break;
		case REGULATOR_CURRENT:
			seq_printf(s, "%5dmA %5dmA ", c->min_uA / 1000, c->max_uA / 1000);
			break;
		}
	}
	seq_puts(s, "\n");

	struct regulator *consumer;
	list_for_each_entry(consumer, &rdev->consumer_list, list) {
		// Handles other regulators hold show as those regulators' subtrees.
		if (consumer->dev && consumer->dev->class_ == &regulator_class)
			continue;
		const char *name = consumer->supply_name ? consumer->supply_name
				   : consumer->dev	 ? dev_name(consumer->dev)
							 : "deviceless";
		seq_printf(s, "%*s%-*s ", (level + 1) * 3 + 1, "", 30 - (level + 1) * 3, name);
		if (rdev->desc->type == REGULATOR_VOLTAGE) {
			const struct regulator_voltage &v = consumer->voltage[REGULATOR_STATE_RUNNING];
			seq_printf(s, "%3d %33dmA%c%5dmV %5dmV", int(consumer->enable_count), consumer->uA_load / 1000,
				   consumer->uA_load && !consumer->enable_count ? '*' : ' ', v.min_uV / 1000,
				   v.max_uV / 1000);
		}
		seq_puts(s, "\n");
	}

	struct summary_data summary = {.s = s, .parent = rdev, .level = level};
	class_for_each_device(&regulator_class, nullptr, &summary, regulator_summary_show_children);
}

int regulator_summary_show_roots(struct device *dev, void *data)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	if (!rdev->supply)
		regulator_summary_show_subtree(static_cast<struct seq_file *>(data), rdev, 0);
	return 0;
}

int regulator_summary_show(struct seq_file *s, void *)
{
	struct ww_acquire_ctx ww_ctx;
	seq_puts(s, " regulator                      use open bypass  opmode voltage current     min     max\n");
	seq_puts(s, "---------------------------------------------------------------------------------------\n");
	regulator_summary_lock(&ww_ctx);
	class_for_each_device(&regulator_class, nullptr, s, regulator_summary_show_roots);
	regulator_summary_unlock(&ww_ctx);
	return 0;
}

SEQ_SHOW_FOPS(supply_map);
SEQ_SHOW_FOPS(regulator_summary);

u32 *as_u32(unsigned int *field)
{
	static_assert(sizeof(unsigned int) == sizeof(u32));
	return reinterpret_cast<u32 *>(field);
}

u32 *as_u32(int *field)
{
	static_assert(sizeof(int) == sizeof(u32));
	return reinterpret_cast<u32 *>(field);
}

bool debugfs_ready()
{
	return !IS_ERR_OR_NULL(regulator_debugfs_root);
}

int regulator_debugfs_add_one(struct device *dev, void *)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	rdev_init_debugfs(rdev);
	struct regulator *regulator;
	regulator_lock(rdev);
	list_for_each_entry(regulator, &rdev->consumer_list, list)
		regulator_debugfs_add_handle(regulator);
	regulator_unlock(rdev);
	return 0;
}

} // namespace

extern "C" {

void regulator_views_init(void)
{
	for (size_t i = 0; i < ARRAY_SIZE(regulator_files); i++)
		regulator_dev_attrs[i] = const_cast<struct attribute *>(&regulator_files[i].attr);
	regulator_class.dev_groups = const_cast<const struct attribute_group **>(regulator_dev_groups);
}

void rdev_init_debugfs(struct regulator_dev *rdev)
{
	if (!debugfs_ready() || rdev->debugfs)
		return;
	struct device *parent = rdev->dev.parent;
	const char *rname = rdev_get_name(rdev);
	char name[256];
	// A description's own name is told apart by its parent's name.
	if (parent && rname == rdev->desc->name) {
		snprintf(name, sizeof name, "%s-%s", dev_name(parent), rname);
		rname = name;
	}
	struct dentry *dir = debugfs_create_dir(rname, regulator_debugfs_root);
	if (IS_ERR(dir)) {
		pr_debug("%s: Failed to create debugfs directory\n", rdev_get_name(rdev));
		return;
	}
	rdev->debugfs = dir;
	debugfs_create_u32("use_count", 0444, dir, as_u32(&rdev->use_count));
	debugfs_create_u32("open_count", 0444, dir, as_u32(&rdev->open_count));
	debugfs_create_u32("bypass_count", 0444, dir, as_u32(&rdev->bypass_count));
}

void rdev_remove_debugfs(struct regulator_dev *rdev)
{
	if (IS_ERR_OR_NULL(rdev->debugfs))
		return;
	debugfs_remove(rdev->debugfs);
	rdev->debugfs = nullptr;
}

void regulator_debugfs_add_handle(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	if (IS_ERR_OR_NULL(rdev->debugfs) || regulator->debugfs)
		return;
	struct dentry *dir = debugfs_create_dir(regulator->supply_name, rdev->debugfs);
	if (IS_ERR(dir)) {
		pr_debug("%s: Failed to create debugfs directory\n", regulator->supply_name);
		return;
	}
	regulator->debugfs = dir;
	debugfs_create_u32("uA_load", 0444, dir, as_u32(&regulator->uA_load));
	debugfs_create_u32("min_uV", 0444, dir, as_u32(&regulator->voltage[REGULATOR_STATE_RUNNING].min_uV));
	debugfs_create_u32("max_uV", 0444, dir, as_u32(&regulator->voltage[REGULATOR_STATE_RUNNING].max_uV));
	debugfs_create_file("constraint_flags", 0444, dir, regulator, &constraint_flags_fops);
}

void regulator_debugfs_remove_handle(struct regulator *regulator)
{
	if (IS_ERR_OR_NULL(regulator->debugfs))
		return;
	debugfs_remove(regulator->debugfs);
	regulator->debugfs = nullptr;
}

int __init regulator_debugfs_init(void)
{
	if (debugfs_ready())
		return 0;
	struct dentry *root = debugfs_create_dir("regulator", nullptr);
	if (IS_ERR(root)) {
		pr_debug("regulator: Failed to create debugfs directory\n");
		return 0;
	}
	debugfs_create_file("supply_map", 0444, root, nullptr, &supply_map_fops);
	debugfs_create_file("regulator_summary", 0444, root, nullptr, &regulator_summary_fops);
	{
		ovrin::mutex_guard guard(regulator_list_mutex);
		regulator_debugfs_root = root;
	}
	// Regulators registered before debugfs was up get their directories now.
	class_for_each_device(&regulator_class, nullptr, nullptr, regulator_debugfs_add_one);
	return 0;
}

} // extern "C"

late_initcall(regulator_debugfs_init);
