// Stand-in for memory pools until the allocators' pools are built: the
// reserve is filled at creation, an allocation tries the allocator first
// and falls back on the reserve, and a freed element refills the reserve
// before it goes back.  An empty reserve gives NULL at once: there is no
// waiting for an element to come back.
#include <ovrin/compiler.h>
#include <ovrin/mempool.h>
#include <ovrin/slab.h>

extern "C" __weak void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	while (pool->curr_nr)
		pool->free(pool->elements[--pool->curr_nr], pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

extern "C" __weak mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
					    void *pool_data)
{
	mempool_t *pool = (mempool_t *)kzalloc(sizeof *pool, GFP_KERNEL);
	if (!pool)
		return nullptr;
	pool->elements = (void **)kmalloc(sizeof(void *) * (min_nr ? min_nr : 1), GFP_KERNEL);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	while (pool->curr_nr < min_nr) {
		void *element = alloc_fn(GFP_KERNEL, pool_data);
		if (!element) {
			mempool_destroy(pool);
			return nullptr;
		}
		pool->elements[pool->curr_nr++] = element;
	}
	return pool;
}

extern "C" __weak void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	void *element = pool->alloc(gfp_mask | __GFP_NOWARN, pool->pool_data);
	if (!element && pool->curr_nr)
		element = pool->elements[--pool->curr_nr];
	return element;
}

extern "C" __weak void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	if (pool->curr_nr < pool->min_nr)
		pool->elements[pool->curr_nr++] = element;
	else
		pool->free(element, pool->pool_data);
}

extern "C" __weak void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

extern "C" __weak void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((struct kmem_cache *)pool_data, element);
}
