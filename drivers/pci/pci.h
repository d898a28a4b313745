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
// and device, PCI_ANY_ID matching any; class, compared under class_shift
// when class_ is not PCI_ANY_ID).
struct pci_fixup {
	u16 vendor, device;
	u32 class_;
	unsigned int class_shift;
	enum pci_fixup_pass pass;
	void (*hook)(struct pci_dev *dev);
};

#define DECLARE_PCI_FIXUP_SECTION(pass_, name, vendor_, device_, class__, shift, hook_)               \
	__attribute__((section(".pci_fixup"), used, aligned(4))) constinit const struct pci_fixup \
		__pci_fixup_##name = {                                                               \
			.vendor = u16(vendor_),                                                      \
			.device = u16(device_),                                                      \
			.class_ = class__,                                                           \
			.class_shift = shift,                                                        \
			.pass = pass_,                                                               \
			.hook = hook_,                                                               \
	}
#define DECLARE_PCI_FIXUP_HEADER(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(pci_fixup_header, hook##_##vendor##_##device, vendor, device, PCI_ANY_ID, 0, hook)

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

template <class T> inline T align_up(T x, T a)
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
int pci_scan_bridge_extend(struct pci_bus *bus, struct pci_dev *dev, int max, unsigned int available_buses,
			   int pass);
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
extern const struct pci_fixup __start_pci_fixups[], __end_pci_fixups[];
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev);

// ---- the core's other parts, not built yet (stubs/pci_services.cpp) -------
void pci_configure_device(struct pci_dev *dev);
int pci_set_power_state(struct pci_dev *dev, pci_power_t state);
void pci_update_current_state(struct pci_dev *dev, pci_power_t state);
void pci_pm_init(struct pci_dev *dev);
void pci_bridge_d3_update(struct pci_dev *dev);
void pci_pme_active(struct pci_dev *dev, bool enable);
int pci_enable_msi(struct pci_dev *dev);
void pci_disable_msi(struct pci_dev *dev);
void pci_disable_msix(struct pci_dev *dev);
int pci_irq_vector(struct pci_dev *dev, unsigned int nr);
void pci_allocate_cap_save_buffers(struct pci_dev *dev);
void pci_free_cap_save_buffers(struct pci_dev *dev);
void pci_vpd_init(struct pci_dev *dev);
void pci_vpd_release(struct pci_dev *dev);
void pci_configure_ari(struct pci_dev *dev);
bool pci_ari_enabled(struct pci_bus *bus);
void pci_acs_init(struct pci_dev *dev);
void pci_rcec_init(struct pci_dev *dev);
void pci_rcec_exit(struct pci_dev *dev);
void pcie_report_downtraining(struct pci_dev *dev);
void pci_init_reset_methods(struct pci_dev *dev);
void pci_reassigndev_resource_alignment(struct pci_dev *dev);
int pci_bus_find_domain_nr(struct pci_bus *bus, struct device *parent);
void pci_bus_release_domain_nr(struct pci_bus *bus, struct device *parent);
int pci_create_sysfs_dev_files(struct pci_dev *pdev);
void pci_remove_sysfs_dev_files(struct pci_dev *pdev);
int pci_proc_attach_device(struct pci_dev *dev);
int pci_proc_detach_device(struct pci_dev *dev);
int pci_proc_detach_bus(struct pci_bus *bus);
struct pci_dev *pci_real_dma_dev(struct pci_dev *dev);
void pci_dev_assign_slot(struct pci_dev *dev);
u32 pci_rebar_get_possible_sizes(struct pci_dev *pdev, int bar);
int pci_rebar_get_current_size(struct pci_dev *pdev, int bar);
int pci_rebar_set_size(struct pci_dev *pdev, int bar, int size);
bool pci_idt_bus_quirk(struct pci_bus *bus, int devfn, u32 *pl, int timeout);
__END_DECLS
