// The kmalloc family: buffers of any size from the object allocator.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

// The result of a zero-size request: not null, but no object.  Any pointer
// at or below it counts as no object when freed.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

__BEGIN_DECLS
void *__kmalloc(size_t size, gfp_t flags);
void kfree(const void *objp);
__END_DECLS

static inline void *kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags);
}

static inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

// Null when n * size does not fit in 32 bits.
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
