// PCI: host bridges, buses and functions, configuration access, the scan
// of a hierarchy, resource assignment, the "pci" bus type with its drivers,
// and the services drivers use to enable, map and interrupt-enable a
// function.  The numbers and records are in <ovrin/pci_types.h>.
#pragma once

#include <ovrin/pci_types.h>

// ---- conversions and small helpers ----------------------------------------

inline struct pci_dev *to_pci_dev(const struct device *dev)
{
	return container_of(const_cast<struct device *>(dev), struct pci_dev, dev);
}

inline struct pci_bus *to_pci_bus(const struct device *dev)
{
	return container_of(const_cast<struct device *>(dev), struct pci_bus, dev);
}

inline struct pci_host_bridge *to_pci_host_bridge(const struct device *dev)
{
	return container_of(const_cast<struct device *>(dev), struct pci_host_bridge, dev);
}

inline struct pci_driver *to_pci_driver(const struct device_driver *drv)
{
	return container_of(const_cast<struct device_driver *>(drv), struct pci_driver, driver);
}

inline void *pci_host_bridge_priv(struct pci_host_bridge *bridge)
{
	return bridge->private_;
}

inline struct pci_host_bridge *pci_host_bridge_from_priv(void *priv)
{
	return container_of(static_cast<unsigned long(*)[]>(priv), struct pci_host_bridge, private_);
}

inline const char *pci_name(const struct pci_dev *pdev)
{
	return dev_name(&pdev->dev);
}

inline int pci_domain_nr(const struct pci_bus *bus)
{
	return bus->domain_nr;
}

inline bool pci_is_root_bus(const struct pci_bus *bus)
{
	return !bus->parent;
}

inline bool pci_is_bridge(const struct pci_dev *dev)
{
	return dev->hdr_type == PCI_HEADER_TYPE_BRIDGE || dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;
}

inline struct pci_dev *pci_upstream_bridge(struct pci_dev *dev)
{
	return dev->bus->self;
}

inline bool pci_is_pcie(const struct pci_dev *dev)
{
	return dev->pcie_cap != 0;
}

inline int pci_pcie_type(const struct pci_dev *dev)
{
	return (dev->pcie_flags_reg & PCI_EXP_FLAGS_TYPE) >> 4;
}

inline int pcie_cap_version(const struct pci_dev *dev)
{
	return dev->pcie_flags_reg & PCI_EXP_FLAGS_VERS;
}

inline bool pci_dev_is_disconnected(const struct pci_dev *dev)
{
	return dev->error_state == pci_channel_io_perm_failure;
}

inline bool pci_is_enabled(const struct pci_dev *dev)
{
	return atomic_read(&dev->enable_cnt) > 0;
}

inline bool pci_dev_is_added(const struct pci_dev *dev)
{
	return dev->priv_flags & 1;
}

#define pci_resource_start(dev, bar) ((dev)->resource[(bar)].start)
#define pci_resource_end(dev, bar) ((dev)->resource[(bar)].end)
#define pci_resource_flags(dev, bar) ((dev)->resource[(bar)].flags)
#define pci_resource_len(dev, bar)             \
	((pci_resource_end((dev), (bar)) == 0) \
		 ? 0                           \
		 : (pci_resource_end((dev), (bar)) - pci_resource_start((dev), (bar)) + 1))

#define for_each_pci_bridge(dev, bus)                       \
	list_for_each_entry(dev, &(bus)->devices, bus_list) \
		if (!pci_is_bridge(dev)) {                  \
		} else

#define pci_info(pdev, fmt, ...) dev_info(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_warn(pdev, fmt, ...) dev_warn(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_notice(pdev, fmt, ...) dev_notice(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_err(pdev, fmt, ...) dev_err(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_dbg(pdev, fmt, ...) dev_dbg(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_printk(level, pdev, fmt, ...) dev_printk(level, &(pdev)->dev, fmt, ##__VA_ARGS__)

__BEGIN_DECLS
// ---- the object model -----------------------------------------------------
extern struct list_head pci_root_buses;
extern struct rw_semaphore pci_bus_sem;
extern struct resource busn_resource;
extern struct class_ pcibus_class;
extern unsigned int pci_flags;
extern const struct device_type pci_dev_type;

struct pci_host_bridge *pci_alloc_host_bridge(size_t priv);
struct pci_host_bridge *devm_pci_alloc_host_bridge(struct device *dev, size_t priv);
void pci_free_host_bridge(struct pci_host_bridge *bridge);
void pci_set_host_bridge_release(struct pci_host_bridge *bridge, void (*release_fn)(struct pci_host_bridge *),
				 void *release_data);
struct pci_bus *pci_alloc_bus(struct pci_bus *parent);
struct pci_dev *pci_alloc_dev(struct pci_bus *bus);
struct pci_dev *pci_dev_get(struct pci_dev *dev);
void pci_dev_put(struct pci_dev *dev);
struct pci_bus *pci_bus_get(struct pci_bus *bus);
void pci_bus_put(struct pci_bus *bus);
struct pci_host_bridge *pci_find_host_bridge(struct pci_bus *bus);
struct device *pci_get_host_bridge_device(struct pci_dev *dev);
void pci_put_host_bridge_device(struct device *dev);

void pci_add_resource_offset(struct list_head *resources, struct resource *res, resource_size_t offset);
void pci_add_resource(struct list_head *resources, struct resource *res);
void pci_free_resource_list(struct list_head *resources);
int devm_request_pci_bus_resources(struct device *dev, struct list_head *resources);
void pci_bus_add_resource(struct pci_bus *bus, struct resource *res, unsigned int flags);
struct resource *pci_bus_resource_n(const struct pci_bus *bus, int n);
void pci_bus_remove_resources(struct pci_bus *bus);

int pci_bus_insert_busn_res(struct pci_bus *b, int bus, int bus_max);
int pci_bus_update_busn_res_end(struct pci_bus *b, int bus_max);
void pci_bus_release_busn_res(struct pci_bus *b);

void pcibios_resource_to_bus(struct pci_bus *bus, struct pci_bus_region *region, struct resource *res);
void pcibios_bus_to_resource(struct pci_bus *bus, struct resource *res, struct pci_bus_region *region);

int pci_register_host_bridge(struct pci_host_bridge *bridge);
struct pci_bus *pci_create_root_bus(struct device *parent, int bus, struct pci_ops *ops, void *sysdata,
				    struct list_head *resources);
void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata);
int no_pci_devices(void);
void pci_lock_rescan_remove(void);
void pci_unlock_rescan_remove(void);
int pcibus_class_init(void);
int pcibios_root_bridge_prepare(struct pci_host_bridge *bridge);
void pcibios_add_bus(struct pci_bus *bus);
void pcibios_remove_bus(struct pci_bus *bus);

// ---- configuration access -------------------------------------------------
int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val);
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val);
int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val);
int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val);
int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val);
int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val);
int pci_read_config_byte(const struct pci_dev *dev, int where, u8 *val);
int pci_read_config_word(const struct pci_dev *dev, int where, u16 *val);
int pci_read_config_dword(const struct pci_dev *dev, int where, u32 *val);
int pci_write_config_byte(const struct pci_dev *dev, int where, u8 val);
int pci_write_config_word(const struct pci_dev *dev, int where, u16 val);
int pci_write_config_dword(const struct pci_dev *dev, int where, u32 val);
int pci_user_read_config_byte(struct pci_dev *dev, int where, u8 *val);
int pci_user_read_config_word(struct pci_dev *dev, int where, u16 *val);
int pci_user_read_config_dword(struct pci_dev *dev, int where, u32 *val);
int pci_user_write_config_byte(struct pci_dev *dev, int where, u8 val);
int pci_user_write_config_word(struct pci_dev *dev, int where, u16 val);
int pci_user_write_config_dword(struct pci_dev *dev, int where, u32 val);
void pci_cfg_access_lock(struct pci_dev *dev);
bool pci_cfg_access_trylock(struct pci_dev *dev);
void pci_cfg_access_unlock(struct pci_dev *dev);
int pci_generic_config_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pci_generic_config_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
int pci_generic_config_read32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pci_generic_config_write32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
struct pci_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_ops *ops);
int pcie_capability_read_word(struct pci_dev *dev, int pos, u16 *val);
int pcie_capability_read_dword(struct pci_dev *dev, int pos, u32 *val);
int pcie_capability_write_word(struct pci_dev *dev, int pos, u16 val);
int pcie_capability_write_dword(struct pci_dev *dev, int pos, u32 val);
int pcie_capability_clear_and_set_word(struct pci_dev *dev, int pos, u16 clear, u16 set);
int pcie_capability_clear_and_set_dword(struct pci_dev *dev, int pos, u32 clear, u32 set);
bool pcie_capability_reg_implemented(struct pci_dev *dev, int pos);
bool pcie_cap_has_lnkctl(const struct pci_dev *dev);
bool pcie_cap_has_rtctl(const struct pci_dev *dev);
bool pcie_downstream_port(const struct pci_dev *dev);
int pcibios_err_to_errno(int err);
void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen);
void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen);

// ---- scanning -------------------------------------------------------------
extern unsigned long pci_hotplug_bus_size;
int pci_scan_root_bus_bridge(struct pci_host_bridge *bridge);
int pci_host_probe(struct pci_host_bridge *bridge);
// Finishes a scanned root bus: its resources claimed (probe-only) or sized
// and assigned with its links set up, then its devices added.
void pci_root_bus_assign_and_add(struct pci_bus *bus);
struct pci_bus *pci_scan_root_bus(struct device *parent, int bus, struct pci_ops *ops, void *sysdata,
				  struct list_head *resources);
struct pci_bus *pci_scan_bus(int bus, struct pci_ops *ops, void *sysdata);
unsigned int pci_scan_child_bus(struct pci_bus *bus);
int pci_scan_slot(struct pci_bus *bus, int devfn);
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn);
int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass);
struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr);
unsigned int pci_rescan_bus(struct pci_bus *bus);
unsigned int pci_rescan_bus_bridge_resize(struct pci_dev *bridge);
int pci_hp_add_bridge(struct pci_dev *dev);
const char *pci_speed_string(enum pci_bus_speed speed);
void pcie_update_link_speed(struct pci_bus *bus, u16 linksta);
bool pci_bus_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *pl, int timeout);
bool pci_bus_generic_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *pl, int timeout);
void pci_sort_breadthfirst(void);
void pci_setup_device_name(struct pci_dev *dev);
int pci_setup_device(struct pci_dev *dev);
void pci_device_add(struct pci_dev *dev, struct pci_bus *bus);
void pci_read_bridge_bases(struct pci_bus *child);
void pcibios_fixup_bus(struct pci_bus *bus);

// ---- adding and removing --------------------------------------------------
void pci_bus_add_device(struct pci_dev *dev);
void pci_bus_add_devices(const struct pci_bus *bus);
void pci_stop_and_remove_bus_device(struct pci_dev *dev);
void pci_stop_and_remove_bus_device_locked(struct pci_dev *dev);
void pci_stop_root_bus(struct pci_bus *bus);
void pci_remove_root_bus(struct pci_bus *bus);
void pci_remove_bus(struct pci_bus *bus);
void pcibios_bus_add_device(struct pci_dev *pdev);

// ---- windows and BARs -----------------------------------------------------
extern unsigned long pci_hotplug_io_size;
extern unsigned long pci_hotplug_mmio_size;
extern unsigned long pci_hotplug_mmio_pref_size;
extern unsigned long pci_cardbus_io_size;
extern unsigned long pci_cardbus_mem_size;
extern unsigned long pcibios_min_io;
extern unsigned long pcibios_min_mem;
void pci_bus_size_bridges(struct pci_bus *bus);
void __pci_bus_size_bridges(struct pci_bus *bus, struct list_head *realloc_head);
void pci_bus_assign_resources(const struct pci_bus *bus);
void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *realloc_head, struct list_head *fail_head);
void pci_assign_unassigned_resources(void);
void pci_assign_unassigned_root_bus_resources(struct pci_bus *bus);
void pci_assign_unassigned_bridge_resources(struct pci_dev *bridge);
void pci_assign_unassigned_bus_resources(struct pci_bus *bus);
int pci_reassign_bridge_resources(struct pci_dev *bridge, unsigned long type);
void pci_setup_bridge(struct pci_bus *bus);
void pci_setup_cardbus(struct pci_bus *bus);
int pci_claim_bridge_resource(struct pci_dev *bridge, int i);
void pci_bus_claim_resources(struct pci_bus *bus);
// Max Payload Size and read-request settings below a root bus's child.
void pcie_bus_configure_settings(struct pci_bus *bus);
void pci_bus_dump_resources(struct pci_bus *bus);
void pci_realloc_get_opt(char *str);
resource_size_t pci_resource_alignment(struct pci_dev *dev, struct resource *res);
int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, resource_size_t size, resource_size_t align,
			   resource_size_t min, unsigned long type_mask, resource_alignf alignf, void *alignf_data);
int pci_assign_resource(struct pci_dev *dev, int i);
int pci_reassign_resource(struct pci_dev *dev, int i, resource_size_t add_size, resource_size_t min_align);
void pci_update_resource(struct pci_dev *dev, int resno);
int pci_claim_resource(struct pci_dev *dev, int resource);
void pci_release_resource(struct pci_dev *dev, int resno);
int pci_resize_resource(struct pci_dev *dev, int resno, int size);
int pci_enable_resources(struct pci_dev *dev, int mask);
void pci_disable_bridge_window(struct pci_dev *dev);
resource_size_t pcibios_align_resource(void *data, const struct resource *res, resource_size_t size,
				       resource_size_t align);
resource_size_t pcibios_window_alignment(struct pci_bus *bus, unsigned long type);
int pcibios_retrieve_fw_addr(struct pci_dev *dev, int idx);

// ---- the bus type and its drivers -----------------------------------------
extern struct bus_type pci_bus_type;
extern struct bus_type pcie_port_bus_type;
extern struct pci_driver pci_compat_driver;
int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name);
void pci_unregister_driver(struct pci_driver *drv);
const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev);
int pci_add_dynid(struct pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
		  unsigned int subdevice, unsigned int class_, unsigned int class_mask, unsigned long driver_data);
struct pci_driver *pci_dev_driver(const struct pci_dev *dev);
void pci_uevent_ers(struct pci_dev *pdev, int err_type);
int pci_driver_init(void);
int pcibios_alloc_irq(struct pci_dev *dev);
void pcibios_free_irq(struct pci_dev *dev);

// ---- device tree, searches and legacy interrupts --------------------------
int of_pci_get_devfn(struct device_node *np);
int of_pci_parse_bus_range(struct device_node *node, struct resource *res);
struct device_node *of_pci_find_child_device(struct device_node *parent, unsigned int devfn);
int of_get_pci_domain_nr(struct device_node *node);
int of_pci_get_max_link_speed(struct device_node *node);
void of_pci_check_probe_only(void);
void pci_set_of_node(struct pci_dev *dev);
void pci_release_of_node(struct pci_dev *dev);
void pci_set_bus_of_node(struct pci_bus *bus);
void pci_release_bus_of_node(struct pci_bus *bus);
struct device_node *pcibios_get_phb_of_node(struct pci_bus *bus);
int devm_of_pci_bridge_init(struct device *dev, struct pci_host_bridge *bridge);
int of_irq_parse_and_map_pci(const struct pci_dev *dev, u8 slot, u8 pin);
struct pci_bus *pci_find_next_bus(const struct pci_bus *from);
struct pci_bus *pci_find_bus(int domain, int busnr);
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn);
struct pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor, unsigned int ss_device,
			       struct pci_dev *from);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
struct pci_dev *pci_get_class(unsigned int class_, struct pci_dev *from);
struct pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn);
int pci_dev_present(const struct pci_device_id *ids);
int pci_for_each_dma_alias(struct pci_dev *pdev, int (*fn)(struct pci_dev *pdev, u16 alias, void *data), void *data);
void pci_assign_irq(struct pci_dev *dev);
__printf(6, 7) int pci_request_irq(struct pci_dev *dev, unsigned int nr, irq_handler_t handler, irq_handler_t thread_fn,
				   void *dev_id, const char *fmt, ...);
void pci_free_irq(struct pci_dev *dev, unsigned int nr, void *dev_id);

// ---- capabilities ---------------------------------------------------------
int pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap);
int pci_find_capability(struct pci_dev *dev, int cap);
int pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap);
int pci_find_ext_capability(struct pci_dev *dev, int cap);
int pci_find_next_ext_capability(struct pci_dev *dev, int start, int cap);
int pci_find_ht_capability(struct pci_dev *dev, int ht_cap);
int pci_find_next_ht_capability(struct pci_dev *dev, int pos, int ht_cap);
u64 pci_get_dsn(struct pci_dev *dev);
struct resource *pci_find_resource(struct pci_dev *dev, struct resource *res);
struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res);
unsigned char pci_bus_max_busnr(struct pci_bus *bus);
void pci_ea_init(struct pci_dev *dev);

// ---- enabling, bus mastering, INTx and regions ----------------------------
extern u8 pci_cache_line_size;
int pci_enable_device(struct pci_dev *dev);
int pci_enable_device_io(struct pci_dev *dev);
int pci_enable_device_mem(struct pci_dev *dev);
int pci_enable_device_flags(struct pci_dev *dev, unsigned long flags);
int pci_reenable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
void pci_disable_enabled_device(struct pci_dev *dev);
int pcim_enable_device(struct pci_dev *pdev);
void pcim_pin_device(struct pci_dev *pdev);
int pcibios_enable_device(struct pci_dev *dev, int bars);
void pcibios_disable_device(struct pci_dev *dev);
int pcibios_add_device(struct pci_dev *dev);
void pcibios_release_device(struct pci_dev *dev);
void pcibios_penalize_isa_irq(int irq, int active);
void pcibios_set_master(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
void pci_clear_master(struct pci_dev *dev);
int pci_set_cacheline_size(struct pci_dev *dev);
int pci_set_mwi(struct pci_dev *dev);
int pci_try_set_mwi(struct pci_dev *dev);
int pcim_set_mwi(struct pci_dev *dev);
void pci_clear_mwi(struct pci_dev *dev);
void pci_intx(struct pci_dev *pdev, int enable);
bool pci_check_and_mask_intx(struct pci_dev *dev);
bool pci_check_and_unmask_intx(struct pci_dev *dev);
int pci_request_region(struct pci_dev *pdev, int bar, const char *res_name);
void pci_release_region(struct pci_dev *pdev, int bar);
int pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *res_name);
int pci_request_selected_regions_exclusive(struct pci_dev *pdev, int bars, const char *res_name);
void pci_release_selected_regions(struct pci_dev *pdev, int bars);
int pci_request_regions(struct pci_dev *pdev, const char *res_name);
int pci_request_regions_exclusive(struct pci_dev *pdev, const char *res_name);
void pci_release_regions(struct pci_dev *pdev);
int pci_select_bars(struct pci_dev *dev, unsigned long flags);
void __iomem *pci_ioremap_bar(struct pci_dev *pdev, int bar);
void __iomem *pci_ioremap_wc_bar(struct pci_dev *pdev, int bar);
// The managed table of a function's BAR mappings (one slot per standard
// BAR, each mapped at most once, all unmapped at detach) and the region
// requests that go with them.
#define PCIM_IOMAP_MAX PCI_STD_NUM_BARS
void __iomem *const *pcim_iomap_table(struct pci_dev *pdev);
void __iomem *pcim_iomap(struct pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(struct pci_dev *pdev, void __iomem *addr);
int pcim_iomap_regions(struct pci_dev *pdev, int mask, const char *name);
int pcim_iomap_regions_request_all(struct pci_dev *pdev, int mask, const char *name);
void pcim_iounmap_regions(struct pci_dev *pdev, int mask);
int pci_remap_iospace(const struct resource *res, phys_addr_t phys_addr);
void pci_unmap_iospace(struct resource *res);
int devm_pci_remap_iospace(struct device *dev, const struct resource *res, phys_addr_t phys_addr);
void __iomem *devm_pci_remap_cfgspace(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_pci_remap_cfg_resource(struct device *dev, struct resource *res);

// ---- power states -----------------------------------------------------------
int pci_set_power_state(struct pci_dev *dev, pci_power_t state);
// The state a device goes to for a system sleep event (D0 for "on", D3hot
// for the sleep events, the platform's choice where it has one).
pci_power_t pci_choose_state(struct pci_dev *dev, pm_message_t state);
// A driver putting its function to sleep: wake-up armed for the state the
// function will take (where it may wake the system), then that state; a
// failed transition disarms wake-up again.  Back from sleep: wake-up
// disarmed, D0.  The configuration is the driver's to save and restore.
int pci_prepare_to_sleep(struct pci_dev *dev);
int pci_back_from_sleep(struct pci_dev *dev);
int pci_finish_runtime_suspend(struct pci_dev *dev);
// Arms (or disarms) a function's wake-up from a state; arming one that may
// not wake the system is -EINVAL.
int pci_enable_wake(struct pci_dev *pci_dev, pci_power_t state, bool enable);

// ---- device services ------------------------------------------------------
// Whether the function answers a vendor-ID read.
bool pci_device_is_present(struct pci_dev *pdev);
void pci_add_dma_alias(struct pci_dev *dev, u8 devfn_from, unsigned int nr_devfns);
bool pci_devs_are_dma_aliases(struct pci_dev *dev1, struct pci_dev *dev2);
void pci_register_set_vga_state(int (*func)(struct pci_dev *pdev, bool decode, unsigned int command_bits, u32 flags));
int pci_set_vga_state(struct pci_dev *dev, bool decode, unsigned int command_bits, u32 flags);
// The error bits of Status that were set, now cleared; -EIO unreadable.
int pci_status_get_and_clear_errors(struct pci_dev *pdev);
void pci_ignore_hotplug(struct pci_dev *dev);
int pci_ext_cfg_avail(void);
void pci_resource_to_user(const struct pci_dev *dev, int bar, const struct resource *rsrc, resource_size_t *start,
			  resource_size_t *end);
void pci_fixup_cardbus(struct pci_bus *bus);

// ---- PCI Express port services -----------------------------------------------
// "pcie_ports=": "compat" keeps the port driver away, "native" takes every
// service whatever the host bridge grants, "dpc-native" is only noted.
extern bool pcie_ports_disabled;
extern bool pcie_ports_native;
extern bool pcie_ports_dpc_native;
extern struct pci_driver pcie_portdriver;
int pcie_portdrv_probe(struct pci_dev *dev, const struct pci_device_id *id);
void pcie_portdrv_remove(struct pci_dev *dev);
// The port enabled, its services chosen, given interrupts and a child
// each on "pci_express"; -ENODEV when it ends with none.
int pcie_port_device_register(struct pci_dev *dev);
void pcie_port_device_remove(struct pci_dev *dev);
int pcie_port_service_register(struct pcie_port_service_driver *new_);
void pcie_port_service_unregister(struct pcie_port_service_driver *drv);
// The child of dev whose bound service driver handles service, or null.
struct device *pcie_port_find_device(struct pci_dev *dev, u32 service);

// ---- error recovery -----------------------------------------------------------
// Tells every driver in the reporting port's part of the hierarchy of an
// error in state, collects their votes, has reset_subordinates reset what
// is below a frozen port and resumes them: the final vote.
pci_ers_result_t pcie_do_recovery(struct pci_dev *dev, pci_channel_state_t state,
				  pci_ers_result_t (*reset_subordinates)(struct pci_dev *pdev));

// ---- physical slots ----------------------------------------------------------
// The "slots" directory below /sys/bus/pci.
extern struct kset *pci_slots_kset;
// The slot slot_nr of parent (-1: a placeholder of unknown number) under a
// unique form of name: an existing one gains a reference (and, claimed by
// hotplug, the name); one already claimed is -EBUSY.
struct pci_slot *pci_create_slot(struct pci_bus *parent, int slot_nr, const char *name, struct hotplug_slot *hotplug);
// Drops one reference; the last removes the slot.
void pci_destroy_slot(struct pci_slot *slot);

// ---- vital product data ------------------------------------------------------
// Bytes moved or a negative error; -ENODEV without VPD.
ssize_t pci_read_vpd(struct pci_dev *dev, loff_t pos, size_t count, void *buf);
ssize_t pci_write_vpd(struct pci_dev *dev, loff_t pos, size_t count, const void *buf);
int pci_set_vpd_size(struct pci_dev *dev, size_t len);
// Index of the resource tag rdt or of the field kw in buf; -ENOENT.
int pci_vpd_find_tag(const u8 *buf, unsigned int off, unsigned int len, u8 rdt);
int pci_vpd_find_info_keyword(const u8 *buf, unsigned int off, unsigned int len, const char *kw);

// ---- expansion ROMs ---------------------------------------------------------
// Turns ROM decoding on: 0, or -1 when the function has no ROM.
int pci_enable_rom(struct pci_dev *pdev);
void pci_disable_rom(struct pci_dev *pdev);
// The ROM mapped, its usable length in *size; null when there is none.
void __iomem *pci_map_rom(struct pci_dev *pdev, size_t *size);
void pci_unmap_rom(struct pci_dev *pdev, void __iomem *rom);

// ---- BARs mapped into user space --------------------------------------------
enum pci_mmap_state {
	pci_mmap_io,
	pci_mmap_mem,
};
// How a mapping's page offset is meant: relative to the BAR (sysfs) or as
// a user-visible bus address in pages (/proc).
enum pci_mmap_api {
	PCI_MMAP_SYSFS,
	PCI_MMAP_PROCFS,
};
struct vm_area_struct;
struct file;
struct kobject;
struct bin_attribute;
// 1 when vma's pages lie inside BAR resno, else 0.
int pci_mmap_fits(struct pci_dev *pdev, int resno, struct vm_area_struct *vma, enum pci_mmap_api mmap_api);
int pci_mmap_resource_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma, enum pci_mmap_state mmap_state,
			    int write_combine);
int pci_mmap_page_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma, enum pci_mmap_state mmap_state,
			int write_combine);
int pci_mmap_resource_uc(struct file *filp, struct kobject *kobj, struct bin_attribute *attr,
			 struct vm_area_struct *vma);
int pci_mmap_resource_wc(struct file *filp, struct kobject *kobj, struct bin_attribute *attr,
			 struct vm_area_struct *vma);

// ---- resets and saved state -----------------------------------------------
int pci_reset_function(struct pci_dev *dev);
int pci_reset_function_locked(struct pci_dev *dev);
int pci_try_reset_function(struct pci_dev *dev);
int __pci_reset_function_locked(struct pci_dev *dev);
int pci_probe_reset_function(struct pci_dev *dev);
int pci_reset_bus(struct pci_dev *pdev);
int pci_probe_reset_bus(struct pci_bus *bus);
int pci_bus_error_reset(struct pci_dev *bridge);
int pci_probe_reset_slot(struct pci_slot *slot);
int pci_reset_hotplug_slot(struct hotplug_slot *hotplug, bool probe);
bool pcie_has_flr(struct pci_dev *dev);
int pcie_flr(struct pci_dev *dev);
int pci_af_flr(struct pci_dev *dev, bool probe);
int pci_wait_for_pending_transaction(struct pci_dev *dev);
int pci_set_pcie_reset_state(struct pci_dev *dev, int state);
void pci_dev_lock(struct pci_dev *dev);
int pci_dev_trylock(struct pci_dev *dev);
void pci_dev_unlock(struct pci_dev *dev);
void pci_bus_lock(struct pci_bus *bus);
int pci_bus_trylock(struct pci_bus *bus);
void pci_bus_unlock(struct pci_bus *bus);
bool pcie_wait_for_link(struct pci_dev *pdev, bool active);
void pcie_clear_device_status(struct pci_dev *dev);
int pci_save_state(struct pci_dev *dev);
void pci_restore_state(struct pci_dev *dev);
struct pci_saved_state *pci_store_saved_state(struct pci_dev *dev);
int pci_load_saved_state(struct pci_dev *dev, struct pci_saved_state *state);
int pci_load_and_free_saved_state(struct pci_dev *dev, struct pci_saved_state **state);
struct pci_cap_saved_state *pci_find_saved_cap(struct pci_dev *dev, char cap);
struct pci_cap_saved_state *pci_find_saved_ext_cap(struct pci_dev *dev, u16 cap);
int pci_add_cap_save_buffer(struct pci_dev *dev, char cap, unsigned int size);
int pci_add_ext_cap_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size);

// ---- ACS, ARI and AtomicOps --------------------------------------------------
void pci_request_acs(void);
bool pci_acs_enabled(struct pci_dev *pdev, u16 acs_flags);
bool pci_acs_path_enabled(struct pci_dev *start, struct pci_dev *end, u16 acs_flags);
bool pci_acs_flags_enabled(struct pci_dev *pdev, u16 acs_flags);
int pci_enable_atomic_ops_to_root(struct pci_dev *dev, u32 cap_mask);

// ---- message-signalled interrupts -------------------------------------------
int pci_alloc_irq_vectors_affinity(struct pci_dev *dev, unsigned int min_vecs, unsigned int max_vecs,
				   unsigned int flags, struct irq_affinity *affd);
void pci_free_irq_vectors(struct pci_dev *dev);
int pci_enable_msi(struct pci_dev *dev);
int pci_enable_msix_range(struct pci_dev *dev, struct msix_entry *entries, int minvec, int maxvec);
void pci_disable_msi(struct pci_dev *dev);
void pci_disable_msix(struct pci_dev *dev);
int pci_irq_vector(struct pci_dev *dev, unsigned int nr);
const struct cpumask *pci_irq_get_affinity(struct pci_dev *dev, int nr);
int pci_msi_vec_count(struct pci_dev *dev);
int pci_msix_vec_count(struct pci_dev *dev);
u32 __pci_msi_desc_mask_irq(struct msi_desc *desc, u32 mask, u32 flag);
struct pci_dev *msi_desc_to_pci_dev(struct msi_desc *desc);
void *msi_desc_to_pci_sysdata(struct msi_desc *desc);
// Messages of a function's vectors, as written to its capability or table.
struct msi_msg;
struct irq_data;
struct irq_domain;
struct msi_domain_info;
struct msi_domain_ops;
void __pci_read_msi_msg(struct msi_desc *entry, struct msi_msg *msg);
void __pci_write_msi_msg(struct msi_desc *entry, struct msi_msg *msg);
void pci_write_msi_msg(unsigned int irq, struct msi_msg *msg);
u32 __pci_msix_desc_mask_irq(struct msi_desc *desc, u32 flag);
void __iomem *pci_msix_desc_addr(struct msi_desc *desc);
void pci_msi_mask_irq(struct irq_data *data);
ssize_t msi_mode_show(struct device *dev, struct device_attribute *attr, char *buf);
void pci_msi_unmask_irq(struct irq_data *data);
// The glue of an interrupt controller's PCI MSI domain.
extern struct msi_domain_ops pci_msi_domain_ops_default;
struct irq_domain *pci_msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					     struct irq_domain *parent);
void pci_msi_domain_write_msg(struct irq_data *irq_data, struct msi_msg *msg);
struct msi_alloc_info;
void pci_msi_domain_set_desc(struct msi_alloc_info *arg, struct msi_desc *desc);
int pci_msi_domain_check_cap(struct irq_domain *domain, struct msi_domain_info *info, struct device *dev);
int pci_msi_domain_handle_error(struct irq_domain *domain, struct msi_desc *desc, int error);
u32 pci_msi_domain_get_msi_rid(struct irq_domain *domain, struct pci_dev *pdev);
struct irq_domain *pci_msi_get_device_domain(struct pci_dev *pdev);
bool pci_dev_has_special_msi_domain(struct pci_dev *pdev);

// ---- link, payload and read-request sizes, resizable BARs -----------------------
enum pci_bus_speed pcie_get_speed_cap(struct pci_dev *dev);
enum pcie_link_width pcie_get_width_cap(struct pci_dev *dev);
u32 pcie_bandwidth_capable(struct pci_dev *dev, enum pci_bus_speed *speed, enum pcie_link_width *width);
u32 pcie_bandwidth_available(struct pci_dev *dev, struct pci_dev **limiting_dev, enum pci_bus_speed *speed,
			     enum pcie_link_width *width);
void __pcie_print_link_status(struct pci_dev *dev, bool verbose);
void pcie_print_link_status(struct pci_dev *dev);
int pcie_get_mps(struct pci_dev *dev);
int pcie_set_mps(struct pci_dev *dev, int mps);
int pcie_get_readrq(struct pci_dev *dev);
int pcie_set_readrq(struct pci_dev *dev, int rq);
int pcix_get_max_mmrbc(struct pci_dev *dev);
int pcix_get_mmrbc(struct pci_dev *dev);
int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc);
bool pcie_relaxed_ordering_enabled(struct pci_dev *dev);

// ---- interrupt pin swizzling ----------------------------------------------
// The pin as seen at the bridge above: rotated by the device number.
u8 pci_swizzle_interrupt_pin(const struct pci_dev *dev, u8 pin);
// Swizzles the pin up to the root bus; answers the slot there.
u8 pci_common_swizzle(struct pci_dev *dev, u8 *pinp);
// The pin dev interrupts with as seen on the root bus (-1: none), and the
// function there in *bridge.
int pci_get_interrupt_pin(struct pci_dev *dev, struct pci_dev **bridge);

// ---- the I/O-space registry -----------------------------------------------
// Registers a host bridge's CPU-mapped I/O window as logical port space.
int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size);
// The logical port of a CPU address inside a registered window, or all ones.
unsigned long pci_address_to_pio(phys_addr_t addr);
// The CPU address of a logical port (all ones when it has none).
phys_addr_t pci_pio_to_address(unsigned long pio);
__END_DECLS

#define pci_register_driver(driver) __pci_register_driver(driver, nullptr, nullptr)
