// PCI Express link services: what speed and width a function can run at
// and what the path to the root delivers, Max Payload and Max Read Request
// sizes, the PCI-X read byte count, and resizable BARs.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

constexpr enum pci_bus_speed link_speed_of_code[16] = {
	PCI_SPEED_UNKNOWN, PCIE_SPEED_2_5GT,  PCIE_SPEED_5_0GT,	 PCIE_SPEED_8_0GT,
	PCIE_SPEED_16_0GT, PCIE_SPEED_32_0GT, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
	PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
	PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
};

// Usable Mb/s per lane after the encoding's overhead.
u32 mbps_per_lane(enum pci_bus_speed speed)
{
	switch (speed) {
	case PCIE_SPEED_2_5GT:
		return 2000;
	case PCIE_SPEED_5_0GT:
		return 4000;
	case PCIE_SPEED_8_0GT:
		return 7876;
	case PCIE_SPEED_16_0GT:
		return 15753;
	case PCIE_SPEED_32_0GT:
		return 31507;
	default:
		return 0;
	}
}

bool power_of_two_in(int v, int lo, int hi)
{
	return v >= lo && v <= hi && !(v & (v - 1));
}

int log2_of(int v)
{
	int n = 0;
	while ((1 << (n + 1)) <= v)
		n++;
	return n;
}

} // namespace

extern "C" {

enum pci_bus_speed pcie_get_speed_cap(struct pci_dev *dev)
{
	u32 lnkcap2 = 0, lnkcap = 0;
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP2, &lnkcap2);
	if (lnkcap2) {
		if (lnkcap2 & 0x20)
			return PCIE_SPEED_32_0GT;
		if (lnkcap2 & 0x10)
			return PCIE_SPEED_16_0GT;
		if (lnkcap2 & 0x08)
			return PCIE_SPEED_8_0GT;
		if (lnkcap2 & 0x04)
			return PCIE_SPEED_5_0GT;
		if (lnkcap2 & 0x02)
			return PCIE_SPEED_2_5GT;
		return PCI_SPEED_UNKNOWN;
	}
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &lnkcap);
	switch (lnkcap & PCI_EXP_LNKCAP_SLS) {
	case 2:
		return PCIE_SPEED_5_0GT;
	case 1:
		return PCIE_SPEED_2_5GT;
	default:
		return PCI_SPEED_UNKNOWN;
	}
}

enum pcie_link_width pcie_get_width_cap(struct pci_dev *dev)
{
	u32 lnkcap = 0;
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &lnkcap);
	if (lnkcap)
		return static_cast<enum pcie_link_width>((lnkcap & PCI_EXP_LNKCAP_MLW) >> 4);
	return PCIE_LNK_WIDTH_UNKNOWN;
}

u32 pcie_bandwidth_capable(struct pci_dev *dev, enum pci_bus_speed *speed, enum pcie_link_width *width)
{
	*speed = pcie_get_speed_cap(dev);
	*width = pcie_get_width_cap(dev);
	if (*speed == PCI_SPEED_UNKNOWN || *width == PCIE_LNK_WIDTH_UNKNOWN)
		return 0;
	return *width * mbps_per_lane(*speed);
}

u32 pcie_bandwidth_available(struct pci_dev *dev, struct pci_dev **limiting_dev, enum pci_bus_speed *speed,
			     enum pcie_link_width *width)
{
	if (speed)
		*speed = PCI_SPEED_UNKNOWN;
	if (width)
		*width = PCIE_LNK_WIDTH_UNKNOWN;
	u32 bw = 0;
	for (; dev; dev = pci_upstream_bridge(dev)) {
		u16 lnksta = 0;
		pcie_capability_read_word(dev, PCI_EXP_LNKSTA, &lnksta);
		enum pci_bus_speed next_speed = link_speed_of_code[lnksta & PCI_EXP_LNKSTA_CLS];
		auto next_width = static_cast<enum pcie_link_width>((lnksta & PCI_EXP_LNKSTA_NLW) >> 4);
		u32 next_bw = next_width * mbps_per_lane(next_speed);
		if (!bw || next_bw <= bw) {
			bw = next_bw;
			if (limiting_dev)
				*limiting_dev = dev;
			if (speed)
				*speed = next_speed;
			if (width)
				*width = next_width;
		}
	}
	return bw;
}

void __pcie_print_link_status(struct pci_dev *dev, bool verbose)
{
	enum pci_bus_speed speed, speed_cap;
	enum pcie_link_width width, width_cap;
	struct pci_dev *limiting_dev = nullptr;
	u32 bw_cap = pcie_bandwidth_capable(dev, &speed_cap, &width_cap);
	u32 bw_avail = pcie_bandwidth_available(dev, &limiting_dev, &speed, &width);

	if (bw_avail >= bw_cap && verbose)
		pci_info(dev, "%u.%03u Gb/s available PCIe bandwidth (%s x%d link)\n", bw_cap / 1000, bw_cap % 1000,
			 pci_speed_string(speed_cap), width_cap);
	else if (bw_avail < bw_cap)
		pci_info(dev,
			 "%u.%03u Gb/s available PCIe bandwidth, limited by %s x%d link at %s (capable of %u.%03u Gb/s "
			 "with %s x%d link)\n",
			 bw_avail / 1000, bw_avail % 1000, pci_speed_string(speed), width,
			 limiting_dev ? pci_name(limiting_dev) : "<unknown>", bw_cap / 1000, bw_cap % 1000,
			 pci_speed_string(speed_cap), width_cap);
}

void pcie_print_link_status(struct pci_dev *dev)
{
	__pcie_print_link_status(dev, true);
}

void pcie_report_downtraining(struct pci_dev *dev)
{
	__pcie_print_link_status(dev, false);
}

int pcie_get_mps(struct pci_dev *dev)
{
	u16 ctl = 0;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	return 128 << ((ctl & PCI_EXP_DEVCTL_PAYLOAD) >> 5);
}

int pcie_set_mps(struct pci_dev *dev, int mps)
{
	if (!power_of_two_in(mps, 128, 4096))
		return -EINVAL;
	int v = log2_of(mps) - 7;
	if (v > dev->pcie_mpss)
		return -EINVAL;
	int ret = pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_PAYLOAD,
						     static_cast<u16>(v << 5));
	return pcibios_err_to_errno(ret);
}

int pcie_get_readrq(struct pci_dev *dev)
{
	u16 ctl = 0;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	return 128 << ((ctl & PCI_EXP_DEVCTL_READRQ) >> 12);
}

int pcie_set_readrq(struct pci_dev *dev, int rq)
{
	if (!power_of_two_in(rq, 128, 4096))
		return -EINVAL;
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE) {
		int mps = pcie_get_mps(dev);
		if (mps < rq)
			rq = mps;
	}
	struct pci_host_bridge *bridge = pci_find_host_bridge(dev->bus);
	if (bridge && bridge->no_inc_mrrs) {
		int max_mrrs = pcie_get_readrq(dev);
		if (rq > max_mrrs) {
			pci_info(dev, "can't set Max_Read_Request_Size to %d; max is %d\n", rq, max_mrrs);
			return -EINVAL;
		}
	}
	int v = log2_of(rq) - 7;
	int ret = pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_READRQ,
						     static_cast<u16>(v << 12));
	return pcibios_err_to_errno(ret);
}

int pcix_get_max_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	return 512 << ((stat & PCI_X_STATUS_MAX_READ) >> 21);
}

int pcix_get_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u16 cmd;
	if (!cap || pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	return 512 << ((cmd & PCI_X_CMD_MAX_READ) >> 2);
}

int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc)
{
	if (!power_of_two_in(mmrbc, 512, 4096))
		return -EINVAL;
	int v = log2_of(mmrbc) - 9;
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	if (v > int((stat & PCI_X_STATUS_MAX_READ) >> 21))
		return -E2BIG;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	int o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o != v) {
		if (v > o && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
			return -EIO;
		cmd = static_cast<u16>((cmd & ~PCI_X_CMD_MAX_READ) | (v << 2));
		if (pci_write_config_word(dev, cap + PCI_X_CMD, cmd))
			return -EIO;
	}
	return 0;
}

int pci_rebar_find_pos(struct pci_dev *pdev, int bar)
{
	int pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_REBAR);
	if (!pos)
		return -ENOTSUPP;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	unsigned int nbars = (ctrl & PCI_REBAR_CTRL_NBAR_MASK) >> PCI_REBAR_CTRL_NBAR_SHIFT;
	for (unsigned int i = 0; i < nbars; i++, pos += 8) {
		pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
		if (int(ctrl & PCI_REBAR_CTRL_BAR_IDX) == bar)
			return pos;
	}
	return -ENOENT;
}

u32 pci_rebar_get_possible_sizes(struct pci_dev *pdev, int bar)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return 0;
	u32 cap;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CAP, &cap);
	cap &= PCI_REBAR_CAP_SIZES;
	// A device that offers sizes up to 8 GiB but says 1 GiB.
	if (pdev->vendor == 0x1002 && pdev->device == 0x731f && bar == 0 && cap == 0x7000)
		cap = 0x3f000;
	return cap >> 4;
}

int pci_rebar_get_current_size(struct pci_dev *pdev, int bar)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return pos;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	return static_cast<int>((ctrl & PCI_REBAR_CTRL_BAR_SIZE) >> PCI_REBAR_CTRL_BAR_SHIFT);
}

int pci_rebar_set_size(struct pci_dev *pdev, int bar, int size)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return pos;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	ctrl &= ~PCI_REBAR_CTRL_BAR_SIZE;
	ctrl |= static_cast<u32>(size) << PCI_REBAR_CTRL_BAR_SHIFT;
	pci_write_config_dword(pdev, pos + PCI_REBAR_CTRL, ctrl);
	return 0;
}

} // extern "C"
