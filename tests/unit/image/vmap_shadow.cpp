// Test runtime: what untranslated code finds at a vmalloc address.  Most
// cases run with the MMU off, so a load or store at a vmalloc address
// reaches the physical memory of that number, not the pages the kernel
// mapped there.  Every new kernel mapping (the test image is linked with
// --wrap=map_kernel_range) copies its pages to that memory, so that what
// the kernel put in them (vzalloc's zeroes, a vmap's contents) is what
// such code reads, whatever an earlier case left at those addresses.
// Only the RAM every test run gives the image (256 MiB from 0) is
// written; with the MMU on the mapping itself is used.
#include <asm/cp15.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

#include "image.h"

namespace {

constexpr unsigned long ram_end = 256UL << 20;

} // namespace

int __wrap_map_kernel_range(unsigned long start, unsigned long size, u32 prot, struct page **pages)
{
	int ret = __real_map_kernel_range(start, size, prot, pages);
	if (ret < 0 || (get_cr() & CR_M) || start >= ram_end || size > ram_end - start)
		return ret;
	for (unsigned long off = 0; off < size; off += PAGE_SIZE)
		memcpy(reinterpret_cast<void *>(start + off), page_address(pages[off >> PAGE_SHIFT]), PAGE_SIZE);
	return ret;
}
