// Reading and writing kernel memory through the vmalloc area (for /dev/kmem
// style readers): page by page through each page's own kernel mapping, so
// holes and device areas are handled without touching them.  Also mapping
// an area's pages into a user area.
#include "vmalloc_internal.h"

#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>

using namespace vmalloc_detail;

namespace {

// Copies from the pages behind [addr, addr + count); unmapped pages read
// as zeros.
void aligned_vread(char *buf, const char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK;
		unsigned long length = PAGE_SIZE - offset;
		if (length > count)
			length = count;
		struct page *p = vmalloc_to_page(addr);
		if (p) {
			char *map = static_cast<char *>(kmap(p));
			memcpy(buf, map + offset, length);
			kunmap(p);
		} else {
			memset(buf, 0, length);
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

void aligned_vwrite(const char *buf, char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK;
		unsigned long length = PAGE_SIZE - offset;
		if (length > count)
			length = count;
		struct page *p = vmalloc_to_page(addr);
		if (p) {
			char *map = static_cast<char *>(kmap(p));
			memcpy(map + offset, buf, length);
			kunmap(p);
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

} // namespace

extern "C" long vread(char *buf, char *addr, unsigned long count)
{
	char *buf_start = buf;
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	if (a + count < count)
		count = -a;
	unsigned long buflen = count;

	spin_lock(&vmap_area_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (!count)
			break;
		if (!va->vm)
			continue;
		struct vm_struct *vm = va->vm;
		char *vaddr = static_cast<char *>(vm->addr);
		if (addr >= vaddr + get_vm_area_size(vm))
			continue;
		while (addr < vaddr) {
			if (count == 0)
				goto finished;
			*buf++ = '\0';
			addr++;
			count--;
		}
		{
			unsigned long n = vaddr + get_vm_area_size(vm) - addr;
			if (n > count)
				n = count;
			if (!(vm->flags & VMAREA_IOREMAP))
				aligned_vread(buf, addr, n);
			else
				memset(buf, 0, n);
			buf += n;
			addr += n;
			count -= n;
		}
	}
finished:
	spin_unlock(&vmap_area_lock);
	if (buf == buf_start)
		return 0;
	if (buf != buf_start + buflen)
		memset(buf, 0, buflen - (buf - buf_start));
	return static_cast<long>(buflen);
}

extern "C" long vwrite(char *buf, char *addr, unsigned long count)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	if (a + count < count)
		count = -a;
	unsigned long buflen = count;
	int copied = 0;

	spin_lock(&vmap_area_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (!count)
			break;
		if (!va->vm)
			continue;
		struct vm_struct *vm = va->vm;
		char *vaddr = static_cast<char *>(vm->addr);
		if (addr >= vaddr + get_vm_area_size(vm))
			continue;
		while (addr < vaddr) {
			if (count == 0)
				goto finished;
			buf++;
			addr++;
			count--;
		}
		{
			unsigned long n = vaddr + get_vm_area_size(vm) - addr;
			if (n > count)
				n = count;
			if (!(vm->flags & VMAREA_IOREMAP)) {
				aligned_vwrite(buf, addr, n);
				copied++;
			}
			buf += n;
			addr += n;
			count -= n;
		}
	}
finished:
	spin_unlock(&vmap_area_lock);
	return copied ? static_cast<long>(buflen) : 0;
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
