// Stand-in for the object allocator until it is built: kmalloc buffers and
// cache objects carved from static arenas, with freed pieces kept on
// free lists for reuse.
//
// Two test hooks, for code whose allocation-failure paths need exercising:
// stub_slab_fail_next(n) makes the next n allocations fail,
// stub_slab_fail_from(skip, n) lets skip allocations through first, and
// stub_slab_outstanding() counts objects allocated and not yet freed.
#include <ovrin/bug.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Every piece starts with this header; the object follows it.
struct piece {
	piece *next_free;
	u32 size; // usable bytes after the header
	u32 magic;
	u32 pad;
};
static_assert(sizeof(piece) % 8 == 0, "objects stay 8-byte aligned");

constexpr u32 KMALLOC_MAGIC = 0x6b6d616c;
constexpr u32 CACHE_MAGIC = 0x6b6d6361;

constexpr size_t KMALLOC_ARENA = 256 * 1024;
constexpr size_t CACHE_ARENA = 1024 * 1024;
alignas(8) u8 kmalloc_arena[KMALLOC_ARENA];
alignas(8) u8 cache_arena[CACHE_ARENA];
size_t kmalloc_used, cache_used;

// kmalloc sizes round up to a power of two from 16 bytes: class c holds
// 16 << c bytes.
constexpr unsigned NR_CLASSES = 15;
piece *kmalloc_free[NR_CLASSES];

unsigned fail_skip, fail_next;
long outstanding;

bool inject_failure()
{
	if (!fail_next)
		return false;
	if (fail_skip) {
		fail_skip--;
		return false;
	}
	fail_next--;
	return true;
}

piece *carve(u8 *arena, size_t arena_size, size_t *used, size_t size)
{
	size_t need = sizeof(piece) + ((size + 7) & ~size_t(7));
	if (need < size || need > arena_size - *used)
		return nullptr;
	piece *p = reinterpret_cast<piece *>(arena + *used);
	*used += need;
	p->size = u32(size);
	return p;
}

} // namespace

struct kmem_cache {
	const char *name;
	unsigned int size;
	void (*ctor)(void *);
	piece *free;
	struct kmem_cache *next_cache;
};

namespace {

constexpr unsigned MAX_CACHES = 16;
struct kmem_cache caches[MAX_CACHES];
unsigned nr_caches;

} // namespace

extern "C" void stub_slab_fail_from(unsigned skip, unsigned n)
{
	fail_skip = skip;
	fail_next = n;
}

extern "C" void stub_slab_fail_next(unsigned n)
{
	stub_slab_fail_from(0, n);
}

extern "C" long stub_slab_outstanding(void)
{
	return outstanding;
}

extern "C" void *__kmalloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	if (inject_failure())
		return nullptr;
	unsigned c = 0;
	while (c < NR_CLASSES && (size_t(16) << c) < size)
		c++;
	if (c == NR_CLASSES)
		return nullptr;
	piece *p = kmalloc_free[c];
	if (p)
		kmalloc_free[c] = p->next_free;
	else if (!(p = carve(kmalloc_arena, KMALLOC_ARENA, &kmalloc_used, size_t(16) << c)))
		return nullptr;
	p->magic = KMALLOC_MAGIC;
	outstanding++;
	void *obj = p + 1;
	if (flags & __GFP_ZERO)
		memset(obj, 0, size);
	return obj;
}

extern "C" void kfree(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return;
	piece *p = const_cast<piece *>(static_cast<const piece *>(objp)) - 1;
	BUG_ON(p->magic != KMALLOC_MAGIC);
	p->magic = 0;
	unsigned c = 0;
	while ((size_t(16) << c) < p->size)
		c++;
	p->next_free = kmalloc_free[c];
	kmalloc_free[c] = p;
	outstanding--;
}

extern "C" struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int,
						slab_flags_t flags, void (*ctor)(void *))
{
	if (nr_caches == MAX_CACHES) {
		if (flags & SLAB_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'.\n", name);
		return nullptr;
	}
	struct kmem_cache *s = &caches[nr_caches++];
	s->name = name;
	s->size = size;
	s->ctor = ctor;
	s->free = nullptr;
	return s;
}

extern "C" void kmem_cache_destroy(struct kmem_cache *)
{
}

extern "C" void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (inject_failure())
		return nullptr;
	piece *p = s->free;
	if (p) {
		s->free = p->next_free;
	} else {
		p = carve(cache_arena, CACHE_ARENA, &cache_used, s->size);
		if (!p)
			return nullptr;
		// A constructor runs once, when the object is first made; a
		// freed object goes back in its constructed state.
		if (s->ctor)
			s->ctor(p + 1);
	}
	p->magic = CACHE_MAGIC;
	outstanding++;
	if (flags & __GFP_ZERO)
		memset(p + 1, 0, s->size);
	return p + 1;
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	piece *p = static_cast<piece *>(obj) - 1;
	BUG_ON(p->magic != CACHE_MAGIC || p->size != s->size);
	p->magic = 0;
	p->next_free = s->free;
	s->free = p;
	outstanding--;
}

// The arena works from the first instruction; a test that plays the boot
// sequence before the object allocator sets stub_slab_unavailable.
extern "C" bool stub_slab_unavailable;
bool stub_slab_unavailable;

extern "C" bool slab_is_available(void)
{
	return !stub_slab_unavailable;
}
