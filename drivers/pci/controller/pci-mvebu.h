// The Marvell PCIe host: each port of the SoC a root complex of its own,
// shown to the PCI core as an emulated PCI-to-PCI bridge on root bus 0;
// its records and the operations its tests reach.
#pragma once

#include "../pci-bridge-emul.h"

#include <ovrin/ioport.h>
#include <ovrin/pci.h>

struct clk;
struct gpio_desc;
struct platform_device;

// An MBus window opened for a bridge window (size 0: none).
struct mvebu_pcie_window {
	phys_addr_t base;
	phys_addr_t remap; // all ones: no remapping
	size_t size;
};

struct mvebu_pcie;

struct mvebu_pcie_port {
	char *name;
	void __iomem *base; // null when the port could not be brought up
	u32 port;
	u32 lane;
	int devfn;
	unsigned int mem_target;
	unsigned int mem_attr;
	unsigned int io_target; // all ones with io_attr: no I/O
	unsigned int io_attr;
	struct clk *clk;
	struct gpio_desc *reset_gpio;
	char *reset_name;
	struct pci_bridge_emul bridge;
	struct device_node *dn;
	struct mvebu_pcie *pcie;
	struct mvebu_pcie_window memwin;
	struct mvebu_pcie_window iowin;
	struct resource regs;
};

struct mvebu_pcie {
	struct platform_device *pdev;
	struct mvebu_pcie_port *ports;
	struct resource io;	// the CPU aperture of PCIe I/O
	struct resource realio; // the port numbers offered to the PCI core
	struct resource mem;	// the CPU aperture of PCIe memory
	int nports;
};

// Port registers.
#define PCIE_DEV_ID_OFF 0x0000
#define PCIE_CMD_OFF 0x0004
#define PCIE_DEV_REV_OFF 0x0008
#define PCIE_BAR_LO_OFF(n) (0x0010 + ((n) << 3))
#define PCIE_BAR_HI_OFF(n) (0x0014 + ((n) << 3))
#define PCIE_CAP_PCIEXP 0x0060
#define PCIE_BAR_CTRL_OFF(n) (0x1804 + (((n)-1) * 4))
#define PCIE_WIN04_CTRL_OFF(n) (0x1820 + ((n) << 4))
#define PCIE_WIN04_BASE_OFF(n) (0x1824 + ((n) << 4))
#define PCIE_WIN04_REMAP_OFF(n) (0x182c + ((n) << 4))
#define PCIE_WIN5_CTRL_OFF 0x1880
#define PCIE_WIN5_BASE_OFF 0x1884
#define PCIE_WIN5_REMAP_OFF 0x188c
#define PCIE_CONF_ADDR_OFF 0x18f8
#define PCIE_CONF_ADDR_EN 0x80000000
#define PCIE_CONF_DATA_OFF 0x18fc
#define PCIE_MASK_OFF 0x1910
#define PCIE_MASK_ENABLE_INTS (0xfu << 24)
#define PCIE_CTRL_OFF 0x1a00
#define PCIE_CTRL_MASTER_HOT_RESET (1u << 24)
#define PCIE_STAT_OFF 0x1a04
#define PCIE_STAT_BUS 0xff00
#define PCIE_STAT_DEV 0x1f0000
#define PCIE_STAT_LINK_DOWN 0x1
#define PCIE_RC_RTSTA 0x1a14

__BEGIN_DECLS
extern struct pci_ops mvebu_pcie_ops;
extern const struct pci_bridge_emul_ops mvebu_pci_bridge_emul_ops;
int mvebu_pcie_probe(struct platform_device *pdev);
int mvebu_pcie_driver_init(void);
resource_size_t mvebu_pcie_align_resource(struct pci_dev *dev, const struct resource *res, resource_size_t start,
					  resource_size_t size, resource_size_t align);
// Opens the desired window as power-of-two MBus windows, largest first,
// after closing the current one.
void mvebu_pcie_set_window(struct mvebu_pcie_port *port, unsigned int target, unsigned int attribute,
			   const struct mvebu_pcie_window *desired, struct mvebu_pcie_window *cur);
// The port an access on (bus, devfn) goes to, or null.
struct mvebu_pcie_port *mvebu_pcie_find_port(struct mvebu_pcie *pcie, struct pci_bus *bus, unsigned int devfn);
// The MBus target and attribute the controller's "ranges" give a port's
// memory or I/O space: 0, -EINVAL without "ranges", -ENOENT.
int mvebu_get_tgt_attr(struct device_node *np, int devfn, unsigned long type, unsigned int *tgt, unsigned int *attr);
__END_DECLS
