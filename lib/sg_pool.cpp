// Pools of preallocated scatterlist arrays for storage paths, so that I/O
// never waits for memory: five chunk sizes, each a slab cache with a
// memory pool holding a reserve.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mempool.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>

namespace {

struct sg_pool {
	unsigned int size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

constinit sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{8, "sgpool-8", nullptr, nullptr},
	{16, "sgpool-16", nullptr, nullptr},
	{32, "sgpool-32", nullptr, nullptr},
	{64, "sgpool-64", nullptr, nullptr},
	{SG_CHUNK_SIZE, "sgpool-128", nullptr, nullptr},
};

unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	return nents <= 8 ? 0 : get_count_order(nents) - 3;
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp);
}

} // namespace

extern "C" {

void sg_free_table_chained(struct sg_table *table, unsigned int nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	// A one-entry first chunk was never used.
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free);
}

int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned int nents_first_chunk)
{
	BUG_ON(!nents);

	if (first_chunk && nents_first_chunk && (unsigned int)nents <= nents_first_chunk) {
		table->nents = table->orig_nents = nents;
		sg_init_table(table->sgl, nents);
		return 0;
	}
	// A first chunk must hold a real entry besides its chain slot.
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}
	int ret = __sg_alloc_table(table, nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk, GFP_ATOMIC,
				   sg_pool_alloc);
	if (ret)
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

void sg_pool_exit(void)
{
	for (auto &sgp : sg_pools) {
		mempool_destroy(sgp.pool);
		kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

int sg_pool_init(void)
{
	for (auto &sgp : sg_pools) {
		sgp.slab = kmem_cache_create(sgp.name, sgp.size * sizeof(struct scatterlist), 0, SLAB_HWCACHE_ALIGN,
					     nullptr);
		if (!sgp.slab) {
			pr_err("SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		sgp.pool = mempool_create_slab_pool(SG_MEMPOOL_SIZE, sgp.slab);
		if (!sgp.pool) {
			pr_err("SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	sg_pool_exit();
	return -ENOMEM;
}

} // extern "C"

device_initcall(sg_pool_init);
