// PCI's numbers and records: resource slots, power states, bus speeds and
// link widths, the flag words, and the records of host bridges, buses,
// slots, functions, device identifiers, drivers and port services, saved
// state and MSI-X entries.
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

#define PCI_DEVFN(slot, func) ((((slot)&0x1f) << 3) | ((func)&0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn)&0x07)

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
#define IORES_PCI_FIXED 0x10  // never moved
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
	struct list_head node; // on the parent's children, or pci_root_buses
	struct pci_bus *parent;
	struct list_head children;
	struct list_head devices; // pci_dev in scan order
	struct pci_dev *self;	  // the bridge leading here; null for a root bus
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
	struct pci_bus *bus;	      // counted
	struct list_head list;	      // on the bus's slots
	struct hotplug_slot *hotplug; // the hot-plug driver that claimed it
	unsigned char number;	      // device number, 0xff when unknown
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
	unsigned int len; // usable bytes; 0 forbids access
	u16 flag;	  // the Address flag that ends the operation in flight
	u8 cap;
	unsigned int busy : 1;
	unsigned int valid : 1; // len measured or set
};

// One PCI function.
struct pci_dev {
	struct list_head bus_list;
	struct pci_bus *bus;	     // counted
	struct pci_bus *subordinate; // the bus behind a bridge
	void *sysdata;
	void *procent;
	struct pci_slot *slot;
	unsigned int devfn;
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
	unsigned int class_; // base class 23..16, sub-class 15..8, interface 7..0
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
	unsigned long priv_flags;			  // bit 0: announced
	struct bin_attribute *res_attr[PCI_STD_NUM_BARS]; // the "resource%d" files
	struct bin_attribute *rom_attr;			  // the "rom" file
	int rom_attr_enabled;				  // "rom" reads allowed
	struct pci_vpd *vpd;				  // null without a VPD capability
	struct rcec_ea *rcec_ea;			  // an event collector's associations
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

#define PCI_DEVICE(vend, dev) .vendor = (vend), .device = (dev), .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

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
