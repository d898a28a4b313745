// Physical slots: the functions of one device number on a bus under a
// user-visible name, as directories of /sys/bus/pci/slots with their
// address and bus speeds.  Hot-plug drivers create and claim them; new
// functions find the slot of their device number as they are set up.
#include "pci.h"

#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

struct pci_slot *to_pci_slot(struct kobject *kobj)
{
	return container_of(kobj, struct pci_slot, kobj);
}

struct pci_slot_attribute *to_pci_slot_attr(struct attribute *attr)
{
	return container_of(attr, struct pci_slot_attribute, attr);
}

ssize_t pci_slot_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct pci_slot_attribute *a = to_pci_slot_attr(attr);
	return a->show ? a->show(to_pci_slot(kobj), buf) : -EIO;
}

ssize_t pci_slot_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	struct pci_slot_attribute *a = to_pci_slot_attr(attr);
	return a->store ? a->store(to_pci_slot(kobj), buf, len) : -EIO;
}

ssize_t address_read_file(struct pci_slot *slot, char *buf)
{
	if (slot->number == 0xff)
		return sysfs_emit(buf, "%04x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number);
	return sysfs_emit(buf, "%04x:%02x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number, slot->number);
}

ssize_t bus_speed_read(enum pci_bus_speed speed, char *buf)
{
	return sysfs_emit(buf, "%s\n", pci_speed_string(speed));
}

ssize_t max_speed_read_file(struct pci_slot *slot, char *buf)
{
	return bus_speed_read(static_cast<enum pci_bus_speed>(slot->bus->max_bus_speed), buf);
}

ssize_t cur_speed_read_file(struct pci_slot *slot, char *buf)
{
	return bus_speed_read(static_cast<enum pci_bus_speed>(slot->bus->cur_bus_speed), buf);
}

// One debug site for a slot's life: "dev NN, " and what happened.
__printf(2, 3) void slot_dbg(const struct pci_slot *slot, const char *fmt, ...)
{
	char what[80];
	va_list args;
	va_start(args, fmt);
	vsnprintf(what, sizeof(what), fmt, args);
	va_end(args);
	pr_debug("dev %02x, %s\n", slot->number, what);
}

// Every function on the slot's bus with the slot's device number.
template <class F>
void for_each_slot_function(struct pci_bus *bus, unsigned number, F fn)
{
	down_read(&pci_bus_sem);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (PCI_SLOT(dev->devfn) == number)
			fn(dev);
	up_read(&pci_bus_sem);
}

void pci_slot_release(struct kobject *kobj)
{
	struct pci_slot *slot = to_pci_slot(kobj);
	slot_dbg(slot, "released physical slot %s", kobject_name(&slot->kobj));
	for_each_slot_function(slot->bus, slot->number, [slot](struct pci_dev *dev) {
		if (dev->slot == slot)
			dev->slot = nullptr;
	});
	list_del(&slot->list);
	pci_bus_put(slot->bus);
	kfree(slot);
}

// The slot files never change: kept read-only, handed out as the
// attribute records the group takes.
constexpr struct pci_slot_attribute pci_slot_attr_address = {
	.attr = {.name = "address", .mode = 0444},
	.show = address_read_file,
};
constexpr struct pci_slot_attribute pci_slot_attr_max_speed = {
	.attr = {.name = "max_bus_speed", .mode = 0444},
	.show = max_speed_read_file,
};
constexpr struct pci_slot_attribute pci_slot_attr_cur_speed = {
	.attr = {.name = "cur_bus_speed", .mode = 0444},
	.show = cur_speed_read_file,
};

constexpr struct attribute *pci_slot_default_attrs[] = {
	const_cast<struct attribute *>(&pci_slot_attr_address.attr),
	const_cast<struct attribute *>(&pci_slot_attr_max_speed.attr),
	const_cast<struct attribute *>(&pci_slot_attr_cur_speed.attr),
	nullptr,
};
constexpr struct attribute_group pci_slot_default_group = {
	.attrs = const_cast<struct attribute **>(pci_slot_default_attrs),
};
constexpr const struct attribute_group *pci_slot_default_groups[] = {&pci_slot_default_group, nullptr};

bool slot_name_taken(const char *name)
{
	struct kobject *k = kset_find_obj(pci_slots_kset, name);
	if (!k)
		return false;
	kobject_put(k);
	return true;
}

// name itself when no slot has it, else the first free of name-1, name-2,
// ...; null when out of memory.
char *make_slot_name(const char *name)
{
	size_t len = strlen(name) + 2; // "-" and the first digit
	char *new_name = kstrdup(name, GFP_KERNEL);
	if (!new_name)
		return nullptr;
	int dup = 1, max = 1;
	while (slot_name_taken(new_name)) {
		if (dup == max) {
			len++;
			max *= 10;
			kfree(new_name);
			new_name = static_cast<char *>(kmalloc(len, GFP_KERNEL));
			if (!new_name)
				return nullptr;
		}
		snprintf(new_name, len, "%s-%d", name, dup++);
	}
	return new_name;
}

int rename_slot(struct pci_slot *slot, const char *name)
{
	if (!strcmp(kobject_name(&slot->kobj), name))
		return 0;
	char *slot_name = make_slot_name(name);
	if (!slot_name)
		return -ENOMEM;
	int result = kobject_rename(&slot->kobj, slot_name);
	kfree(slot_name);
	return result;
}

// The slot of this number on parent, with a reference taken, or null.
struct pci_slot *get_slot(struct pci_bus *parent, int slot_nr)
{
	struct pci_slot *slot;
	list_for_each_entry(slot, &parent->slots, list)
		if (slot->number == slot_nr) {
			kobject_get(&slot->kobj);
			return slot;
		}
	return nullptr;
}

} // namespace

constinit const struct sysfs_ops pci_slot_sysfs_ops = {
	.show = pci_slot_attr_show,
	.store = pci_slot_attr_store,
};

constinit const struct kobj_type pci_slot_ktype = {
	.release = pci_slot_release,
	.sysfs_ops = &pci_slot_sysfs_ops,
	.default_groups = const_cast<const struct attribute_group **>(pci_slot_default_groups),
};

extern "C" {

struct kset *pci_slots_kset;

void pci_dev_assign_slot(struct pci_dev *dev)
{
	ovrin::mutex_guard guard(pci_slot_mutex);
	struct pci_slot *slot;
	list_for_each_entry(slot, &dev->bus->slots, list)
		if (PCI_SLOT(dev->devfn) == slot->number)
			dev->slot = slot;
}

struct pci_slot *pci_create_slot(struct pci_bus *parent, int slot_nr, const char *name, struct hotplug_slot *hotplug)
{
	ovrin::mutex_guard guard(pci_slot_mutex);
	struct pci_slot *slot = nullptr;
	char *slot_name = nullptr;
	int err;

	if (slot_nr != -1) {
		slot = get_slot(parent, slot_nr);
		if (slot) {
			if (hotplug) {
				if (slot->hotplug) {
					kobject_put(&slot->kobj);
					return static_cast<struct pci_slot *>(ERR_PTR(-EBUSY));
				}
				err = rename_slot(slot, name);
				if (err) {
					kobject_put(&slot->kobj);
					return static_cast<struct pci_slot *>(ERR_PTR(err));
				}
			}
			return slot;
		}
	}

	slot = static_cast<struct pci_slot *>(kzalloc(sizeof(*slot), GFP_KERNEL));
	if (!slot)
		return static_cast<struct pci_slot *>(ERR_PTR(-ENOMEM));
	slot->bus = pci_bus_get(parent);
	slot->number = slot_nr == -1 ? 0xff : static_cast<unsigned char>(slot_nr);
	slot->kobj.kset = pci_slots_kset;
	slot_name = make_slot_name(name);
	if (!slot_name) {
		pci_bus_put(slot->bus);
		kfree(slot);
		return static_cast<struct pci_slot *>(ERR_PTR(-ENOMEM));
	}
	INIT_LIST_HEAD(&slot->list);
	list_add(&slot->list, &parent->slots);
	err = kobject_init_and_add(&slot->kobj, &pci_slot_ktype, nullptr, "%s", slot_name);
	if (err) {
		kobject_put(&slot->kobj);
		kfree(slot_name);
		return static_cast<struct pci_slot *>(ERR_PTR(err));
	}
	for_each_slot_function(parent, static_cast<unsigned>(slot_nr),
			       [slot](struct pci_dev *dev) { dev->slot = slot; });
	slot_dbg(slot, "created physical slot %s", slot_name);
	kfree(slot_name);
	return slot;
}

void pci_destroy_slot(struct pci_slot *slot)
{
	slot_dbg(slot, "dec refcount to %d", static_cast<int>(kref_read(&slot->kobj.kref)) - 1);
	ovrin::mutex_guard guard(pci_slot_mutex);
	kobject_put(&slot->kobj);
}

int __init pci_slot_init(void)
{
	struct kset *pci_bus_kset = bus_get_kset(&pci_bus_type);
	pci_slots_kset = kset_create_and_add("slots", nullptr, &pci_bus_kset->kobj);
	if (!pci_slots_kset) {
		pr_err("PCI: Slot initialization failure\n");
		return -ENOMEM;
	}
	return 0;
}
subsys_initcall(pci_slot_init);

} // extern "C"

EXPORT_SYMBOL(pci_create_slot);
EXPORT_SYMBOL(pci_destroy_slot);
