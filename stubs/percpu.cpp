// Stand-in for the per-CPU allocator until it is built: with one CPU a
// per-CPU area is one zeroed object, taken from kmalloc.
#include <ovrin/percpu.h>
#include <ovrin/slab.h>

extern "C" void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	// kmalloc objects are 8-byte aligned; larger alignments are not served.
	if (align > 8)
		return nullptr;
	return kzalloc(size, gfp);
}

extern "C" void __percpu *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

extern "C" void free_percpu(void __percpu *ptr)
{
	kfree(ptr);
}
