// Stand-in for the per-CPU allocator until it is built: one CPU, so an
// allocation is a zeroed object from the object allocator (whose pieces are
// 8-byte aligned, enough for the alignments asked here).
#include <ovrin/bug.h>
#include <ovrin/percpu.h>
#include <ovrin/slab.h>

extern "C" void *__alloc_percpu(size_t size, size_t align)
{
	if (WARN_ON(align > 8 || (align & (align - 1))))
		return nullptr;
	return kzalloc(size, GFP_KERNEL);
}

extern "C" void free_percpu(void *ptr)
{
	kfree(ptr);
}
