// Saved configuration: restored once per save, BARs written again until
// they hold (other header words once), the state handed out and taken
// back only by a function of the same layout, and resizable BAR sizes
// put back for the BARs that have one.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>

using namespace pcitest;

OVTEST(pci_saved_state, restored_once_per_save)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0060).bar(0, 0, 0x1000).bar(1, 0, 0x1000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT);
	f.wmask[(0x40 + PCI_EXP_DEVCTL) / 4] = 0x000000f0;
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	pcie_capability_write_word(dev, PCI_EXP_DEVCTL, 0x0020);
	u32 bar0 = f.cfg[4];
	ASSERT_EQ(pci_save_state(dev), 0);

	f.cfg[4] = 0;
	f.reg(0x40 + PCI_EXP_DEVCTL) &= ~0xffffu;
	pci_restore_state(dev);
	EXPECT_EQ(f.cfg[4], bar0);
	EXPECT_EQ(f.reg(0x40 + PCI_EXP_DEVCTL) & 0xffff, 0x0020u);
	EXPECT_FALSE(dev->state_saved);

	f.cfg[4] = 0;
	pci_restore_state(dev); // nothing saved any more
	EXPECT_EQ(f.cfg[4], 0u);
}

OVTEST(pci_saved_state, bars_retried_other_words_written_once)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0061).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	ASSERT_EQ(pci_save_state(dev), 0);
	// BAR0 and the interrupt line stop taking writes, and hold other values.
	f.wmask[4] = 0;
	f.cfg[4] ^= 0x1000;
	f.wmask[15] = 0;
	f.cfg[15] ^= 0x1;
	unsigned bar_writes = f.writes[4], line_writes = f.writes[15];
	pci_restore_state(dev);
	EXPECT_EQ(f.writes[4] - bar_writes, 11u);
	EXPECT_EQ(f.writes[15] - line_writes, 1u);
}

OVTEST(pci_saved_state, handed_out_and_taken_back)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 0x0062).pcie(PCI_EXP_TYPE_ENDPOINT);
	s.add(0, 8).endpoint(0x1234, 0x0063); // no capability buffers
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0), *plain = h.dev(0, 8);
	ASSERT_TRUE(dev && plain);

	EXPECT_EQ(pci_store_saved_state(dev), nullptr); // nothing saved yet
	ASSERT_EQ(pci_save_state(plain), 0);
	struct pci_saved_state *bare = pci_store_saved_state(plain);
	ASSERT_TRUE(bare);
	EXPECT_EQ(ksize(bare) >= 72, true);
	EXPECT_EQ(bare->cap[0].size, 0u); // only the end record
	EXPECT_EQ(bare->config_space[0], 0x00631234u);

	ASSERT_EQ(pci_save_state(dev), 0);
	struct pci_saved_state *state = pci_store_saved_state(dev);
	ASSERT_TRUE(state);
	EXPECT_EQ(state->cap[0].cap_nr, PCI_CAP_ID_EXP);
	EXPECT_EQ(state->cap[0].size, 14u);
	EXPECT_EQ(pci_load_saved_state(dev, state), 0);
	EXPECT_TRUE(dev->state_saved);

	// A record of a capability the function lacks: refused.
	EXPECT_EQ(pci_load_saved_state(plain, state), -EINVAL);
	EXPECT_FALSE(plain->state_saved);
	EXPECT_EQ(pci_load_and_free_saved_state(plain, &bare), 0);
	EXPECT_EQ(bare, nullptr);
	kfree(state);
}

OVTEST(pci_saved_state, resizable_bar_sizes_restored_for_bars_that_have_one)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0064).bar(2, 0, 0x200000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT);
	f.ext_writable = true;
	// Resizable BAR at 0x100 with two entries: BAR0 (empty) and BAR2.
	f.reg(0x100) = PCI_EXT_CAP_ID_REBAR | (1u << 16);
	f.reg(0x108) = 0 | (2u << PCI_REBAR_CTRL_NBAR_SHIFT) | (3u << PCI_REBAR_CTRL_BAR_SHIFT);
	f.reg(0x110) = 2 | (5u << PCI_REBAR_CTRL_BAR_SHIFT);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	ASSERT_EQ(pci_resource_len(dev, 0), 0u);
	u32 empty_entry = f.reg(0x108);
	ASSERT_EQ(pci_save_state(dev), 0);
	pci_restore_state(dev);
	EXPECT_EQ(f.reg(0x108), empty_entry);				// left alone
	EXPECT_EQ(f.reg(0x110), 2u | (1u << PCI_REBAR_CTRL_BAR_SHIFT)); // 2 MiB
}

OVTEST(pci_saved_state, virtual_channels)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).bridge(0x11ab, 0x7846).pcie(PCI_EXP_TYPE_ROOT_PORT);
	f.ext_writable = true;
	// VC at 0x100 (VC0 only, no tables), then MFVC at 0x140 (one more VC).
	f.reg(0x100) = PCI_EXT_CAP_ID_VC | 1u << 16 | 0x140u << 20;
	f.reg(0x114) = 0x800000ff; // VC0: enabled, all traffic classes
	f.reg(0x140) = PCI_EXT_CAP_ID_MFVC | 1u << 16;
	f.reg(0x144) = 1;	   // one extended VC
	f.reg(0x160) = 0x81000002; // VC1: id 1, enabled
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	EXPECT_EQ(pci_vc_do_save_buffer(dev, 0x100, nullptr, false), 8);
	EXPECT_EQ(pci_vc_do_save_buffer(dev, 0x140, nullptr, false), 12);
	ASSERT_TRUE(pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_VC));
	ASSERT_TRUE(pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_MFVC));

	ASSERT_EQ(pci_save_state(dev), 0);
	f.reg(0x114) = 0;
	f.reg(0x160) = 0;
	pci_restore_state(dev);
	EXPECT_EQ(f.reg(0x114), 0x800000ffu); // controls back, channels enabled again
	EXPECT_EQ(f.reg(0x160), 0x81000002u);

	// The capability grew a channel since the buffer was made.
	f.reg(0x104) = 1;
	ovtest_capture_start();
	EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	ovtest_capture_stop();
	EXPECT_LOGGED("VC save buffer size does not match @0x100\n");
}
