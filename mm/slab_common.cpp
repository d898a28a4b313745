// The object allocator's common layer: creating, merging and destroying
// caches, the list of caches and its mutex, the kmalloc size classes and the
// choice of a cache for a size, large buffers straight from the page
// allocator, krealloc and friends, the start-up of the kmalloc caches, and
// the shuffled free order of new slabs.
#define MODULE_PARAM_PREFIX "slab_common."

#include <ovrin/export.h>
#include "slab.h"

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/moduleparam.h>
#include <ovrin/panic.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/trace_kmem.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

enum slab_state slab_state;
LIST_HEAD(slab_caches);
DEFINE_MUTEX(slab_mutex);
struct kmem_cache *kmem_cache;
bool slab_nomerge;
// Lets user copies that leave a cache's window but stay inside the slot
// through with a warning ("slab_common.usercopy_fallback", read-only).
bool usercopy_fallback;
module_param(usercopy_fallback, bool, 0400);

static LIST_HEAD(slab_caches_to_rcu_destroy);
static void slab_caches_to_rcu_destroy_workfn(struct work_struct *work);
static struct work_struct slab_caches_to_rcu_destroy_work;

struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
EXPORT_SYMBOL(kmalloc_caches);

// Size index of requests of 1 to 192 bytes, by (size - 1) / 8.
u8 size_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6, // 8 .. 64
	1, 1, 1, 1,		// 72 .. 96
	7, 7, 7, 7,		// 104 .. 128
	2, 2, 2, 2, 2, 2, 2, 2, // 136 .. 192
};

struct kmem_cache *kmalloc_small_caches[2 * 24];

#define INFO(n, sz)                                    \
	{                                              \
		{"kmalloc-" #n, "kmalloc-rcl-" #n}, sz \
	}
const struct kmalloc_info_struct kmalloc_info[27] = {
	INFO(0, 0),	     INFO(96, 96),	  INFO(192, 192),     INFO(8, 8),	  INFO(16, 16),
	INFO(32, 32),	     INFO(64, 64),	  INFO(128, 128),     INFO(256, 256),	  INFO(512, 512),
	INFO(1k, 1024),	     INFO(2k, 2048),	  INFO(4k, 4096),     INFO(8k, 8192),	  INFO(16k, 16384),
	INFO(32k, 32768),    INFO(64k, 65536),	  INFO(128k, 131072), INFO(256k, 262144), INFO(512k, 524288),
	INFO(1M, 1048576),   INFO(2M, 2097152),	  INFO(4M, 4194304),  INFO(8M, 8388608),  INFO(16M, 16777216),
	INFO(32M, 33554432), INFO(64M, 67108864),
};
#undef INFO

// GFP bits no slab or large kmalloc request may carry: highmem, DMA32 and
// anything above the defined flags.
#define GFP_SLAB_BUG_MASK 0xff800006U

int __init setup_slab_nomerge(char *)
{
	slab_nomerge = true;
	return 1;
}
__setup("slab_nomerge", setup_slab_nomerge);
static int __init setup_slub_nomerge(char *str)
{
	return setup_slab_nomerge(str);
}
__setup("slub_nomerge", setup_slub_nomerge);

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

bool slab_is_available(void)
{
	return slab_state >= UP;
}

struct failslab_hook_slot failslab_hook;
DEFINE_STATIC_KEY_FALSE(failslab_key);
unsigned long slab_fast_path_taken;

namespace {

// How deep the hook's calls are: a hook may take itself away from inside
// an allocation, where the code cannot be rewritten.
unsigned int failslab_hook_depth;
bool slab_fast_path_counted;

// On while a hook or the count wants it, off again as soon as neither does
// and no hook is running.
void failslab_key_settle(void)
{
	bool want = failslab_hook.fn || slab_fast_path_counted;
	if (want && !static_key_enabled(&failslab_key))
		static_branch_enable(&failslab_key);
	else if (!want && !failslab_hook_depth && static_key_enabled(&failslab_key))
		static_branch_disable(&failslab_key);
}

} // namespace

void failslab_hook_set(int (*fn)(struct kmem_cache *s, gfp_t flags))
{
	failslab_hook.fn = fn;
	failslab_key_settle();
}

void slab_fast_path_count(bool on)
{
	slab_fast_path_counted = on;
	failslab_key_settle();
}

DEFINE_STATIC_KEY_FALSE(slab_init_on_free_key);

void slab_init_on_free_seen(bool on)
{
	if (on)
		static_branch_inc(&slab_init_on_free_key);
	else
		static_branch_dec(&slab_init_on_free_key);
}

int should_failslab(struct kmem_cache *s, gfp_t flags)
{
	if (likely(!failslab_hook))
		return 0;
	failslab_hook_depth++;
	int refused = failslab_hook(s, flags);
	failslab_hook_depth--;
	return refused;
}

slab_flags_t kmem_cache_flags(unsigned int, slab_flags_t flags, const char *)
{
	return flags;
}

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = 32;
		while (size <= ralign / 2)
			ralign /= 2;
		align = align > ralign ? align : ralign;
	}
	if (align < ARCH_SLAB_MINALIGN)
		align = ARCH_SLAB_MINALIGN;
	return (align + 3) & ~3U;
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor || s->usersize)
		return 1;
	// Boot caches keep a negative count so that nothing merges into them.
	return s->refcount < 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;
	size = (size + 3) & ~3U;
	align = calculate_alignment(flags, align, size);
	size = (size + align - 1) / align * align;
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;

	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if (s->size % align)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

static struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				       slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
				       void (*ctor)(void *), int *errp)
{
	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;

	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_KERNEL));
	if (!s) {
		*errp = -ENOMEM;
		return nullptr;
	}
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;

	int err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		*errp = err;
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	mutex_lock(&slab_mutex);

	if (flags & ~SLAB_FLAGS_PERMITTED) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= CACHE_CREATE_MASK;

	// A window that does not fit the object is dropped, not trusted.
	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;

	if (!usersize)
		s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags, useroffset, usersize, ctor,
			 &err);
	if (!s)
		kfree_const(cache_name);

out_unlock:
	mutex_unlock(&slab_mutex);

	if (err) {
		if (flags & SLAB_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, err);
		printk(KERN_WARNING "kmem_cache_create(%s) failed with error %d\n", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				     void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

static void slab_caches_to_rcu_destroy_workfn(struct work_struct *)
{
	LIST_HEAD(to_destroy);
	struct kmem_cache *s, *s2;

	mutex_lock(&slab_mutex);
	list_splice_init(&slab_caches_to_rcu_destroy, &to_destroy);
	mutex_unlock(&slab_mutex);

	if (list_empty(&to_destroy))
		return;
	// Slab pages of these caches were freed through RCU: wait for them all.
	rcu_barrier();
	list_for_each_entry_safe(s, s2, &to_destroy, list) {
		list_del(&s->list);
		sysfs_slab_release(s);
	}
}

// Returns 0 when the cache went away, -EBUSY when objects remain.
static int shutdown_cache(struct kmem_cache *s, bool *queue_rcu)
{
	if (__kmem_cache_shutdown(s) != 0)
		return -EBUSY;

	list_del(&s->list);
	sysfs_slab_unlink(s);
	if (s->flags & SLAB_DESTROY_BY_RCU) {
		list_add_tail(&s->list, &slab_caches_to_rcu_destroy);
		if (!slab_caches_to_rcu_destroy_work.func)
			INIT_WORK(&slab_caches_to_rcu_destroy_work, slab_caches_to_rcu_destroy_workfn);
		*queue_rcu = true;
	} else {
		sysfs_slab_release(s);
	}
	return 0;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	bool queue_rcu = false;
	int err = 0;

	if (!s)
		return;

	mutex_lock(&slab_mutex);
	s->refcount--;
	if (!s->refcount) {
		err = shutdown_cache(s, &queue_rcu);
		if (err) {
			printk(KERN_ERR "kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
			dump_stack();
		}
	}
	mutex_unlock(&slab_mutex);

	// Queued after the mutex is released: the work takes it itself.
	if (queue_rcu)
		schedule_work(&slab_caches_to_rcu_destroy_work);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	if (s->init_on_free)
		slab_init_on_free_seen(false);
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return __kmem_cache_shrink(s);
}

// ---------------------------------------------------------------------------
// kmalloc size classes and large buffers.

unsigned int kmalloc_large_index(size_t size)
{
	return 32 - __builtin_clz(u32(size - 1));
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE)) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	return kmalloc_cache_for(size, flags);
}

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	printk(KERN_WARNING "Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
	       &invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

void *kmalloc_order(size_t size, gfp_t flags, unsigned int order)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);

	struct page *page = alloc_pages(flags | __GFP_COMP, order);
	if (!page)
		return nullptr;
	node_stat_pages(page, NR_SLAB_UNRECLAIMABLE_B, 1L << order);
	return page_address(page);
}

void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order)
{
	void *ret = kmalloc_order(size, flags, order);
	trace_kmalloc(_RET_IP_, ret, size, PAGE_SIZE << order, flags);
	return ret;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}

	size_t ks = ksize(p);
	if (ks >= new_size) {
		// What lies past the new end must not leak into a later growth.
		if (init_on_alloc || (flags & __GFP_ZERO))
			memset(static_cast<u8 *>(const_cast<void *>(p)) + new_size, 0, ks - new_size);
		return const_cast<void *>(p);
	}

	void *ret = __kmalloc_track_caller(new_size, flags, (unsigned long)__builtin_return_address(0));
	if (!ret)
		return nullptr;
	if (!ZERO_OR_NULL_PTR(p))
		memcpy(ret, p, ks);
	if (ret != p)
		kfree(p);
	return ret;
}

void kfree_sensitive(const void *p)
{
	size_t ks = ksize(p);
	if (ks)
		memset(const_cast<void *>(p), 0, ks);
	kfree(p);
}

size_t ksize(const void *obj)
{
	if (ZERO_OR_NULL_PTR(obj))
		return 0;
	return __ksize(obj);
}

// ---------------------------------------------------------------------------
// Shuffled free order of new slabs.

// Seeds the four-word state from one 32-bit word, as the caller-state
// generator requires of each word's lowest bits.
static void freelist_seed(struct rnd_state *state, u32 w)
{
	u32 i = w ^ (w << 10);
	state->s1 = __seed(i, 2U);
	state->s2 = __seed(i, 8U);
	state->s3 = __seed(i, 16U);
	state->s4 = __seed(i, 128U);
	net_rand_noise ^= reinterpret_cast<unsigned long>(state) ^ i;
	net_rand_noise = (net_rand_noise << 7) | (net_rand_noise >> 25);
}

int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp)
{
	struct rnd_state state;

	if (count < 2 || s->random_seq)
		return 0;
	if (count > 0x3fffffff)
		return -ENOMEM;
	s->random_seq = static_cast<unsigned int *>(__kmalloc(count * sizeof(unsigned int), gfp | __GFP_ZERO));
	if (!s->random_seq)
		return -ENOMEM;

	freelist_seed(&state, get_random_u32());
	unsigned int *list = s->random_seq;
	for (unsigned int i = 0; i < count; i++)
		list[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int rand = prandom_u32_state(&state) % (i + 1);
		unsigned int tmp = list[i];
		list[i] = list[rand];
		list[rand] = tmp;
	}
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *s)
{
	kfree(s->random_seq);
	s->random_seq = nullptr;
}

// ---------------------------------------------------------------------------
// Bulk helpers for callers below the fast paths.

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		void *x = p[i] = kmem_cache_alloc(s, flags);
		if (!x) {
			__kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return int(nr);
}

// ---------------------------------------------------------------------------
// Start-up of the kmalloc caches.

void __init create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
			      unsigned int useroffset, unsigned int usersize)
{
	unsigned int align = ARCH_KMALLOC_MINALIGN;

	s->name = name;
	s->size = s->object_size = size;
	// A power-of-two buffer is aligned to its size, so it never straddles
	// a boundary of its own size.
	if (size && !(size & (size - 1)) && size > align)
		align = size;
	s->align = calculate_alignment(flags, align, size);
	s->useroffset = useroffset;
	s->usersize = usersize;

	int err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1; // exempt from merging
}

struct kmem_cache *__init create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					       unsigned int useroffset, unsigned int usersize)
{
	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));
	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags, useroffset, usersize);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

void __init setup_kmalloc_cache_index_table(void)
{
	// Nothing is smaller than kmalloc-32.
	for (unsigned int i = 8; i < KMALLOC_MIN_SIZE; i += 8)
		size_index[(i - 1) / 8] = KMALLOC_SHIFT_LOW;
	size_index[(KMALLOC_MIN_SIZE - 1) / 8] = KMALLOC_SHIFT_LOW;
}

static void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM)
		flags |= SLAB_RECLAIM_ACCOUNT;
	unsigned int size = kmalloc_info[idx].size;
	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info[idx].name[type], size, flags, 0, size);
}

void __init create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		auto t = static_cast<enum kmalloc_cache_type>(type);
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (!kmalloc_caches[t][i])
				new_kmalloc_cache(i, t, flags);
			// The 96- and 192-byte classes sit between their powers of two.
			if (i == 6 && !kmalloc_caches[t][1])
				new_kmalloc_cache(1, t, flags);
			if (i == 7 && !kmalloc_caches[t][2])
				new_kmalloc_cache(2, t, flags);
		}
	}
	static_assert(KMALLOC_RECLAIM == KMALLOC_NORMAL + 1 && NR_KMALLOC_TYPES == 2);
	for (unsigned int i = 0; i < 24; i++) {
		kmalloc_small_caches[i] = kmalloc_caches[KMALLOC_NORMAL][size_index[i]];
		kmalloc_small_caches[24 + i] = kmalloc_caches[KMALLOC_RECLAIM][size_index[i]];
	}
	slab_state = UP;
}

// Exported to modules.
EXPORT_SYMBOL(kmem_cache_create);
EXPORT_SYMBOL(kmem_cache_destroy);
EXPORT_SYMBOL(kmalloc_order);
