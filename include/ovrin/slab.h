// The object allocator's interface: named caches of fixed-size objects and
// the kmalloc family of buffers of any size.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

typedef unsigned int slab_flags_t;

// Creation flags of kmem_cache_create.
#define SLAB_HWCACHE_ALIGN 0x00002000U	 // objects aligned to the cache line
#define SLAB_DMA 0x00004000U		 // slab pages from GFP_DMA
#define SLAB_DMA32 0x00008000U		 // slab pages from GFP_DMA32
#define SLAB_RECLAIM_ACCOUNT 0x00020000U // slab pages count as reclaimable
#define SLAB_PANIC 0x00040000U		 // a failed creation panics
#define SLAB_DESTROY_BY_RCU 0x00080000U	 // pages go back only after a grace period
#define SLAB_TYPESAFE_BY_RCU SLAB_DESTROY_BY_RCU
// Every user writes what it reads of an object before reading it (a path
// name's buffer): init_on_alloc's clearing would only be done twice, so
// it is left out (__GFP_ZERO and init_on_free still clear).  Such a cache
// never merges with another.
#define SLAB_NO_INIT_ON_ALLOC 0x01000000U

// The result of a zero-size request: not null, but no object.  Any pointer
// at or below it counts as no object when freed.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

// Every object is 8-byte aligned; kmalloc buffers are aligned to the cache
// line so that DMA into one never shares a line with another object.
#define ARCH_SLAB_MINALIGN 8
#define ARCH_KMALLOC_MINALIGN 32
#define KMALLOC_MIN_SIZE 32
#define KMALLOC_SHIFT_LOW 5
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_SHIFT_MAX 23 // the largest page block: order 10
#define KMALLOC_MAX_SIZE (1UL << KMALLOC_SHIFT_MAX)

enum kmalloc_cache_type { KMALLOC_NORMAL = 0, KMALLOC_RECLAIM, NR_KMALLOC_TYPES };

enum slab_state {
	DOWN,	      // nothing works yet
	PARTIAL,      // the node-structure cache works
	PARTIAL_NODE, // not used by this allocator
	UP,	      // the kmalloc caches exist
	FULL,	      // their sysfs view exists
};

struct kmem_cache;
struct page;

__BEGIN_DECLS
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
extern enum slab_state slab_state;

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				     void (*ctor)(void *));
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
bool slab_is_available(void);

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void kmem_cache_free(struct kmem_cache *s, void *obj);
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);

void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order);
void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
void kfree(const void *obj);
void kfree_sensitive(const void *obj);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
size_t ksize(const void *obj);
size_t __ksize(const void *obj);
void __check_heap_object(const void *ptr, unsigned long n, struct page *page, bool to_user);

void kmem_cache_init(void);
void kmem_cache_init_late(void);
__END_DECLS

// The size index of a request of size bytes (size at most 8 KiB): 1 for the
// 96-byte class, 2 for the 192-byte class, else the power of two.
static __always_inline unsigned int kmalloc_index(size_t size)
{
	if (!size)
		return 0;
	if (size <= KMALLOC_MIN_SIZE)
		return KMALLOC_SHIFT_LOW;
	if (size > 64 && size <= 96)
		return 1;
	if (size > 128 && size <= 192)
		return 2;
	unsigned int i = 6;
	while (size > (1UL << i))
		i++;
	return i;
}

static __always_inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	return (flags & __GFP_RECLAIMABLE) ? KMALLOC_RECLAIM : KMALLOC_NORMAL;
}

inline unsigned int kmalloc_get_order(size_t size)
{
	unsigned int order = 0;
	size = (size - 1) >> 12;
	while (size) {
		order++;
		size >>= 1;
	}
	return order;
}

// Constant sizes pick their cache when the caller is compiled.
static __always_inline void *kmalloc(size_t size, gfp_t flags)
{
	if (__builtin_constant_p(size)) {
		if (size > KMALLOC_MAX_CACHE_SIZE)
			return kmalloc_order_trace(size, flags, kmalloc_get_order(size));
		unsigned int index = kmalloc_index(size);
		if (!index)
			return ZERO_SIZE_PTR;
		return kmem_cache_alloc_trace(kmalloc_caches[kmalloc_type(flags)][index], flags, size);
	}
	return __kmalloc(size, flags);
}

inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}

// Null when n * size does not fit in 32 bits.
inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
