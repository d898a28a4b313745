// The driver model: devices and their life cycle in sysfs, buses and the
// drivers on them, binding and probing, classes, device links between
// suppliers and consumers, and managed resources released with the
// device's driver.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/gfp.h>
#include <ovrin/ioport.h>
#include <ovrin/klist.h>
#include <ovrin/kobject.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/percpu.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct dma_coherent_mem;
struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct subsys_private;
struct bus_type;
struct class_;
struct device_node;
struct fwnode_handle;
struct irq_domain;
struct module;
struct dma_map_ops;
struct of_device_id;
struct resource;
struct lock_class_key;

// ---- devices --------------------------------------------------------------

struct device_type {
	const char *name; // DEVTYPE
	const struct attribute_group **groups;
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid);
	void (*release)(struct device *dev);
	const void *pm;
};

enum dl_dev_state {
	DL_DEV_NO_DRIVER = 0,
	DL_DEV_PROBING,
	DL_DEV_DRIVER_BOUND,
	DL_DEV_UNBINDING,
};

struct dev_links_info {
	struct list_head suppliers; // links where this device consumes (c_node)
	struct list_head consumers; // links where it supplies (s_node)
	struct list_head needs_suppliers;
	struct list_head defer_hook;
	bool need_for_probe;
	enum dl_dev_state status;
};

enum device_removable {
	DEVICE_REMOVABLE_NOT_SUPPORTED = 0,
	DEVICE_REMOVABLE_UNKNOWN,
	DEVICE_FIXED,
	DEVICE_REMOVABLE,
};

struct dev_pm_info {
	bool early_init;
	// It can wake the system, and user space lets it.
	bool can_wakeup;
	bool should_wakeup;
	void *qos;
};

struct device_dma_parameters {
	unsigned int max_segment_size;
	unsigned int min_align_mask;
	unsigned long segment_boundary_mask;
};

struct dev_pin_info;

struct device {
	struct kobject kobj;
	struct device *parent;
	struct device_private *p;
	const char *init_name;
	const struct device_type *type;
	struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	void *driver_data;
	struct mutex mutex; // the device lock
	struct dev_links_info links;
	struct dev_pm_info power;
	struct dev_pin_info *pins;
	struct list_head msi_list;
	// The MSI domain the device's message-signalled vectors come from.
	struct irq_domain *msi_domain;
	// The DMA operations the processor layer chose (null: none).
	const struct dma_map_ops *dma_ops;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	u64 bus_dma_limit;
	struct dma_coherent_mem *dma_mem; // the device's own coherent area
	const void *dma_range_map;
	struct device_dma_parameters *dma_parms;
	struct list_head dma_pools;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	dev_t devt;
	u32 id;
	spinlock_t devres_lock;
	struct list_head devres_head;
	struct class_ *class_;
	const struct attribute_group **groups;
	void (*release)(struct device *dev);
	enum device_removable removable;
	bool offline_disabled : 1;
	bool offline : 1;
	bool of_node_reused : 1;
	bool state_synced : 1;
	bool dma_coherent : 1;
	// dma_ops were installed by the processor layer's set-up.
	bool dma_ops_setup : 1;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

struct dev_ext_attribute {
	struct device_attribute attr;
	void *var;
};

#define __ATTR(_name, _mode, _show, _store)    \
	{                                      \
		{#_name, _mode}, _show, _store \
	}
#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0444, _name##_show, nullptr)
#define DEVICE_ATTR_RW(_name) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, 0644, _name##_show, _name##_store)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0200, nullptr, _name##_store)
// The same with handlers of other names.
#define DEVICE_ATTR_RO_NAMED(_name, _show) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, 0444, _show, nullptr)
#define DEVICE_ATTR_WO_NAMED(_name, _store) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, 0200, nullptr, _store)

inline struct device *kobj_to_dev(struct kobject *kobj)
{
	return container_of(kobj, struct device, kobj);
}

inline const char *dev_name(const struct device *dev)
{
	if (dev->init_name)
		return dev->init_name;
	return kobject_name(&dev->kobj);
}

inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

inline struct irq_domain *dev_get_msi_domain(const struct device *dev)
{
	return dev->msi_domain;
}

inline void dev_set_msi_domain(struct device *dev, struct irq_domain *d)
{
	dev->msi_domain = d;
}

inline void *dev_get_platdata(const struct device *dev)
{
	return dev->platform_data;
}

inline void device_lock(struct device *dev)
{
	mutex_lock(&dev->mutex);
}

inline int device_trylock(struct device *dev)
{
	return mutex_trylock(&dev->mutex);
}

inline void device_unlock(struct device *dev)
{
	mutex_unlock(&dev->mutex);
}

inline bool device_is_registered(struct device *dev)
{
	return dev->kobj.state_in_sysfs;
}

inline void dev_set_uevent_suppress(struct device *dev, int val)
{
	dev->kobj.uevent_suppress = val;
}

// ---- buses ----------------------------------------------------------------

enum probe_type {
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

struct bus_type {
	const char *name;
	const char *dev_name;
	struct device *dev_root;
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*online)(struct device *dev);
	int (*offline)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	int (*num_vf)(struct device *dev);
	int (*dma_configure)(struct device *dev);
	const void *pm;
	const void *iommu_ops;
	struct subsys_private *p;
	struct lock_class_key *lock_key;
	bool need_parent_lock;
};

struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	enum probe_type probe_type;
	const struct of_device_id *of_match_table;
	const void *acpi_match_table;
	int (*probe)(struct device *dev);
	void (*sync_state)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct attribute_group **dev_groups;
	const void *pm;
	void (*coredump)(struct device *dev);
	struct driver_private *p;
};

struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(struct bus_type *bus, char *buf);
	ssize_t (*store)(struct bus_type *bus, const char *buf, size_t count);
};

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

#define BUS_ATTR_WO(_name) struct bus_attribute bus_attr_##_name = __ATTR(_name, 0200, nullptr, _name##_store)
#define BUS_ATTR_RW(_name) struct bus_attribute bus_attr_##_name = __ATTR(_name, 0644, _name##_show, _name##_store)
#define DRIVER_ATTR_WO(_name) struct driver_attribute driver_attr_##_name = __ATTR(_name, 0200, nullptr, _name##_store)

// Bus notifier events, with the device as data.
#define BUS_NOTIFY_ADD_DEVICE 0x00000001
#define BUS_NOTIFY_DEL_DEVICE 0x00000002
#define BUS_NOTIFY_REMOVED_DEVICE 0x00000003
#define BUS_NOTIFY_BIND_DRIVER 0x00000004
#define BUS_NOTIFY_BOUND_DRIVER 0x00000005
#define BUS_NOTIFY_UNBIND_DRIVER 0x00000006
#define BUS_NOTIFY_UNBOUND_DRIVER 0x00000007
#define BUS_NOTIFY_DRIVER_NOT_BOUND 0x00000008

struct subsys_interface {
	const char *name;
	struct bus_type *subsys;
	struct list_head node;
	int (*add_dev)(struct device *dev, struct subsys_interface *sif);
	void (*remove_dev)(struct device *dev, struct subsys_interface *sif);
};

struct subsys_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

// ---- classes --------------------------------------------------------------

// A device class ("class" is a C++ keyword).
struct class_ {
	const char *name;
	struct module *owner;
	const struct attribute_group **class_groups;
	const struct attribute_group **dev_groups;
	struct kobject *dev_kobj;
	int (*dev_uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode);
	void (*class_release)(struct class_ *cls);
	void (*dev_release)(struct device *dev);
	int (*shutdown_pre)(struct device *dev);
	const struct kobj_ns_type_operations *ns_type;
	const void *(*namespace_)(struct device *dev);
	void (*get_ownership)(struct device *dev, kuid_t *uid, kgid_t *gid);
	const void *pm;
	struct subsys_private *p;
};

struct class_interface {
	struct list_head node;
	struct class_ *class_;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct class_ *cls, struct class_attribute *attr, char *buf);
	ssize_t (*store)(struct class_ *cls, struct class_attribute *attr, const char *buf, size_t count);
};

struct class_attribute_string {
	struct class_attribute attr;
	const char *str;
};

struct class_dev_iter {
	struct klist_iter ki;
	const struct device_type *type;
};

struct class_compat;

// ---- device links ---------------------------------------------------------

#define DL_FLAG_STATELESS (1U << 0)
#define DL_FLAG_AUTOREMOVE_CONSUMER (1U << 1)
#define DL_FLAG_PM_RUNTIME (1U << 2)
#define DL_FLAG_RPM_ACTIVE (1U << 3)
#define DL_FLAG_AUTOREMOVE_SUPPLIER (1U << 4)
#define DL_FLAG_AUTOPROBE_CONSUMER (1U << 5)
#define DL_FLAG_MANAGED (1U << 6)
#define DL_FLAG_SYNC_STATE_ONLY (1U << 7)

enum device_link_state {
	DL_STATE_NONE = -1,
	DL_STATE_DORMANT = 0,
	DL_STATE_AVAILABLE,
	DL_STATE_CONSUMER_PROBE,
	DL_STATE_ACTIVE,
	DL_STATE_SUPPLIER_UNBIND,
};

struct device_link {
	struct device *supplier;
	struct list_head s_node;
	struct device *consumer;
	struct list_head c_node;
	struct device link_dev;
	enum device_link_state status;
	u32 flags;
	refcount_t rpm_active;
	struct kref kref;
	struct work_struct rm_work;
	bool supplier_preactivated;
};

// ---- managed resources ----------------------------------------------------

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

// The pointer a zero-sized managed allocation returns.
#define ZERO_SIZE_DEVRES ((void *)16)

// Order argument of device_move.
enum dpm_order {
	DPM_ORDER_NONE,
	DPM_ORDER_DEV_AFTER_PARENT,
	DPM_ORDER_PARENT_BEFORE_DEV,
	DPM_ORDER_DEV_LAST,
};

__BEGIN_DECLS
// Core.
extern struct kset *devices_kset;
extern struct kobject *sysfs_dev_char_kobj;
extern struct kobject *sysfs_dev_block_kobj;
extern int (*platform_notify)(struct device *dev);
extern int (*platform_notify_remove)(struct device *dev);
extern struct workqueue_struct *device_link_wq;

int devices_init(void);
void device_initialize(struct device *dev);
int __must_check device_add(struct device *dev);
int __must_check device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
bool kill_device(struct device *dev);
__printf(2, 3) int dev_set_name(struct device *dev, const char *fmt, ...);
int device_rename(struct device *dev, const char *new_name);
int device_move(struct device *dev, struct device *new_parent, enum dpm_order order);
int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid);
int device_online(struct device *dev);
int device_offline(struct device *dev);
bool device_supports_offline(struct device *dev);
void lock_device_hotplug(void);
void unlock_device_hotplug(void);
int lock_device_hotplug_sysfs(void);
void device_shutdown(void);
__printf(5, 6) struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					    const char *fmt, ...);
__printf(6, 7) struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt,
							void *drvdata, const struct attribute_group **groups,
							const char *fmt, ...);
void device_destroy(struct class_ *cls, dev_t devt);
struct device *__root_device_register(const char *name, struct module *owner);
void root_device_unregister(struct device *root);
int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
int device_for_each_child_reverse(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data));
struct device *device_find_child_by_name(struct device *parent, const char *name);
struct device *device_find_any_child(struct device *parent);
int device_match_name(struct device *dev, const void *name);
int device_match_of_node(struct device *dev, const void *np);
int device_match_fwnode(struct device *dev, const void *fwnode);
int device_match_devt(struct device *dev, const void *pdevt);
int device_match_acpi_dev(struct device *dev, const void *adev);
int device_match_any(struct device *dev, const void *unused);
struct fwnode_handle *dev_fwnode(const struct device *dev);
int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
bool device_remove_file_self(struct device *dev, const struct device_attribute *attr);
int device_create_bin_file(struct device *dev, const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr);
int device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
int devm_device_add_group(struct device *dev, const struct attribute_group *grp);
void devm_device_remove_group(struct device *dev, const struct attribute_group *grp);
int devm_device_add_groups(struct device *dev, const struct attribute_group **groups);
void devm_device_remove_groups(struct device *dev, const struct attribute_group **groups);
ssize_t device_show_ulong(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_ulong(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_int(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_int(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
ssize_t device_show_bool(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t device_store_bool(struct device *dev, struct device_attribute *attr, const char *buf, size_t size);
const char *dev_driver_string(const struct device *dev);
const char *dev_bus_name(const struct device *dev);
const char *device_get_devnode(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid, const char **tmp);
void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode);
void device_set_of_node_from_dev(struct device *dev, const struct device *dev2);
void device_set_node(struct device *dev, struct fwnode_handle *fwnode);
int dev_uevent_filter(struct kobject *kobj);
const char *dev_uevent_name(struct kobject *kobj);
int dev_uevent(struct kobject *kobj, struct kobj_uevent_env *env);

// Device-tagged log messages.
__printf(3, 4) int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...);
int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args);
__printf(3, 4) void dev_printk(const char *level, const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_emerg(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_alert(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_crit(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_err(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_warn(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_notice(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_info(const struct device *dev, const char *fmt, ...);
__printf(3, 4) int dev_err_probe(const struct device *dev, int err, const char *fmt, ...);

// Buses and drivers.
extern struct kset *bus_kset;
extern struct kset *system_kset;
int buses_init(void);
int __must_check bus_register(struct bus_type *bus);
void bus_unregister(struct bus_type *bus);
int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups);
int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups);
int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_create_file(struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr);
struct kset *bus_get_kset(struct bus_type *bus);
struct klist *bus_get_device_klist(struct bus_type *bus);
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data));
int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *drv, void *data));
struct device *subsys_find_device_by_id(struct bus_type *subsys, unsigned int id, struct device *hint);
void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *subsys, struct device *start,
			  const struct device_type *type);
struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter);
void subsys_dev_iter_exit(struct subsys_dev_iter *iter);
int bus_rescan_devices(struct bus_type *bus);
int device_reprobe(struct device *dev);
void bus_sort_breadthfirst(struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b));
int subsys_interface_register(struct subsys_interface *sif);
void subsys_interface_unregister(struct subsys_interface *sif);
int __must_check driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, struct bus_type *bus);
struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
				  int (*match)(struct device *dev, const void *data));
int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr);
int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);
int driver_set_override(struct device *dev, const char **override, const char *s, size_t len);

// Binding and probing.
int device_attach(struct device *dev);
void device_initial_probe(struct device *dev);
int driver_attach(struct device_driver *drv);
int device_driver_attach(struct device_driver *drv, struct device *dev);
int driver_probe_device(struct device_driver *drv, struct device *dev);
int device_bind_driver(struct device *dev);
void device_release_driver(struct device *dev);
void device_driver_detach(struct device *dev);
void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent);
void driver_detach(struct device_driver *drv);
bool device_is_bound(struct device *dev);
void driver_deferred_probe_add(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void driver_deferred_probe_trigger(void);
void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf);
int driver_deferred_probe_check_state(struct device *dev);
void wait_for_device_probe(void);
int driver_probe_done(void);
void device_block_probing(void);
void device_unblock_probing(void);
bool driver_allows_async_probing(struct device_driver *drv);
// The state of deferred probing: enabled by the late initcall, after which
// the first round has run; the timeout in seconds.
extern bool driver_deferred_probe_enable;
extern bool initcalls_done;
extern int driver_deferred_probe_timeout;
int deferred_probe_initcall(void);

// Classes.
extern struct kset *class_kset;
int classes_init(void);
int __must_check __class_register(struct class_ *cls, struct lock_class_key *key);
void class_unregister(struct class_ *cls);
struct class_ *__class_create(struct module *owner, const char *name, struct lock_class_key *key);
void class_destroy(struct class_ *cls);
int class_create_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns);
void class_remove_file_ns(struct class_ *cls, const struct class_attribute *attr, const void *ns);
ssize_t show_class_attr_string(struct class_ *cls, struct class_attribute *attr, char *buf);
void class_dev_iter_init(struct class_dev_iter *iter, struct class_ *cls, struct device *start,
			 const struct device_type *type);
struct device *class_dev_iter_next(struct class_dev_iter *iter);
void class_dev_iter_exit(struct class_dev_iter *iter);
int class_for_each_device(struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data));
struct device *class_find_device(struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data));
int class_interface_register(struct class_interface *class_intf);
void class_interface_unregister(struct class_interface *class_intf);
struct class_compat *class_compat_register(const char *name);
void class_compat_unregister(struct class_compat *cls);
int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link);
void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link);

// Device links.
struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags);
// Whether target depends on dev: it is dev or below it, or a consumer of
// dev or of a device below it, down the chain of links (sync-state-only
// ones aside).  The caller holds the links' write lock.
int device_is_dependent(struct device *dev, void *target);
void device_link_del(struct device_link *link);
void device_link_remove(struct device *consumer, struct device *supplier);
void device_link_wait_removal(void);
int device_links_check_suppliers(struct device *dev);
void device_links_driver_bound(struct device *dev);
void device_links_no_driver(struct device *dev);
bool device_links_busy(struct device *dev);
void device_links_unbind_consumers(struct device *dev);
void device_links_driver_cleanup(struct device *dev);
void device_links_purge(struct device *dev);
void device_links_supplier_sync_state_pause(void);
void device_links_supplier_sync_state_resume(void);
int sync_state_resume_initcall(void);
void fw_devlink_pause(void);
void fw_devlink_resume(void);
u32 fw_devlink_get_flags(void);
bool fw_devlink_is_strict(void);
void fw_devlink_link_device(struct device *dev);
int device_links_read_lock(void);
void device_links_read_unlock(int idx);
int device_links_read_lock_held(void);
void device_links_write_lock(void);
void device_links_write_unlock(void);
int device_reorder_to_tail(struct device *dev, void *not_used);
void device_pm_move_to_tail(struct device *dev);
int devlink_class_init(void);
bool dev_has_sync_state(struct device *dev);

// Managed resources.
void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid);
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data);
void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(struct device *, void *, void *), void *data);
int devres_release_all(struct device *dev);
void *devres_open_group(struct device *dev, void *id, gfp_t gfp);
void devres_close_group(struct device *dev, void *id);
void devres_remove_group(struct device *dev, void *id);
int devres_release_group(struct device *dev, void *id);
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);
void devm_release_action(struct device *dev, void (*action)(void *), void *data);
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
void *devm_krealloc(struct device *dev, void *ptr, size_t size, gfp_t gfp);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);
const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp);
void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp);
char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap);
__printf(3, 4) char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...);
void devm_kfree(struct device *dev, const void *p);
unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp, unsigned int order);
void devm_free_pages(struct device *dev, unsigned long addr);
void __percpu *__devm_alloc_percpu(struct device *dev, size_t size, size_t align);
void devm_free_percpu(struct device *dev, void __percpu *pdata);
void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(struct device *dev, void __iomem *addr);
unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags);
unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags);
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_ioremap_uc(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size);
void devm_iounmap(struct device *dev, void __iomem *addr);
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res);
void __iomem *devm_ioremap_resource_wc(struct device *dev, const struct resource *res);
void __iomem *devm_of_iomap(struct device *dev, struct device_node *node, int index, resource_size_t *size);
struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
				       resource_size_t n, const char *name);
void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start, resource_size_t n);
// A resource put into a tree, taken out again with the driver: 0 or -EBUSY (logged), -ENOMEM.
int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_);
void devm_release_resource(struct device *dev, struct resource *new_);
void __iowrite32_copy(void __iomem *to, const void *from, size_t count);
void __ioread32_copy(void *to, const void __iomem *from, size_t count);
void __iowrite64_copy(void __iomem *to, const void *from, size_t count);
int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length);

// Device nodes in devtmpfs.
int devtmpfs_init(void);
// Mounts devtmpfs on /dev of the new root, when the boot asks for it.
int devtmpfs_mount(void);
int devtmpfs_create_node(struct device *dev);
int devtmpfs_delete_node(struct device *dev);

// Small glue: pins bound before probing, driver links in /sys/module.
int pinctrl_bind_pins(struct device *dev);
void module_add_driver(struct module *mod, struct device_driver *drv);
void module_remove_driver(struct device_driver *drv);
__END_DECLS

inline void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	return devres_alloc_node(release, size, gfp, -1);
}

inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}

inline void *devm_kcalloc(struct device *dev, size_t n, size_t size, gfp_t gfp)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return devm_kmalloc(dev, bytes, gfp | __GFP_ZERO);
}

inline int devm_add_action_or_reset(struct device *dev, void (*action)(void *), void *data)
{
	int ret = devm_add_action(dev, action, data);
	if (ret)
		action(data);
	return ret;
}

inline struct device *root_device_register(const char *name)
{
	return __root_device_register(name, nullptr);
}

#define class_create(owner, name) __class_create((owner), (name), nullptr)
#define class_register(cls) __class_register((cls), nullptr)

inline int class_create_file(struct class_ *cls, const struct class_attribute *attr)
{
	return class_create_file_ns(cls, attr, nullptr);
}

inline void class_remove_file(struct class_ *cls, const struct class_attribute *attr)
{
	class_remove_file_ns(cls, attr, nullptr);
}

#define dev_emerg(dev, fmt, ...) _dev_emerg(dev, fmt, ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) _dev_alert(dev, fmt, ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, fmt, ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) _dev_err(dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)
#define dev_dbg(dev, fmt, ...) dynamic_dev_dbg(dev, fmt, ##__VA_ARGS__)
