// The kmalloc family: buffers of any size from the object allocator.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

typedef unsigned int slab_flags_t;

// Creation flags of kmem_cache_create.
#define SLAB_HWCACHE_ALIGN 0x00002000U  // objects aligned to the cache line
#define SLAB_RECLAIM_ACCOUNT 0x00020000U // slab pages count as reclaimable
#define SLAB_PANIC 0x00040000U          // a failed creation panics

struct kmem_cache;

// The result of a zero-size request: not null, but no object.  Any pointer
// at or below it counts as no object when freed.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

__BEGIN_DECLS
void *__kmalloc(size_t size, gfp_t flags);
void kfree(const void *objp);

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *obj);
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

static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
