// Configuration-space access: every configuration cycle of the system
// goes through one lock here, with the alignment checks, the hiding of
// disconnected functions, the blocking of user access while a kernel path
// owns a function's registers, the generic memory-mapped accessors of host
// drivers and the PCI Express capability's registers by port type.
#include "pci.h"

#include <asm/io.h>
#include <ovrin/lock_held.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/wait.h>

constinit spinlock_t pci_lock = __SPIN_LOCK_UNLOCKED(pci_lock);

namespace {

DECLARE_WAIT_QUEUE_HEAD(pci_cfg_wait);

constexpr bool misaligned(int pos, int len)
{
	return (len == 2 && (pos & 1)) || (len == 4 && (pos & 3));
}

template <class T>
int bus_read(struct pci_bus *bus, unsigned int devfn, int pos, T *value)
{
	constexpr int len = sizeof(T);
	if (misaligned(pos, len))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 data = 0;
	int res;
	{
		ovrin::spin_lock_irqsave_guard guard(pci_lock);
		res = bus->ops->read(bus, devfn, pos, len, &data);
	}
	*value = static_cast<T>(data);
	return res;
}

template <class T>
int bus_write(struct pci_bus *bus, unsigned int devfn, int pos, T value)
{
	constexpr int len = sizeof(T);
	if (misaligned(pos, len))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	ovrin::spin_lock_irqsave_guard guard(pci_lock);
	return bus->ops->write(bus, devfn, pos, len, value);
}

template <class T>
int dev_read(const struct pci_dev *dev, int where, T *val)
{
	if (pci_dev_is_disconnected(dev)) {
		*val = static_cast<T>(~0u);
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	return bus_read(dev->bus, dev->devfn, where, val);
}

template <class T>
int dev_write(const struct pci_dev *dev, int where, T val)
{
	if (pci_dev_is_disconnected(dev))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return bus_write(dev->bus, dev->devfn, where, val);
}

// Sleeps until the function's registers are free again; entered and left
// with pci_lock held and interrupts off.
void pci_wait_cfg(struct pci_dev *dev)
{
	lock_held(&pci_lock);
	do {
		spin_unlock_irq(&pci_lock);
		wait_event(pci_cfg_wait, !dev->block_cfg_access);
		spin_lock_irq(&pci_lock);
	} while (dev->block_cfg_access);
}

template <class T>
int user_read(struct pci_dev *dev, int pos, T *val)
{
	constexpr int len = sizeof(T);
	if (misaligned(pos, len))
		return -EINVAL;
	u32 data = ~0u;
	spin_lock_irq(&pci_lock);
	if (dev->block_cfg_access)
		pci_wait_cfg(dev);
	int ret = dev->bus->ops->read(dev->bus, dev->devfn, pos, len, &data);
	spin_unlock_irq(&pci_lock);
	*val = static_cast<T>(data);
	return pcibios_err_to_errno(ret);
}

template <class T>
int user_write(struct pci_dev *dev, int pos, T val)
{
	constexpr int len = sizeof(T);
	if (misaligned(pos, len))
		return -EINVAL;
	spin_lock_irq(&pci_lock);
	if (dev->block_cfg_access)
		pci_wait_cfg(dev);
	int ret = dev->bus->ops->write(dev->bus, dev->devfn, pos, len, val);
	spin_unlock_irq(&pci_lock);
	return pcibios_err_to_errno(ret);
}

bool pcie_cap_has_sltctl(const struct pci_dev *dev)
{
	return pcie_downstream_port(dev) && (dev->pcie_flags_reg & PCI_EXP_FLAGS_SLOT);
}

} // namespace

extern "C" {

int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	return bus_read(bus, devfn, where, val);
}

int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	return bus_read(bus, devfn, where, val);
}

int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	return bus_read(bus, devfn, where, val);
}

int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return bus_write(bus, devfn, where, val);
}

int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return bus_write(bus, devfn, where, val);
}

int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return bus_write(bus, devfn, where, val);
}

int pci_read_config_byte(const struct pci_dev *dev, int where, u8 *val)
{
	return dev_read(dev, where, val);
}

int pci_read_config_word(const struct pci_dev *dev, int where, u16 *val)
{
	return dev_read(dev, where, val);
}

int pci_read_config_dword(const struct pci_dev *dev, int where, u32 *val)
{
	return dev_read(dev, where, val);
}

int pci_write_config_byte(const struct pci_dev *dev, int where, u8 val)
{
	return dev_write(dev, where, val);
}

int pci_write_config_word(const struct pci_dev *dev, int where, u16 val)
{
	return dev_write(dev, where, val);
}

int pci_write_config_dword(const struct pci_dev *dev, int where, u32 val)
{
	return dev_write(dev, where, val);
}

__cold int pci_user_read_config_byte(struct pci_dev *dev, int where, u8 *val)
{
	return user_read(dev, where, val);
}

__cold int pci_user_read_config_word(struct pci_dev *dev, int where, u16 *val)
{
	return user_read(dev, where, val);
}

int pci_user_read_config_dword(struct pci_dev *dev, int where, u32 *val)
{
	return user_read(dev, where, val);
}

__cold int pci_user_write_config_byte(struct pci_dev *dev, int where, u8 val)
{
	return user_write(dev, where, val);
}

__cold int pci_user_write_config_word(struct pci_dev *dev, int where, u16 val)
{
	return user_write(dev, where, val);
}

__cold int pci_user_write_config_dword(struct pci_dev *dev, int where, u32 val)
{
	return user_write(dev, where, val);
}

void pci_cfg_access_lock(struct pci_dev *dev)
{
	spin_lock_irq(&pci_lock);
	if (dev->block_cfg_access)
		pci_wait_cfg(dev);
	dev->block_cfg_access = 1;
	spin_unlock_irq(&pci_lock);
}

bool pci_cfg_access_trylock(struct pci_dev *dev)
{
	ovrin::spin_lock_irqsave_guard guard(pci_lock);
	if (dev->block_cfg_access)
		return false;
	dev->block_cfg_access = 1;
	return true;
}

void pci_cfg_access_unlock(struct pci_dev *dev)
{
	{
		ovrin::spin_lock_irqsave_guard guard(pci_lock);
		WARN_ON(!dev->block_cfg_access);
		dev->block_cfg_access = 0;
	}
	wake_up_all(&pci_cfg_wait);
}

int pci_generic_config_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where);
	if (!addr) {
		*val = ~0u;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	if (size == 1)
		*val = readb_relaxed(addr);
	else if (size == 2)
		*val = readw_relaxed(addr);
	else
		*val = readl_relaxed(addr);
	return PCIBIOS_SUCCESSFUL;
}

int pci_generic_config_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (size == 1)
		writeb_relaxed(static_cast<u8>(val), addr);
	else if (size == 2)
		writew_relaxed(static_cast<u16>(val), addr);
	else
		writel_relaxed(val, addr);
	return PCIBIOS_SUCCESSFUL;
}

int pci_generic_config_read32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where & ~0x3);
	if (!addr) {
		*val = ~0u;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	*val = readl_relaxed(addr);
	if (size <= 2)
		*val = (*val >> (8 * (where & 3))) & ((1u << (size * 8)) - 1);
	return PCIBIOS_SUCCESSFUL;
}

int pci_generic_config_write32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where & ~0x3);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (size == 4) {
		writel_relaxed(val, addr);
		return PCIBIOS_SUCCESSFUL;
	}
	// Only whole words reach the hardware: the other bytes are written
	// back as read, which clears any write-1-to-clear bit set among them.
	if (!bus->unsafe_warn) {
		dev_warn(&bus->dev,
			 "%d-byte config write to %04x:%02x:%02x.%d offset %#x may corrupt adjacent RW1C bits\n", size,
			 pci_domain_nr(bus), bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), where);
		bus->unsafe_warn = 1;
	}
	u32 mask = ~(((1u << (size * 8)) - 1) << ((where & 0x3) * 8));
	u32 tmp = readl_relaxed(addr) & mask;
	tmp |= val << ((where & 0x3) * 8);
	writel_relaxed(tmp, addr);
	return PCIBIOS_SUCCESSFUL;
}

struct pci_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_ops *ops)
{
	ovrin::spin_lock_irqsave_guard guard(pci_lock);
	struct pci_ops *old = bus->ops;
	bus->ops = ops;
	return old;
}

bool pcie_downstream_port(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM || type == PCI_EXP_TYPE_PCIE_BRIDGE;
}

bool pcie_cap_has_lnkctl(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END || type == PCI_EXP_TYPE_ROOT_PORT ||
	       type == PCI_EXP_TYPE_UPSTREAM || type == PCI_EXP_TYPE_DOWNSTREAM || type == PCI_EXP_TYPE_PCI_BRIDGE ||
	       type == PCI_EXP_TYPE_PCIE_BRIDGE;
}

bool pcie_cap_has_rtctl(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC;
}

bool pcie_capability_reg_implemented(struct pci_dev *dev, int pos)
{
	if (!pci_is_pcie(dev))
		return false;
	switch (pos) {
	case PCI_EXP_FLAGS:
	case PCI_EXP_DEVCAP:
	case PCI_EXP_DEVCTL:
	case PCI_EXP_DEVSTA:
		return true;
	case PCI_EXP_LNKCAP:
	case PCI_EXP_LNKCTL:
	case PCI_EXP_LNKSTA:
		return pcie_cap_has_lnkctl(dev);
	case PCI_EXP_SLTCAP:
	case PCI_EXP_SLTCTL:
	case PCI_EXP_SLTSTA:
		return pcie_cap_has_sltctl(dev);
	case PCI_EXP_RTCTL:
	case PCI_EXP_RTCAP:
	case PCI_EXP_RTSTA:
		return pcie_cap_has_rtctl(dev);
	case PCI_EXP_DEVCAP2:
	case PCI_EXP_DEVCTL2:
	case PCI_EXP_LNKCAP2:
	case PCI_EXP_LNKCTL2:
	case PCI_EXP_LNKSTA2:
		return pcie_cap_version(dev) > 1;
	default:
		return false;
	}
}

int pcie_capability_read_word(struct pci_dev *dev, int pos, u16 *val)
{
	*val = 0;
	if (pos & 1)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (pcie_capability_reg_implemented(dev, pos)) {
		int ret = pci_read_config_word(dev, dev->pcie_cap + pos, val);
		if (ret)
			*val = 0;
		return ret;
	}
	// A downstream port without a slot still has a card behind it.
	if (pci_is_pcie(dev) && pcie_downstream_port(dev) && pos == PCI_EXP_SLTSTA)
		*val = PCI_EXP_SLTSTA_PDS;
	return 0;
}

int pcie_capability_read_dword(struct pci_dev *dev, int pos, u32 *val)
{
	*val = 0;
	if (pos & 3)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (pcie_capability_reg_implemented(dev, pos)) {
		int ret = pci_read_config_dword(dev, dev->pcie_cap + pos, val);
		if (ret)
			*val = 0;
		return ret;
	}
	if (pci_is_pcie(dev) && pcie_downstream_port(dev) && pos == PCI_EXP_SLTSTA)
		*val = PCI_EXP_SLTSTA_PDS;
	return 0;
}

int pcie_capability_write_word(struct pci_dev *dev, int pos, u16 val)
{
	if (pos & 1)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	return pci_write_config_word(dev, dev->pcie_cap + pos, val);
}

int pcie_capability_write_dword(struct pci_dev *dev, int pos, u32 val)
{
	if (pos & 3)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	return pci_write_config_dword(dev, dev->pcie_cap + pos, val);
}

int pcie_capability_clear_and_set_word(struct pci_dev *dev, int pos, u16 clear, u16 set)
{
	u16 val;
	int ret = pcie_capability_read_word(dev, pos, &val);
	if (!ret)
		ret = pcie_capability_write_word(dev, pos, static_cast<u16>((val & ~clear) | set));
	return ret;
}

int pcie_capability_clear_and_set_dword(struct pci_dev *dev, int pos, u32 clear, u32 set)
{
	u32 val;
	int ret = pcie_capability_read_dword(dev, pos, &val);
	if (!ret)
		ret = pcie_capability_write_dword(dev, pos, (val & ~clear) | set);
	return ret;
}

int pcibios_err_to_errno(int err)
{
	if (err <= PCIBIOS_SUCCESSFUL)
		return err;
	switch (err) {
	case PCIBIOS_FUNC_NOT_SUPPORTED:
		return -ENOENT;
	case PCIBIOS_BAD_VENDOR_ID:
		return -ENOTTY;
	case PCIBIOS_DEVICE_NOT_FOUND:
		return -ENODEV;
	case PCIBIOS_BAD_REGISTER_NUMBER:
		return -EFAULT;
	case PCIBIOS_SET_FAILED:
		return -EIO;
	case PCIBIOS_BUFFER_TOO_SMALL:
		return -ENOSPC;
	default:
		return -ERANGE;
	}
}

} // extern "C"
