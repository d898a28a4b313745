// Stand-in for the resource trees until they are built: RAM is what the
// boot-time memory map holds (start-up registers it as "System RAM" from
// there), and a test lists the I/O ranges claimed exclusively.
#include <ovrin/ioport.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>

extern "C" {

// Inclusive ranges; the first without a name ends the list.
constinit struct resource stub_iomem_exclusive[4] = {};

__weak bool iomem_is_exclusive(u64 addr)
{
	for (const struct resource &r : stub_iomem_exclusive) {
		if (!r.name)
			break;
		if (addr >= r.start && addr <= r.end)
			return true;
	}
	return false;
}

__weak int page_is_ram(unsigned long pfn)
{
	return memblock_is_memory(PFN_PHYS(pfn));
}

} // extern "C"
