// The emulated PCI-to-PCI bridge: the access rules of each register (read
// only, read-write, write-1-to-clear, reserved), the space beyond the
// header and capability, bad sizes, and what the write hook is told.
#include "ovtest.h"
#include "../../../../drivers/pci/pci-bridge-emul.h"

#include <ovrin/pci.h>
#include <ovrin/string.h>

namespace {

struct hook_call {
	int reg;
	u32 old, new_, mask;
	int calls;
} last_base;

void note_base(struct pci_bridge_emul *, int reg, u32 old, u32 new_, u32 mask)
{
	last_base = {reg, old, new_, mask, last_base.calls + 1};
}

const struct pci_bridge_emul_ops hooks = {.write_base = note_base};

class emul {
public:
	explicit emul(bool pcie, unsigned flags = 0)
	{
		memset(&b, 0, sizeof(b));
		b.conf.vendor = 0x11ab;
		b.conf.device = 0x6281;
		b.has_pcie = pcie;
		b.ops = &hooks;
		last_base = {};
		init_result = pci_bridge_emul_init(&b, flags);
	}
	~emul() { pci_bridge_emul_cleanup(&b); }
	// A failed read leaves the marker 0xdeadbeef.
	u32 rd(int where, int size = 4)
	{
		u32 v = 0xdeadbeef;
		pci_bridge_emul_conf_read(&b, where, size, &v);
		return v;
	}
	void wr(int where, u32 v, int size = 4) { pci_bridge_emul_conf_write(&b, where, size, v); }
	struct pci_bridge_emul b;
	int init_result;
};

} // namespace

OVTEST(pci_bridge_emul, header_after_init)
{
	emul e(true);
	ASSERT_EQ(e.init_result, 0);
	EXPECT_EQ(e.rd(0x00), 0x628111abu);
	EXPECT_EQ(e.rd(0x08) >> 8, 0x060400u); // PCI-to-PCI bridge
	EXPECT_EQ(e.rd(0x0e, 1), u32(PCI_HEADER_TYPE_BRIDGE));
	EXPECT_EQ(e.rd(0x06, 2) & u32(PCI_STATUS_CAP_LIST), u32(PCI_STATUS_CAP_LIST));
	EXPECT_EQ(e.rd(0x34, 1), 0x40u);
	EXPECT_EQ(e.rd(0x40) & 0x00f000ff, 0x00400010u); // capability 0x10, a root port
	EXPECT_EQ(e.rd(0x0c, 1), 0x10u);
	EXPECT_EQ(e.rd(0x0d, 1), 0u); // the latency timer is reserved on PCI Express
}

// One row per access rule: the value written (size and offset), and what
// reads back afterwards.
OVTEST(pci_bridge_emul, each_register_bit_follows_its_rule)
{
	struct {
		bool pcie;
		u32 preset_where, preset; // stored value set first
		int where, size;
		u32 value;
		int read_where, read_size;
		u32 expect;
	} cases[] = {
		// Status errors set, then 0xff at the status high byte clears
		// exactly those; Command is untouched.
		{true, 0x04, 0xf9000147, 0x07, 1, 0xff, 0x04, 4, 0x00000147},
		// ... and a 0 clears nothing.
		{true, 0x04, 0xf9000147, 0x07, 1, 0x00, 0x04, 4, 0xf9000147},
		// BAR 0 is read-only zero.
		{true, 0, 0, 0x10, 4, 0xffffffff, 0x10, 4, 0},
		// Subordinate bus and latency timer: only the bus number changes.
		{true, 0x18, 0x00000100, 0x1a, 2, 0xffff, 0x18, 4, 0x00ff0100},
		{false, 0x18, 0x00000100, 0x1a, 2, 0xffff, 0x18, 4, 0x00ff0100},
		// Memory base/limit: low 4 bits read-only.
		{true, 0, 0, 0x20, 4, 0xffffffff, 0x20, 4, 0xfff0fff0},
		// Reserved Command bits never read back.
		{true, 0, 0, 0x04, 2, 0xffff, 0x04, 2, 0x0147},
		// Root control: 5 writable bits.
		{true, 0, 0, 0x5c, 2, 0xffff, 0x5c, 2, 0x001f},
		// The version-2 registers are all reserved.
		{true, 0, 0, 0x68, 4, 0xffffffff, 0x68, 4, 0},
	};
	for (auto &c : cases) {
		emul e(c.pcie);
		if (c.preset_where) {
			u32 *space = c.preset_where < 0x40 ? reinterpret_cast<u32 *>(&e.b.conf)
							   : reinterpret_cast<u32 *>(&e.b.pcie_conf);
			space[(c.preset_where & 0x3f) / 4] = c.preset;
		}
		e.wr(c.where, c.value, c.size);
		EXPECT_EQ(e.rd(c.read_where, c.read_size), c.expect);
	}
}

OVTEST(pci_bridge_emul, beyond_the_emulated_space_and_bad_sizes)
{
	emul with(true), without(false);
	EXPECT_EQ(with.rd(0x7c), 0u);
	EXPECT_EQ(with.rd(0x100), 0u);
	EXPECT_EQ(without.rd(0x40), 0u);
	without.wr(0x40, 0xffffffff);
	EXPECT_EQ(without.rd(0x40), 0u);
	EXPECT_EQ(last_base.calls, 0); // ignored writes reach no hook

	u32 v = 0x12345678;
	EXPECT_EQ(pci_bridge_emul_conf_read(&with.b, 0x00, 3, &v), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(v, 0x12345678u); // nothing stored
	EXPECT_EQ(pci_bridge_emul_conf_write(&with.b, 0x18, 3, 0xffffff), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(with.rd(0x18), 0u);
}

// The hook is told of the status ones written inside the mask and of none
// outside it.
OVTEST(pci_bridge_emul, the_hook_sees_the_status_bits_the_writer_clears)
{
	emul e(true);
	e.b.conf.status = 0xf900 | PCI_STATUS_CAP_LIST;
	e.b.conf.command = 0x0006;
	// A byte write of the command: status bits outside it are not cleared
	// as far as the hook is concerned.
	e.wr(0x04, 0x07, 1);
	EXPECT_EQ(last_base.reg, 0x04);
	EXPECT_EQ(last_base.old, 0xf9100006u);
	EXPECT_EQ(last_base.new_, 0x00100007u);
	EXPECT_EQ(last_base.mask, 0x000000ffu);
	EXPECT_EQ(e.rd(0x04), 0xf9100007u); // stored: the error bits stay
	// Clearing two of them: stored without them, told with them.
	e.wr(0x06, 0x8100, 2);
	EXPECT_EQ(e.rd(0x04), 0x78100007u);
	EXPECT_EQ(last_base.new_ & 0x81000000, 0x81000000u);
	EXPECT_EQ(last_base.mask, 0xffff0000u);
}

OVTEST(pci_bridge_emul, no_prefetchable_window_keeps_its_registers_read_only)
{
	emul e(true, PCI_BRIDGE_EMUL_NO_PREFETCHABLE_BAR);
	e.wr(0x24, 0xffffffff);
	EXPECT_EQ(e.rd(0x24), 0u);
	emul f(true);
	f.wr(0x24, 0xffffffff);
	EXPECT_EQ(f.rd(0x24), 0xfff0fff0u);
}
