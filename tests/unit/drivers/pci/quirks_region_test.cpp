// Resource quirks: chipset regions decoded through a function's own
// registers (claimed in the host's port space), the PIIX4 decode sizes,
// and BARs that lie about their size or place.
#include "pci_fixture.h"
#include "../../../../drivers/pci/quirks.h"

using namespace pcitest;

OVTEST(pci_quirks_region, chipset_io_regions_claimed)
{
	struct row {
		u16 acpi; // register 0xe0 of an ALi 7101
		u32 start, end;
	} rows[] = {
		{0x1235, 0x1200, 0x123f}, // rounded down to the region's 64 bytes
		{0x0030, 0, 0},		  // rounds to 0: not programmed
	};
	for (const row &r : rows) {
		fake_space s;
		s.add(0, PCI_DEVFN(17, 0)).endpoint(0x10b9, 0x7101, 0x068000).reg(0xe0) = r.acpi;
		ovtest_capture_start();
		fake_host h(s);
		ovtest_capture_stop();
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(17, 0));
		ASSERT_TRUE(dev);
		struct resource *res = &dev->resource[PCI_ROM_RESOURCE + 1];
		EXPECT_EQ(res->start, r.start);
		EXPECT_EQ(res->end, r.end);
		if (r.start) {
			EXPECT_TRUE(res->flags & IORES_TYPE_IO);
			EXPECT_TRUE(res->parent); // claimed
			EXPECT_TRUE(ovtest_captured_contains("claimed by ali7101 ACPI\n"));
		}
	}
}

OVTEST(pci_quirks_region, piix4_decode_size_from_its_mask)
{
	struct row {
		u32 devres;
		const char *log;
	} rows[] = {
		{0x006f1234, "PIIX4 devres B PIO at 1230-123f\n"}, // mask 1111: 16 bytes
		{0x00671234, "PIIX4 devres B PIO at 1230-1237\n"}, // mask 0111: 8
		{0x00601235, "PIIX4 devres B PIO at 1235-1235\n"}, // mask 0: 1
		{0x00201234, nullptr},				   // not enabled
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0001);
		f.reg(0x60) = r.devres;
		fake_host h(s);
		ovtest_capture_start();
		piix4_io_quirk(h.dev(0, 0), "PIIX4 devres B", 0x60, 3 << 21);
		ovtest_capture_stop();
		if (r.log)
			EXPECT_LOGGED(r.log);
		else
			EXPECT_FALSE(ovtest_captured_contains("PIO at"));
	}
}

OVTEST(pci_quirks_region, bars_that_lie)
{
	struct row {
		u16 vendor, device;
		u8 revision;
		u32 bar0, size0; // a memory BAR 0
		bool reset;
		u32 new_end;
	} rows[] = {
		{0x1014, 0x034a, 0, 0x40000000, 0x100, true, 0xfff}, // extended to a page
		{0x10b5, 0x9050, 1, 0x40000080, 0x80, true, 0xff},   // bit 7 set: reallocated
		{0x10b5, 0x9050, 1, 0x40000100, 0x80, false, 0},
		{0x10b5, 0x9050, 2, 0x40000080, 0x80, false, 0},
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0)
				     .endpoint(r.vendor, r.device)
				     .bar(0, 0, r.size0)
				     .bar(1, PCI_BASE_ADDRESS_SPACE_IO, 16);
		f.cfg[4] = r.bar0;
		f.cfg[5] = 0x1000 | PCI_BASE_ADDRESS_SPACE_IO;
		f.set_byte(PCI_CLASS_REVISION, r.revision);
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		struct resource *b0 = &dev->resource[0];
		EXPECT_EQ(!!(b0->flags & IORES_UNSET), r.reset);
		if (r.reset) {
			EXPECT_EQ(b0->start, 0u);
			EXPECT_EQ(b0->end, r.new_end);
		} else {
			EXPECT_EQ(b0->start, r.bar0);
		}
		EXPECT_EQ(resource_size(&dev->resource[1]), 16u); // an I/O BAR stays
	}
}
