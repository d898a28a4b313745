// zbud: pages of at most two buddies counted in 64-byte chunks, kept on
// lists by their free chunks so that an object goes to the best-filled
// page it fits, and in least-recently-used order for reclaim through the
// owner's evict callback.
#include <ovrin/zbud.h>

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

constexpr unsigned int CHUNK_SHIFT = 6;
constexpr unsigned int CHUNK_SIZE = 1U << CHUNK_SHIFT;
constexpr unsigned int ZHDR_SIZE_ALIGNED = CHUNK_SIZE;
// 63 chunks follow the header's.
constexpr unsigned int NCHUNKS = (PAGE_SIZE - ZHDR_SIZE_ALIGNED) >> CHUNK_SHIFT;

struct zbud_header {
	struct list_head buddy;
	struct list_head lru;
	unsigned int first_chunks;
	unsigned int last_chunks;
	bool under_reclaim;
};
static_assert(sizeof(struct zbud_header) <= ZHDR_SIZE_ALIGNED, "the header fits its chunk");

enum buddy { FIRST, LAST };

unsigned int size_to_chunks(size_t size)
{
	return unsigned((size + CHUNK_SIZE - 1) >> CHUNK_SHIFT);
}

struct zbud_header *init_zbud_page(struct page *page)
{
	auto *zhdr = static_cast<struct zbud_header *>(page_address(page));
	zhdr->first_chunks = 0;
	zhdr->last_chunks = 0;
	INIT_LIST_HEAD(&zhdr->buddy);
	INIT_LIST_HEAD(&zhdr->lru);
	zhdr->under_reclaim = false;
	return zhdr;
}

void free_zbud_page(struct zbud_header *zhdr)
{
	__free_page(virt_to_page(zhdr));
}

unsigned long encode_handle(struct zbud_header *zhdr, enum buddy bud)
{
	unsigned long handle = reinterpret_cast<unsigned long>(zhdr);
	if (bud == FIRST)
		handle += ZHDR_SIZE_ALIGNED;
	else
		handle += PAGE_SIZE - (zhdr->last_chunks << CHUNK_SHIFT);
	return handle;
}

struct zbud_header *handle_to_zbud_header(unsigned long handle)
{
	return reinterpret_cast<struct zbud_header *>(handle & PAGE_MASK);
}

// The first buddy lies right after the header; anything else is the last.
enum buddy handle_to_buddy(unsigned long handle)
{
	return (handle & ~PAGE_MASK) == ZHDR_SIZE_ALIGNED ? FIRST : LAST;
}

unsigned int num_free_chunks(const struct zbud_header *zhdr)
{
	return NCHUNKS - zhdr->first_chunks - zhdr->last_chunks;
}

} // namespace

struct zbud_pool {
	spinlock_t lock;
	struct list_head unbuddied[NCHUNKS];
	struct list_head buddied;
	struct list_head lru;
	u64 pages_nr;
	const struct zbud_ops *ops;
};

extern "C" struct zbud_pool *zbud_create_pool(gfp_t gfp, const struct zbud_ops *ops)
{
	auto *pool = static_cast<struct zbud_pool *>(kzalloc(sizeof(struct zbud_pool), gfp));
	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	for (auto &l : pool->unbuddied)
		INIT_LIST_HEAD(&l);
	INIT_LIST_HEAD(&pool->buddied);
	INIT_LIST_HEAD(&pool->lru);
	pool->pages_nr = 0;
	pool->ops = ops;
	return pool;
}

extern "C" void zbud_destroy_pool(struct zbud_pool *pool)
{
	kfree(pool);
}

extern "C" int zbud_alloc(struct zbud_pool *pool, size_t size, gfp_t gfp, unsigned long *handle)
{
	if (!size || (gfp & __GFP_HIGHMEM))
		return -EINVAL;
	if (size > PAGE_SIZE - ZHDR_SIZE_ALIGNED - CHUNK_SIZE)
		return -ENOSPC;
	unsigned int chunks = size_to_chunks(size);
	struct zbud_header *zhdr = nullptr;
	enum buddy bud = FIRST;

	spin_lock(&pool->lock);
	for (unsigned int i = chunks; i < NCHUNKS; i++) {
		if (!list_empty(&pool->unbuddied[i])) {
			zhdr = list_first_entry(&pool->unbuddied[i], struct zbud_header, buddy);
			list_del(&zhdr->buddy);
			bud = zhdr->first_chunks == 0 ? FIRST : LAST;
			break;
		}
	}
	if (!zhdr) {
		// A new page, allocated without the lock.
		spin_unlock(&pool->lock);
		struct page *page = alloc_page(gfp);
		if (!page)
			return -ENOMEM;
		spin_lock(&pool->lock);
		pool->pages_nr++;
		zhdr = init_zbud_page(page);
		bud = FIRST;
	}

	if (bud == FIRST)
		zhdr->first_chunks = chunks;
	else
		zhdr->last_chunks = chunks;
	if (zhdr->first_chunks == 0 || zhdr->last_chunks == 0)
		list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
	else
		list_add(&zhdr->buddy, &pool->buddied);
	if (!list_empty(&zhdr->lru))
		list_del(&zhdr->lru);
	list_add(&zhdr->lru, &pool->lru);
	*handle = encode_handle(zhdr, bud);
	spin_unlock(&pool->lock);
	return 0;
}

extern "C" void zbud_free(struct zbud_pool *pool, unsigned long handle)
{
	ovrin::spin_lock_guard guard(pool->lock);
	struct zbud_header *zhdr = handle_to_zbud_header(handle);
	if (handle_to_buddy(handle) == FIRST)
		zhdr->first_chunks = 0;
	else
		zhdr->last_chunks = 0;
	// The reclaim that holds the page decides its fate.
	if (zhdr->under_reclaim)
		return;
	list_del(&zhdr->buddy);
	if (zhdr->first_chunks == 0 && zhdr->last_chunks == 0) {
		list_del(&zhdr->lru);
		free_zbud_page(zhdr);
		pool->pages_nr--;
	} else {
		list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
	}
}

extern "C" int zbud_reclaim_page(struct zbud_pool *pool, unsigned int retries)
{
	spin_lock(&pool->lock);
	if (!pool->ops || !pool->ops->evict || list_empty(&pool->lru) || retries == 0) {
		spin_unlock(&pool->lock);
		return -EINVAL;
	}
	for (unsigned int i = 0; i < retries; i++) {
		if (list_empty(&pool->lru))
			break;
		struct zbud_header *zhdr = list_last_entry(&pool->lru, struct zbud_header, lru);
		list_del(&zhdr->lru);
		list_del(&zhdr->buddy);
		zhdr->under_reclaim = true;
		unsigned long first_handle = zhdr->first_chunks ? encode_handle(zhdr, FIRST) : 0;
		unsigned long last_handle = zhdr->last_chunks ? encode_handle(zhdr, LAST) : 0;
		spin_unlock(&pool->lock);

		// The last buddy is evicted only when the first one went.
		int ret = 0;
		if (first_handle)
			ret = pool->ops->evict(pool, first_handle);
		if (!ret && last_handle)
			pool->ops->evict(pool, last_handle);

		spin_lock(&pool->lock);
		zhdr->under_reclaim = false;
		if (zhdr->first_chunks == 0 && zhdr->last_chunks == 0) {
			free_zbud_page(zhdr);
			pool->pages_nr--;
			spin_unlock(&pool->lock);
			return 0;
		}
		if (zhdr->first_chunks == 0 || zhdr->last_chunks == 0)
			list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
		else
			list_add(&zhdr->buddy, &pool->buddied);
		list_add(&zhdr->lru, &pool->lru);
	}
	spin_unlock(&pool->lock);
	return -EAGAIN;
}

extern "C" void *zbud_map(struct zbud_pool *, unsigned long handle)
{
	return reinterpret_cast<void *>(handle);
}

extern "C" void zbud_unmap(struct zbud_pool *, unsigned long)
{
}

extern "C" u64 zbud_get_pool_size(struct zbud_pool *pool)
{
	return pool->pages_nr;
}

namespace {

int __init init_zbud(void)
{
	pr_info("zbud: loaded\n");
	return 0;
}
device_initcall(init_zbud);

} // namespace
