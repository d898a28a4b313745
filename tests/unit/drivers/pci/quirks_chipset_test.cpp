// Chipset and identity quirks: class codes corrected so that the right
// driver binds (by ID, subsystem and programming interface), the
// system-wide transfer limits, and IDE channels forced into one mode.
#include "pci_fixture.h"
#include "../../../../drivers/pci/quirks.h"

using namespace pcitest;

OVTEST(pci_quirks_chipset, class_codes_corrected)
{
	struct row {
		u16 vendor, device, subvendor, subdevice;
		u32 cls, now;
	} rows[] = {
		{0x1022, 0x7900, 0, 0, 0x010185, 0x010601},	      // IDE mode: to AHCI
		{0x1022, 0x7900, 0, 0, 0x010400, 0x010400},	      // RAID: left alone
		{0x9710, 0x9845, 0x1000, 0x0012, 0x070002, 0x078002}, // 1 parallel, 2 serial
		{0x9710, 0x9845, 0x1000, 0x0002, 0x070002, 0x070002}, // serial only
		{0x9710, 0x9835, 0x1014, 0x0299, 0x070002, 0x070002}, // the serial-only card
		{0x104c, 0xb800, 0, 0, 0x000000, 0x040000},	      {0x1000, 0x0001, 0, 0, 0x000000, 0x010000},
		{0x1ac1, 0x089a, 0, 0, 0x000000, 0x088000},	      {0x16c3, 0xabcd, 0, 0, 0x0c0330, 0x0c03fe},
		{0x16c3, 0xabcc, 0, 0, 0x0c0330, 0x0c0330},	      {0x1022, 0x7912, 0, 0, 0x0c0330, 0x0c03fe},
		{0x8086, 0x248a, 0, 0, 0x010181, 0x010180}, // one channel native: both legacy
		{0x8086, 0x248a, 0, 0, 0x010185, 0x010185}, // both native: consistent
		{0x8086, 0x0482, 0, 0, 0x068000, 0x060200},
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(r.vendor, r.device, r.cls);
		f.reg(PCI_SUBSYSTEM_VENDOR_ID) = u32(r.subdevice) << 16 | r.subvendor;
		f.wmask[PCI_CLASS_REVISION / 4] = 0xffff00; // programming interface and subclass
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		EXPECT_EQ(dev->class_, r.now);
	}
}

OVTEST(pci_quirks_chipset, transfer_limits_set_once)
{
	final_phase_live live;
	struct row {
		u16 vendor, device;
		u8 revision;
		int problems;
		const char *log;
	} rows[] = {
		{0x8086, 0x122d, 0, PCIPCI_TRITON, "Limiting direct PCI/PCI transfers\n"},
		{0x1022, 0x7454, 0x12, 0, nullptr},
		{0x1022, 0x7454, 0x13, PCIAGP_FAIL, nullptr}, // reported by each
		{0x1039, 0x5597, 0, PCIPCI_FAIL, "Disabling direct PCI/PCI transfers\n"},
	};
	int was = pci_pci_problems;
	for (const row &r : rows) {
		pci_pci_problems = 0;
		fake_space s;
		// Two of a kind: the second one finds the limit already set.
		s.add(0, PCI_DEVFN(0, 0))
			.endpoint(r.vendor, r.device, 0x060000)
			.set_byte(PCI_CLASS_REVISION, r.revision);
		s.add(0, PCI_DEVFN(1, 0))
			.endpoint(r.vendor, r.device, 0x060000)
			.set_byte(PCI_CLASS_REVISION, r.revision);
		fake_host h(s);
		ovtest_capture_start();
		pci_bus_add_devices(h.root());
		ovtest_capture_stop();
		EXPECT_EQ(pci_pci_problems, r.problems);
		if (r.log) {
			const char *first =
				ovtest_captured_contains(r.log) ? strstr(ovtest_captured(), r.log) : nullptr;
			ASSERT_TRUE(first);
			EXPECT_FALSE(strstr(first + 1, r.log));
		}
	}
	pci_pci_problems = was;
}
