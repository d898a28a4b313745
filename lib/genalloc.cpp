// Special-memory pools: chunks with allocation bitmaps and the search
// policies over them.
//
// Allocation and free never take a lock: the bits of a run are claimed a
// 32-bit word at a time with IRQs masked (this processor's atomic
// operation), and a word in which some bit of the run is already taken
// means a concurrent allocation won: the bits this attempt set are given
// back and the search runs again.  The chunk list only grows while the
// pool is in use.
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/genalloc.h>
#include <ovrin/irqflags.h>
#include <ovrin/log2.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

namespace {

inline size_t chunk_size(const struct gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

// Sets the bits of mask in *word unless one of them is already set;
// returns whether it did.
bool set_bits_ll(unsigned long *word, unsigned long mask)
{
	ovrin::irq_save_guard guard;
	if (*word & mask)
		return false;
	*word |= mask;
	return true;
}

bool clear_bits_ll(unsigned long *word, unsigned long mask)
{
	ovrin::irq_save_guard guard;
	if ((*word & mask) != mask)
		return false;
	*word &= ~mask;
	return true;
}

// Claims len bits from start word by word; returns the number of bits it
// could not claim (0 on success), having claimed the ones before.
unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	int bits_to_set = int(BITS_PER_LONG - (start % BITS_PER_LONG));
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);
	while (long(nr) - bits_to_set >= 0) {
		if (!set_bits_ll(p, mask_to_set))
			return nr;
		nr -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		if (!set_bits_ll(p, mask_to_set))
			return nr;
	}
	return 0;
}

// Releases len bits from start; returns the number of bits it could not
// release because some bit of their word was already clear.
unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	int bits_to_clear = int(BITS_PER_LONG - (start % BITS_PER_LONG));
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);
	while (long(nr) - bits_to_clear >= 0) {
		if (!clear_bits_ll(p, mask_to_clear))
			return nr;
		nr -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		if (!clear_bits_ll(p, mask_to_clear))
			return nr;
	}
	return 0;
}

// The granules a request of size bytes needs.
inline unsigned long granules(const struct gen_pool *pool, size_t size)
{
	return (size + (1UL << pool->min_alloc_order) - 1) >> pool->min_alloc_order;
}

// No NMIs exist on this processor (FIQs are not used by the kernel), so
// the context check has nothing to refuse.
inline bool in_nmi()
{
	return false;
}

} // namespace

extern "C" struct gen_pool *gen_pool_create(int min_alloc_order, int)
{
	struct gen_pool *pool = static_cast<struct gen_pool *>(kmalloc(sizeof(*pool), GFP_KERNEL));
	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	INIT_LIST_HEAD(&pool->chunks);
	pool->min_alloc_order = min_alloc_order;
	pool->algo = gen_pool_first_fit;
	pool->data = nullptr;
	pool->name = nullptr;
	return pool;
}

extern "C" int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int,
				  void *owner)
{
	unsigned long nbits = size >> pool->min_alloc_order;
	size_t nbytes = sizeof(struct gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	struct gen_pool_chunk *chunk = static_cast<struct gen_pool_chunk *>(vzalloc(nbytes));
	if (unlikely(!chunk))
		return -ENOMEM;
	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, long(size));
	spin_lock(&pool->lock);
	list_add(&chunk->next_chunk, &pool->chunks);
	spin_unlock(&pool->lock);
	return 0;
}

extern "C" phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr)
{
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		if (addr >= chunk->start_addr && addr <= chunk->end_addr)
			return chunk->phys_addr + (addr - chunk->start_addr);
	return phys_addr_t(-1);
}

extern "C" void gen_pool_destroy(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk, *tmp;
	const int order = pool->min_alloc_order;
	list_for_each_entry_safe(chunk, tmp, &pool->chunks, next_chunk) {
		list_del(&chunk->next_chunk);
		unsigned long end_bit = chunk_size(chunk) >> order;
		// Freeing a pool with live allocations is a bug in the user.
		BUG_ON(find_next_bit(chunk->bits, end_bit, 0) < end_bit);
		vfree(chunk);
	}
	kfree(pool->name);
	kfree(pool);
}

extern "C" unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
						   void **owner)
{
	BUG_ON(in_nmi());
	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;
	const int order = pool->min_alloc_order;
	const unsigned long nbits = granules(pool, size);
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		if (size > size_t(atomic_long_read(&chunk->avail)))
			continue;
		unsigned long start_bit = 0;
		unsigned long end_bit = chunk_size(chunk) >> order;
		for (;;) {
			start_bit =
				algo(chunk->bits, end_bit, start_bit, unsigned(nbits), data, pool, chunk->start_addr);
			if (start_bit >= end_bit)
				break;
			unsigned long remain = bitmap_set_ll(chunk->bits, start_bit, nbits);
			if (!remain) {
				unsigned long addr = chunk->start_addr + (start_bit << order);
				atomic_long_sub(long(nbits << order), &chunk->avail);
				if (owner)
					*owner = chunk->owner;
				return addr;
			}
			// Lost a race: give back what this attempt took, search again.
			BUG_ON(bitmap_clear_ll(chunk->bits, start_bit, nbits - remain));
		}
	}
	return 0;
}

extern "C" void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	BUG_ON(in_nmi());
	if (owner)
		*owner = nullptr;
	const int order = pool->min_alloc_order;
	const unsigned long nbits = granules(pool, size);
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr) {
			BUG_ON(addr + size - 1 > chunk->end_addr);
			unsigned long start_bit = (addr - chunk->start_addr) >> order;
			BUG_ON(bitmap_clear_ll(chunk->bits, start_bit, nbits));
			atomic_long_add(long(nbits << order), &chunk->avail);
			if (owner)
				*owner = chunk->owner;
			return;
		}
	}
	BUG();
}

extern "C" void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
					 void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return reinterpret_cast<void *>(vaddr);
}

extern "C" void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	return gen_pool_dma_alloc_algo(pool, size, dma, pool ? pool->algo : nullptr, pool ? pool->data : nullptr);
}

extern "C" void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};
	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

extern "C" void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
					  void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);
	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

extern "C" void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool ? pool->algo : nullptr, pool ? pool->data : nullptr);
}

extern "C" void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};
	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

extern "C" void gen_pool_for_each_chunk(struct gen_pool *pool,
					void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data),
					void *data)
{
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		func(pool, chunk, data);
}

extern "C" bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size)
{
	unsigned long end = start + size - 1;
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		if (start >= chunk->start_addr && start <= chunk->end_addr) {
			if (end <= chunk->end_addr && end >= start)
				return true;
			break;
		}
	return false;
}

extern "C" size_t gen_pool_avail(struct gen_pool *pool)
{
	size_t avail = 0;
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		avail += size_t(atomic_long_read(&chunk->avail));
	return avail;
}

extern "C" size_t gen_pool_size(struct gen_pool *pool)
{
	size_t size = 0;
	struct gen_pool_chunk *chunk;
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		size += chunk_size(chunk);
	return size;
}

extern "C" void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = data;
}

extern "C" unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start,
					    unsigned int nr, void *, struct gen_pool *, unsigned long)
{
	return bitmap_find_next_zero_area_off(map, size, start, nr, 0, 0);
}

extern "C" unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
						  unsigned int nr, void *data, struct gen_pool *pool,
						  unsigned long start_addr)
{
	const struct genpool_data_align *alignment = static_cast<const struct genpool_data_align *>(data);
	const int order = pool->min_alloc_order;
	unsigned long align_mask = ((unsigned long)(alignment->align + (1UL << order) - 1) >> order) - 1;
	unsigned long align_off = (start_addr & (unsigned long)(alignment->align - 1)) >> order;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

extern "C" unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
					      unsigned int nr, void *data, struct gen_pool *pool, unsigned long)
{
	const struct genpool_data_fixed *fixed = static_cast<const struct genpool_data_fixed *>(data);
	const int order = pool->min_alloc_order;
	unsigned long offset_bit = fixed->offset >> order;
	if (WARN_ON_ONCE(fixed->offset & ((1UL << order) - 1)))
		return size;
	unsigned long start_bit = bitmap_find_next_zero_area_off(map, size, start + offset_bit, nr, 0, 0);
	if (start_bit != offset_bit)
		start_bit = size;
	return start_bit;
}

extern "C" unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
							unsigned int nr, void *, struct gen_pool *, unsigned long)
{
	unsigned long align_mask = roundup_pow_of_two(nr) - 1;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, 0);
}

// The free run with the smallest extent that holds nr bits; a run of
// exactly nr ends the search.
extern "C" unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
					   void *, struct gen_pool *, unsigned long)
{
	unsigned long start_bit = size;
	unsigned long len = size + 1;
	unsigned long index = bitmap_find_next_zero_area_off(map, size, start, nr, 0, 0);
	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);
		if (next_bit - index < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area_off(map, size, next_bit + 1, nr, 0, 0);
	}
	return start_bit;
}

namespace {

void devm_gen_pool_release(struct device *, void *res)
{
	gen_pool_destroy(*static_cast<struct gen_pool **>(res));
}

int devm_gen_pool_match(struct device *, void *res, void *data)
{
	const char *name = (*static_cast<struct gen_pool **>(res))->name;
	if (!data || !name)
		return !data && !name;
	return !strcmp(name, static_cast<const char *>(data));
}

} // namespace

extern "C" struct gen_pool *gen_pool_get(struct device *dev, const char *name)
{
	auto **p = static_cast<struct gen_pool **>(
		devres_find(dev, devm_gen_pool_release, devm_gen_pool_match, const_cast<char *>(name)));
	return p ? *p : nullptr;
}

extern "C" struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid, const char *name)
{
	// A device's pools are told apart by name.
	if (gen_pool_get(dev, name))
		return static_cast<struct gen_pool *>(ERR_PTR(-EINVAL));
	char *pool_name = nullptr;
	if (name) {
		pool_name = kstrdup(name, GFP_KERNEL);
		if (!pool_name)
			return static_cast<struct gen_pool *>(ERR_PTR(-ENOMEM));
	}
	auto **ptr = static_cast<struct gen_pool **>(devres_alloc(devm_gen_pool_release, sizeof(void *), GFP_KERNEL));
	struct gen_pool *pool = ptr ? gen_pool_create(min_alloc_order, nid) : nullptr;
	if (!pool) {
		devres_free(ptr);
		kfree(pool_name);
		return static_cast<struct gen_pool *>(ERR_PTR(-ENOMEM));
	}
	pool->name = pool_name;
	*ptr = pool;
	devres_add(dev, ptr);
	return pool;
}
