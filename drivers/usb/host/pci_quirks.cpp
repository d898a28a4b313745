// USB host controllers taken from the firmware before any USB driver runs:
// each UHCI, OHCI, EHCI and xHCI controller's legacy ownership is claimed,
// its system-management interrupts are switched off and it is stopped.
// The chipset helpers host-controller drivers call live here as well.
#include "pci_quirks.h"

#include "../../pci/pci.h"

#include <asm/io.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/spinlock.h>

namespace {

// One debug site for the whole file: each report is formatted here first,
// so that its debug records (initialised data) stay one.
__printf(2, 3) void handoff_dbg(struct pci_dev *pdev, const char *fmt, ...)
{
	char what[96];
	va_list args;
	va_start(args, fmt);
	vsnprintf(what, sizeof(what), fmt, args);
	va_end(args);
	pci_dbg(pdev, "%s", what);
}

// UHCI (I/O BAR).
constexpr unsigned uhci_usbcmd = 0, uhci_usbintr = 4;
constexpr u16 uhci_usbcmd_run = 0x0001, uhci_usbcmd_hcreset = 0x0002, uhci_usbcmd_egsm = 0x0008,
	      uhci_usbcmd_configure = 0x0040;
constexpr u16 uhci_usbintr_resume = 0x0002;
constexpr int uhci_usblegsup = 0xc0;
constexpr u16 uhci_usblegsup_rwc = 0x8f00, uhci_usblegsup_ro = 0x5040;

// OHCI (memory BAR 0).
constexpr unsigned ohci_control = 0x04, ohci_cmdstatus = 0x08, ohci_intrenable = 0x10, ohci_intrdisable = 0x14,
		   ohci_fminterval = 0x34;
constexpr u32 ohci_hcr = 1u << 0, ohci_ocr = 1u << 3, ohci_ctrl_ir = 1u << 8, ohci_ctrl_rwc = 1u << 9,
	      ohci_intr_oc = 1u << 30;

// EHCI.
constexpr u32 ehci_usbcmd_run = 1u << 0, ehci_usbsts_halted = 1u << 12;
constexpr unsigned ehci_usbcmd = 0, ehci_usbsts = 4, ehci_usbintr = 8, ehci_configflag = 0x40;
constexpr u32 ehci_usblegsup_bios = 1u << 16, ehci_usblegsup_os = 1u << 24;
constexpr int ehci_usblegctlsts = 4;
constexpr int ehci_max_ext_caps = 63;

// xHCI.
constexpr unsigned xhci_hcc_params = 0x10;
constexpr u32 xhci_hc_bios_owned = 1u << 16, xhci_hc_os_owned = 1u << 24;
constexpr unsigned xhci_legacy_control_offset = 4;
// Kept as read: the SMI event enables that are reserved or read-only.
constexpr u32 xhci_legacy_disable_smi = (0x7u << 1) + (0xffu << 5) + (0x7u << 17);
constexpr u32 xhci_legacy_smi_events = 0x7u << 29;
constexpr u32 xhci_cmd_run = 1u << 0, xhci_cmd_eie = 1u << 2, xhci_cmd_hsee = 1u << 3, xhci_cmd_ewe = 1u << 10;
constexpr u32 xhci_irq_mask = xhci_cmd_eie | xhci_cmd_hsee | xhci_cmd_ewe;
constexpr u32 xhci_sts_halt = 1u << 0, xhci_sts_cnr = 1u << 11;
constexpr int xhci_max_halt_usec = 16 * 1000 * 2;
constexpr int xhci_max_ext_caps = 63;

// Intel xHCI port switching.
constexpr int usb_intel_xusb2pr = 0xd0, usb_intel_usb2prm = 0xd4, usb_intel_usb3_psset = 0xd8, usb_intel_usb3prm = 0xdc;

// ASMedia flow control.
constexpr int asmt_data_write0 = 0xf8, asmt_data_write1 = 0xfc, asmt_control = 0xe0;
constexpr u8 asmt_control_write_bit = 0x02, asmt_wrdata_bit = 0x02;
constexpr u32 asmt_write_reg_cmd = 0x10423, asmt_flowctl_addr = 0xfa30, asmt_flowctl_data = 0xba;

u32 rd(void __iomem *base, unsigned off)
{
	return readl_relaxed(static_cast<u8 __iomem *>(base) + off);
}
void wr(void __iomem *base, unsigned off, u32 v)
{
	writel_relaxed(v, static_cast<u8 __iomem *>(base) + off);
}

// Busy-waits (usable with interrupts off): 0 once (*reg & mask) == done.
int handshake(void __iomem *ptr, u32 mask, u32 done, int wait_usec, int delay_usec)
{
	for (;;) {
		u32 result = readl_relaxed(ptr);
		if (result == ~0u) // the card is gone
			return -ENODEV;
		if ((result & mask) == done)
			return 0;
		if (wait_usec <= 0)
			return -ETIMEDOUT;
		udelay(static_cast<unsigned long>(delay_usec));
		wait_usec -= delay_usec;
	}
}

bool io_type_enabled(struct pci_dev *pdev, u16 mask)
{
	u16 cmd;
	return !pci_read_config_word(pdev, PCI_COMMAND, &cmd) && (cmd & mask);
}

bool mmio_resource_enabled(struct pci_dev *pdev, int idx)
{
	return pci_resource_start(pdev, idx) && io_type_enabled(pdev, PCI_COMMAND_MEMORY);
}

void quirk_usb_handoff_uhci(struct pci_dev *pdev)
{
	if (!io_type_enabled(pdev, PCI_COMMAND_IO))
		return;
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (pci_resource_flags(pdev, i) & IORES_TYPE_IO) {
			unsigned long base = static_cast<unsigned long>(pci_resource_start(pdev, i));
			if (base)
				uhci_check_and_reset_hc(pdev, base);
			break;
		}
	}
}

void quirk_usb_handoff_ohci(struct pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	void __iomem *base = pci_iomap(pdev, 0, 0);
	if (!base)
		return;
	// This controller must never have its frame interval touched.
	bool no_fminterval = pdev->vendor == 0x10b9 && pdev->device == 0x5237;

	u32 control = rd(base, ohci_control);
	if (control & ohci_ctrl_ir) {
		wr(base, ohci_intrenable, ohci_intr_oc);
		wr(base, ohci_cmdstatus, ohci_ocr);
		int wait_time = 500; // ms
		while (wait_time > 0 && (rd(base, ohci_control) & ohci_ctrl_ir)) {
			wait_time -= 10;
			msleep(10);
		}
		if (wait_time <= 0)
			pci_warn(pdev, "OHCI: BIOS handoff failed (BIOS bug?) %08x\n", rd(base, ohci_control));
	}
	// Interrupts off; reset state, keeping remote wake-up connected.
	wr(base, ohci_intrdisable, ~0u);
	wr(base, ohci_control, rd(base, ohci_control) & ohci_ctrl_rwc);

	u32 fminterval = 0;
	if (!no_fminterval)
		fminterval = rd(base, ohci_fminterval);
	wr(base, ohci_cmdstatus, ohci_hcr);
	for (int cnt = 30; cnt > 0; cnt--) {
		if (!(rd(base, ohci_cmdstatus) & ohci_hcr))
			break;
		udelay(1);
	}
	if (!no_fminterval)
		wr(base, ohci_fminterval, fminterval);
	pci_iounmap(pdev, base);
}

void ehci_bios_handoff(struct pci_dev *pdev, void __iomem *op_reg_base, u32 cap, int offset)
{
	bool tried_handoff = false;
	if (cap & ehci_usblegsup_bios) {
		handoff_dbg(pdev, "EHCI: BIOS handoff\n");
		pci_write_config_byte(pdev, offset + 3, 1);
	}
	// Poll for the firmware to let go, up to a second.
	int msec = 1000;
	while ((cap & ehci_usblegsup_bios) && msec > 0) {
		tried_handoff = true;
		msleep(10);
		msec -= 10;
		pci_read_config_dword(pdev, offset, &cap);
	}
	if (cap & ehci_usblegsup_bios) {
		pci_warn(pdev, "EHCI: BIOS handoff failed (BIOS bug?) %08x\n", cap);
		pci_write_config_byte(pdev, offset + 2, 0);
	}
	// SMIs off.
	pci_write_config_dword(pdev, offset + ehci_usblegctlsts, 0);
	// Having waited, ports fall back to the companions; power sessions are lost.
	if (tried_handoff)
		wr(op_reg_base, ehci_configflag, 0);
}

void quirk_usb_disable_ehci(struct pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	void __iomem *base = pci_iomap(pdev, 0, 0);
	if (!base)
		return;
	u32 cap_length = readb_relaxed(base);
	void __iomem *op_reg_base = static_cast<u8 __iomem *>(base) + cap_length;

	u32 hcc_params = rd(base, 0x08);
	int offset = (hcc_params >> 8) & 0xff;
	if (pdev->vendor == 0x0014 && pdev->device == 0x7a14)
		offset = 0;

	int count = ehci_max_ext_caps + 1;
	while (offset && --count) {
		u32 cap;
		pci_read_config_dword(pdev, offset, &cap);
		switch (cap & 0xff) {
		case 1:
			ehci_bios_handoff(pdev, op_reg_base, cap, offset);
			break;
		case 0: // a broken list: end it here
			cap = 0;
			[[fallthrough]];
		default:
			pci_warn(pdev, "EHCI: unrecognized capability %02x\n", cap & 0xff);
		}
		offset = (cap >> 8) & 0xff;
	}
	if (!count)
		handoff_dbg(pdev, "EHCI: capability loop?\n");

	// Halt the controller if it runs.
	u32 hcc = rd(op_reg_base, ehci_usbsts);
	if (!(hcc & ehci_usbsts_halted)) {
		wr(op_reg_base, ehci_usbcmd, rd(op_reg_base, ehci_usbcmd) & ~ehci_usbcmd_run);
		int wait_time = 2000, delta = 100;
		do {
			wr(op_reg_base, ehci_usbsts, 0x3f);
			udelay(static_cast<unsigned long>(delta));
			wait_time -= delta;
			hcc = rd(op_reg_base, ehci_usbsts);
			if (hcc == ~0u || (hcc & ehci_usbsts_halted))
				break;
		} while (wait_time > 0);
	}
	wr(op_reg_base, ehci_usbintr, 0);
	wr(op_reg_base, ehci_usbsts, 0x3f);
	pci_iounmap(pdev, base);
}

// The offset of the legacy support capability in an xHCI register block
// of len bytes: 0 for none, -1 when the list leaves the block.  The walk
// ends after as many steps as a list can sensibly hold, so a list that
// loops back on itself cannot hold the boot.
long xhci_find_legacy_cap(void __iomem *base, unsigned long len)
{
	if (len < xhci_hcc_params + 4)
		return -1;
	u32 hcc = rd(base, xhci_hcc_params);
	if (hcc == ~0u)
		return 0;
	unsigned long offset = (hcc >> 16) << 2;
	for (int steps = 0; offset && steps < xhci_max_ext_caps; steps++) {
		if (offset + 4 > len)
			return -1;
		u32 val = rd(base, static_cast<unsigned>(offset));
		if (val == ~0u)
			return 0;
		if ((val & 0xff) == 1)
			return static_cast<long>(offset);
		unsigned long next = ((val >> 8) & 0xff) << 2;
		if (!next)
			return 0;
		offset += next;
	}
	return 0;
}

void quirk_usb_handoff_xhci(struct pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	unsigned long len = static_cast<unsigned long>(pci_resource_len(pdev, 0));
	void __iomem *base = pci_iomap(pdev, 0, len);
	if (!base)
		return;

	long ext_cap_offset = xhci_find_legacy_cap(base, len);
	// The capability and its control word must lie in the block.
	if (ext_cap_offset < 0 || (ext_cap_offset && static_cast<unsigned long>(ext_cap_offset) + 8 > len)) {
		pci_warn(pdev, "xHCI controller failing to respond");
		pci_iounmap(pdev, base);
		return;
	}
	if (ext_cap_offset) {
		unsigned off = static_cast<unsigned>(ext_cap_offset);
		u32 val = rd(base, off);
		// These controllers hand over only when asked at once.
		if ((pdev->vendor == 0x104c && pdev->device == 0x8241) ||
		    (pdev->vendor == 0x1912 && pdev->device == 0x0014)) {
			val = (val | xhci_hc_os_owned) & ~xhci_hc_bios_owned;
			wr(base, off, val);
		}
		if (val & xhci_hc_bios_owned) {
			wr(base, off, val | xhci_hc_os_owned);
			int timeout =
				handshake(static_cast<u8 __iomem *>(base) + off, xhci_hc_bios_owned, 0, 1000000, 10);
			if (timeout) {
				pci_warn(pdev, "xHCI BIOS handoff failed (BIOS bug ?) %08x\n", val);
				wr(base, off, val & ~xhci_hc_bios_owned);
			}
		}
		u32 ctl = rd(base, off + xhci_legacy_control_offset);
		ctl &= xhci_legacy_disable_smi;
		ctl |= xhci_legacy_smi_events;
		wr(base, off + xhci_legacy_control_offset, ctl);
	}

	if (pdev->vendor == 0x8086)
		usb_enable_intel_xhci_ports(pdev);

	unsigned op_reg_offset = readb_relaxed(base);
	u8 __iomem *op = static_cast<u8 __iomem *>(base) + op_reg_offset;
	if (op_reg_offset + 8 <= len) {
		if (handshake(op + 4, xhci_sts_cnr, 0, 5000000, 10))
			pci_warn(pdev, "xHCI HW not ready after 5 sec (HC bug?) status = 0x%x\n",
				 readl_relaxed(op + 4));
		u32 val = readl_relaxed(op);
		val &= ~(xhci_cmd_run | xhci_irq_mask);
		writel_relaxed(val, op);
		if (handshake(op + 4, xhci_sts_halt, 1, xhci_max_halt_usec, 125))
			pci_warn(pdev, "xHCI HW did not halt within %d usec status = 0x%x\n", xhci_max_halt_usec,
				 readl_relaxed(op + 4));
	}
	pci_iounmap(pdev, base);
}

// ---- AMD chipsets -----------------------------------------------------------

enum amd_chipset_gen {
	NOT_AMD_CHIPSET = 0,
	AMD_CHIPSET_SB600,
	AMD_CHIPSET_SB700,
	AMD_CHIPSET_SB800,
	AMD_CHIPSET_HUDSON2,
	AMD_CHIPSET_BOLTON,
	AMD_CHIPSET_YANGTZE,
	AMD_CHIPSET_TAISHAN,
	AMD_CHIPSET_UNKNOWN,
};

struct amd_chipset_type {
	enum amd_chipset_gen gen;
	u8 rev;
};

struct amd_chipset_info {
	struct pci_dev *nb_dev;
	struct pci_dev *smbus_dev;
	int nb_type;
	struct amd_chipset_type sb_type;
	int isoc_reqs;
	int probe_count;
	bool need_pll_quirk;
};

constinit amd_chipset_info amd_chipset;
DEFINE_SPINLOCK(amd_lock);

bool amd_chipset_sb_type_init(amd_chipset_info *pinfo)
{
	pinfo->sb_type.gen = AMD_CHIPSET_UNKNOWN;
	pinfo->smbus_dev = pci_get_device(0x1002, 0x4385, nullptr);
	if (pinfo->smbus_dev) {
		u8 rev = pinfo->smbus_dev->revision;
		if (rev >= 0x10 && rev <= 0x1f)
			pinfo->sb_type.gen = AMD_CHIPSET_SB600;
		else if (rev >= 0x30 && rev <= 0x3f)
			pinfo->sb_type.gen = AMD_CHIPSET_SB700;
		else if (rev >= 0x40 && rev <= 0x4f)
			pinfo->sb_type.gen = AMD_CHIPSET_SB800;
	} else {
		pinfo->smbus_dev = pci_get_device(0x1022, 0x780b, nullptr);
		if (pinfo->smbus_dev) {
			u8 rev = pinfo->smbus_dev->revision;
			if (rev >= 0x11 && rev <= 0x14)
				pinfo->sb_type.gen = AMD_CHIPSET_HUDSON2;
			else if (rev >= 0x15 && rev <= 0x18)
				pinfo->sb_type.gen = AMD_CHIPSET_BOLTON;
			else if (rev >= 0x39 && rev <= 0x3a)
				pinfo->sb_type.gen = AMD_CHIPSET_YANGTZE;
		} else {
			pinfo->smbus_dev = pci_get_device(0x1022, 0x145c, nullptr);
			if (!pinfo->smbus_dev) {
				pinfo->sb_type.gen = NOT_AMD_CHIPSET;
				return false;
			}
			pinfo->sb_type.gen = AMD_CHIPSET_TAISHAN;
		}
	}
	pinfo->sb_type.rev = pinfo->smbus_dev->revision;
	return true;
}

void usb_amd_find_chipset_info(void)
{
	unsigned long flags;
	amd_chipset_info info = {};

	spin_lock_irqsave(&amd_lock, flags);
	if (amd_chipset.probe_count > 0) {
		amd_chipset.probe_count++;
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}
	spin_unlock_irqrestore(&amd_lock, flags);

	if (amd_chipset_sb_type_init(&info)) {
		switch (info.sb_type.gen) {
		case AMD_CHIPSET_SB700:
			info.need_pll_quirk = info.sb_type.rev <= 0x3b;
			break;
		case AMD_CHIPSET_SB800:
		case AMD_CHIPSET_HUDSON2:
		case AMD_CHIPSET_BOLTON:
			info.need_pll_quirk = true;
			break;
		default:
			info.need_pll_quirk = false;
			break;
		}
		if (!info.need_pll_quirk) {
			pci_dev_put(info.smbus_dev);
			info.smbus_dev = nullptr;
		} else {
			info.nb_dev = pci_get_device(0x1022, 0x9601, nullptr);
			if (info.nb_dev) {
				info.nb_type = 1;
			} else if ((info.nb_dev = pci_get_device(0x1022, 0x1510, nullptr)) != nullptr) {
				info.nb_type = 2;
			} else if ((info.nb_dev = pci_get_device(0x1022, 0x9600, nullptr)) != nullptr) {
				info.nb_type = 3;
			}
			pr_debug("QUIRK: Enable AMD PLL fix\n");
		}
	}

	spin_lock_irqsave(&amd_lock, flags);
	if (amd_chipset.probe_count > 0) {
		// Another driver got here first: keep its record.
		amd_chipset.probe_count++;
		spin_unlock_irqrestore(&amd_lock, flags);
		pci_dev_put(info.nb_dev);
		pci_dev_put(info.smbus_dev);
		return;
	}
	info.probe_count = 1;
	amd_chipset = info;
	spin_unlock_irqrestore(&amd_lock, flags);
}

u8 port_inb(unsigned long port)
{
	return readb_relaxed(ioport_map(port, 1));
}
void port_outb(u8 v, unsigned long port)
{
	writeb_relaxed(v, ioport_map(port, 1));
}
u32 port_inl(unsigned long port)
{
	return readl_relaxed(ioport_map(port, 4));
}
void port_outl(u32 v, unsigned long port)
{
	writel_relaxed(v, ioport_map(port, 4));
}

void usb_amd_quirk_pll(int disable)
{
	unsigned long flags;
	spin_lock_irqsave(&amd_lock, flags);
	if (disable) {
		amd_chipset.isoc_reqs++;
		if (amd_chipset.isoc_reqs > 1) {
			spin_unlock_irqrestore(&amd_lock, flags);
			return;
		}
	} else {
		amd_chipset.isoc_reqs--;
		if (amd_chipset.isoc_reqs > 0) {
			spin_unlock_irqrestore(&amd_lock, flags);
			return;
		}
	}

	u32 addr, val;
	enum amd_chipset_gen gen = amd_chipset.sb_type.gen;
	if (gen == AMD_CHIPSET_SB800 || gen == AMD_CHIPSET_HUDSON2 || gen == AMD_CHIPSET_BOLTON) {
		port_outb(0xe0, 0xcd6);
		u8 addr_low = port_inb(0xcd7);
		port_outb(0xe1, 0xcd6);
		u8 addr_high = port_inb(0xcd7);
		addr = u32(addr_high) << 8 | addr_low;
		port_outl(0x30, addr);
		port_outl(0x40, addr + 4);
		port_outl(0x34, addr);
		val = port_inl(addr + 4);
	} else if (gen == AMD_CHIPSET_SB700 && amd_chipset.sb_type.rev <= 0x3b) {
		pci_read_config_dword(amd_chipset.smbus_dev, 0xf0, &addr);
		port_outl(0x30, addr);
		port_outl(0x40, addr + 4);
		port_outl(0x34, addr);
		val = port_inl(addr + 4);
	} else {
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}

	if (disable) {
		val &= ~0x08u;
		val |= (1u << 4) | (1u << 9);
	} else {
		val |= 0x08u;
		val &= ~((1u << 4) | (1u << 9));
	}
	port_outl(val, addr + 4);

	if (amd_chipset.nb_dev) {
		struct pci_dev *nb = amd_chipset.nb_dev;
		u32 b = disable ? 0 : 1;
		if (amd_chipset.nb_type == 1 || amd_chipset.nb_type == 3) {
			pci_write_config_dword(nb, 0xe0, 0x10040);
			pci_read_config_dword(nb, 0xe4, &val);
			val &= ~(0x1u | (1u << 3) | (1u << 4) | (1u << 9) | (1u << 12));
			val |= b << 0 | b << 3 | b << 12 | (b ^ 1) << 4 | (b ^ 1) << 9;
			pci_write_config_dword(nb, 0xe4, val);
			pci_write_config_dword(nb, 0xe0, 0x10002);
			pci_read_config_dword(nb, 0xe4, &val);
			val = (val & ~(1u << 8)) | b << 8;
			pci_write_config_dword(nb, 0xe4, val);
		} else if (amd_chipset.nb_type == 2) {
			static constexpr u32 nb_regs[] = {0x01100012, 0x01100013};
			for (u32 reg : nb_regs) {
				pci_write_config_dword(nb, 0xe0, reg);
				pci_read_config_dword(nb, 0xe4, &val);
				if (disable)
					val &= ~(0x3fu << 7);
				else
					val |= 0x3fu << 7;
				pci_write_config_dword(nb, 0xe4, val);
			}
		}
	}
	spin_unlock_irqrestore(&amd_lock, flags);
}

int usb_asmedia_wait_write(struct pci_dev *pdev)
{
	for (unsigned long retry_count = 1000; retry_count != 0; --retry_count) {
		u8 value;
		pci_read_config_byte(pdev, asmt_control, &value);
		if (value == 0xff) {
			pci_err(pdev, "%s: check_ready ERROR", __func__);
			return -EIO;
		}
		if ((value & asmt_wrdata_bit) == 0)
			return 0;
		udelay(50);
	}
	pci_warn(pdev, "%s: check_write_ready timeout", __func__);
	return -ETIMEDOUT;
}

} // namespace

extern "C" {

void uhci_reset_hc(struct pci_dev *pdev, unsigned long base)
{
	void __iomem *io = ioport_map(base, 0x20);
	u8 __iomem *r = static_cast<u8 __iomem *>(io);
	// SMI and interrupt routing off; every write-one-to-clear status bit cleared.
	pci_write_config_word(pdev, uhci_usblegsup, uhci_usblegsup_rwc);
	writew_relaxed(uhci_usbcmd_hcreset, r + uhci_usbcmd);
	udelay(5);
	if (readw_relaxed(r + uhci_usbcmd) & uhci_usbcmd_hcreset)
		pci_warn(pdev, "HCRESET not completed yet!\n");
	writew_relaxed(0, r + uhci_usbintr);
	writew_relaxed(0, r + uhci_usbcmd);
	ioport_unmap(io);
}

int uhci_check_and_reset_hc(struct pci_dev *pdev, unsigned long base)
{
	u16 legsup;
	pci_read_config_word(pdev, uhci_usblegsup, &legsup);
	if (legsup & ~(uhci_usblegsup_ro | uhci_usblegsup_rwc)) {
		handoff_dbg(pdev, "%s: legsup = 0x%04x\n", __func__, legsup);
		goto reset_needed;
	}
	{
		void __iomem *io = ioport_map(base, 0x20);
		u8 __iomem *r = static_cast<u8 __iomem *>(io);
		u16 cmd = readw_relaxed(r + uhci_usbcmd);
		if ((cmd & uhci_usbcmd_run) || !(cmd & uhci_usbcmd_configure) || !(cmd & uhci_usbcmd_egsm)) {
			handoff_dbg(pdev, "%s: cmd = 0x%04x\n", __func__, cmd);
			ioport_unmap(io);
			goto reset_needed;
		}
		u16 intr = readw_relaxed(r + uhci_usbintr);
		ioport_unmap(io);
		if (intr & ~uhci_usbintr_resume) {
			handoff_dbg(pdev, "%s: intr = 0x%04x\n", __func__, intr);
			goto reset_needed;
		}
	}
	return 0;

reset_needed:
	handoff_dbg(pdev, "Performing full reset\n");
	uhci_reset_hc(pdev, base);
	return 1;
}
EXPORT_SYMBOL_GPL(uhci_reset_hc);
EXPORT_SYMBOL_GPL(uhci_check_and_reset_hc);

void usb_enable_intel_xhci_ports(struct pci_dev *xhci_pdev)
{
	if (xhci_pdev->subsystem_vendor == 0x104d && xhci_pdev->subsystem_device == 0x90a8)
		return;
	// Only with an Intel EHCI controller to take the ports from.
	struct pci_dev *companion = nullptr;
	bool ehci_found = false;
	while ((companion = pci_get_device(0x8086, PCI_ANY_ID, companion)) != nullptr) {
		if (companion->class_ == 0x0c0320) {
			ehci_found = true;
			pci_dev_put(companion);
			break;
		}
	}
	if (!ehci_found)
		return;

	u32 ports_available;
	pci_read_config_dword(xhci_pdev, usb_intel_usb3prm, &ports_available);
	handoff_dbg(xhci_pdev, "Configurable ports to enable SuperSpeed: 0x%x\n", ports_available);
	pci_write_config_dword(xhci_pdev, usb_intel_usb3_psset, ports_available);
	pci_read_config_dword(xhci_pdev, usb_intel_usb3_psset, &ports_available);
	handoff_dbg(xhci_pdev, "USB 3.0 ports that are now enabled under xHCI: 0x%x\n", ports_available);

	pci_read_config_dword(xhci_pdev, usb_intel_usb2prm, &ports_available);
	handoff_dbg(xhci_pdev, "Configurable USB 2.0 ports to hand over to xCHI: 0x%x\n", ports_available);
	pci_write_config_dword(xhci_pdev, usb_intel_xusb2pr, ports_available);
	pci_read_config_dword(xhci_pdev, usb_intel_xusb2pr, &ports_available);
	handoff_dbg(xhci_pdev, "USB 2.0 ports that are now switched over to xHCI: 0x%x\n", ports_available);
}
EXPORT_SYMBOL_GPL(usb_enable_intel_xhci_ports);

void usb_disable_xhci_ports(struct pci_dev *xhci_pdev)
{
	pci_write_config_dword(xhci_pdev, usb_intel_usb3_psset, 0);
	pci_write_config_dword(xhci_pdev, usb_intel_xusb2pr, 0);
}
EXPORT_SYMBOL_GPL(usb_disable_xhci_ports);

bool usb_amd_quirk_pll_check(void)
{
	usb_amd_find_chipset_info();
	return amd_chipset.need_pll_quirk;
}
EXPORT_SYMBOL_GPL(usb_amd_quirk_pll_check);

void usb_amd_quirk_pll_disable(void)
{
	usb_amd_quirk_pll(1);
}
EXPORT_SYMBOL_GPL(usb_amd_quirk_pll_disable);

void usb_amd_quirk_pll_enable(void)
{
	usb_amd_quirk_pll(0);
}
EXPORT_SYMBOL_GPL(usb_amd_quirk_pll_enable);

void usb_amd_dev_put(void)
{
	unsigned long flags;
	spin_lock_irqsave(&amd_lock, flags);
	amd_chipset.probe_count--;
	if (amd_chipset.probe_count > 0) {
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}
	// References are dropped outside the lock.
	struct pci_dev *nb = amd_chipset.nb_dev, *smbus = amd_chipset.smbus_dev;
	amd_chipset.nb_dev = nullptr;
	amd_chipset.smbus_dev = nullptr;
	amd_chipset.nb_type = 0;
	amd_chipset.sb_type = {};
	amd_chipset.isoc_reqs = 0;
	amd_chipset.need_pll_quirk = false;
	spin_unlock_irqrestore(&amd_lock, flags);
	pci_dev_put(nb);
	pci_dev_put(smbus);
}
EXPORT_SYMBOL_GPL(usb_amd_dev_put);

bool usb_amd_hang_symptom_quirk(void)
{
	usb_amd_find_chipset_info();
	u8 rev = amd_chipset.sb_type.rev;
	return amd_chipset.sb_type.gen == AMD_CHIPSET_SB600 ||
	       (amd_chipset.sb_type.gen == AMD_CHIPSET_SB700 && rev >= 0x3a && rev <= 0x3b);
}
EXPORT_SYMBOL_GPL(usb_amd_hang_symptom_quirk);

bool usb_amd_prefetch_quirk(void)
{
	usb_amd_find_chipset_info();
	return amd_chipset.sb_type.gen == AMD_CHIPSET_SB800;
}
EXPORT_SYMBOL_GPL(usb_amd_prefetch_quirk);

int usb_hcd_amd_remote_wakeup_quirk(struct pci_dev *pdev)
{
	usb_amd_find_chipset_info();
	if (amd_chipset.sb_type.gen == AMD_CHIPSET_YANGTZE || amd_chipset.sb_type.gen == AMD_CHIPSET_TAISHAN) {
		handoff_dbg(pdev, "QUIRK: Enable AMD remote wakeup fix\n");
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(usb_hcd_amd_remote_wakeup_quirk);

void sb800_prefetch(struct device *dev, int on)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	u16 misc;
	pci_read_config_word(pdev, 0x50, &misc);
	if (on == 0)
		pci_write_config_word(pdev, 0x50, misc & 0xfcff);
	else
		pci_write_config_word(pdev, 0x50, misc | 0x0300);
}
EXPORT_SYMBOL_GPL(sb800_prefetch);

bool usb_amd_pt_check_port(struct device *device, int port)
{
	struct pci_dev *pdev = to_pci_dev(device);
	// The signature bytes behind the index/data pair.
	static constexpr struct {
		u16 index;
		u8 value;
	} signature[] = {{0xa520, 0x78}, {0xa521, 0x56}, {0xa522, 0x34}, {0xa523, 0x12}};
	for (const auto &s : signature) {
		pci_write_config_word(pdev, 0xe8, s.index);
		u8 value;
		pci_read_config_byte(pdev, 0xe4, &value);
		if (value != s.value)
			return false;
	}
	u16 reg;
	int bit;
	switch (pdev->device) {
	case 0x43b9:
	case 0x43ba:
		if (port > 6) {
			reg = 0xb522;
			bit = port - 7;
		} else {
			reg = 0xb521;
			bit = port + 1;
		}
		break;
	case 0x43bb:
		if (port > 2) {
			reg = 0xd521;
			bit = port - 3;
		} else {
			reg = 0xd520;
			bit = port + 5;
		}
		break;
	case 0x43bc:
		if (port > 3) {
			reg = 0xd523;
			bit = port - 4;
		} else {
			reg = 0xd522;
			bit = port + 4;
		}
		break;
	default:
		return false;
	}
	if (bit < 0 || bit > 7)
		return false;
	pci_write_config_word(pdev, 0xe8, reg);
	u8 value;
	pci_read_config_byte(pdev, 0xe4, &value);
	return !(value & (1u << bit));
}
EXPORT_SYMBOL_GPL(usb_amd_pt_check_port);

void usb_asmedia_modifyflowcontrol(struct pci_dev *pdev)
{
	if (usb_asmedia_wait_write(pdev) != 0)
		return;
	pci_write_config_dword(pdev, asmt_data_write0, asmt_write_reg_cmd);
	pci_write_config_dword(pdev, asmt_data_write1, asmt_flowctl_addr);
	pci_write_config_byte(pdev, asmt_control, asmt_control_write_bit);
	if (usb_asmedia_wait_write(pdev) != 0)
		return;
	pci_write_config_dword(pdev, asmt_data_write0, asmt_flowctl_data);
	pci_write_config_dword(pdev, asmt_data_write1, 0);
	pci_write_config_byte(pdev, asmt_control, asmt_control_write_bit);
}
EXPORT_SYMBOL_GPL(usb_asmedia_modifyflowcontrol);

void quirk_usb_early_handoff(struct pci_dev *pdev)
{
	if (pdev->vendor == 0x184e)
		return;
	// The VIA controller behind this host is left as it is.
	if (pdev->vendor == 0x1106 && pdev->device == 0x3483) {
		struct device_node *parent = of_get_parent(pdev->bus->dev.of_node);
		bool skip = parent && of_device_is_compatible(parent, "brcm,bcm2711-pcie");
		of_node_put(parent);
		if (skip)
			return;
	}
	if ((pdev->class_ & ~0x30u) != 0x0c0300)
		return;
	if (pci_enable_device(pdev) < 0) {
		pci_warn(pdev, "Can't enable PCI device, BIOS handoff failed.\n");
		return;
	}
	switch (pdev->class_ & 0x30) {
	case 0x00:
		quirk_usb_handoff_uhci(pdev);
		break;
	case 0x10:
		quirk_usb_handoff_ohci(pdev);
		break;
	case 0x20:
		quirk_usb_disable_ehci(pdev);
		break;
	default:
		quirk_usb_handoff_xhci(pdev);
		break;
	}
	pci_disable_device(pdev);
}

} // extern "C"

DECLARE_PCI_FIXUP_CLASS_FINAL(PCI_ANY_ID, PCI_ANY_ID, 0x0c03, 8, quirk_usb_early_handoff);
