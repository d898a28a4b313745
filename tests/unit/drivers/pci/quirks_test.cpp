// The fixup table: entries run in their phase for the functions they match
// (wildcards, class under its shift, the identity read afresh so that a
// re-classed function meets later entries under its new class), the final
// phase held back until the boot pass, and the cache line size that pass
// chooses.
#include "pci_fixture.h"

using namespace pcitest;

namespace {

// The test's own vendor, so that the entries below meet only the test's
// functions (the wildcard entry counts only while armed).
constexpr u16 test_vendor = 0xf1f1;

struct counts {
	bool armed;
	unsigned wildcard, reclassed_early, xhci_full, serial_bus_sub, serial_base, bridges, final_;
} seen;

void reclass_to_xhci(struct pci_dev *dev)
{
	if (dev->class_ == 0)
		dev->class_ = 0x0c0330;
	seen.reclassed_early++;
}
void count_wildcard(struct pci_dev *)
{
	if (seen.armed)
		seen.wildcard++;
}
void count_xhci_full(struct pci_dev *)
{
	seen.xhci_full++;
}
void count_serial_bus_sub(struct pci_dev *)
{
	seen.serial_bus_sub++;
}
void count_serial_base(struct pci_dev *)
{
	seen.serial_base++;
}
void count_bridge(struct pci_dev *)
{
	seen.bridges++;
}
void count_final(struct pci_dev *)
{
	seen.final_++;
}

} // namespace

DECLARE_PCI_FIXUP_EARLY(0xf1f1, 0x0001, reclass_to_xhci);
DECLARE_PCI_FIXUP_CLASS_EARLY(0xf1f1, PCI_ANY_ID, 0x0c0330, 0, count_xhci_full);
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, count_wildcard);
DECLARE_PCI_FIXUP_CLASS_HEADER(0xf1f1, PCI_ANY_ID, 0x0c03, 8, count_serial_bus_sub);
DECLARE_PCI_FIXUP_CLASS_HEADER(0xf1f1, PCI_ANY_ID, 0x0c, 16, count_serial_base);
DECLARE_PCI_FIXUP_CLASS_HEADER(0xf1f1, PCI_ANY_ID, 0x0604, 8, count_bridge);
DECLARE_PCI_FIXUP_FINAL(0xf1f1, PCI_ANY_ID, count_final);

OVTEST(pci_fixups, matched_by_identity_and_shifted_class)
{
	seen = {.armed = true};
	fake_space s;
	s.add(0, 0).bridge(test_vendor, 0x0002);	     // a bridge (class 0x060400)
	s.add(1, 0).endpoint(test_vendor, 0x0001, 0);	     // class 0: re-classed early
	s.add(1, 8).endpoint(test_vendor, 0x0003, 0x0c0320); // another serial-bus controller
	s.add(1, 16).endpoint(0x1234, 0x0001, 0x0c0330);     // another vendor's
	fake_host h(s);
	seen.armed = false;

	ASSERT_TRUE(h.dev(1, 0));
	EXPECT_EQ(h.dev(1, 0)->class_, 0x0c0330u);
	EXPECT_EQ(seen.reclassed_early, 1u);
	EXPECT_EQ(seen.xhci_full, 1u);	    // only the re-classed one, under its new class
	EXPECT_EQ(seen.serial_bus_sub, 2u); // both 0x0c03xx functions of the vendor
	EXPECT_EQ(seen.serial_base, 2u);
	EXPECT_EQ(seen.bridges, 1u);
	EXPECT_EQ(seen.wildcard, 4u); // every function
}

OVTEST(pci_fixups, final_phase_waits_for_the_boot_pass)
{
	seen = {};
	fake_space s;
	s.add(0, 0).endpoint(test_vendor, 0x0005);
	fake_host h(s, false);
	bool was = pci_apply_fixup_final_quirks;
	u8 cls_was = pci_cache_line_size;
	pci_apply_fixup_final_quirks = false;
	pci_scan_root_bus_bridge(h.bridge());
	pci_bus_add_devices(h.root());
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	pci_fixup_device(pci_fixup_final, dev);
	EXPECT_EQ(seen.final_, 0u);
	pci_fixup_device(static_cast<enum pci_fixup_pass>(8), dev); // no such phase: nothing

	pci_cache_line_size = 1; // a platform's choice: no comparison
	ovtest_capture_start();
	EXPECT_EQ(pci_apply_final_quirks(), 0);
	ovtest_capture_stop();
	EXPECT_EQ(seen.final_, 1u);
	EXPECT_LOGGED("PCI: CLS 4 bytes\n");
	EXPECT_FALSE(ovtest_captured_contains("default"));
	EXPECT_TRUE(pci_apply_fixup_final_quirks);
	pci_fixup_device(pci_fixup_final, dev); // live from now on
	EXPECT_EQ(seen.final_, 2u);
	pci_apply_fixup_final_quirks = was;
	pci_cache_line_size = cls_was;
}

OVTEST(pci_fixups, cache_line_size_chosen_at_the_boot_pass)
{
	struct row {
		u8 first, second; // the functions' Cache Line Size registers (4-byte units)
		u8 chosen;
		const char *log;
	} rows[] = {
		{0, 0, 8, "PCI: CLS 0 bytes, default 32\n"},
		{16, 0, 16, "PCI: CLS 64 bytes, default 32\n"}, // a 0 never disagrees
		{16, 8, 8, "CLS mismatch (64 != 32), using 32 bytes\n"},
	};
	u8 cls_was = pci_cache_line_size;
	for (const row &r : rows) {
		fake_space s;
		s.add(0, 0).endpoint(test_vendor, 0x0006).set_byte(PCI_CACHE_LINE_SIZE, r.first);
		s.add(0, 8).endpoint(test_vendor, 0x0007).set_byte(PCI_CACHE_LINE_SIZE, r.second);
		fake_host h(s);
		pci_cache_line_size = 0;
		ovtest_capture_start();
		pci_apply_final_quirks();
		ovtest_capture_stop();
		EXPECT_EQ(pci_cache_line_size, r.chosen);
		EXPECT_LOGGED(r.log);
	}
	pci_cache_line_size = cls_was;
}
