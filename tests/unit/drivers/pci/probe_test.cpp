// Enumeration and function setup: bus numbers handed to a bridge's bus,
// only device 0 probed below a PCI Express downstream port, empty-slot
// answers, retry status waited for with doubling delays, BARs sized (and
// the ones the 32-bit address space cannot hold left unset), headers that
// do not fit, aliased extended space and multifunction devices.
#include "pci_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// A root port (device 1 of the root bus) with an endpoint behind it.
void root_port_and_endpoint(fake_space &s)
{
	s.add(0, PCI_DEVFN(1, 0)).bridge(0x11ab, 0x6281).pcie(PCI_EXP_TYPE_ROOT_PORT);
	s.add(1, 0).endpoint(0xc0de, 0x0066).pcie(PCI_EXP_TYPE_ENDPOINT);
}

} // namespace

OVTEST(pci_scan, a_bridge_gets_the_next_bus_number_and_only_device_0_is_probed_below_a_root_port)
{
	fake_space s;
	root_port_and_endpoint(s);
	ovtest_capture_start();
	fake_host h(s);
	ovtest_capture_stop();
	ASSERT_EQ(h.scan_result, 0);
	struct pci_dev *port = h.dev(0, PCI_DEVFN(1, 0)), *ep = h.dev(1, 0);
	ASSERT_TRUE(port && ep);
	EXPECT_STREQ(pci_name(ep), "0000:01:00.0");
	ASSERT_TRUE(port->subordinate);
	EXPECT_EQ(port->subordinate->number, 1);
	EXPECT_STREQ(port->subordinate->name, "PCI Bus 0000:01");
	EXPECT_EQ(s.find(0, PCI_DEVFN(1, 0))->cfg[0x18 / 4] & 0xffffff,
		  0x010100u); // primary 0, secondary 1, subordinate 1
	EXPECT_LOGGED("pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400");
	EXPECT_LOGGED("bridge configuration invalid ([bus 00-00]), reconfiguring");
	EXPECT_EQ(s.cycles_to(1, PCI_DEVFN(1, 0)), 0u); // devfn 8 below the root port is never read
	EXPECT_EQ(s.cycles_to(1, PCI_DEVFN(0, 1)), 0u); // nor function 1 of a single-function device
	EXPECT_GT(s.cycles_to(0, PCI_DEVFN(2, 0)), 0u); // the root bus is scanned whole
	// A rescan finds what is there already and adds nothing.
	EXPECT_EQ(pci_scan_slot(h.root(), PCI_DEVFN(1, 0)), 1); // present but not announced yet
	EXPECT_EQ(pci_scan_single_device(h.root(), PCI_DEVFN(1, 0)), port);
}

OVTEST(pci_scan, a_conventional_bridge_has_its_whole_bus_probed)
{
	fake_space s;
	s.add(0, 0).bridge(0x1011, 0x0024);
	s.add(1, PCI_DEVFN(5, 0)).endpoint(0x1234, 0x0001);
	fake_host h(s);
	EXPECT_TRUE(h.dev(1, PCI_DEVFN(5, 0)));
	EXPECT_GT(s.cycles_to(1, PCI_DEVFN(1, 0)), 0u);
	EXPECT_GT(s.cycles_to(1, PCI_DEVFN(31, 0)), 0u);
}

OVTEST(pci_scan, empty_slot_answers_find_nothing)
{
	pcitest::ready();
	const u32 empty[] = {0xffffffff, 0x00000000, 0x0000ffff, 0xffff0000};
	for (u32 e : empty) {
		fake_space s;
		s.add(0, 0).cfg[0] = e;
		fake_host h(s);
		EXPECT_FALSE(h.dev(0, 0));
	}
	fake_space s;
	s.add(0, 0).cfg[0] = 0x0000fffe;
	fake_host h(s);
	EXPECT_TRUE(h.dev(0, 0)); // vendor 0xfffe is a vendor
}

namespace {

struct pci_bus *crs_bus;
bool crs_found;
u32 crs_id;

} // namespace

OVTEST(pci_scan, retry_status_is_waited_for_with_doubling_delays)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1b4b, 0x2042);
	fake_host h(s, false);
	ASSERT_EQ(pci_register_host_bridge(h.bridge()), 0);
	crs_bus = h.root();
	f.crs_until = jiffies + 3 * HZ;

	actors::scene sc;
	ovtest_capture_start();
	sc.post(sc.A, [] { crs_found = pci_bus_read_dev_vendor_id(crs_bus, 0, &crs_id, 60000); });
	for (int i = 0; i < 5 * HZ && sc.A.busy(); i++)
		actors::pass_ticks(1);
	ovtest_capture_stop();
	ASSERT_TRUE(!sc.A.busy());
	EXPECT_TRUE(crs_found);
	EXPECT_EQ(crs_id, 0x20421b4bu);
	EXPECT_LOGGED("pci 0000:00:00.0: not ready after 1023ms; waiting");
	EXPECT_LOGGED("pci 0000:00:00.0: not ready after 2047ms; waiting");
	EXPECT_LOGGED("pci 0000:00:00.0: ready after 4095ms");
	EXPECT_FALSE(ovtest_captured_contains("not ready after 511ms")); // short waits are silent

	// No time at all: given up at the first retry answer, silently.
	f.crs_until = jiffies + HZ;
	ovtest_capture_start();
	u32 l;
	EXPECT_FALSE(pci_bus_read_dev_vendor_id(crs_bus, 0, &l, 0));
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("not ready"));
	f.crs_until = 0;
}

// BARs as the scan sizes them, one function per row.
OVTEST(pci_setup, bars_are_sized_and_those_beyond_32_bits_left_unset)
{
	struct row {
		void (*make)(fake_fn &);
		int bar;
		unsigned long flags;
		u32 start, end;
		const char *log;
	} rows[] = {
		// First value a 1 MiB-aligned prefetchable 32-bit address, the
		// read-back of ones bits 31..20.
		{[](fake_fn &f) { f.bar(0, 0x40100008, 0x100000); }, 0,
		 IORES_TYPE_MEM | IORES_PREFETCH | IORES_SIZEALIGN | 0x8, 0x40100000, 0x401fffff,
		 "reg 0x10: [mem 0x40100000-0x401fffff pref]"},
		{[](fake_fn &f) { f.bar(1, 0x00002001, 0x100); }, 1, IORES_TYPE_IO | IORES_SIZEALIGN | 0x1, 0x2000,
		 0x20ff, "reg 0x14: [io  0x2000-0x20ff]"},
		// 64-bit, upper half 1: kept with its size, unset.
		{[](fake_fn &f) { f.bar64(2, 0x0000000c, 0x200000, 1); }, 2,
		 IORES_TYPE_MEM | IORES_PREFETCH | IORES_MEM_64 | IORES_SIZEALIGN | IORES_UNSET | 0xc, 0, 0x1fffff,
		 "reg 0x18: can't handle BAR above 4GB (bus address 0x100000000)"},
		// 64-bit, 8 GiB.
		{[](fake_fn &f) { f.bar64(0, 0x0000000c, 0x200000000ull); }, 0,
		 IORES_TYPE_MEM | IORES_PREFETCH | IORES_MEM_64 | IORES_SIZEALIGN | IORES_UNSET | IORES_DISABLED | 0xc,
		 0, 0, "reg 0x10: can't handle BAR larger than 4GB (size 0x200000000)"},
		// Nothing writable: not implemented.
		{[](fake_fn &f) {
			 f.bar(3, 0, 0);
			 f.wmask[7] = 0;
		 },
		 3, 0, 0, 0, nullptr},
		// Address bits that do not move: cannot be sized.
		{[](fake_fn &f) { f.cfg[4] = 0x40000000; }, 0, 0, 0, 0, "reg 0x10: invalid BAR (can't size)"},
	};
	for (const auto &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0001);
		r.make(f);
		u32 lo = f.cfg[4 + r.bar], hi = f.cfg[5 + r.bar];
		ovtest_capture_start();
		fake_host h(s);
		ovtest_capture_stop();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		struct resource *res = &dev->resource[r.bar];
		EXPECT_EQ(res->flags, r.flags);
		EXPECT_EQ(res->start, r.start);
		EXPECT_EQ(res->end, r.end);
		if (r.log)
			EXPECT_LOGGED(r.log);
		// The BAR holds its address again after sizing.
		EXPECT_EQ(f.cfg[4 + r.bar], lo);
		EXPECT_EQ(f.cfg[5 + r.bar], hi);
		EXPECT_EQ(f.cfg[1] & 0x3, 0u); // decoding restored
	}
}

OVTEST(pci_setup, headers_that_do_not_fit)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 1).set_byte(PCI_HEADER_TYPE, 5);
	s.add(0, 8).endpoint(0x1234, 2, 0x060400); // a bridge's class, a normal header
	ovtest_capture_start();
	fake_host h(s);
	ovtest_capture_stop();
	EXPECT_FALSE(h.dev(0, 0)); // an unknown header drops the function
	EXPECT_LOGGED("pci 0000:00:00.0: unknown header type 05, ignoring device");
	struct pci_dev *dev = h.dev(0, 8);
	ASSERT_TRUE(dev); // a class mismatch keeps the function
	EXPECT_EQ(dev->class_, 0u);
	EXPECT_LOGGED("pci 0000:00:01.0: ignoring class 0x060400 (doesn't match header type 00)");
}

OVTEST(pci_setup, extended_space_mirroring_the_header_is_not_there)
{
	fake_space s;
	fake_fn &mirror = s.add(0, 0).endpoint(0x1234, 1).pcie(PCI_EXP_TYPE_ENDPOINT);
	fake_fn &real = s.add(0, 8).endpoint(0x1234, 2).pcie(PCI_EXP_TYPE_ENDPOINT);
	s.add(0, 16).endpoint(0x1234, 3);
	for (int block = 1; block < 16; block++)
		for (int i = 0; i < 64; i++)
			mirror.cfg[block * 64 + i] = mirror.cfg[i];
	real.cfg[64] = 0x00010001; // an extended capability header
	fake_host h(s);
	EXPECT_EQ(h.dev(0, 0)->cfg_size, 256);
	EXPECT_EQ(h.dev(0, 8)->cfg_size, 4096);
	EXPECT_EQ(h.dev(0, 16)->cfg_size, 256); // conventional PCI
}

OVTEST(pci_scan, functions_beyond_0_only_of_a_multifunction_device)
{
	fake_space s;
	s.add(0, PCI_DEVFN(2, 0)).endpoint(0x1234, 1).set_byte(PCI_HEADER_TYPE, PCI_HEADER_TYPE_MFD);
	s.add(0, PCI_DEVFN(2, 3)).endpoint(0x1234, 2);
	s.add(0, PCI_DEVFN(3, 0)).endpoint(0x1234, 3);
	s.add(0, PCI_DEVFN(3, 5)).endpoint(0x1234, 4);
	fake_host h(s);
	ASSERT_TRUE(h.dev(0, PCI_DEVFN(2, 3)));
	EXPECT_TRUE(h.dev(0, PCI_DEVFN(2, 3))->multifunction);
	EXPECT_TRUE(h.dev(0, PCI_DEVFN(3, 0)));
	EXPECT_FALSE(h.dev(0, PCI_DEVFN(3, 5))); // device 3 is single-function
}
