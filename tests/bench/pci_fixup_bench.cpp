// The PCI fixup walker over a phase of 600 entries none of which matches
// the function (the cost every function pays per phase, per entry).
#include "bench.h"
#include "../../drivers/pci/pci.h"

namespace {

constexpr unsigned entries = 600;

void never_called(struct pci_dev *)
{
}

struct fixup_table {
	struct pci_fixup e[entries];
};

constexpr fixup_table make_table()
{
	fixup_table t{};
	for (unsigned i = 0; i < entries; i++)
		t.e[i] = {.vendor = 0x1111,
			  .device = static_cast<u16>(i),
			  .class_ = PCI_ANY_ID,
			  .class_shift = 0,
			  .hook = never_called};
	return t;
}

constexpr fixup_table table = make_table();
struct pci_dev fixup_dev;

} // namespace

OVTEST(bench, pci_fixup)
{
	fixup_dev.vendor = 0x2222;
	fixup_dev.device = 0x0001;
	fixup_dev.class_ = 0xff0000;
	ovbench_start();
	pci_do_fixups(&fixup_dev, table.e, table.e + entries);
	ovbench_stop("pci.fixup.nonmatching_entry", entries, "entry");
}

// A function at enumeration: the header and final runs of the system's
// own table walked for the simulator's test endpoint (vendor C0DE, class
// 0xff0000), which only the catch-all board entry matches.
OVTEST(bench, pci_fixup_walk)
{
	static struct pci_dev dev;
	dev.vendor = 0xc0de;
	dev.device = 0x0066;
	dev.class_ = 0xff0000;
	bool was = pci_apply_fixup_final_quirks;
	pci_apply_fixup_final_quirks = true;
	ovbench_start();
	pci_fixup_device(pci_fixup_header, &dev);
	pci_fixup_device(pci_fixup_final, &dev);
	ovbench_stop("pci.fixup.walk_per_device", 1, "device");
	pci_apply_fixup_final_quirks = was;
}
