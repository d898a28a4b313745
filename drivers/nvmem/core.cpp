// The NVMEM framework's providers: devices registered on the bus "nvmem"
// with their "nvmem" file (reads and writes clipped to the device and its
// word size), and cells declared by the provider, by board tables or by the
// device tree.  The consumers' side is in consumer.cpp.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/devres_record.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fwnode.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/nvmem.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

extern "C" {
// Filled in by nvmem_init, which keeps it out of the initialised data.
constinit struct bus_type nvmem_bus_type;
constinit struct mutex nvmem_mutex;
BSS_INIT_LIST_HEAD(nvmem_mutex_waiters, &nvmem_mutex.wait_list);
constinit struct mutex nvmem_lookup_mutex;
BSS_INIT_LIST_HEAD(nvmem_lookup_mutex_waiters, &nvmem_lookup_mutex.wait_list);
constinit struct list_head nvmem_lookup_list;
BSS_INIT_LIST_HEAD(nvmem_lookup_list_init, &nvmem_lookup_list);
}

namespace {

constinit struct ida nvmem_ida;
BSS_INIT_FIELD(nvmem_ida_flags, nvmem_ida.xa.xa_flags, IDA_INIT_FLAGS);
constinit struct mutex nvmem_cell_mutex;
BSS_INIT_LIST_HEAD(nvmem_cell_mutex_waiters, &nvmem_cell_mutex.wait_list);
constinit struct list_head nvmem_cell_tables;
BSS_INIT_LIST_HEAD(nvmem_cell_tables_init, &nvmem_cell_tables);
constinit struct blocking_notifier_head nvmem_notifier;
BSS_INIT_LIST_HEAD(nvmem_notifier_waiters, &nvmem_notifier.rwsem.wait_list);

const char *const nvmem_type_str[] = {"Unknown", "EEPROM", "OTP", "Battery backed"};

ssize_t type_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%s\n", nvmem_type_str[to_nvmem_device(dev)->type]);
}

constexpr struct device_attribute dev_attr_type = __ATTR(type, 0444, type_show, nullptr);
struct attribute *const nvmem_attrs[] = {const_cast<struct attribute *>(&dev_attr_type.attr), nullptr};
constexpr struct attribute_group nvmem_type_group = {.attrs = const_cast<struct attribute **>(nvmem_attrs)};

// The content file: clipped to the device, whole words only.
ssize_t content_check(struct nvmem_device *nvmem, loff_t pos, size_t &count, bool write)
{
	if (pos >= loff_t(nvmem->size))
		return write ? -EFBIG : 0;
	if (pos & (nvmem->stride - 1) || count < size_t(nvmem->word_size))
		return -EINVAL;
	if (loff_t(count) > loff_t(nvmem->size) - pos)
		count = size_t(loff_t(nvmem->size) - pos);
	count &= ~size_t(nvmem->word_size - 1);
	return 1;
}

struct nvmem_device *content_owner(struct kobject *kobj, struct bin_attribute *attr)
{
	return attr->private_ ? static_cast<struct nvmem_device *>(attr->private_) : to_nvmem_device(kobj_to_dev(kobj));
}

ssize_t bin_attr_nvmem_read(struct file *, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t pos,
			    size_t count)
{
	struct nvmem_device *nvmem = content_owner(kobj, attr);
	ssize_t ok = content_check(nvmem, pos, count, false);
	if (ok <= 0)
		return ok;
	if (!nvmem->reg_read)
		return -EPERM;
	int rc = nvmem_reg_read(nvmem, unsigned(pos), buf, count);
	return rc ? rc : ssize_t(count);
}

ssize_t bin_attr_nvmem_write(struct file *, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t pos,
			     size_t count)
{
	struct nvmem_device *nvmem = content_owner(kobj, attr);
	ssize_t ok = content_check(nvmem, pos, count, true);
	if (ok <= 0)
		return ok;
	if (!nvmem->reg_write)
		return -EPERM;
	int rc = nvmem_reg_write(nvmem, unsigned(pos), buf, count);
	return rc ? rc : ssize_t(count);
}

umode_t nvmem_bin_attr_get_umode(struct nvmem_device *nvmem)
{
	umode_t mode = nvmem->root_only ? 0400 : 0444;
	if (!nvmem->read_only)
		mode |= 0200;
	if (!nvmem->reg_write)
		mode &= ~0222;
	if (!nvmem->reg_read)
		mode &= ~0444;
	return mode;
}

void content_attr_init(struct nvmem_device *nvmem, struct bin_attribute *attr, const char *name)
{
	attr->attr.name = name;
	attr->attr.mode = nvmem_bin_attr_get_umode(nvmem);
	attr->size = nvmem->size;
	attr->read = bin_attr_nvmem_read;
	attr->write = bin_attr_nvmem_write;
}

void nvmem_release(struct device *dev)
{
	struct nvmem_device *nvmem = to_nvmem_device(dev);
	ida_free(&nvmem_ida, nvmem->id);
	if (nvmem->wp_gpio)
		gpiod_put(nvmem->wp_gpio);
	kfree(nvmem);
}

constinit struct device_type nvmem_provider_type;

void nvmem_cell_drop(struct nvmem_cell *cell)
{
	blocking_notifier_call_chain(&nvmem_notifier, NVMEM_CELL_REMOVE, cell);
	{
		ovrin::mutex_guard g(nvmem_mutex);
		list_del(&cell->node);
	}
	of_node_put(cell->np);
	kfree_const(cell->name);
	kfree(cell);
}

void nvmem_device_remove_all_cells(struct nvmem_device *nvmem)
{
	struct nvmem_cell *cell, *p;
	list_for_each_entry_safe(cell, p, &nvmem->cells, node)
		nvmem_cell_drop(cell);
}

void nvmem_cell_add(struct nvmem_cell *cell)
{
	{
		ovrin::mutex_guard g(nvmem_mutex);
		list_add_tail(&cell->node, &cell->nvmem->cells);
	}
	blocking_notifier_call_chain(&nvmem_notifier, NVMEM_CELL_ADD, cell);
}

int nvmem_cell_setup(struct nvmem_device *nvmem, struct nvmem_cell *cell)
{
	cell->nvmem = nvmem;
	if (cell->nbits)
		cell->bytes = DIV_ROUND_UP(cell->nbits + cell->bit_offset, 8);
	if (cell->offset & (nvmem->stride - 1)) {
		dev_err(&nvmem->dev, "cell %s unaligned to nvmem stride %d\n", cell->name ? cell->name : "<unknown>",
			nvmem->stride);
		return -EINVAL;
	}
	return 0;
}

// A cell of its own, its name copied (a constant name is kept).
struct nvmem_cell *nvmem_cell_from_info(struct nvmem_device *nvmem, const struct nvmem_cell_info *info, int *err)
{
	auto *cell = static_cast<struct nvmem_cell *>(kzalloc(sizeof(struct nvmem_cell), GFP_KERNEL));
	if (!cell) {
		*err = -ENOMEM;
		return nullptr;
	}
	*err = nvmem_cell_info_to_nvmem_cell(nvmem, info, cell);
	if (!*err) {
		cell->name = kstrdup_const(info->name, GFP_KERNEL);
		if (!cell->name)
			*err = -ENOMEM;
	}
	if (*err) {
		kfree(cell);
		return nullptr;
	}
	return cell;
}

int nvmem_add_cells(struct nvmem_device *nvmem, const struct nvmem_cell_info *info, int ncells)
{
	auto **cells =
		static_cast<struct nvmem_cell **>(kcalloc(size_t(ncells), sizeof(struct nvmem_cell *), GFP_KERNEL));
	if (!cells)
		return -ENOMEM;
	int i, err = 0;
	for (i = 0; i < ncells; i++) {
		cells[i] = nvmem_cell_from_info(nvmem, &info[i], &err);
		if (!cells[i])
			break;
		nvmem_cell_add(cells[i]);
	}
	if (err)
		while (--i >= 0)
			nvmem_cell_drop(cells[i]);
	kfree(cells);
	return err;
}

int nvmem_add_cells_from_table(struct nvmem_device *nvmem)
{
	ovrin::mutex_guard g(nvmem_cell_mutex);
	struct nvmem_cell_table *table;
	list_for_each_entry(table, &nvmem_cell_tables, node) {
		if (strcmp(nvmem_dev_name(nvmem), table->nvmem_name))
			continue;
		for (size_t i = 0; i < table->ncells; i++) {
			int err;
			struct nvmem_cell *cell = nvmem_cell_from_info(nvmem, &table->cells[i], &err);
			if (!cell)
				return err;
			nvmem_cell_add(cell);
		}
	}
	return 0;
}

int nvmem_add_cells_from_of(struct nvmem_device *nvmem)
{
	struct device_node *parent = nvmem->dev.of_node;
	if (!parent)
		return 0;
	struct device_node *child;
	for_each_child_of_node(parent, child) {
		int len;
		const void *reg = of_get_property(child, "reg", &len);
		if (!reg)
			continue;
		if (len < 8) {
			dev_err(&nvmem->dev, "nvmem: invalid reg on %pOF\n", child);
			of_node_put(child);
			return -EINVAL;
		}
		auto *cell = static_cast<struct nvmem_cell *>(kzalloc(sizeof(struct nvmem_cell), GFP_KERNEL));
		if (!cell) {
			of_node_put(child);
			return -ENOMEM;
		}
		cell->offset = int(get_unaligned_be32(reg));
		cell->bytes = int(get_unaligned_be32(static_cast<const u8 *>(reg) + 4));
		cell->name = kasprintf(GFP_KERNEL, "%pOFn", child);
		const void *bits = of_get_property(child, "bits", &len);
		if (bits && len == 8) {
			cell->bit_offset = int(get_unaligned_be32(bits));
			cell->nbits = int(get_unaligned_be32(static_cast<const u8 *>(bits) + 4));
		}
		int err = cell->name ? nvmem_cell_setup(nvmem, cell) : -ENOMEM;
		if (err) {
			kfree(cell->name);
			kfree(cell);
			of_node_put(child);
			return err;
		}
		cell->np = of_node_get(child);
		nvmem_cell_add(cell);
	}
	return 0;
}

void nvmem_device_release_all(struct nvmem_device *nvmem)
{
	blocking_notifier_call_chain(&nvmem_notifier, NVMEM_REMOVE, nvmem);
	if (nvmem->flags & FLAG_COMPAT)
		device_remove_bin_file(nvmem->base_dev, &nvmem->eeprom);
	nvmem_device_remove_all_cells(nvmem);
	device_unregister(&nvmem->dev);
}

// Device-managed records.
void devm_nvmem_release(struct device *, void *res)
{
	nvmem_unregister(*static_cast<struct nvmem_device **>(res));
}

} // namespace

extern "C" {

int nvmem_cell_info_to_nvmem_cell(struct nvmem_device *nvmem, const struct nvmem_cell_info *info,
				  struct nvmem_cell *cell)
{
	cell->offset = int(info->offset);
	cell->bytes = int(info->bytes);
	cell->name = info->name;
	cell->bit_offset = int(info->bit_offset);
	cell->nbits = int(info->nbits);
	return nvmem_cell_setup(nvmem, cell);
}

void __nvmem_device_put(struct nvmem_device *nvmem)
{
	put_device(&nvmem->dev);
	module_put(nvmem->owner);
	if (!--nvmem->refcnt)
		nvmem_device_release_all(nvmem);
}

int devm_match(struct device *, void *res, void *data)
{
	void **r = static_cast<void **>(res);
	return WARN_ON(!r || !*r) ? 0 : *r == data;
}

struct nvmem_device *nvmem_register(const struct nvmem_config *config)
{
	if (!config->dev || (!config->reg_read && !config->reg_write))
		return err_ptr<struct nvmem_device>(-EINVAL);
	auto *nvmem = static_cast<struct nvmem_device *>(kzalloc(sizeof(struct nvmem_device), GFP_KERNEL));
	if (!nvmem)
		return err_ptr<struct nvmem_device>(-ENOMEM);
	int rval = ida_alloc(&nvmem_ida, GFP_KERNEL);
	if (rval < 0) {
		kfree(nvmem);
		return err_ptr<struct nvmem_device>(rval);
	}
	nvmem->id = rval;
	nvmem->dev.type = &nvmem_provider_type;
	nvmem->dev.bus = &nvmem_bus_type;
	nvmem->dev.parent = config->dev;
	device_initialize(&nvmem->dev);
	if (!config->ignore_wp) {
		nvmem->wp_gpio = gpiod_get_optional(config->dev, "wp", GPIOD_OUT_HIGH);
		if (IS_ERR(nvmem->wp_gpio)) {
			rval = int(PTR_ERR(nvmem->wp_gpio));
			nvmem->wp_gpio = nullptr;
			goto err_put_device;
		}
	}
	nvmem->refcnt = 1;
	INIT_LIST_HEAD(&nvmem->cells);
	nvmem->owner = config->owner;
	if (!nvmem->owner && config->dev->driver)
		nvmem->owner = config->dev->driver->owner;
	nvmem->stride = config->stride ? config->stride : 1;
	nvmem->word_size = config->word_size ? config->word_size : 1;
	nvmem->size = size_t(config->size);
	nvmem->root_only = config->root_only;
	nvmem->priv = config->priv;
	nvmem->type = config->type;
	nvmem->reg_read = config->reg_read;
	nvmem->reg_write = config->reg_write;
	if (!config->no_of_node)
		nvmem->dev.of_node = config->dev->of_node;
	switch (config->id) {
	case NVMEM_DEVID_NONE:
		rval = dev_set_name(&nvmem->dev, "%s", config->name);
		break;
	case NVMEM_DEVID_AUTO:
		rval = dev_set_name(&nvmem->dev, "%s%d", config->name, nvmem->id);
		break;
	default:
		rval = config->name ? dev_set_name(&nvmem->dev, "%s%d", config->name, config->id)
				    : dev_set_name(&nvmem->dev, "nvmem%d", nvmem->id);
		break;
	}
	if (rval)
		goto err_put_device;
	nvmem->read_only = device_property_present(config->dev, "read-only") || config->read_only || !nvmem->reg_write;
	content_attr_init(nvmem, &nvmem->content, "nvmem");
	nvmem->content_attrs[0] = &nvmem->content;
	nvmem->content_group.bin_attrs = nvmem->content_attrs;
	nvmem->groups[0] = &nvmem_type_group;
	nvmem->groups[1] = &nvmem->content_group;
	nvmem->dev.groups = nvmem->groups;

	if (config->compat) {
		if (!config->base_dev) {
			rval = -EINVAL;
			goto err_put_device;
		}
		content_attr_init(nvmem, &nvmem->eeprom, "eeprom");
		nvmem->eeprom.private_ = nvmem;
		nvmem->base_dev = config->base_dev;
		rval = device_create_bin_file(nvmem->base_dev, &nvmem->eeprom);
		if (rval) {
			dev_err(&nvmem->dev, "Failed to create eeprom binary file %d\n", rval);
			goto err_put_device;
		}
		nvmem->flags |= FLAG_COMPAT;
	}
	if (config->cells) {
		rval = nvmem_add_cells(nvmem, config->cells, config->ncells);
		if (rval)
			goto err_teardown_compat;
	}
	rval = nvmem_add_cells_from_table(nvmem);
	if (rval)
		goto err_remove_cells;
	rval = nvmem_add_cells_from_of(nvmem);
	if (rval)
		goto err_remove_cells;
	dev_dbg(&nvmem->dev, "Registering nvmem device %s\n", config->name);
	rval = device_add(&nvmem->dev);
	if (rval)
		goto err_remove_cells;
	blocking_notifier_call_chain(&nvmem_notifier, NVMEM_ADD, nvmem);
	return nvmem;

err_remove_cells:
	nvmem_device_remove_all_cells(nvmem);
err_teardown_compat:
	if (nvmem->flags & FLAG_COMPAT)
		device_remove_bin_file(nvmem->base_dev, &nvmem->eeprom);
err_put_device:
	put_device(&nvmem->dev);
	return err_ptr<struct nvmem_device>(rval);
}
EXPORT_SYMBOL_GPL(nvmem_register);

void nvmem_unregister(struct nvmem_device *nvmem)
{
	if (!--nvmem->refcnt)
		nvmem_device_release_all(nvmem);
}
EXPORT_SYMBOL_GPL(nvmem_unregister);

struct nvmem_device *devm_nvmem_register(struct device *dev, const struct nvmem_config *config)
{
	auto **ptr = static_cast<struct nvmem_device **>(devres_alloc(devm_nvmem_release, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return err_ptr<struct nvmem_device>(-ENOMEM);
	struct nvmem_device *nvmem = nvmem_register(config);
	if (IS_ERR(nvmem)) {
		devres_free(ptr);
		return nvmem;
	}
	*ptr = nvmem;
	devres_add(dev, ptr);
	return nvmem;
}
EXPORT_SYMBOL_GPL(devm_nvmem_register);

int devm_nvmem_unregister(struct device *dev, struct nvmem_device *nvmem)
{
	return devres_release(dev, devm_nvmem_release, devm_match, nvmem);
}
EXPORT_SYMBOL(devm_nvmem_unregister);

void nvmem_add_cell_table(struct nvmem_cell_table *table)
{
	ovrin::mutex_guard g(nvmem_cell_mutex);
	list_add_tail(&table->node, &nvmem_cell_tables);
}
EXPORT_SYMBOL_GPL(nvmem_add_cell_table);

void nvmem_del_cell_table(struct nvmem_cell_table *table)
{
	ovrin::mutex_guard g(nvmem_cell_mutex);
	list_del(&table->node);
}
EXPORT_SYMBOL_GPL(nvmem_del_cell_table);

void nvmem_add_cell_lookups(struct nvmem_cell_lookup *entries, size_t nentries)
{
	ovrin::mutex_guard g(nvmem_lookup_mutex);
	for (size_t i = 0; i < nentries; i++)
		list_add_tail(&entries[i].node, &nvmem_lookup_list);
}
EXPORT_SYMBOL_GPL(nvmem_add_cell_lookups);

void nvmem_del_cell_lookups(struct nvmem_cell_lookup *entries, size_t nentries)
{
	ovrin::mutex_guard g(nvmem_lookup_mutex);
	for (size_t i = 0; i < nentries; i++)
		list_del(&entries[i].node);
}
EXPORT_SYMBOL_GPL(nvmem_del_cell_lookups);

int nvmem_register_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&nvmem_notifier, nb);
}
EXPORT_SYMBOL_GPL(nvmem_register_notifier);

int nvmem_unregister_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&nvmem_notifier, nb);
}
EXPORT_SYMBOL_GPL(nvmem_unregister_notifier);

const char *nvmem_dev_name(struct nvmem_device *nvmem)
{
	return dev_name(&nvmem->dev);
}
EXPORT_SYMBOL_GPL(nvmem_dev_name);

int nvmem_init(void)
{
	if (nvmem_bus_type.name)
		return 0;
	nvmem_provider_type.release = nvmem_release;
	nvmem_bus_type.name = "nvmem";
	return bus_register(&nvmem_bus_type);
}
subsys_initcall(nvmem_init);

} // extern "C"