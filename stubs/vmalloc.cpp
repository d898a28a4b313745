// Stand-in for vmalloc until the kernel virtual address allocator exists:
// the memory comes from kmalloc (physically contiguous, which is more than
// callers need).
#include <ovrin/slab.h>
#include <ovrin/vmalloc.h>

extern "C" void *vmalloc(unsigned long size)
{
	return kmalloc(size, GFP_KERNEL);
}

extern "C" void *vzalloc(unsigned long size)
{
	return kzalloc(size, GFP_KERNEL);
}

extern "C" void vfree(const void *addr)
{
	kfree(addr);
}
