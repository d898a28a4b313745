// A function's configuration saved and restored around resets: the header,
// the PCI Express, PCI-X and latency-tolerance controls, Virtual Channel
// state, resizable BAR sizes, MSI state and ACS; and the saved state handed out as one buffer
// and taken back.
#include "pci.h"

#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr int pcie_saved_regs[] = {
	PCI_EXP_DEVCTL,	 PCI_EXP_LNKCTL,  PCI_EXP_SLTCTL,  PCI_EXP_RTCTL,
	PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2, PCI_EXP_SLTCTL2,
};

u16 *cap_words(struct pci_cap_saved_state *save)
{
	return reinterpret_cast<u16 *>(save->cap.data);
}

int save_pcie_state(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 0;
	struct pci_cap_saved_state *save = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!save) {
		pci_err(dev, "buffer not found in %s\n", "pci_save_pcie_state");
		return -ENOMEM;
	}
	u16 *cap = cap_words(save);
	for (size_t i = 0; i < ARRAY_SIZE(pcie_saved_regs); i++)
		pcie_capability_read_word(dev, pcie_saved_regs[i], &cap[i]);
	return 0;
}

void restore_pcie_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *save = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!save)
		return;
	u16 *cap = cap_words(save);
	for (size_t i = 0; i < ARRAY_SIZE(pcie_saved_regs); i++)
		pcie_capability_write_word(dev, pcie_saved_regs[i], cap[i]);
}

int save_pcix_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return 0;
	struct pci_cap_saved_state *save = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!save) {
		pci_err(dev, "buffer not found in %s\n", "pci_save_pcix_state");
		return -ENOMEM;
	}
	pci_read_config_word(dev, pos + PCI_X_CMD, cap_words(save));
	return 0;
}

void restore_pcix_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *save = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!save || !pos)
		return;
	pci_write_config_word(dev, pos + PCI_X_CMD, cap_words(save)[0]);
}

void save_ltr_state(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return;
	int ltr = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_LTR);
	if (!ltr)
		return;
	struct pci_cap_saved_state *save = pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_LTR);
	if (!save) {
		pci_err(dev, "no suspend buffer for LTR; ASPM issues possible after resume\n");
		return;
	}
	u16 *cap = cap_words(save);
	pci_read_config_word(dev, ltr + PCI_LTR_MAX_SNOOP_LAT, &cap[0]);
	pci_read_config_word(dev, ltr + PCI_LTR_MAX_NOSNOOP_LAT, &cap[1]);
}

void restore_ltr_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *save = pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_LTR);
	int ltr = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_LTR);
	if (!save || !ltr)
		return;
	u16 *cap = cap_words(save);
	pci_write_config_word(dev, ltr + PCI_LTR_MAX_SNOOP_LAT, cap[0]);
	pci_write_config_word(dev, ltr + PCI_LTR_MAX_NOSNOOP_LAT, cap[1]);
}

void restore_one_dword(struct pci_dev *pdev, int offset, u32 saved, int retry, bool force)
{
	u32 val;
	pci_read_config_dword(pdev, offset, &val);
	if (!force && val == saved)
		return;
	for (;;) {
		pci_dbg(pdev, "restoring config space at offset %#x (was %#x, writing %#x)\n", offset, val, saved);
		pci_write_config_dword(pdev, offset, saved);
		if (retry-- <= 0)
			return;
		pci_read_config_dword(pdev, offset, &val);
		if (val == saved)
			return;
		mdelay(1);
	}
}

int add_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size, bool extended)
{
	int pos = extended ? pci_find_ext_capability(dev, cap) : pci_find_capability(dev, cap);
	if (!pos)
		return 0;
	auto *save = static_cast<struct pci_cap_saved_state *>(
		kzalloc(sizeof(struct pci_cap_saved_state) + size, GFP_KERNEL));
	if (!save)
		return -ENOMEM;
	save->cap.cap_nr = cap;
	save->cap.cap_extended = extended;
	save->cap.size = size;
	pci_add_saved_cap(dev, save);
	return 0;
}

} // namespace

extern "C" {

void pci_add_saved_cap(struct pci_dev *pci_dev, struct pci_cap_saved_state *new_cap)
{
	hlist_add_head(&new_cap->next, &pci_dev->saved_cap_space);
}

struct pci_cap_saved_state *_pci_find_saved_cap(struct pci_dev *pci_dev, u16 cap, bool extended)
{
	struct pci_cap_saved_state *tmp;
	hlist_for_each_entry(tmp, &pci_dev->saved_cap_space, next) {
		if (tmp->cap.cap_extended == extended && tmp->cap.cap_nr == cap)
			return tmp;
	}
	return nullptr;
}

struct pci_cap_saved_state *pci_find_saved_cap(struct pci_dev *dev, char cap)
{
	return _pci_find_saved_cap(dev, static_cast<u8>(cap), false);
}

struct pci_cap_saved_state *pci_find_saved_ext_cap(struct pci_dev *dev, u16 cap)
{
	return _pci_find_saved_cap(dev, cap, true);
}

int pci_add_cap_save_buffer(struct pci_dev *dev, char cap, unsigned int size)
{
	return add_save_buffer(dev, static_cast<u8>(cap), size, false);
}

int pci_add_ext_cap_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size)
{
	return add_save_buffer(dev, cap, size, true);
}

void pci_allocate_cap_save_buffers(struct pci_dev *dev)
{
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_EXP, sizeof(u16) * ARRAY_SIZE(pcie_saved_regs)))
		pci_err(dev, "unable to preallocate PCI Express save buffer\n");
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_PCIX, sizeof(u16)))
		pci_err(dev, "unable to preallocate PCI-X save buffer\n");
	if (pci_is_pcie(dev) && pci_add_ext_cap_save_buffer(dev, PCI_EXT_CAP_ID_LTR, 2 * sizeof(u16)))
		pci_err(dev, "unable to allocate suspend buffer for LTR\n");
	pci_allocate_vc_save_buffers(dev);
}

void pci_free_cap_save_buffers(struct pci_dev *dev)
{
	struct pci_cap_saved_state *tmp;
	struct hlist_node *n;
	hlist_for_each_entry_safe(tmp, n, &dev->saved_cap_space, next)
		kfree(tmp);
	dev->saved_cap_space.first = nullptr;
}

int pci_save_state(struct pci_dev *dev)
{
	for (int i = 0; i < 16; i++) {
		pci_read_config_dword(dev, i * 4, &dev->saved_config_space[i]);
		pci_dbg(dev, "saving config space at offset %#x (reading %#x)\n", i * 4, dev->saved_config_space[i]);
	}
	dev->state_saved = true;

	int i = save_pcie_state(dev);
	if (i)
		return i;
	i = save_pcix_state(dev);
	if (i)
		return i;
	save_ltr_state(dev);
	return pci_save_vc_state(dev);
}

void pci_restore_config_space_range(struct pci_dev *pdev, int start, int end, int retry, bool force)
{
	for (int index = end; index >= start; index--)
		restore_one_dword(pdev, 4 * index, pdev->saved_config_space[index], retry, force);
}

void pci_restore_rebar_state(struct pci_dev *pdev)
{
	int pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_REBAR);
	if (!pos)
		return;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	unsigned int nbars = (ctrl & PCI_REBAR_CTRL_NBAR_MASK) >> PCI_REBAR_CTRL_NBAR_SHIFT;
	for (unsigned int i = 0; i < nbars; i++, pos += 8) {
		pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
		int bar_idx = ctrl & PCI_REBAR_CTRL_BAR_IDX;
		resource_size_t size = pci_resource_len(pdev, bar_idx);
		// An empty BAR has no size to encode (nor has one below the
		// smallest, 1 MiB): its entry is left as it is.
		if (size < (resource_size_t(1) << 20))
			continue;
		int log2 = 0;
		while ((resource_size_t(1) << (log2 + 1)) <= size)
			log2++;
		ctrl &= ~PCI_REBAR_CTRL_BAR_SIZE;
		ctrl |= u32(log2 - 20) << PCI_REBAR_CTRL_BAR_SHIFT;
		pci_write_config_dword(pdev, pos + PCI_REBAR_CTRL, ctrl);
	}
}

void pci_restore_state(struct pci_dev *dev)
{
	if (!dev->state_saved)
		return;
	restore_ltr_state(dev);
	restore_pcie_state(dev);
	pci_restore_vc_state(dev);
	pci_restore_rebar_state(dev);

	if ((dev->hdr_type & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_NORMAL) {
		pci_restore_config_space_range(dev, 10, 15, 0, false);
		pci_restore_config_space_range(dev, 4, 9, 10, false);
		pci_restore_config_space_range(dev, 0, 3, 0, false);
	} else if ((dev->hdr_type & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_BRIDGE) {
		pci_restore_config_space_range(dev, 12, 15, 0, false);
		pci_restore_config_space_range(dev, 9, 11, 0, true);
		pci_restore_config_space_range(dev, 0, 8, 0, false);
	} else {
		pci_restore_config_space_range(dev, 0, 15, 0, false);
	}

	restore_pcix_state(dev);
	pci_restore_msi_state(dev);
	pci_enable_acs(dev);
	dev->state_saved = false;
}

struct pci_saved_state *pci_store_saved_state(struct pci_dev *dev)
{
	if (!dev->state_saved)
		return nullptr;
	size_t size = sizeof(struct pci_saved_state) + sizeof(struct pci_cap_saved_data);
	struct pci_cap_saved_state *tmp;
	hlist_for_each_entry(tmp, &dev->saved_cap_space, next)
		size += sizeof(struct pci_cap_saved_data) + tmp->cap.size;

	auto *state = static_cast<struct pci_saved_state *>(kzalloc(size, GFP_KERNEL));
	if (!state)
		return nullptr;
	memcpy(state->config_space, dev->saved_config_space, sizeof(state->config_space));
	auto *cap = reinterpret_cast<u8 *>(state->cap);
	hlist_for_each_entry(tmp, &dev->saved_cap_space, next) {
		size_t len = sizeof(struct pci_cap_saved_data) + tmp->cap.size;
		memcpy(cap, &tmp->cap, len);
		cap += len;
	}
	return state;
}

int pci_load_saved_state(struct pci_dev *dev, struct pci_saved_state *state)
{
	dev->state_saved = false;
	if (!state)
		return 0;
	memcpy(dev->saved_config_space, state->config_space, sizeof(state->config_space));
	auto *cap = reinterpret_cast<u8 *>(state->cap);
	for (;;) {
		auto *rec = reinterpret_cast<struct pci_cap_saved_data *>(cap);
		if (!rec->size)
			break;
		struct pci_cap_saved_state *tmp = _pci_find_saved_cap(dev, rec->cap_nr, rec->cap_extended);
		if (!tmp || tmp->cap.size != rec->size)
			return -EINVAL;
		memcpy(tmp->cap.data, rec->data, tmp->cap.size);
		cap += sizeof(struct pci_cap_saved_data) + rec->size;
	}
	dev->state_saved = true;
	return 0;
}

int pci_load_and_free_saved_state(struct pci_dev *dev, struct pci_saved_state **state)
{
	int ret = pci_load_saved_state(dev, *state);
	kfree(*state);
	*state = nullptr;
	return ret;
}

} // extern "C"
