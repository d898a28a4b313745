// The PCI core's internals: what its files share with one another, and the
// services of the core's other parts (fixups, power states, MSI, payload,
// saved state, sysfs and /proc views) that the scan, binding and enabling
// call.
#pragma once

#include <ovrin/pci.h>

struct pci_dev_resource;

// Phases of the fixup table.
enum pci_fixup_pass {
	pci_fixup_early,
	pci_fixup_header,
	pci_fixup_final,
	pci_fixup_enable,
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
	pci_fixup_suspend_late,
};

// A device fix-up: run in its phase for the functions it matches (vendor
// and device, 0xffff matching any; class, compared with the function's
// class shifted right by class_shift, unless it is PCI_ANY_ID).
struct pci_fixup {
	u16 vendor, device;
	u32 class_;
	unsigned int class_shift;
	void (*hook)(struct pci_dev *dev);
};

// Each phase is a section of its own (".pci_fixup_<phase>"), so the
// entries of a phase lie together in link order.
#define __PCI_FIXUP_CAT2(a, b) a##b
#define __PCI_FIXUP_CAT(a, b) __PCI_FIXUP_CAT2(a, b)
#define DECLARE_PCI_FIXUP_SECTION(sec, name, vendor_, device_, class__, shift, hook_)                   \
	__attribute__((section(".pci_fixup_" #sec), used, aligned(4))) constinit const struct pci_fixup \
	__PCI_FIXUP_CAT(__pci_fixup_##sec##_##name##_, __COUNTER__) = {                                 \
		.vendor = static_cast<u16>((vendor_)&0xffff),                                           \
		.device = static_cast<u16>((device_)&0xffff),                                           \
		.class_ = class__,                                                                      \
		.class_shift = shift,                                                                   \
		.hook = hook_,                                                                          \
	}
#define DECLARE_PCI_FIXUP_CLASS_EARLY(vendor, device, class_, shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(early, hook, vendor, device, class_, shift, hook)
#define DECLARE_PCI_FIXUP_CLASS_HEADER(vendor, device, class_, shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(header, hook, vendor, device, class_, shift, hook)
#define DECLARE_PCI_FIXUP_CLASS_FINAL(vendor, device, class_, shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(final, hook, vendor, device, class_, shift, hook)
#define DECLARE_PCI_FIXUP_CLASS_ENABLE(vendor, device, class_, shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(enable, hook, vendor, device, class_, shift, hook)
#define DECLARE_PCI_FIXUP_EARLY(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(early, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_HEADER(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(header, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_FINAL(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(final, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_ENABLE(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(enable, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_RESUME(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(resume, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_SUSPEND(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(suspend, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_RESUME_EARLY(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(resume_early, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_CLASS_RESUME_EARLY(vendor, device, class_, shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(resume_early, hook, vendor, device, class_, shift, hook)

// pci_realloc_enable's settings.
enum enable_type {
	undefined = -1,
	user_disabled = 0,
	auto_disabled,
	user_enabled,
	auto_enabled,
};

// Bit 0 of priv_flags: the function has been announced.
#define PCI_DEV_ADDED 0

// Every window of a bus: the four bridge-window slots (some may be null),
// then the further windows.
#define pci_bus_for_each_resource(bus, res, i) \
	for (i = 0; (res = pci_bus_resource_n(bus, i)) || i < PCI_BRIDGE_RESOURCE_NUM; i++)

// An entry of the sorting, optional-size and failure lists: the resource
// and what it was when the entry was made.
struct pci_dev_resource {
	struct list_head list;
	struct resource *res;
	struct pci_dev *dev;
	resource_size_t start;
	resource_size_t end;
	resource_size_t add_size;
	resource_size_t min_align;
	unsigned long flags;
};

template <class T>
inline T align_up(T x, T a)
{
	return (x + a - 1) & ~(a - 1);
}

__BEGIN_DECLS
// ---- window sizing and assignment (setup_bus.cpp, setup_bus_size.cpp) ------
// Adds an entry for res to head; 0 or -ENOMEM.
int pci_dev_res_add(struct list_head *head, struct pci_dev *dev, struct resource *res, resource_size_t add_size,
		    resource_size_t min_align);
// Drops res's entry from head, if it has one.
void pci_dev_res_remove(struct list_head *head, struct resource *res);
// The optional extra size and the alignment head notes for res (0 if none).
resource_size_t pci_dev_res_add_size(struct list_head *head, struct resource *res);
resource_size_t pci_dev_res_add_align(struct list_head *head, struct resource *res);
// Which windows the bridge of bus has (I/O and prefetchable are optional).
void pci_bridge_check_ranges(struct pci_bus *bus);
// Shares the bridge's unused window space out among the hot-plug bridges
// below it.
void pci_bridge_distribute_available_resources(struct pci_dev *bridge, struct list_head *add_list);

// ---- locks and lists (host.cpp, access.cpp) -------------------------------
extern spinlock_t pci_lock;
extern struct list_head pci_domain_busn_res_list;
extern enum enable_type pci_realloc_enable;

void pci_dev_assign_added(struct pci_dev *dev, bool added);

// ---- scan (probe.cpp, setup_dev.cpp) --------------------------------------
int __pci_read_base(struct pci_dev *dev, int type, struct resource *res, unsigned int reg);
void set_pcie_port_type(struct pci_dev *pdev);
void set_pcie_hotplug_bridge(struct pci_dev *pdev);
int pci_cfg_space_size(struct pci_dev *dev);
void pci_read_bases(struct pci_dev *dev, unsigned int howmany, int rom);
void pci_read_irq(struct pci_dev *dev);
void pci_release_dev(struct device *dev);
unsigned int pci_scan_child_bus_extend(struct pci_bus *bus, unsigned int available_buses);
int pci_scan_bridge_extend(struct pci_bus *bus, struct pci_dev *dev, int max, unsigned int available_buses, int pass);
extern bool pci_early_dump;

enum pci_bar_type {
	pci_bar_unknown = 0,
	pci_bar_io = 1,
	pci_bar_mem32 = 2,
	pci_bar_mem64 = 3,
};

// ---- resources (setup_bus.cpp, setup_res.cpp) -----------------------------
void pci_bus_allocate_resources(struct pci_bus *b);
void pci_bus_allocate_dev_resources(struct pci_bus *b);
void pci_bus_release_bridge_resources(struct pci_bus *bus, unsigned long type, int rel_type);
int pci_bus_clip_resource(struct pci_dev *dev, int idx);

// ---- capabilities (cap.cpp) ----------------------------------------------
// The standard-list walker: pos holds a next pointer; ttl is the entry
// budget left, shared by successive calls.
int __pci_find_next_cap_ttl(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl);

// ---- enabling (enable.cpp) ------------------------------------------------
bool pci_check_and_set_intx_mask(struct pci_dev *dev, bool mask);
int __pci_request_region(struct pci_dev *pdev, int bar, const char *res_name, int exclusive);

// ---- the bus type (driver.cpp) --------------------------------------------
const struct pci_device_id *pci_match_one_device(const struct pci_device_id *id, const struct pci_dev *dev);
struct pci_dynid {
	struct list_head node;
	struct pci_device_id id;
};

// ---- fix-ups (quirks.cpp) -------------------------------------------------
#define PCI_FIXUP_RUN(phase) extern const struct pci_fixup __start_pci_fixups_##phase[], __end_pci_fixups_##phase[];
PCI_FIXUP_RUN(early)
PCI_FIXUP_RUN(header)
PCI_FIXUP_RUN(final)
PCI_FIXUP_RUN(enable)
PCI_FIXUP_RUN(resume)
PCI_FIXUP_RUN(suspend)
PCI_FIXUP_RUN(resume_early)
PCI_FIXUP_RUN(suspend_late)
#undef PCI_FIXUP_RUN
extern bool pci_apply_fixup_final_quirks;
extern u8 pci_dfl_cache_line_size;
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev);
int pci_apply_final_quirks(void);

// ---- boot options, alignment, port I/O (options.cpp) -----------------------
enum pcie_bus_config_types {
	PCIE_BUS_TUNE_OFF,
	PCIE_BUS_DEFAULT,
	PCIE_BUS_SAFE,
	PCIE_BUS_PERFORMANCE,
	PCIE_BUS_PEER2PEER,
};
extern bool pcie_ats_disabled;
extern int pci_domains_supported;
extern bool pcie_ari_disabled;
extern enum pcie_bus_config_types pcie_bus_config;
extern char *resource_alignment_param;
extern char *disable_acs_redir_param;
extern spinlock_t resource_alignment_lock;
int pci_setup(char *str);
int pci_realloc_setup_params(void);
int pci_resource_alignment_sysfs_init(void);
extern struct bus_attribute bus_attr_resource_alignment;
// 1 when p's specifier names dev, 0 when not, -EINVAL when malformed;
// *endptr is set past the specifier.
int pci_dev_str_match(struct pci_dev *dev, const char *p, const char **endptr);
resource_size_t pcibios_default_alignment(void);
bool pci_ats_disabled(void);
// Realigns the BARs of a function named by "resource_alignment=".
void pci_reassigndev_resource_alignment(struct pci_dev *dev);

// ---- MSI (msi.cpp) ---------------------------------------------------------
extern int pci_msi_enable;
void pci_no_msi(void);
int pci_msi_enabled(void);
void pci_restore_msi_state(struct pci_dev *dev);

// ---- power states (pm.cpp) -------------------------------------------------
// A platform power manager (none registers here).
struct pci_platform_pm_ops {
	bool (*bridge_d3)(struct pci_dev *dev);
	bool (*is_manageable)(struct pci_dev *dev);
	int (*set_state)(struct pci_dev *dev, pci_power_t state);
	pci_power_t (*get_state)(struct pci_dev *dev);
	void (*refresh_state)(struct pci_dev *dev);
	pci_power_t (*choose_state)(struct pci_dev *dev);
	int (*set_wakeup)(struct pci_dev *dev, bool enable);
	bool (*need_resume)(struct pci_dev *dev);
};
extern const char *const pci_power_names[];
extern unsigned int pci_pm_d3hot_delay;
extern bool pci_bridge_d3_disable;
extern bool pci_bridge_d3_force;
int pci_set_platform_pm(const struct pci_platform_pm_ops *ops);
int pci_power_up(struct pci_dev *dev);
int pci_raw_set_power_state(struct pci_dev *dev, pci_power_t state);
void pci_refresh_power_state(struct pci_dev *dev);
int pci_platform_power_transition(struct pci_dev *dev, pci_power_t state);
void pci_bus_set_current_state(struct pci_bus *bus, pci_power_t state);
void pci_wakeup_bus(struct pci_bus *bus);
pci_power_t pci_target_state(struct pci_dev *dev, bool wakeup);
bool pci_pme_capable(struct pci_dev *dev, pci_power_t state);
int pci_no_d1d2(struct pci_dev *dev);
bool pci_bridge_d3_possible(struct pci_dev *bridge);
int pci_dev_check_d3cold(struct pci_dev *dev, void *data);
void pci_d3cold_enable(struct pci_dev *dev);
void pci_pm_init(struct pci_dev *dev);
void pci_bridge_d3_update(struct pci_dev *dev);
void pci_update_current_state(struct pci_dev *dev, pci_power_t state);
void pci_d3cold_disable(struct pci_dev *dev);
void pci_dev_d3_sleep(struct pci_dev *dev);
void pci_config_pm_runtime_get(struct pci_dev *pdev);
void pci_config_pm_runtime_put(struct pci_dev *pdev);
bool pci_dev_need_resume(struct pci_dev *pci_dev);

// ---- resets (reset.cpp) ---------------------------------------------------
int pci_wait_for_pending(struct pci_dev *dev, int pos, u16 mask);
int pci_dev_wait(struct pci_dev *dev, const char *reset_type, int timeout);
bool pcie_wait_for_link_delay(struct pci_dev *pdev, bool active, int delay);
int pci_bridge_wait_for_secondary_bus(struct pci_dev *dev, const char *reset_type, int timeout);
void pci_reset_secondary_bus(struct pci_dev *dev);
void pcibios_reset_secondary_bus(struct pci_dev *dev);
int pci_bridge_secondary_bus_reset(struct pci_dev *dev);
int pci_parent_bus_reset(struct pci_dev *dev, bool probe);
int pci_dev_reset_slot_function(struct pci_dev *dev, bool probe);
int pcibios_set_pcie_reset_state(struct pci_dev *dev, int state);
bool pci_bus_resetable(struct pci_bus *bus);
void pci_dev_save_and_disable(struct pci_dev *dev);
void pci_dev_restore(struct pci_dev *dev);
void pci_bus_save_and_disable_locked(struct pci_bus *bus);
void pci_bus_restore_locked(struct pci_bus *bus);
int __pci_reset_bus(struct pci_bus *bus);
int pci_slot_reset(struct pci_slot *slot, bool probe);
void pci_slot_unlock(struct pci_slot *slot);
// Serialises the slots' creation, destruction and assignment, and the
// error-recovery reset of a bus's slots.
extern struct mutex pci_slot_mutex;
void pci_init_reset_methods(struct pci_dev *dev);
// The reset table of device quirks (-ENOTTY: none for dev).
int pci_dev_specific_reset(struct pci_dev *dev, bool probe);

// ---- saved state (saved_state.cpp) ----------------------------------------
void pci_add_saved_cap(struct pci_dev *pci_dev, struct pci_cap_saved_state *new_cap);
struct pci_cap_saved_state *_pci_find_saved_cap(struct pci_dev *pci_dev, u16 cap, bool extended);
void pci_allocate_cap_save_buffers(struct pci_dev *dev);
void pci_free_cap_save_buffers(struct pci_dev *dev);
void pci_restore_config_space_range(struct pci_dev *pdev, int start, int end, int retry, bool force);
void pci_restore_rebar_state(struct pci_dev *pdev);

// ---- Virtual Channel state (vc.cpp) ----------------------------------------
void pci_allocate_vc_save_buffers(struct pci_dev *dev);
int pci_save_vc_state(struct pci_dev *dev);
void pci_restore_vc_state(struct pci_dev *dev);
int pci_vc_do_save_buffer(struct pci_dev *dev, int pos, struct pci_cap_saved_state *save_state, bool save);
void pci_vc_save_restore_dwords(struct pci_dev *dev, int pos, u32 *buf, int dwords, bool save);

// ---- ACS, ARI, AtomicOps (acs.cpp) -----------------------------------------
void pci_acs_init(struct pci_dev *dev);
void pci_enable_acs(struct pci_dev *dev);
void pci_configure_ari(struct pci_dev *dev);
bool pci_ari_enabled(struct pci_bus *bus);
int pci_dev_specific_acs_enabled(struct pci_dev *dev, u16 acs_flags);
int pci_dev_specific_enable_acs(struct pci_dev *dev);
int pci_dev_specific_disable_acs_redir(struct pci_dev *dev);

// ---- link and payload (link.cpp, payload.cpp) ------------------------------
void pcie_report_downtraining(struct pci_dev *dev);
void pci_configure_device(struct pci_dev *dev);
int pci_configure_extended_tags(struct pci_dev *dev, void *ign);
int pcie_find_smpss(struct pci_dev *dev, void *data);
int pcie_bus_configure_set(struct pci_dev *dev, void *data);
int pci_rebar_find_pos(struct pci_dev *pdev, int bar);
u32 pci_rebar_get_possible_sizes(struct pci_dev *pdev, int bar);
int pci_rebar_get_current_size(struct pci_dev *pdev, int bar);
int pci_rebar_set_size(struct pci_dev *pdev, int bar, int size);

// ---- device services (services.cpp) ----------------------------------------
struct pci_dev *pci_real_dma_dev(struct pci_dev *dev);
int pci_bus_find_domain_nr(struct pci_bus *bus, struct device *parent);
void pci_bus_release_domain_nr(struct pci_bus *bus, struct device *parent);

// ---- wake-up (wake.cpp) ------------------------------------------------------
struct work_struct;
void pci_pme_active(struct pci_dev *dev, bool enable);
int __pci_enable_wake(struct pci_dev *dev, pci_power_t state, bool enable);
int pci_wake_from_d3(struct pci_dev *dev, bool enable);
bool pci_dev_run_wake(struct pci_dev *dev);
// Clears PME_Status: true when the function had signalled with PME armed.
bool pci_check_pme_status(struct pci_dev *dev);
void pci_pme_wakeup_bus(struct pci_bus *bus);
void pci_pme_restore(struct pci_dev *dev);
void pcie_clear_root_pme_status(struct pci_dev *dev);
// One poll of the armed functions (the work item's function).
void pci_pme_list_scan(struct work_struct *work);
// The platform's arming of wake-up: -ENODEV without a platform manager.
int platform_pci_set_wakeup(struct pci_dev *dev, bool enable);

// ---- sysfs files (sysfs.cpp) ------------------------------------------------
extern int sysfs_initialized;
extern const struct attribute_group *const pci_dev_groups[];
extern const struct attribute_group *const pci_dev_attr_groups[];
extern const struct attribute_group *const pcibus_groups[];
extern const struct attribute_group *const pci_bus_groups[];
// The speed of each Current Link Speed value (probe.cpp).
extern const unsigned char pcie_link_speed[16];
// A read of a function's "config" file: as much as the opener may see.
ssize_t pci_read_config(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr, char *buf, loff_t off,
			size_t count);
int pci_create_sysfs_dev_files(struct pci_dev *pdev);
void pci_remove_sysfs_dev_files(struct pci_dev *pdev);
int pci_sysfs_init(void);

// ---- /proc/bus/pci (proc.cpp) ----------------------------------------------
int pci_proc_attach_device(struct pci_dev *dev);
int pci_proc_detach_device(struct pci_dev *dev);
int pci_proc_detach_bus(struct pci_bus *bus);
int pci_proc_init(void);

// ---- expansion ROMs (rom.cpp) -------------------------------------------------
// The length the ROM images in the mapped window [rom, rom + size) take.
size_t pci_get_rom_size(struct pci_dev *pdev, void __iomem *rom, size_t size);

// ---- vital product data (vpd.cpp) ------------------------------------------
int pci_vpd_init(struct pci_dev *dev);
void pci_vpd_release(struct pci_dev *dev);
void pcie_vpd_create_sysfs_dev_files(struct pci_dev *dev);
void pcie_vpd_remove_sysfs_dev_files(struct pci_dev *dev);

// ---- slots (slot.cpp) --------------------------------------------------------
extern const struct kobj_type pci_slot_ktype;
extern const struct sysfs_ops pci_slot_sysfs_ops;
// Points dev's slot to its bus's slot of its device number, if any.
void pci_dev_assign_slot(struct pci_dev *dev);
int pci_slot_init(void);

// ---- port services (portdrv.cpp) --------------------------------------------
int pcie_port_setup(char *str);
int pcie_portdrv_init(void);

// ---- event collectors (err.cpp) ----------------------------------------------
// An event collector's associations read into rcec_ea, and freed.
void pci_rcec_init(struct pci_dev *dev);
void pci_rcec_exit(struct pci_dev *dev);

// ---- device quirks (quirks_acs.cpp) ----------------------------------------
bool pci_idt_bus_quirk(struct pci_bus *bus, int devfn, u32 *pl, int timeout);
__END_DECLS

// The walker of one phase: runs the entries of [start, end) that match dev.
void pci_do_fixups(struct pci_dev *dev, const struct pci_fixup *start, const struct pci_fixup *end);
