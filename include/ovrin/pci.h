// PCI: host bridges, buses and functions, configuration access, the scan
// of a hierarchy, resource assignment, the "pci" bus type with its drivers,
// and the services drivers use to enable, map and interrupt-enable a
// function.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/ioport.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/pci_regs.h>
#include <ovrin/pm.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct fwnode_handle;
struct device_node;
struct module;

// ---- numbers --------------------------------------------------------------

#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn) & 0x07)

// Status codes of the configuration accessors.
#define PCIBIOS_SUCCESSFUL 0x00
#define PCIBIOS_FUNC_NOT_SUPPORTED 0x81
#define PCIBIOS_BAD_VENDOR_ID 0x83
#define PCIBIOS_DEVICE_NOT_FOUND 0x86
#define PCIBIOS_BAD_REGISTER_NUMBER 0x87
#define PCIBIOS_SET_FAILED 0x88
#define PCIBIOS_BUFFER_TOO_SMALL 0x89

// A function's resources: six BARs, the ROM, four bridge windows.
enum {
	PCI_STD_RESOURCES = 0,
	PCI_STD_RESOURCE_END = 5,
	PCI_ROM_RESOURCE = 6,
	PCI_BRIDGE_RESOURCES = 7,
	PCI_BRIDGE_RESOURCE_END = 10,
	PCI_NUM_RESOURCES = 11,
};
#define PCI_STD_NUM_BARS 6
#define PCI_BRIDGE_RESOURCE_NUM 4
#define PCI_BRIDGE_IO_WINDOW (PCI_BRIDGE_RESOURCES + 0)
#define PCI_BRIDGE_MEM_WINDOW (PCI_BRIDGE_RESOURCES + 1)
#define PCI_BRIDGE_PREF_MEM_WINDOW (PCI_BRIDGE_RESOURCES + 2)

// PCI-specific low bits of a resource's flags.
#define IORES_PCI_FIXED 0x10 // never moved
#define IORES_PCI_EA_BEI 0x20 // from Enhanced Allocation
#define IORES_ROM_ENABLE 0x01
#define IORES_ROM_SHADOW 0x02
#define IORES_PCI_SUBTRACTIVE 1 // a bus window of a transparent bridge

// Power states.
typedef int pci_power_t;
#define PCI_POWER_ERROR (-1)
#define PCI_D0 0
#define PCI_D1 1
#define PCI_D2 2
#define PCI_D3hot 3
#define PCI_D3cold 4
#define PCI_UNKNOWN 5

// error_state values.
typedef unsigned int pci_channel_state_t;
#define pci_channel_io_normal 1u
#define pci_channel_io_frozen 2u
#define pci_channel_io_perm_failure 3u

// Speed codes of a bus.
enum pci_bus_speed {
	PCI_SPEED_33MHz = 0x00,
	PCI_SPEED_66MHz = 0x01,
	PCI_SPEED_66MHz_PCIX = 0x02,
	PCI_SPEED_100MHz_PCIX = 0x03,
	PCI_SPEED_133MHz_PCIX = 0x04,
	PCI_SPEED_66MHz_PCIX_ECC = 0x05,
	PCI_SPEED_100MHz_PCIX_ECC = 0x06,
	PCI_SPEED_133MHz_PCIX_ECC = 0x07,
	PCI_SPEED_66MHz_PCIX_266 = 0x09,
	PCI_SPEED_100MHz_PCIX_266 = 0x0a,
	PCI_SPEED_133MHz_PCIX_266 = 0x0b,
	AGP_UNKNOWN = 0x0c,
	AGP_1X = 0x0d,
	AGP_2X = 0x0e,
	AGP_4X = 0x0f,
	AGP_8X = 0x10,
	PCI_SPEED_66MHz_PCIX_533 = 0x11,
	PCI_SPEED_100MHz_PCIX_533 = 0x12,
	PCI_SPEED_133MHz_PCIX_533 = 0x13,
	PCIE_SPEED_2_5GT = 0x14,
	PCIE_SPEED_5_0GT = 0x15,
	PCIE_SPEED_8_0GT = 0x16,
	PCIE_SPEED_16_0GT = 0x17,
	PCIE_SPEED_32_0GT = 0x18,
	PCI_SPEED_UNKNOWN = 0xff,
};

// Lanes of a link.
enum pcie_link_width {
	PCIE_LNK_WIDTH_RESRV = 0x00,
	PCIE_LNK_X1 = 0x01,
	PCIE_LNK_X2 = 0x02,
	PCIE_LNK_X4 = 0x04,
	PCIE_LNK_X8 = 0x08,
	PCIE_LNK_X12 = 0x0c,
	PCIE_LNK_X16 = 0x10,
	PCIE_LNK_X32 = 0x20,
	PCIE_LNK_WIDTH_UNKNOWN = 0xff,
};

// pci_flags.
#define PCI_REASSIGN_ALL_RSRC 0x00000001
#define PCI_REASSIGN_ALL_BUS 0x00000002
#define PCI_PROBE_ONLY 0x00000004
#define PCI_CAN_SKIP_ISA_ALIGN 0x00000008
#define PCI_ENABLE_PROC_DOMAINS 0x00000010
#define PCI_COMPAT_DOMAIN_0 0x00000020
#define PCI_SCAN_ALL_PCIE_DEVS 0x00000040

// bus_flags.
#define PCI_BUS_FLAGS_NO_MSI 0x1
#define PCI_BUS_FLAGS_NO_MMRBC 0x2
#define PCI_BUS_FLAGS_NO_AERSID 0x4
#define PCI_BUS_FLAGS_NO_EXTCFG 0x8

// dev_flags (quirks).
#define PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG 0x1
#define PCI_DEV_FLAGS_NO_D3 0x2
#define PCI_DEV_FLAGS_NO_BUS_RESET 0x40
#define PCI_DEV_FLAGS_NO_PM_RESET 0x80
#define PCI_DEV_FLAGS_NO_FLR_RESET 0x400
#define PCI_DEV_FLAGS_NO_RELAXED_ORDERING 0x800
#define PCI_DEV_FLAGS_HAS_MSI_MASKING 0x1000

// What pci_alloc_irq_vectors may use.
#define PCI_IRQ_LEGACY 0x1
#define PCI_IRQ_MSI 0x2
#define PCI_IRQ_MSIX 0x4
#define PCI_IRQ_AFFINITY 0x8
#define PCI_IRQ_VIRTUAL 0x10
#define PCI_IRQ_ALL_TYPES (PCI_IRQ_LEGACY | PCI_IRQ_MSI | PCI_IRQ_MSIX)
#define PCI_DEV_FLAGS_BRIDGE_XLATE_ROOT 0x200
#define PCI_DEV_FLAGS_VPD_REF_F0 0x100 // VPD is function 0's
#define PCI_DEV_FLAGS_PCIE_BRIDGE_ALIAS 0x20
#define PCI_DEV_FLAGS_ACS_ENABLED_QUIRK 0x8 // ACS enabled by a chipset quirk

#define PCI_ANY_ID (~0U)

// pci_set_vga_state's flags.
#define PCI_VGA_STATE_CHANGE_BRIDGE 0x1
#define PCI_VGA_STATE_CHANGE_DECODES 0x2
// Status bits that report errors.
#define PCI_STATUS_ERROR_BITS 0xf900

// ---- records --------------------------------------------------------------

struct pci_bus;
struct pci_dev;
struct pci_driver;

// Configuration accessors of a bus, given by its host driver.
struct pci_ops {
	int (*add_bus)(struct pci_bus *bus);
	void (*remove_bus)(struct pci_bus *bus);
	void __iomem *(*map_bus)(struct pci_bus *bus, unsigned int devfn, int where);
	int (*read)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
	int (*write)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
};

// A bus-side address range.
struct pci_bus_region {
	u32 start;
	u32 end;
};

// A further window of a bus (a root bus keeps its host-bridge windows here).
struct pci_bus_resource {
	struct list_head list;
	struct resource *res;
	unsigned int flags;
};

// One root complex: the windows through which the CPU reaches PCI space,
// and the root bus once registered.  The controller's own data follows.
struct pci_host_bridge {
	struct device dev;
	struct pci_bus *bus;
	struct pci_ops *ops;
	struct pci_ops *child_ops;
	void *sysdata;
	int busnr;
	int domain_nr;
	struct list_head windows;    // resource_entry: CPU apertures with CPU-to-bus offsets
	struct list_head dma_ranges; // resource_entry: inbound windows
	u8 (*swizzle_irq)(struct pci_dev *dev, u8 *pin);
	int (*map_irq)(const struct pci_dev *dev, u8 slot, u8 pin);
	void (*release_fn)(struct pci_host_bridge *bridge);
	void *release_data;
	unsigned int ignore_reset_delay : 1;
	unsigned int no_ext_tags : 1;
	unsigned int no_inc_mrrs : 1;
	unsigned int native_aer : 1;
	unsigned int native_pcie_hotplug : 1;
	unsigned int native_shpc_hotplug : 1;
	unsigned int native_pme : 1;
	unsigned int native_ltr : 1;
	unsigned int native_dpc : 1;
	unsigned int preserve_config : 1;
	unsigned int size_windows : 1;
	resource_size_t (*align_resource)(struct pci_dev *dev, const struct resource *res, resource_size_t start,
					  resource_size_t size, resource_size_t align);
	unsigned long private_[] __aligned(sizeof(unsigned long long));
};

// One bus number in use.
struct pci_bus {
	struct list_head node;     // on the parent's children, or pci_root_buses
	struct pci_bus *parent;
	struct list_head children;
	struct list_head devices;  // pci_dev in scan order
	struct pci_dev *self;      // the bridge leading here; null for a root bus
	struct list_head slots;
	struct resource *resource[PCI_BRIDGE_RESOURCE_NUM];
	struct list_head resources; // pci_bus_resource
	struct resource busn_res;
	struct pci_ops *ops;
	void *sysdata;
	void *procdir;
	unsigned char number;
	unsigned char primary;
	unsigned char max_bus_speed;
	unsigned char cur_bus_speed;
	int domain_nr;
	char name[48];
	unsigned short bridge_ctl;
	unsigned short bus_flags;
	struct device *bridge;
	struct device dev;
	unsigned int is_added : 1;
	unsigned int unsafe_warn : 1;
};

struct hotplug_slot;
struct module;

// What a hot-plug controller's driver does for one of its slots; every
// operation may be missing.  The operations belong to owner, held while
// one runs.
struct hotplug_slot_ops {
	int (*reset_slot)(struct hotplug_slot *slot, bool probe);
};

struct hotplug_slot {
	const struct hotplug_slot_ops *ops;
	struct module *owner;
	struct pci_slot *pci_slot;
};

// A physical slot: the functions of one device number on a bus.
struct pci_slot {
	struct pci_bus *bus;            // counted
	struct list_head list;          // on the bus's slots
	struct hotplug_slot *hotplug;   // the hot-plug driver that claimed it
	unsigned char number;           // device number, 0xff when unknown
	struct kobject kobj;
};

// A file of a slot's directory; a missing operation is -EIO.
struct pci_slot_attribute {
	struct attribute attr;
	ssize_t (*show)(struct pci_slot *slot, char *buf);
	ssize_t (*store)(struct pci_slot *slot, const char *buf, size_t len);
};

struct pci_vpd;

// How a function's VPD is reached: directly, or through function 0.
struct pci_vpd_ops {
	ssize_t (*read)(struct pci_dev *dev, loff_t pos, size_t count, void *buf);
	ssize_t (*write)(struct pci_dev *dev, loff_t pos, size_t count, const void *buf);
	int (*set_size)(struct pci_dev *dev, size_t len);
};

// A function's vital product data.
struct pci_vpd {
	const struct pci_vpd_ops *ops;
	struct bin_attribute *attr; // the "vpd" file
	struct mutex lock;
	unsigned int len;           // usable bytes; 0 forbids access
	u16 flag;                   // the Address flag that ends the operation in flight
	u8 cap;
	unsigned int busy : 1;
	unsigned int valid : 1;     // len measured or set
};

// One PCI function.
struct pci_dev {
	struct list_head bus_list;
	struct pci_bus *bus;          // counted
	struct pci_bus *subordinate;  // the bus behind a bridge
	void *sysdata;
	void *procent;
	struct pci_slot *slot;
	unsigned int devfn;
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
	unsigned int class_;          // base class 23..16, sub-class 15..8, interface 7..0
	u8 revision;
	u8 hdr_type;
	u32 devcap;
	u8 pcie_cap;
	u8 msi_cap;
	u8 msix_cap;
	const struct attribute_group **msi_irq_groups; // "msi_irqs" while vectors are on
	u16 acs_cap;
	u8 pcie_mpss : 3;
	u8 rom_base_reg;
	u8 pin;
	u16 pcie_flags_reg;
	unsigned long *dma_alias_mask;
	struct pci_driver *driver;
	u64 dma_mask;
	struct device_dma_parameters dma_parms;
	pci_power_t current_state;
	u8 pm_cap;
	unsigned int pme_support : 5;
	unsigned int pme_poll : 1;
	unsigned int d1_support : 1;
	unsigned int d2_support : 1;
	unsigned int no_d1d2 : 1;
	unsigned int no_d3cold : 1;
	unsigned int bridge_d3 : 1;
	unsigned int d3cold_allowed : 1;
	unsigned int wakeup_prepared : 1;
	unsigned int runtime_d3cold : 1;
	unsigned int imm_ready : 1;
	unsigned int d3hot_delay;
	unsigned int d3cold_delay;
	pci_channel_state_t error_state;
	struct device dev;
	int cfg_size;
	unsigned int irq;
	struct resource resource[PCI_NUM_RESOURCES];
	bool match_driver;
	unsigned int transparent : 1;
	unsigned int io_window : 1;
	unsigned int pref_window : 1;
	unsigned int pref_64_window : 1;
	unsigned int multifunction : 1;
	unsigned int is_busmaster : 1;
	unsigned int no_msi : 1;
	unsigned int no_64bit_msi : 1;
	unsigned int block_cfg_access : 1;
	unsigned int msi_enabled : 1;
	unsigned int msix_enabled : 1;
	unsigned int ari_enabled : 1;
	unsigned int is_managed : 1;
	unsigned int state_saved : 1;
	unsigned int is_virtfn : 1;
	unsigned int reset_fn : 1;
	unsigned int is_hotplug_bridge : 1;
	unsigned int is_thunderbolt : 1;
	unsigned int untrusted : 1;
	unsigned int external_facing : 1;
	unsigned int broken_intx_masking : 1;
	unsigned int io_window_1k : 1;
	unsigned int non_compliant_bars : 1;
	unsigned int is_probed : 1;
	unsigned int link_active_reporting : 1;
	unsigned int rom_bar_overlap : 1;
	unsigned int mmio_always_on : 1;
	unsigned int ignore_hotplug : 1;
	unsigned int broken_parity_status : 1;
	unsigned int clear_retrain_link : 1; // the link retrain bit must be cleared by hand
	u16 dev_flags;
	atomic_t enable_cnt;
	u32 saved_config_space[16];
	struct hlist_head saved_cap_space; // pci_cap_saved_state
	const char *driver_override;
	unsigned long priv_flags; // bit 0: announced
	struct bin_attribute *res_attr[PCI_STD_NUM_BARS]; // the "resource%d" files
	struct bin_attribute *rom_attr;                    // the "rom" file
	int rom_attr_enabled;                              // "rom" reads allowed
	struct pci_vpd *vpd;                               // null without a VPD capability
	struct rcec_ea *rcec_ea;                           // an event collector's associations
};

// What a Root Complex Event Collector collects for: device numbers on its
// own bus, and a range of further buses (next 0xff: none).
struct rcec_ea {
	u8 nextbusn;
	u8 lastbusn;
	u32 bitmap;
};

// An identifier a driver matches; PCI_ANY_ID matches any value.
struct pci_device_id {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class_, class_mask;
	unsigned long driver_data;
};

#define PCI_DEVICE(vend, dev) \
	.vendor = (vend), .device = (dev), .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

// Identifiers added at run time ("new_id").
struct pci_dynids {
	spinlock_t lock;
	struct list_head list;
};

// A driver's vote during error recovery.
typedef unsigned int pci_ers_result_t;
#define PCI_ERS_RESULT_NONE 1u
#define PCI_ERS_RESULT_CAN_RECOVER 2u
#define PCI_ERS_RESULT_NEED_RESET 3u
#define PCI_ERS_RESULT_DISCONNECT 4u
#define PCI_ERS_RESULT_RECOVERED 5u
#define PCI_ERS_RESULT_NO_AER_DRIVER 6u

// What a driver is told of errors, and around a reset of its function.
struct pci_error_handlers {
	pci_ers_result_t (*error_detected)(struct pci_dev *dev, pci_channel_state_t state);
	pci_ers_result_t (*mmio_enabled)(struct pci_dev *dev);
	pci_ers_result_t (*slot_reset)(struct pci_dev *dev);
	void (*reset_prepare)(struct pci_dev *dev);
	void (*reset_done)(struct pci_dev *dev);
	void (*resume)(struct pci_dev *dev);
};

struct pci_driver {
	struct list_head node;
	const struct pci_error_handlers *err_handler;
	const char *name;
	const struct pci_device_id *id_table;
	int (*probe)(struct pci_dev *dev, const struct pci_device_id *id);
	void (*remove)(struct pci_dev *dev);
	int (*suspend)(struct pci_dev *dev, int state);
	int (*resume)(struct pci_dev *dev);
	void (*shutdown)(struct pci_dev *dev);
	const struct attribute_group **groups;
	struct device_driver driver;
	struct pci_dynids dynids;
};

// A PCI Express port service (a function of a port, on the bus type
// "pci_express") and the drivers of such services.
#define PCIE_ANY_PORT (-1)
struct pcie_device {
	int irq;
	struct pci_dev *port;
	u32 service;
	void *priv_data;
	struct device device;
};

// Services of a port: the low byte of each child's name; the slot is the
// bit's position.
#define PCIE_PORT_SERVICE_PME 0x01
#define PCIE_PORT_SERVICE_AER 0x02
#define PCIE_PORT_SERVICE_HP 0x04
#define PCIE_PORT_SERVICE_DPC 0x08
#define PCIE_PORT_SERVICE_BWNOTIF 0x10
#define PCIE_PORT_DEVICE_MAXSERVICES 5

struct pcie_port_service_driver {
	const char *name;
	int (*probe)(struct pcie_device *dev);
	void (*remove)(struct pcie_device *dev);
	int (*suspend)(struct pcie_device *dev);
	int (*resume_noirq)(struct pcie_device *dev);
	int (*resume)(struct pcie_device *dev);
	int (*runtime_suspend)(struct pcie_device *dev);
	int (*runtime_resume)(struct pcie_device *dev);
	void (*error_resume)(struct pcie_device *dev);
	int port_type; // PCIE_ANY_PORT or a port type
	u32 service;
	struct device_driver driver;
};

inline struct pcie_device *to_pcie_device(const struct device *dev)
{
	return container_of(const_cast<struct device *>(dev), struct pcie_device, device);
}

inline struct pcie_port_service_driver *to_service_driver(const struct device_driver *drv)
{
	return container_of(const_cast<struct device_driver *>(drv), struct pcie_port_service_driver, driver);
}

// A capability's saved registers, and the list entry that holds it.
struct pci_cap_saved_data {
	u16 cap_nr;
	bool cap_extended;
	unsigned int size;
	u32 data[];
};

struct pci_cap_saved_state {
	struct hlist_node next;
	struct pci_cap_saved_data cap;
};

// A function's saved state as one buffer: the header, then the
// capabilities' records packed one after another, ended by an empty one.
struct pci_saved_state {
	u32 config_space[16];
	struct pci_cap_saved_data cap[];
};

// One MSI-X vector asked for: the table entry in, its interrupt out.
struct msix_entry {
	u32 vector;
	u16 entry;
};

struct irq_affinity;
struct msi_desc;
struct cpumask;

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
#define pci_resource_len(dev, bar) \
	((pci_resource_end((dev), (bar)) == 0) ? 0 : (pci_resource_end((dev), (bar)) - pci_resource_start((dev), (bar)) + 1))

#define for_each_pci_bridge(dev, bus)                       \
	list_for_each_entry(dev, &(bus)->devices, bus_list) \
		if (!pci_is_bridge(dev)) {} else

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
void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *realloc_head,
				struct list_head *fail_head);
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
int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, resource_size_t size,
			   resource_size_t align, resource_size_t min, unsigned long type_mask,
			   resource_alignf alignf, void *alignf_data);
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
struct pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
			       unsigned int ss_device, struct pci_dev *from);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
struct pci_dev *pci_get_class(unsigned int class_, struct pci_dev *from);
struct pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn);
int pci_dev_present(const struct pci_device_id *ids);
int pci_for_each_dma_alias(struct pci_dev *pdev, int (*fn)(struct pci_dev *pdev, u16 alias, void *data),
			   void *data);
void pci_assign_irq(struct pci_dev *dev);
__printf(6, 7) int pci_request_irq(struct pci_dev *dev, unsigned int nr, irq_handler_t handler,
				   irq_handler_t thread_fn, void *dev_id, const char *fmt, ...);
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
void pci_register_set_vga_state(int (*func)(struct pci_dev *pdev, bool decode, unsigned int command_bits,
					    u32 flags));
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
int pci_mmap_resource_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma,
			    enum pci_mmap_state mmap_state, int write_combine);
int pci_mmap_page_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma,
			enum pci_mmap_state mmap_state, int write_combine);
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
