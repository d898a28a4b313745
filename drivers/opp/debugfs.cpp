// The debugfs view of operating-point tables: under "opp", a directory per
// table named after the device that made it (a link for each further
// device sharing it), and a directory per point with its fields, its
// supplies and its bandwidths.
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constinit struct dentry *rootdir;
// A table's directory name, with its terminator.
constexpr size_t DEV_NAME_MAX = sizeof(opp_table::dentry_name);

// The paths have no handle in this system, so every name reads empty.
ssize_t bw_name_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

constexpr struct file_operations bw_name_fops = {
	.read = bw_name_read,
};

void opp_set_dev_name(const struct device *dev, char *name)
{
	if (dev->parent)
		snprintf(name, DEV_NAME_MAX, "%s-%s", dev_name(dev->parent), dev_name(dev));
	else
		snprintf(name, DEV_NAME_MAX, "%s", dev_name(dev));
}

void opp_debug_create_supplies(struct dev_pm_opp *opp, struct opp_table *opp_table, struct dentry *pdentry)
{
	char name[15];
	for (int i = 0; i < opp_table->regulator_count; i++) {
		snprintf(name, sizeof(name), "supply-%d", i);
		struct dentry *d = debugfs_create_dir(name, pdentry);
		debugfs_create_ulong("u_volt_target", 0444, d, &opp->supplies[i].u_volt);
		debugfs_create_ulong("u_volt_min", 0444, d, &opp->supplies[i].u_volt_min);
		debugfs_create_ulong("u_volt_max", 0444, d, &opp->supplies[i].u_volt_max);
		debugfs_create_ulong("u_amp", 0444, d, &opp->supplies[i].u_amp);
	}
}

void opp_debug_create_bw(struct dev_pm_opp *opp, struct opp_table *opp_table, struct dentry *pdentry)
{
	char name[11];
	for (unsigned int i = 0; i < opp_table->path_count; i++) {
		snprintf(name, sizeof(name), "icc-path-%.1u", i);
		struct dentry *d = debugfs_create_dir(name, pdentry);
		debugfs_create_file("name", 0444, d, opp_table->paths ? opp_table->paths[i] : nullptr, &bw_name_fops);
		debugfs_create_u32("peak_bw", 0444, d, &opp->bandwidth[i].peak);
		debugfs_create_u32("avg_bw", 0444, d, &opp->bandwidth[i].avg);
	}
}

void opp_list_debug_create_dir(struct opp_device *opp_dev, struct opp_table *opp_table)
{
	opp_set_dev_name(opp_dev->dev, opp_table->dentry_name);
	struct dentry *d = debugfs_create_dir(opp_table->dentry_name, rootdir);
	opp_dev->dentry = opp_table->dentry = d;
}

void opp_list_debug_create_link(struct opp_device *opp_dev, struct opp_table *opp_table)
{
	char name[DEV_NAME_MAX];
	opp_set_dev_name(opp_dev->dev, name);
	opp_dev->dentry = debugfs_create_symlink(name, rootdir, opp_table->dentry_name);
}

// Hands the table's directory from the leaving device to the first other
// device of the table, whose link it replaces.
void opp_migrate_dentry(struct opp_device *opp_dev, struct opp_table *opp_table)
{
	struct opp_device *new_dev = nullptr, *iter;
	list_for_each_entry(iter, &opp_table->dev_list, node) {
		if (iter != opp_dev) {
			new_dev = iter;
			break;
		}
	}
	if (!new_dev)
		return;
	debugfs_remove(new_dev->dentry);
	new_dev->dentry = nullptr;
	opp_set_dev_name(new_dev->dev, opp_table->dentry_name);
	struct dentry *d = debugfs_rename(rootdir, opp_dev->dentry, rootdir, opp_table->dentry_name);
	if (IS_ERR_OR_NULL(d)) {
		dev_err(new_dev->dev, "%s: Failed to rename link from: %s to %s\n", __func__, dev_name(opp_dev->dev),
			dev_name(new_dev->dev));
		return;
	}
	new_dev->dentry = d;
	opp_table->dentry = d;
}

} // namespace

extern "C" {

int __init opp_debug_init(void)
{
	rootdir = debugfs_create_dir("opp", nullptr);
	return 0;
}

void opp_debug_create_one(struct dev_pm_opp *opp, struct opp_table *opp_table)
{
	if (IS_ERR_OR_NULL(opp_table->dentry))
		return;
	char name[25];
	unsigned long id = opp->rate ? opp->rate : static_cast<unsigned long>(_get_opp_count(opp_table));
	snprintf(name, sizeof(name), "opp:%lu", id);
	struct dentry *d = debugfs_create_dir(name, opp_table->dentry);
	debugfs_create_bool("available", 0444, d, &opp->available);
	debugfs_create_bool("dynamic", 0444, d, &opp->dynamic);
	debugfs_create_bool("turbo", 0444, d, &opp->turbo);
	debugfs_create_bool("suspend", 0444, d, &opp->suspend);
	debugfs_create_u32("performance_state", 0444, d, &opp->pstate);
	debugfs_create_ulong("rate_hz", 0444, d, &opp->rate);
	debugfs_create_ulong("clock_latency_ns", 0444, d, &opp->clock_latency_ns);
	opp_debug_create_supplies(opp, opp_table, d);
	opp_debug_create_bw(opp, opp_table, d);
	opp->dentry = d;
}

void opp_debug_remove_one(struct dev_pm_opp *opp)
{
	debugfs_remove(opp->dentry);
	opp->dentry = nullptr;
}

void opp_debug_register(struct opp_device *opp_dev, struct opp_table *opp_table)
{
	if (IS_ERR_OR_NULL(rootdir))
		return;
	if (opp_table->dentry)
		opp_list_debug_create_link(opp_dev, opp_table);
	else
		opp_list_debug_create_dir(opp_dev, opp_table);
}

void opp_debug_unregister(struct opp_device *opp_dev, struct opp_table *opp_table)
{
	if (opp_dev->dentry && opp_dev->dentry == opp_table->dentry) {
		if (!list_is_singular(&opp_table->dev_list)) {
			opp_migrate_dentry(opp_dev, opp_table);
		} else {
			opp_table->dentry = nullptr;
			debugfs_remove(opp_dev->dentry);
		}
	} else {
		debugfs_remove(opp_dev->dentry);
	}
	opp_dev->dentry = nullptr;
}

} // extern "C"

core_initcall(opp_debug_init);
