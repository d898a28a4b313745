// Reading and writing kernel memory through the vmalloc area (for /dev/kmem
// style readers): page by page through each page's own kernel mapping, so
// holes and device areas are handled without touching them.  Also mapping
// an area's pages into a user area.
#include "vmalloc_internal.h"

#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>

using namespace vmalloc_detail;

namespace {

// What a walk does with each stretch of the range; reading and writing
// differ only here.  Both keep their place in the caller's buffer.
struct vread_io {
	char *buf;

	void page(char *map, unsigned long n)
	{
		memcpy(buf, map, n);
		buf += n;
	}

	// Nothing readable behind it (no area, a device's area, a page not
	// mapped): reads as zeros.
	void skip(unsigned long n)
	{
		memset(buf, 0, n);
		buf += n;
	}
};

struct vwrite_io {
	const char *buf;

	void page(char *map, unsigned long n)
	{
		memcpy(map, buf, n);
		buf += n;
	}

	// Writes there are dropped.
	void skip(unsigned long n) { buf += n; }
};

inline unsigned long at_most(unsigned long n, unsigned long limit)
{
	return n < limit ? n : limit;
}

// count, cut so that the range ends at the top of the address space.
inline unsigned long range_length(const char *addr, unsigned long count)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	return a + count < count ? -a : count;
}

// Through the pages behind [addr, addr + count) of an area, each through
// its own kernel mapping.
template <class Io>
void walk_pages(Io &io, char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK;
		unsigned long length = at_most(PAGE_SIZE - offset, count);
		struct page *p = vmalloc_to_page(addr);
		if (p) {
			char *map = static_cast<char *>(kmap(p));
			io.page(map + offset, length);
			kunmap(p);
		} else {
			io.skip(length);
		}
		addr += length;
		count -= length;
	}
}

// Walks the areas from addr up over count bytes, stopping after the last
// area the range reaches.  Returns how many areas with pages it reached.
template <class Io>
unsigned walk_areas(Io &io, char *addr, unsigned long count)
{
	unsigned areas = 0;

	ovrin::spin_lock_guard lock(vmap_area_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (!count)
			break;
		if (!va->vm)
			continue;
		struct vm_struct *vm = va->vm;
		char *vaddr = static_cast<char *>(vm->addr);
		char *vend = vaddr + get_vm_area_size(vm);
		if (addr >= vend)
			continue;
		if (addr < vaddr) {
			unsigned long gap = at_most(static_cast<unsigned long>(vaddr - addr), count);
			io.skip(gap);
			addr += gap;
			count -= gap;
			// A range that ends in the gap, even right at the
			// area's start, reaches no area.
			if (!count)
				break;
		}
		unsigned long n = at_most(static_cast<unsigned long>(vend - addr), count);
		if (!(vm->flags & VMAREA_IOREMAP)) {
			walk_pages(io, addr, n);
			areas++;
		} else {
			io.skip(n);
		}
		addr += n;
		count -= n;
	}
	return areas;
}

} // namespace

extern "C" long vread(char *buf, char *addr, unsigned long count)
{
	count = range_length(addr, count);
	vread_io io = {buf};
	walk_areas(io, addr, count);
	if (io.buf == buf)
		return 0;
	// Past the last area the range reaches, it reads as zeros too.
	memset(io.buf, 0, count - static_cast<unsigned long>(io.buf - buf));
	return static_cast<long>(count);
}

extern "C" long vwrite(char *buf, char *addr, unsigned long count)
{
	count = range_length(addr, count);
	vwrite_io io = {buf};
	return walk_areas(io, addr, count) ? static_cast<long>(count) : 0;
}

extern "C" int remap_vmalloc_range_partial(struct vm_area_struct *vma, unsigned long uaddr, void *kaddr,
					   unsigned long pgoff, unsigned long size)
{
	if (pgoff > (~0UL >> PAGE_SHIFT))
		return -EINVAL;
	unsigned long off = pgoff << PAGE_SHIFT;
	size = PAGE_ALIGN(size);
	if ((uaddr & ~PAGE_MASK) || (reinterpret_cast<unsigned long>(kaddr) & ~PAGE_MASK))
		return -EINVAL;
	struct vm_struct *area = find_vm_area(kaddr);
	if (!area)
		return -EINVAL;
	if (!(area->flags & (VMAREA_USERMAP | VMAREA_DMA_COHERENT)))
		return -EINVAL;
	if (off + size < off || off + size > get_vm_area_size(area))
		return -EINVAL;
	char *k = static_cast<char *>(kaddr) + off;
	while (size) {
		int ret = vm_insert_page(vma, uaddr, vmalloc_to_page(k));
		if (ret)
			return ret;
		uaddr += PAGE_SIZE;
		k += PAGE_SIZE;
		size -= PAGE_SIZE;
	}
	vma->vm_flags |= VM_DONTEXPAND | VM_DONTDUMP;
	return 0;
}

extern "C" int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	return remap_vmalloc_range_partial(vma, vma->vm_start, addr, pgoff, vma->vm_end - vma->vm_start);
}
EXPORT_SYMBOL_GPL(remap_vmalloc_range);
