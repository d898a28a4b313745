// Reading and writing kernel memory through the vmalloc area (for /dev/kmem
// style readers): page by page through each page's own kernel mapping, so
// holes and device areas are handled without touching them.
#include "vmalloc_internal.h"

#include <ovrin/highmem.h>
#include <ovrin/string.h>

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
