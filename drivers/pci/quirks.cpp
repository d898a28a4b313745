// The PCI fixup table: corrections for particular devices, gathered at link
// time into one read-only array with a contiguous run per phase
// (DECLARE_PCI_FIXUP_*), run in their phase for the functions they match;
// and the pass that gives the functions found at boot their final fixups
// and chooses the system's cache line size.
#include "pci.h"

#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/timekeeping.h>

namespace {

struct fixup_run {
	const struct pci_fixup *start, *end;
};

// In phase order.
constexpr fixup_run fixup_runs[] = {
	{__start_pci_fixups_early, __end_pci_fixups_early},
	{__start_pci_fixups_header, __end_pci_fixups_header},
	{__start_pci_fixups_final, __end_pci_fixups_final},
	{__start_pci_fixups_enable, __end_pci_fixups_enable},
	{__start_pci_fixups_resume, __end_pci_fixups_resume},
	{__start_pci_fixups_suspend, __end_pci_fixups_suspend},
	{__start_pci_fixups_resume_early, __end_pci_fixups_resume_early},
	{__start_pci_fixups_suspend_late, __end_pci_fixups_suspend_late},
};

void do_one_fixup(struct pci_dev *dev, void (*hook)(struct pci_dev *))
{
	if (initcall_debug)
		pci_info(dev, "calling  %pS @ %i\n", reinterpret_cast<void *>(hook), task_pid_nr(current));
	ktime_t calltime = ktime_get();
	hook(dev);
	long long duration = static_cast<long long>(ktime_get() - calltime) >> 10;
	if (initcall_debug || duration > 10000)
		pci_info(dev, "%pS took %lld usecs\n", reinterpret_cast<void *>(hook), duration);
}

} // namespace

// Every entry of [f, end) that matches dev runs once, in table order; the
// identity is read afresh for each entry, so a hook that re-classes the
// device changes what the later entries see.
void pci_do_fixups(struct pci_dev *dev, const struct pci_fixup *f, const struct pci_fixup *end)
{
	// Most entries name another vendor: that test comes first, against a
	// copy taken afresh after every hook (a hook may change the identity).
	u16 vendor = dev->vendor;
	for (; f < end; f++) {
		if (f->vendor != vendor && f->vendor != u16(PCI_ANY_ID))
			continue;
		if ((f->class_ == u32(PCI_ANY_ID) || f->class_ == (dev->class_ >> f->class_shift)) &&
		    (f->device == u16(PCI_ANY_ID) || f->device == dev->device)) {
			do_one_fixup(dev, f->hook);
			vendor = dev->vendor;
		}
	}
}

extern "C" {

// The final phase waits for the boot pass below.
constinit bool pci_apply_fixup_final_quirks;
constinit u8 pci_dfl_cache_line_size = 32 >> 2;

void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	if (static_cast<unsigned>(pass) >= ARRAY_SIZE(fixup_runs))
		return;
	if (pass == pci_fixup_final && !pci_apply_fixup_final_quirks)
		return;
	pci_do_fixups(dev, fixup_runs[pass].start, fixup_runs[pass].end);
}

int pci_apply_final_quirks(void)
{
	u8 cls = 0;

	if (pci_cache_line_size)
		pr_info("PCI: CLS %u bytes\n", unsigned(pci_cache_line_size) << 2);

	pci_apply_fixup_final_quirks = true;
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		pci_fixup_device(pci_fixup_final, dev);
		// Without a platform's choice, the functions' own setting is
		// taken when they all agree, else the default.
		if (!pci_cache_line_size) {
			u8 tmp = 0;
			pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &tmp);
			if (!cls)
				cls = tmp;
			if (!tmp || cls == tmp)
				continue;
			pci_info(dev, "CLS mismatch (%u != %u), using %u bytes\n", unsigned(cls) << 2,
				 unsigned(tmp) << 2, unsigned(pci_dfl_cache_line_size) << 2);
			pci_cache_line_size = pci_dfl_cache_line_size;
		}
	}

	if (!pci_cache_line_size) {
		pr_info("PCI: CLS %u bytes, default %u\n", unsigned(cls) << 2, unsigned(pci_dfl_cache_line_size) << 2);
		pci_cache_line_size = cls ? cls : pci_dfl_cache_line_size;
	}
	return 0;
}

} // extern "C"

fs_initcall_sync(pci_apply_final_quirks);
