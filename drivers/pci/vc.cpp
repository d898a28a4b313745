// Virtual Channel state: the arbitration tables and per-channel controls
// of the VC, multi-function VC and VC9 capabilities, saved into the
// function's capability buffers and loaded back after a reset, channels
// re-enabled on both ends of the link.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

constexpr int VC_CAP1 = 0x04, VC_CAP2 = 0x08, VC_CTRL = 0x0c, VC_STATUS = 0x0e, VC_RES_CAP = 0x10, VC_RES_CTRL = 0x14,
	      VC_RES_STATUS = 0x1a;
constexpr u32 VC_CAP1_EVCC = 0x7, VC_CAP1_LPEVCC = 0x70, VC_CAP1_ARB_SIZE = 0xc00;
constexpr u32 VC_RES_CTRL_LOAD_TABLE = 0x00010000, VC_RES_CTRL_ARB_SELECT = 0x000e0000, VC_RES_CTRL_ID = 0x07000000,
	      VC_RES_CTRL_ENABLE = 0x80000000;
constexpr u16 VC_CTRL_LOAD_TABLE = 0x1, VC_STATUS_TABLE = 0x1, VC_RES_STATUS_TABLE = 0x1, VC_RES_STATUS_NEGO = 0x2;

struct vc_kind {
	u16 id;
	const char *name;
};

constexpr vc_kind vc_caps[] = {
	{PCI_EXT_CAP_ID_MFVC, "MFVC"},
	{PCI_EXT_CAP_ID_VC, "VC"},
	{PCI_EXT_CAP_ID_VC9, "VC9"},
};

void load_vc_arb_table(struct pci_dev *dev, int pos)
{
	u16 ctrl;
	pci_read_config_word(dev, pos + VC_CTRL, &ctrl);
	pci_write_config_word(dev, pos + VC_CTRL, ctrl | VC_CTRL_LOAD_TABLE);
	if (!pci_wait_for_pending(dev, pos + VC_STATUS, VC_STATUS_TABLE))
		pci_err(dev, "VC arbitration table failed to load\n");
}

void load_port_arb_table(struct pci_dev *dev, int pos, int res)
{
	int ctrl_pos = pos + VC_RES_CTRL + res * 12, status_pos = pos + VC_RES_STATUS + res * 12;
	u32 ctrl;
	pci_read_config_dword(dev, ctrl_pos, &ctrl);
	pci_write_config_dword(dev, ctrl_pos, ctrl | VC_RES_CTRL_LOAD_TABLE);
	if (!pci_wait_for_pending(dev, status_pos, VC_RES_STATUS_TABLE))
		pci_err(dev, "VC%d port arbitration table failed to load\n", res);
}

void enable_vc(struct pci_dev *dev, int pos, int res)
{
	int ctrl_pos = pos + VC_RES_CTRL + res * 12, status_pos = pos + VC_RES_STATUS + res * 12;
	u32 ctrl, header;
	pci_read_config_dword(dev, ctrl_pos, &ctrl);
	u32 id = ctrl & VC_RES_CTRL_ID;
	pci_read_config_dword(dev, pos, &header);

	struct pci_dev *link = nullptr;
	int pos2 = 0, ctrl_pos2 = 0, status_pos2 = 0;
	if (PCI_EXT_CAP_ID(header) != PCI_EXT_CAP_ID_VC9 && !pci_is_root_bus(dev->bus)) {
		link = dev->bus->self;
		pos2 = pci_find_ext_capability(link, PCI_EXT_CAP_ID_VC);
		if (pos2) {
			u32 cap1;
			pci_read_config_dword(link, pos2 + VC_CAP1, &cap1);
			int evcc = cap1 & VC_CAP1_EVCC;
			for (int i = 1; i <= evcc; i++) {
				u32 ctrl2;
				pci_read_config_dword(link, pos2 + VC_RES_CTRL + i * 12, &ctrl2);
				if ((ctrl2 & VC_RES_CTRL_ID) == id) {
					ctrl_pos2 = pos2 + VC_RES_CTRL + i * 12;
					status_pos2 = pos2 + VC_RES_STATUS + i * 12;
					if (ctrl2 & VC_RES_CTRL_ENABLE)
						pci_write_config_dword(link, ctrl_pos2, ctrl2 & ~VC_RES_CTRL_ENABLE);
					pci_write_config_dword(link, ctrl_pos2, ctrl2 | VC_RES_CTRL_ENABLE);
					break;
				}
			}
		}
	}

	pci_write_config_dword(dev, ctrl_pos, ctrl | VC_RES_CTRL_ENABLE);
	if (!pci_wait_for_pending(dev, status_pos, VC_RES_STATUS_NEGO))
		pci_err(dev, "VC%d negotiation stuck pending\n", int(id >> 24));
	if (ctrl_pos2 && !pci_wait_for_pending(link, status_pos2, VC_RES_STATUS_NEGO))
		pci_err(link, "VC%d negotiation stuck pending\n", int(id >> 24));
}

bool vc_enable_allowed(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return false;
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM || type == PCI_EXP_TYPE_PCIE_BRIDGE;
}

int arb_phases(u32 cap2)
{
	if (cap2 & 0x08)
		return 128;
	if (cap2 & 0x04)
		return 64;
	if (cap2 & 0x02)
		return 32;
	return 0;
}

int port_arb_phases(u32 cap)
{
	if (cap & 0x20)
		return 256;
	if (cap & 0x18)
		return 128;
	if (cap & 0x04)
		return 64;
	if (cap & 0x02)
		return 32;
	return 0;
}

} // namespace

extern "C" {

void pci_vc_save_restore_dwords(struct pci_dev *dev, int pos, u32 *buf, int dwords, bool save)
{
	for (int i = 0; i < dwords; i++, buf++) {
		if (save)
			pci_read_config_dword(dev, pos + (i * 4), buf);
		else
			pci_write_config_dword(dev, pos + (i * 4), *buf);
	}
}

int pci_vc_do_save_buffer(struct pci_dev *dev, int pos, struct pci_cap_saved_state *save_state, bool save)
{
	u8 *buf = nullptr;
	int len = 0;
	if (save_state) {
		buf = reinterpret_cast<u8 *>(save_state->cap.data);
		int expected = pci_vc_do_save_buffer(dev, pos, nullptr, save);
		if (expected != int(save_state->cap.size)) {
			pci_err(dev, "VC save buffer size does not match @0x%x\n", pos);
			return -ENOMEM;
		}
	}

	u32 cap1;
	pci_read_config_dword(dev, pos + VC_CAP1, &cap1);
	int evcc = cap1 & VC_CAP1_EVCC;
	int lpevcc = (cap1 & VC_CAP1_LPEVCC) >> 4;
	int arb_size = 1 << ((cap1 & VC_CAP1_ARB_SIZE) >> 10);

	// Port VC Control, in a 4-byte slot.
	if (buf) {
		if (save) {
			pci_read_config_word(dev, pos + VC_CTRL, reinterpret_cast<u16 *>(buf));
		} else {
			u16 v;
			memcpy(&v, buf, sizeof(v));
			pci_write_config_word(dev, pos + VC_CTRL, v);
		}
		buf += 4;
	}
	len += 4;

	if (lpevcc) {
		u32 cap2;
		pci_read_config_dword(dev, pos + VC_CAP2, &cap2);
		int vcarb_offset = int(cap2 >> 24) * 16;
		if (vcarb_offset) {
			int size = (lpevcc + 1) * arb_phases(cap2) * 4 / 8;
			if (size && buf) {
				pci_vc_save_restore_dwords(dev, pos + vcarb_offset, reinterpret_cast<u32 *>(buf),
							   size / 4, save);
				if (!save)
					load_vc_arb_table(dev, pos);
				buf += size;
			}
			len += size;
		}
	}

	for (int i = 0; i < evcc + 1; i++) {
		u32 cap;
		pci_read_config_dword(dev, pos + VC_RES_CAP + i * 12, &cap);
		int parb_offset = int(cap >> 24) * 16;
		if (parb_offset) {
			int size = arb_size * port_arb_phases(cap) / 8;
			if (size && buf) {
				pci_vc_save_restore_dwords(dev, pos + parb_offset, reinterpret_cast<u32 *>(buf),
							   size / 4, save);
				buf += size;
			}
			len += size;
		}

		if (buf) {
			int ctrl_pos = pos + VC_RES_CTRL + i * 12;
			u32 *saved = reinterpret_cast<u32 *>(buf);
			if (save) {
				pci_read_config_dword(dev, ctrl_pos, saved);
			} else {
				u32 ctrl, tmp;
				memcpy(&ctrl, saved, sizeof(ctrl));
				pci_read_config_dword(dev, ctrl_pos, &tmp);
				u32 write = (ctrl & ~VC_RES_CTRL_ENABLE) | (tmp & VC_RES_CTRL_ENABLE);
				pci_write_config_dword(dev, ctrl_pos, write);
				if (ctrl & VC_RES_CTRL_ARB_SELECT)
					load_port_arb_table(dev, pos, i);
				if ((ctrl ^ write) & VC_RES_CTRL_ENABLE && vc_enable_allowed(dev))
					enable_vc(dev, pos, i);
			}
			buf += 4;
		}
		len += 4;
	}
	return buf ? 0 : len;
}

void pci_allocate_vc_save_buffers(struct pci_dev *dev)
{
	for (const vc_kind &k : vc_caps) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		int len = pci_vc_do_save_buffer(dev, pos, nullptr, false);
		if (pci_add_ext_cap_save_buffer(dev, k.id, unsigned(len)))
			pci_err(dev, "unable to preallocate %s save buffer\n", k.name);
	}
}

int pci_save_vc_state(struct pci_dev *dev)
{
	for (const vc_kind &k : vc_caps) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		struct pci_cap_saved_state *save_state = pci_find_saved_ext_cap(dev, k.id);
		if (!save_state) {
			pci_err(dev, "%s buffer not found in %s\n", k.name, "pci_save_vc_state");
			return -ENOMEM;
		}
		int ret = pci_vc_do_save_buffer(dev, pos, save_state, true);
		if (ret) {
			pci_err(dev, "%s save unsuccessful %s\n", k.name, "pci_save_vc_state");
			return ret;
		}
	}
	return 0;
}

void pci_restore_vc_state(struct pci_dev *dev)
{
	for (const vc_kind &k : vc_caps) {
		int pos = pci_find_ext_capability(dev, k.id);
		struct pci_cap_saved_state *save_state = pci_find_saved_ext_cap(dev, k.id);
		if (!save_state || !pos)
			continue;
		pci_vc_do_save_buffer(dev, pos, save_state, false);
	}
}

} // extern "C"
