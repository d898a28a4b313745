// The PCI fix-up table: the fix-ups the kernel's files declare
// (DECLARE_PCI_FIXUP_*, gathered at link time), run in their phase for the
// functions they match.  The core's own quirks for particular chips are not
// part of this file.
#include "pci.h"

namespace {

bool matches(const struct pci_fixup *f, const struct pci_dev *dev)
{
	if (f->vendor != u16(PCI_ANY_ID) && f->vendor != dev->vendor)
		return false;
	if (f->device != u16(PCI_ANY_ID) && f->device != dev->device)
		return false;
	return f->class_ == u32(PCI_ANY_ID) || f->class_ == (dev->class_ >> f->class_shift);
}

} // namespace

extern "C" void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	for (const struct pci_fixup *f = __start_pci_fixups; f < __end_pci_fixups; f++)
		if (f->pass == pass && matches(f, dev))
			f->hook(dev);
}
