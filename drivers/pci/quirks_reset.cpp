// Device-specific resets: the table the reset code asks first, its
// routines for functions the standard methods cannot reset (or would
// harm), the hooks that forbid a standard method to listed functions, and
// the laptop GPU firmware leaves running.
#include "quirks.h"

#include <asm/io.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>

namespace {

// BAR 0 mapped for the life of a routine.
class bar0_map {
public:
	bar0_map(struct pci_dev *dev, unsigned long len) : dev_(dev), base_(pci_iomap(dev, 0, len)) {}
	~bar0_map()
	{
		if (base_)
			pci_iounmap(dev_, base_);
	}
	bar0_map(const bar0_map &) = delete;
	bar0_map &operator=(const bar0_map &) = delete;
	explicit operator bool() const { return base_ != nullptr; }
	u32 read(unsigned long off) const { return readl_relaxed(at(off)); }
	void write(unsigned long off, u32 v) const { writel_relaxed(v, at(off)); }
	// Big-endian registers.
	u32 read_be(unsigned long off) const { return __builtin_bswap32(read(off)); }
	void write_be(unsigned long off, u32 v) const { write(off, __builtin_bswap32(v)); }

private:
	void __iomem *at(unsigned long off) const { return static_cast<u8 __iomem *>(base_) + off; }
	struct pci_dev *dev_;
	void __iomem *base_;
};

int reset_intel_82599_sfp_virtfn(struct pci_dev *dev, bool probe)
{
	// Its own capability does not advertise FLR, but the function has it.
	if (!probe)
		pcie_flr(dev);
	return 0;
}

int delay_250ms_after_flr(struct pci_dev *dev, bool probe)
{
	if (!pcie_has_flr(dev))
		return -ENOTTY;
	if (probe)
		return 0;
	pcie_flr(dev);
	msleep(250);
	return 0;
}

constexpr unsigned long igd_timeout = 10 * HZ;

int reset_ivb_igd(struct pci_dev *dev, bool probe)
{
	if (probe)
		return 0;
	bar0_map mmio(dev, 0);
	if (!mmio)
		return -ENOMEM;
	mmio.write(0x45010, 2); // display engine off
	mmio.write(0xc2004, 5); // forcewake
	mmio.write(0xc7204, mmio.read(0xc7204) & ~1u);
	unsigned long timeout = jiffies + igd_timeout;
	for (;;) {
		if (!(mmio.read(0xc7200) & 0xb0000000))
			break;
		if (time_after(jiffies, timeout)) {
			pci_warn(dev, "timeout during reset\n");
			break;
		}
		msleep(10);
	}
	mmio.write(0xd0100, 2); // reset request
	return 0;
}

int nvme_disable_and_flr(struct pci_dev *dev, bool probe)
{
	if (dev->class_ != 0x010802 || !pcie_has_flr(dev) || !pci_resource_start(dev, 0))
		return -ENOTTY;
	if (probe)
		return 0;
	{
		// Up to CSTS at 0x1c inclusive.
		bar0_map bar(dev, 0x20);
		if (!bar)
			return -ENOTTY;
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MEMORY);
		u32 cc = bar.read(0x14);
		if (cc & 1) {
			u32 cap = bar.read(0x00);
			bar.write(0x14, cc & ~(1u | 3u << 14));
			// Ready clears within the controller's own time-out (CAP.TO,
			// units of 500 ms).
			unsigned long timeout = jiffies + msecs_to_jiffies(((cap >> 24) + 1) * 500);
			while (bar.read(0x1c) & 1) {
				if (time_after(jiffies, timeout)) {
					pci_warn(dev, "Timeout waiting for NVMe ready status to clear after disable\n");
					break;
				}
				msleep(100);
			}
		}
	}
	pcie_flr(dev);
	return 0;
}

int reset_chelsio_generic_dev(struct pci_dev *dev, bool probe)
{
	if ((dev->device & 0xf000) != 0x4000)
		return -ENOTTY;
	if (probe)
		return 0;
	// Let DMA in flight drain while the function is reset.
	u16 old_command;
	pci_read_config_word(dev, PCI_COMMAND, &old_command);
	pci_write_config_word(dev, PCI_COMMAND, old_command | PCI_COMMAND_MASTER);
	pci_save_state(dev);
	// With MSI-X enabled and masked, the function raises no legacy
	// interrupt during the reset.
	int msix = dev->msix_cap;
	if (msix) {
		u16 msix_flags;
		pci_read_config_word(dev, msix + PCI_MSIX_FLAGS, &msix_flags);
		if (!(msix_flags & PCI_MSIX_FLAGS_ENABLE))
			pci_write_config_word(dev, msix + PCI_MSIX_FLAGS,
					      msix_flags | PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL);
	}
	pcie_flr(dev);
	pci_restore_state(dev);
	pci_write_config_word(dev, PCI_COMMAND, old_command);
	return 0;
}

constexpr unsigned long hinic_flr_timeout = 15 * HZ;
constexpr unsigned hinic_fw_cap = 0x1000, hinic_flr_reg = 0xe80;
constexpr u32 hinic_flr_supported = 1u << 30, hinic_flr_busy = 1u << 18;

int reset_hinic_vf_dev(struct pci_dev *dev, bool probe)
{
	if (probe)
		return 0;
	bar0_map bar(dev, 0);
	if (!bar)
		return -ENOTTY;
	if (!(bar.read_be(hinic_fw_cap) & hinic_flr_supported))
		return -ENOTTY;
	bar.write_be(hinic_flr_reg, bar.read_be(hinic_flr_reg) | hinic_flr_busy);
	pcie_flr(dev);
	// The function takes its bus and device number again from this write.
	pci_write_config_word(dev, PCI_VENDOR_ID, 0);
	unsigned long timeout = jiffies + hinic_flr_timeout;
	do {
		if (!(bar.read_be(hinic_flr_reg) & hinic_flr_busy))
			return 0;
		msleep(20);
	} while (time_before(jiffies, timeout));
	u32 val = bar.read_be(hinic_flr_reg);
	if (val & hinic_flr_busy)
		pci_warn(dev, "Reset dev timeout, FLR ack reg: %#010x\n", val);
	return 0;
}

struct pci_dev_reset_method {
	u16 vendor, device;
	int (*reset)(struct pci_dev *dev, bool probe);
};

constexpr u16 any = 0xffff;

constexpr pci_dev_reset_method pci_dev_reset_methods[] = {
	{0x8086, 0x10ed, reset_intel_82599_sfp_virtfn},
	{0x8086, 0x0156, reset_ivb_igd},
	{0x8086, 0x0166, reset_ivb_igd},
	{0x144d, 0xa804, nvme_disable_and_flr},
	{0x8086, 0x0953, delay_250ms_after_flr},
	{0x1425, any, reset_chelsio_generic_dev},
	{0x19e5, 0x375e, reset_hinic_vf_dev},
	{0, 0, nullptr},
};

} // namespace

extern "C" {

int pci_dev_specific_reset(struct pci_dev *dev, bool probe)
{
	for (const pci_dev_reset_method *i = pci_dev_reset_methods; i->reset; i++) {
		if ((i->vendor == dev->vendor || i->vendor == any) && (i->device == dev->device || i->device == any))
			return i->reset(dev, probe);
	}
	return -ENOTTY;
}

void quirk_no_bus_reset(struct pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_BUS_RESET;
}

void quirk_nvidia_no_bus_reset(struct pci_dev *dev)
{
	if ((dev->device & 0xffc0) == 0x2340)
		quirk_no_bus_reset(dev);
}

void quirk_no_pm_reset(struct pci_dev *dev)
{
	// A function on a root bus can still be reset by a D3hot round trip.
	if (!pci_is_root_bus(dev->bus))
		dev->dev_flags |= PCI_DEV_FLAGS_NO_PM_RESET;
}

void quirk_no_flr(struct pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_FLR_RESET;
}

void quirk_reset_lenovo_thinkpad_p50_nvgpu(struct pci_dev *pdev)
{
	if (pdev->subsystem_vendor != 0x17aa || pdev->subsystem_device != 0x222e || !pdev->reset_fn)
		return;
	if (pci_enable_device_mem(pdev))
		return;
	{
		bar0_map map(pdev, 0x23000);
		if (!map) {
			pci_err(pdev, "Can't map MMIO space\n");
		} else if (map.read(0x2240c) & 0x2) {
			// Firmware initialised the GPU and left it running.
			pci_info(pdev, "[Firmware Bug]: GPU left initialized by EFI, resetting\n");
			int err = pci_reset_bus(pdev);
			if (err < 0)
				pci_err(pdev, "Failed to reset GPU: %d\n", err);
		}
	}
	pci_disable_device(pdev);
}

} // extern "C"
