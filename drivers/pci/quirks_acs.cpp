// Access Control Services the functions provide without saying so: the
// answers for devices that isolate their functions or ports without an ACS
// capability (or with a non-standard one), the chipset writes that switch
// the isolation on, and the vendor-ID read below an IDT switch.
#include "quirks.h"

#include <asm/io.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

constexpr u16 acs_dt = 0x40;
// Source validation, request and completion redirect, upstream forwarding.
constexpr u16 acs_isolating = PCI_ACS_SV | PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_UF;

constexpr int acs_ctrl_covers(u16 ctrl, u16 flags)
{
	return (flags & ~ctrl) ? 0 : 1;
}

int pci_quirk_amd_sb_acs(struct pci_dev *, u16)
{
	// The south bridge's functions give no answer of their own.
	return -ENODEV;
}

int pci_quirk_mf_endpoint_acs(struct pci_dev *, u16 acs_flags)
{
	// Multi-function endpoints with no peer-to-peer between functions.
	return acs_ctrl_covers(PCI_ACS_SV | PCI_ACS_TB | PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_UF | acs_dt, acs_flags);
}

int pci_quirk_rciep_acs(struct pci_dev *dev, u16 acs_flags)
{
	if (!pci_is_pcie(dev) || pci_pcie_type(dev) != PCI_EXP_TYPE_RC_END)
		return -ENOTTY;
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

// Ports that isolate their peers without an ACS capability.
int pci_quirk_qcom_rp_acs(struct pci_dev *, u16 acs_flags)
{
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

int pci_quirk_xgene_acs(struct pci_dev *, u16 acs_flags)
{
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

int pci_quirk_brcm_acs(struct pci_dev *, u16 acs_flags)
{
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

int pci_quirk_nxp_rp_acs(struct pci_dev *, u16 acs_flags)
{
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

bool is_root_port(const struct pci_dev *dev)
{
	return pci_is_pcie(dev) && pci_pcie_type(dev) == PCI_EXP_TYPE_ROOT_PORT;
}

int pci_quirk_cavium_acs(struct pci_dev *dev, u16 acs_flags)
{
	bool listed =
		(dev->device >= 0xa000 && dev->device <= 0xa7ff) || dev->device == 0xaf84 || dev->device == 0xb884;
	if (!is_root_port(dev) || !listed)
		return -ENOTTY;
	return acs_ctrl_covers(acs_isolating, acs_flags);
}

int pci_quirk_al_acs(struct pci_dev *dev, u16 acs_flags)
{
	if (!pci_is_pcie(dev) || pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT)
		return -ENOTTY;
	return (acs_flags & ~acs_isolating) ? 0 : 1;
}

int pci_quirk_zhaoxin_pcie_ports_acs(struct pci_dev *dev, u16 acs_flags)
{
	if (!pci_is_pcie(dev) ||
	    (pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT && pci_pcie_type(dev) != PCI_EXP_TYPE_DOWNSTREAM))
		return -ENOTTY;
	u16 d = dev->device;
	if ((d >= 0x0710 && d <= 0x071e) || d == 0x0721 || (d >= 0x0723 && d <= 0x0752))
		return acs_ctrl_covers(acs_isolating, acs_flags);
	return 0;
}

int pci_quirk_wangxun_nic_acs(struct pci_dev *dev, u16 acs_flags)
{
	switch (dev->device) {
	case 0x0100 ... 0x010f:
	case 0x1001:
	case 0x2001:
	case 0x5010:
	case 0x5025:
	case 0x5040:
	case 0x5110:
	case 0x5125:
	case 0x5140:
		return acs_ctrl_covers(acs_isolating, acs_flags);
	default:
		return 0;
	}
}

// Intel PCH root ports needing the chipset workaround.
constexpr struct {
	u16 first, last, step;
} pch_acs_ids[] = {
	{0x3b42, 0x3b51, 1}, {0x1c10, 0x1c1f, 1}, {0x1e10, 0x1e1f, 1}, {0x8c10, 0x8c1f, 1}, {0x9c10, 0x9c1b, 1},
	{0x9c90, 0x9c9b, 1}, {0x1d10, 0x1d1e, 2}, {0x8d10, 0x8d1e, 1}, {0x8c90, 0x8c9e, 2},
};

bool pci_quirk_intel_pch_acs_match(const struct pci_dev *dev)
{
	if (!is_root_port(dev))
		return false;
	for (const auto &r : pch_acs_ids)
		if (dev->device >= r.first && dev->device <= r.last && (dev->device - r.first) % r.step == 0)
			return true;
	return false;
}

int pci_quirk_intel_pch_acs(struct pci_dev *dev, u16 acs_flags)
{
	if (!pci_quirk_intel_pch_acs_match(dev))
		return -ENOTTY;
	if (dev->dev_flags & PCI_DEV_FLAGS_ACS_ENABLED_QUIRK)
		return acs_ctrl_covers(acs_isolating, acs_flags);
	return acs_flags ? 0 : 1;
}

// Sunrise Point and later root ports keep ACS Capability and Control as
// 32-bit registers at +4 and +8.
bool pci_quirk_intel_spt_pch_acs_match(const struct pci_dev *dev)
{
	if (!is_root_port(dev))
		return false;
	u16 d = dev->device;
	return (d >= 0xa110 && d <= 0xa11f) || (d >= 0xa167 && d <= 0xa16a) || (d >= 0xa290 && d <= 0xa29f) ||
	       (d >= 0xa2e7 && d <= 0xa2ee) || (d >= 0x9d10 && d <= 0x9d1b);
}

constexpr int spt_acs_cap = 4, spt_acs_ctrl = 8;

int pci_quirk_intel_spt_pch_acs(struct pci_dev *dev, u16 acs_flags)
{
	if (!pci_quirk_intel_spt_pch_acs_match(dev) || !dev->acs_cap)
		return -ENOTTY;
	u32 cap, ctrl;
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_cap, &cap);
	acs_flags &= static_cast<u16>(cap | PCI_ACS_EC);
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_ctrl, &ctrl);
	return acs_ctrl_covers(static_cast<u16>(ctrl), acs_flags);
}

constexpr unsigned rcba_size = 0x2000, rcba_bspr = 0x1104, rcba_updcr = 0x1014;
constexpr u32 bspr_lpc_disabled = 1u << 8 | 1u << 9, updcr_peer_decodes = 0x3f;
constexpr int mpc_offset = 0xd8;
constexpr u32 mpc_irbnce = 1u << 26;

// The chipset's upstream peer decodes off, through its root complex
// register block; false when that block is off or cannot be mapped.
bool pci_quirk_enable_intel_lpc_acs(struct pci_dev *dev)
{
	// Function 31.0 may not have been scanned yet: read it through the bus.
	u32 rcba = 0;
	pci_bus_read_config_dword(dev->bus, PCI_DEVFN(31, 0), 0xf0, &rcba);
	if (!(rcba & 1))
		return false;
	void __iomem *base = ioremap(rcba & 0xffffc000, rcba_size);
	if (!base)
		return false;
	u8 __iomem *b = static_cast<u8 __iomem *>(base);
	if ((readl_relaxed(b + rcba_bspr) & bspr_lpc_disabled) != bspr_lpc_disabled) {
		u32 updcr = readl_relaxed(b + rcba_updcr);
		if (updcr & updcr_peer_decodes) {
			pci_info(dev, "Disabling UPDCR peer decodes\n");
			writel_relaxed(updcr & ~updcr_peer_decodes, b + rcba_updcr);
		}
	}
	iounmap(base);
	return true;
}

void pci_quirk_enable_intel_rp_mpc_acs(struct pci_dev *dev)
{
	// Invalid receive bus number check: the port's equivalent of SV.
	u32 mpc;
	pci_read_config_dword(dev, mpc_offset, &mpc);
	if (!(mpc & mpc_irbnce)) {
		pci_info(dev, "Enabling MPC IRBNCE\n");
		pci_write_config_dword(dev, mpc_offset, mpc | mpc_irbnce);
	}
}

int pci_quirk_enable_intel_pch_acs(struct pci_dev *dev)
{
	if (!pci_quirk_intel_pch_acs_match(dev))
		return -ENOTTY;
	if (!pci_quirk_enable_intel_lpc_acs(dev)) {
		pci_warn(dev, "Failed to enable Intel PCH ACS quirk\n");
		return 0;
	}
	pci_quirk_enable_intel_rp_mpc_acs(dev);
	dev->dev_flags |= PCI_DEV_FLAGS_ACS_ENABLED_QUIRK;
	pci_info(dev, "Intel PCH root port ACS workaround enabled\n");
	return 0;
}

int pci_quirk_enable_intel_spt_pch_acs(struct pci_dev *dev)
{
	if (!pci_quirk_intel_spt_pch_acs_match(dev) || !dev->acs_cap)
		return -ENOTTY;
	u32 cap, ctrl;
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_cap, &cap);
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_ctrl, &ctrl);
	ctrl |= cap & acs_isolating;
	if (dev->external_facing || dev->untrusted)
		ctrl |= cap & PCI_ACS_TB;
	pci_write_config_dword(dev, dev->acs_cap + spt_acs_ctrl, ctrl);
	pci_info(dev, "Intel SPT PCH root port ACS workaround enabled\n");
	return 0;
}

int pci_quirk_disable_intel_spt_pch_acs_redir(struct pci_dev *dev)
{
	if (!pci_quirk_intel_spt_pch_acs_match(dev) || !dev->acs_cap)
		return -ENOTTY;
	u32 cap, ctrl;
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_cap, &cap);
	pci_read_config_dword(dev, dev->acs_cap + spt_acs_ctrl, &ctrl);
	ctrl &= ~u32(PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_EC);
	pci_write_config_dword(dev, dev->acs_cap + spt_acs_ctrl, ctrl);
	pci_info(dev, "Intel SPT PCH root port workaround: disabled ACS redirect\n");
	return 0;
}

constexpr u16 any = 0xffff;

struct pci_dev_acs_enabled_entry {
	u16 vendor, device;
	int (*acs_enabled)(struct pci_dev *dev, u16 acs_flags);
};

constexpr pci_dev_acs_enabled_entry pci_dev_acs_enabled[] = {
	// AMD south bridge
	{0x1002, 0x4385, pci_quirk_amd_sb_acs},
	{0x1002, 0x439c, pci_quirk_amd_sb_acs},
	{0x1002, 0x4383, pci_quirk_amd_sb_acs},
	{0x1002, 0x439d, pci_quirk_amd_sb_acs},
	{0x1002, 0x4384, pci_quirk_amd_sb_acs},
	{0x1002, 0x4399, pci_quirk_amd_sb_acs},
	{0x1022, 0x780f, pci_quirk_amd_sb_acs},
	{0x1022, 0x7809, pci_quirk_amd_sb_acs},
	// Multi-function endpoints
	{0x1924, 0x0903, pci_quirk_mf_endpoint_acs},
	{0x1924, 0x0923, pci_quirk_mf_endpoint_acs},
	{0x1924, 0x0a03, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10c6, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10db, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10dd, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10e1, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10f1, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10f7, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10f8, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10f9, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10fa, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10fb, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10fc, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1507, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1514, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x151c, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1529, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x152a, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x154d, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x154f, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1551, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1558, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1509, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x150e, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x150f, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1510, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1511, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1516, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1527, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10c9, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10e6, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10e7, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10e8, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x150a, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x150d, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1518, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1526, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10a7, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10a9, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10d6, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1521, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1522, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1523, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1524, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x105e, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x105f, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x1060, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x10d9, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x15b7, pci_quirk_mf_endpoint_acs},
	{0x8086, 0x15b8, pci_quirk_mf_endpoint_acs},
	{0x19a2, 0x0710, pci_quirk_mf_endpoint_acs},
	{0x10df, 0x0720, pci_quirk_mf_endpoint_acs},
	{0x177d, 0xa026, pci_quirk_mf_endpoint_acs},
	{0x177d, 0xa059, pci_quirk_mf_endpoint_acs},
	{0x177d, 0xa060, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x16d7, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1750, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1751, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1752, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1760, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1761, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1762, pci_quirk_mf_endpoint_acs},
	{0x14e4, 0x1763, pci_quirk_mf_endpoint_acs},
	{0x1d17, 0x3038, pci_quirk_mf_endpoint_acs},
	{0x1d17, 0x3104, pci_quirk_mf_endpoint_acs},
	{0x1d17, 0x9083, pci_quirk_mf_endpoint_acs},
	// Root-complex integrated endpoints
	{0x8086, any, pci_quirk_rciep_acs},
	// Root ports isolating without saying so
	{0x17cb, 0x0400, pci_quirk_qcom_rp_acs},
	{0x17cb, 0x0401, pci_quirk_qcom_rp_acs},
	{0x17cb, 0x0115, pci_quirk_qcom_rp_acs},
	{0x1dbf, 0x0401, pci_quirk_qcom_rp_acs},
	{0x8086, any, pci_quirk_intel_pch_acs},
	{0x8086, any, pci_quirk_intel_spt_pch_acs},
	{0x177d, any, pci_quirk_cavium_acs},
	{0x10e8, 0xe004, pci_quirk_xgene_acs},
	{0x1def, 0xe005, pci_quirk_xgene_acs},
	{0x1def, 0xe006, pci_quirk_xgene_acs},
	{0x1def, 0xe007, pci_quirk_xgene_acs},
	{0x1def, 0xe008, pci_quirk_xgene_acs},
	{0x1def, 0xe009, pci_quirk_xgene_acs},
	{0x1def, 0xe00a, pci_quirk_xgene_acs},
	{0x1def, 0xe00b, pci_quirk_xgene_acs},
	{0x1def, 0xe00c, pci_quirk_xgene_acs},
	{0x14e4, 0xd714, pci_quirk_brcm_acs},
	{0x1c36, 0x0031, pci_quirk_al_acs},
	{0x1957, 0x8d81, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8da1, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d83, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d80, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8da0, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d82, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d90, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8db0, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d92, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d91, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8db1, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d93, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d89, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8da9, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d8b, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d88, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8da8, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d8a, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d98, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8db8, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d9a, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d99, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8db9, pci_quirk_nxp_rp_acs},
	{0x1957, 0x8d9b, pci_quirk_nxp_rp_acs},
	{0x1d17, any, pci_quirk_zhaoxin_pcie_ports_acs},
	{0x8088, any, pci_quirk_wangxun_nic_acs},
	{0, 0, nullptr},
};

struct pci_dev_acs_ops_entry {
	u16 vendor, device;
	int (*enable_acs)(struct pci_dev *dev);
	int (*disable_acs_redir)(struct pci_dev *dev);
};

constexpr pci_dev_acs_ops_entry pci_dev_acs_ops[] = {
	{0x8086, any, pci_quirk_enable_intel_pch_acs, nullptr},
	{0x8086, any, pci_quirk_enable_intel_spt_pch_acs, pci_quirk_disable_intel_spt_pch_acs_redir},
};

template <typename Entry>
bool matches(const Entry &e, const struct pci_dev *dev)
{
	return (e.vendor == dev->vendor || e.vendor == any) && (e.device == dev->device || e.device == any);
}

} // namespace

extern "C" {

int pci_dev_specific_acs_enabled(struct pci_dev *dev, u16 acs_flags)
{
	for (const auto *i = pci_dev_acs_enabled; i->acs_enabled; i++) {
		if (!matches(*i, dev))
			continue;
		int ret = i->acs_enabled(dev, acs_flags);
		if (ret >= 0)
			return ret;
	}
	return -ENOTTY;
}

int pci_dev_specific_enable_acs(struct pci_dev *dev)
{
	for (const auto &i : pci_dev_acs_ops) {
		if (!matches(i, dev) || !i.enable_acs)
			continue;
		int ret = i.enable_acs(dev);
		if (ret >= 0)
			return ret;
	}
	return -ENOTTY;
}

int pci_dev_specific_disable_acs_redir(struct pci_dev *dev)
{
	for (const auto &i : pci_dev_acs_ops) {
		if (!matches(i, dev) || !i.disable_acs_redir)
			continue;
		int ret = i.disable_acs_redir(dev);
		if (ret >= 0)
			return ret;
	}
	return -ENOTTY;
}

bool pci_idt_bus_quirk(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	// The switch's ports may drop a function's completions (source
	// validation) before it has latched its bus number.
	struct pci_dev *bridge = bus->self;
	u16 ctrl = 0;
	bool sv_cleared = false;
	if (bridge && bridge->acs_cap) {
		pci_read_config_word(bridge, bridge->acs_cap + PCI_ACS_CTRL, &ctrl);
		if (ctrl & PCI_ACS_SV) {
			pci_write_config_word(bridge, bridge->acs_cap + PCI_ACS_CTRL, ctrl & ~PCI_ACS_SV);
			sv_cleared = true;
		}
	}
	bool found = pci_bus_generic_read_dev_vendor_id(bus, devfn, l, timeout);
	// A write lets the function capture its bus and device number.
	if (found)
		pci_bus_write_config_word(bus, static_cast<unsigned>(devfn), PCI_VENDOR_ID, 0);
	if (sv_cleared)
		pci_write_config_word(bridge, bridge->acs_cap + PCI_ACS_CTRL, ctrl);
	return found;
}

} // extern "C"
