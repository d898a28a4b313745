// Configuration access: alignment refused before any cycle, disconnected
// functions hidden from the kernel but not from user accessors, user
// access blocked while a kernel path owns the registers, the status codes'
// errors, the PCI Express registers each port type has, and sub-word
// writes through 32-bit-only hardware.
#include "pci_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/errno.h>

using namespace pcitest;

OVTEST(pci_access, misaligned_offsets_are_refused_without_a_cycle)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 0x5678);
	fake_host h(s);
	struct pci_bus *bus = h.root();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	struct {
		int size, where, code;
	} cases[] = {
		{2, 0x03, PCIBIOS_BAD_REGISTER_NUMBER}, {2, 0x01, PCIBIOS_BAD_REGISTER_NUMBER},
		{4, 0x02, PCIBIOS_BAD_REGISTER_NUMBER}, {4, 0x01, PCIBIOS_BAD_REGISTER_NUMBER},
		{2, 0x02, PCIBIOS_SUCCESSFUL},		{1, 0x03, PCIBIOS_SUCCESSFUL},
		{4, 0x00, PCIBIOS_SUCCESSFUL},
	};
	for (auto c : cases) {
		unsigned before = s.calls;
		u32 v32 = 0xdeadbeef;
		u16 v16 = 0xbeef;
		u8 v8 = 0xef;
		int ret = c.size == 4	? pci_bus_read_config_dword(bus, 0, c.where, &v32)
			  : c.size == 2 ? pci_bus_read_config_word(bus, 0, c.where, &v16)
					: pci_bus_read_config_byte(bus, 0, c.where, &v8);
		EXPECT_EQ(ret, c.code);
		EXPECT_EQ(s.calls - before, c.code ? 0u : 1u);
		if (c.code) {
			EXPECT_EQ(v32, 0xdeadbeefu);
			EXPECT_EQ(v16, 0xbeef);
		}
		before = s.calls;
		ret = c.size == 4   ? pci_write_config_dword(dev, c.where, 0)
		      : c.size == 2 ? pci_write_config_word(dev, c.where, 0)
				    : pci_write_config_byte(dev, c.where, 0);
		EXPECT_EQ(ret, c.code);
		EXPECT_EQ(s.calls - before, c.code ? 0u : 1u);
		// User accessors speak errno.
		EXPECT_EQ(c.size == 4	? pci_user_read_config_dword(dev, c.where, &v32)
			  : c.size == 2 ? pci_user_read_config_word(dev, c.where, &v16)
					: pci_user_read_config_byte(dev, c.where, &v8),
			  c.code ? -EINVAL : 0);
	}
}

OVTEST(pci_access, a_disconnected_function_reads_all_ones_without_a_cycle)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x5678);
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	dev->error_state = pci_channel_io_perm_failure;
	unsigned before = s.calls;
	u32 v32;
	u16 v16;
	u8 v8;
	EXPECT_EQ(pci_read_config_dword(dev, 0, &v32), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v32, 0xffffffffu);
	EXPECT_EQ(pci_read_config_word(dev, 2, &v16), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v16, 0xffff);
	EXPECT_EQ(pci_read_config_byte(dev, 8, &v8), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v8, 0xff);
	EXPECT_EQ(pci_write_config_word(dev, PCI_COMMAND, 0x7), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(s.calls, before); // no cycle at all
	EXPECT_EQ(f.cfg[1] & 0x7, 0u);
	// A user read still reaches the hardware.
	EXPECT_EQ(pci_user_read_config_dword(dev, 0, &v32), 0);
	EXPECT_EQ(v32, 0x56781234u);
	dev->error_state = pci_channel_io_normal;
}

OVTEST(pci_access, status_codes_become_errors)
{
	struct {
		int code, err;
	} cases[] = {
		{0, 0},		 {-5, -5},	  {0x81, -ENOENT}, {0x82, -ERANGE}, {0x83, -ENOTTY}, {0x84, -ERANGE},
		{0x86, -ENODEV}, {0x87, -EFAULT}, {0x88, -EIO},	   {0x89, -ENOSPC}, {0x90, -ERANGE},
	};
	for (auto c : cases)
		EXPECT_EQ(pcibios_err_to_errno(c.code), c.err);
}

namespace {

struct pci_dev *blocked;
u32 user_value;
int user_result;

} // namespace

OVTEST(pci_access, a_user_read_waits_while_a_kernel_path_owns_the_function)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x5678);
	fake_host h(s);
	blocked = h.dev(0, 0);
	ASSERT_TRUE(blocked);
	actors::scene sc;
	pci_cfg_access_lock(blocked);
	EXPECT_FALSE(pci_cfg_access_trylock(blocked)); // already owned
	sc.run(sc.A, [] { user_result = pci_user_read_config_dword(blocked, 0, &user_value); });
	EXPECT_TRUE(sc.A.busy()); // the reader waits
	// The kernel's own accessors never wait.
	u32 v;
	EXPECT_EQ(pci_read_config_dword(blocked, 0, &v), 0);
	f.cfg[0] = 0x9abc1234;
	pci_cfg_access_unlock(blocked);
	actors::settle();
	EXPECT_FALSE(sc.A.busy());
	EXPECT_EQ(user_result, 0);
	EXPECT_EQ(user_value, 0x9abc1234u); // the value after the owner let go
	EXPECT_TRUE(pci_cfg_access_trylock(blocked));
	pci_cfg_access_unlock(blocked);
}

// What each port type implements of the PCI Express capability.
OVTEST(pci_access, express_registers_follow_the_port_type)
{
	fake_space s;
	s.add(0, 0).bridge(0x1234, 1).pcie(PCI_EXP_TYPE_ROOT_PORT, 1);
	s.add(0, 8).endpoint(0x1234, 2).pcie(PCI_EXP_TYPE_ENDPOINT, 1);
	s.add(0, 16).endpoint(0x1234, 3).pcie(PCI_EXP_TYPE_RC_END, 2);
	s.add(0, 24).endpoint(0x1234, 4);
	for (fake_fn &f : fn_pool) {
		f.cfg[(0x40 + PCI_EXP_LNKCTL) / 4] = 0x1111;
		f.wmask[(0x40 + PCI_EXP_LNKCTL) / 4] = 0xffff;
		f.cfg[(0x40 + PCI_EXP_SLTCTL) / 4] = 0x22220000;
	}
	fake_host h(s);
	struct pci_dev *root_port = h.dev(0, 0), *ep = h.dev(0, 8), *rc_end = h.dev(0, 16), *conv = h.dev(0, 24);
	ASSERT_TRUE(root_port && ep && rc_end && conv);

	u16 v;
	// Slot Status without a slot: a root port still reports a card present.
	EXPECT_EQ(pcie_capability_read_word(root_port, PCI_EXP_SLTSTA, &v), 0);
	EXPECT_EQ(v, PCI_EXP_SLTSTA_PDS);
	EXPECT_EQ(pcie_capability_read_word(ep, PCI_EXP_SLTSTA, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(pcie_capability_read_word(conv, PCI_EXP_LNKCTL, &v), 0);
	EXPECT_EQ(v, 0); // no capability, nothing implemented
	EXPECT_EQ(pcie_capability_read_word(ep, PCI_EXP_LNKCTL, &v), 0);
	EXPECT_EQ(v, 0x1111);
	EXPECT_EQ(pcie_capability_read_word(ep, PCI_EXP_DEVCTL2, &v), 0);
	EXPECT_EQ(v, 0); // version 1 has no second set
	EXPECT_EQ(pcie_capability_read_word(ep, 0x11, &v), PCIBIOS_BAD_REGISTER_NUMBER);
	u32 d;
	EXPECT_EQ(pcie_capability_read_dword(ep, 0x12, &d), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(d, 0u);

	// An integrated endpoint has no link: the write goes nowhere.
	unsigned before = s.calls;
	EXPECT_EQ(pcie_capability_write_word(rc_end, PCI_EXP_LNKCTL, 0x3333), 0);
	EXPECT_EQ(s.calls, before);
	EXPECT_EQ(pcie_capability_clear_and_set_word(ep, PCI_EXP_LNKCTL, 0x0101, 0x0808), 0);
	EXPECT_EQ(s.find(0, 8)->cfg[(0x40 + PCI_EXP_LNKCTL) / 4] & 0xffff, 0x1818u);
	EXPECT_TRUE(pcie_capability_reg_implemented(root_port, PCI_EXP_RTCTL));
	EXPECT_FALSE(pcie_capability_reg_implemented(ep, PCI_EXP_RTCTL));
	EXPECT_FALSE(pcie_capability_reg_implemented(ep, PCI_EXP_SLTCAP2));
}

namespace {

u32 word_space[4];
void __iomem *map_word(struct pci_bus *, unsigned int, int where)
{
	return where < 16 ? reinterpret_cast<u8 *>(word_space) + where : nullptr;
}
struct pci_ops word_ops = {.map_bus = map_word, .read = pci_generic_config_read32, .write = pci_generic_config_write32};

} // namespace

// Hardware that only does 32-bit cycles: a narrow write rewrites its
// neighbours, which the first such write on a bus warns about.
OVTEST(pci_access, sub_word_writes_through_word_only_hardware_warn_once_per_bus)
{
	pcitest::ready();
	struct pci_bus *bus = pci_alloc_bus(nullptr);
	ASSERT_TRUE(bus);
	bus->ops = &word_ops;
	bus->number = 3;
	word_space[1] = 0x11223344;
	ovtest_capture_start();
	EXPECT_EQ(pci_bus_write_config_byte(bus, PCI_DEVFN(2, 1), 6, 0xaa), 0);
	EXPECT_EQ(word_space[1], 0x11aa3344u);
	EXPECT_EQ(pci_bus_write_config_word(bus, PCI_DEVFN(2, 1), 4, 0xbbcc), 0);
	EXPECT_EQ(word_space[1], 0x11aabbccu);
	ovtest_capture_stop();
	EXPECT_LOGGED("1-byte config write to 0000:03:02.1 offset 0x6 may corrupt adjacent RW1C bits");
	EXPECT_FALSE(ovtest_captured_contains("2-byte config write")); // once per bus
	u8 b;
	EXPECT_EQ(pci_bus_read_config_byte(bus, 0, 5, &b), 0);
	EXPECT_EQ(b, 0xbb);
	u32 v;
	EXPECT_EQ(pci_bus_read_config_dword(bus, 0, 16, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v, 0xffffffffu);
	kfree(bus);
}
