// DMA pools: blocks of one size carved from coherent buffers of a device.
// Each buffer threads its free blocks through their first word (the offset
// of the next free block), in address order when it is made, skipping the
// block that would end on a boundary or at the buffer's end.  Buffers stay
// with the pool until it is destroyed.  The device's "pools" file lists its
// pools while it has any.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/dmapool.h>
#include <ovrin/list.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "internal.h"

struct dma_pool {
	struct list_head page_list; // buffers, newest first
	spinlock_t lock;
	size_t size; // block size: at least 4, a multiple of the alignment
	struct device *dev;
	size_t allocation; // bytes per buffer: the block size or a page
	size_t boundary;   // blocks never cross a multiple of this in a buffer
	char name[32];
	struct list_head pools; // in the device's dma_pools
};

namespace {

// One coherent buffer.
struct dma_page {
	struct list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use; // blocks handed out
	unsigned int offset; // the first free block; allocation or more: full
};

// The device pool lists and the file's text; creation and destruction
// against the file's registration.
DEFINE_MUTEX(pools_lock);
DEFINE_MUTEX(pools_reg_lock);

__cold ssize_t pools_show(struct device *dev, struct device_attribute *, char *buf)
{
	size_t size = PAGE_SIZE;
	int temp = scnprintf(buf, size, "poolinfo - 0.1\n");
	size -= size_t(temp);
	char *next = buf + temp;

	ovrin::mutex_guard guard(pools_lock);
	struct dma_pool *pool;
	list_for_each_entry(pool, &dev->dma_pools, pools) {
		unsigned pages = 0, blocks = 0;
		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		struct dma_page *page;
		list_for_each_entry(page, &pool->page_list, page_list) {
			pages++;
			blocks += page->in_use;
		}
		spin_unlock_irqrestore(&pool->lock, flags);

		temp = scnprintf(next, size, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				 pages * (pool->allocation / pool->size), pool->size, pages);
		size -= size_t(temp);
		next += temp;
	}
	return PAGE_SIZE - size;
}

DEVICE_ATTR_RO_NAMED(pools, pools_show);

// Threads the free list of a fresh buffer.
void pool_initialise_page(struct dma_pool *pool, struct dma_page *page)
{
	unsigned int offset = 0;
	unsigned int next_boundary = unsigned(pool->boundary);
	do {
		unsigned int next = offset + unsigned(pool->size);
		if (unlikely(next + pool->size >= next_boundary)) {
			next = next_boundary;
			next_boundary += unsigned(pool->boundary);
		}
		*reinterpret_cast<unsigned int *>(static_cast<char *>(page->vaddr) + offset) = next;
		offset = next;
	} while (offset < pool->allocation);
}

struct dma_page *pool_alloc_page(struct dma_pool *pool, gfp_t mem_flags)
{
	auto *page = static_cast<struct dma_page *>(kmalloc(sizeof(struct dma_page), mem_flags & ~__GFP_ZERO));
	if (!page)
		return nullptr;
	unsigned long attrs = (mem_flags & __GFP_NOWARN) ? DMA_ATTR_NO_WARN : 0;
	page->vaddr = dma_alloc_attrs(pool->dev, pool->allocation, &page->dma, mem_flags & ~__GFP_ZERO, attrs);
	if (!page->vaddr) {
		kfree(page);
		return nullptr;
	}
	pool_initialise_page(pool, page);
	page->in_use = 0;
	page->offset = 0;
	return page;
}

struct dma_page *pool_find_page(struct dma_pool *pool, dma_addr_t dma)
{
	struct dma_page *page;
	list_for_each_entry(page, &pool->page_list, page_list) {
		if (dma < page->dma)
			continue;
		if (dma - page->dma < pool->allocation)
			return page;
	}
	return nullptr;
}

void dmam_pool_release(struct device *, void *res)
{
	dma_pool_destroy(*static_cast<struct dma_pool **>(res));
}

int dmam_pool_match(struct device *, void *res, void *match_data)
{
	return *static_cast<struct dma_pool **>(res) == match_data;
}

} // namespace

extern "C" {

struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t boundary)
{
	if (!dev)
		return nullptr;
	if (align == 0)
		align = 1;
	else if (!is_power_of_2(align))
		return nullptr;

	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;
	size = (size + align - 1) & ~(align - 1);

	size_t allocation = size > PAGE_SIZE ? size : PAGE_SIZE;
	if (!boundary)
		boundary = allocation;
	else if (boundary < size || !is_power_of_2(boundary))
		return nullptr;

	auto *retval = static_cast<struct dma_pool *>(kmalloc(sizeof(struct dma_pool), GFP_KERNEL));
	if (!retval)
		return nullptr;
	strscpy(retval->name, name, sizeof retval->name);
	retval->dev = dev;
	INIT_LIST_HEAD(&retval->page_list);
	spin_lock_init(&retval->lock);
	retval->size = size;
	retval->boundary = boundary;
	retval->allocation = allocation;
	INIT_LIST_HEAD(&retval->pools);

	ovrin::mutex_guard reg(pools_reg_lock);
	bool empty;
	{
		ovrin::mutex_guard guard(pools_lock);
		empty = list_empty(&dev->dma_pools);
		list_add(&retval->pools, &dev->dma_pools);
	}
	if (empty && device_create_file(dev, &dev_attr_pools)) {
		{
			ovrin::mutex_guard guard(pools_lock);
			list_del(&retval->pools);
		}
		kfree(retval);
		return nullptr;
	}
	return retval;
}

void dma_pool_destroy(struct dma_pool *pool)
{
	if (unlikely(!pool))
		return;

	{
		ovrin::mutex_guard reg(pools_reg_lock);
		bool empty;
		{
			ovrin::mutex_guard guard(pools_lock);
			list_del(&pool->pools);
			empty = list_empty(&pool->dev->dma_pools);
		}
		if (empty)
			device_remove_file(pool->dev, &dev_attr_pools);
	}

	while (!list_empty(&pool->page_list)) {
		struct dma_page *page = list_first_entry(&pool->page_list, struct dma_page, page_list);
		if (page->in_use)
			// Blocks still in a device's hands: their memory stays.
			dev_err(pool->dev, "%s %s, %p busy\n", "dma_pool_destroy", pool->name, page->vaddr);
		else
			dma_free_attrs(pool->dev, pool->allocation, page->vaddr, page->dma, 0);
		list_del(&page->page_list);
		kfree(page);
	}
	kfree(pool);
}

void *dma_pool_alloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	if (mem_flags & __GFP_DIRECT_RECLAIM)
		cond_resched();

	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	struct dma_page *page = nullptr, *p;
	list_for_each_entry(p, &pool->page_list, page_list) {
		if (p->offset < pool->allocation) {
			page = p;
			break;
		}
	}
	if (!page) {
		// The coherent allocation may sleep: never under the lock.
		spin_unlock_irqrestore(&pool->lock, flags);
		page = pool_alloc_page(pool, mem_flags);
		if (!page)
			return nullptr;
		spin_lock_irqsave(&pool->lock, flags);
		list_add(&page->page_list, &pool->page_list);
	}

	unsigned int offset = page->offset;
	char *retval = static_cast<char *>(page->vaddr) + offset;
	page->in_use++;
	page->offset = *reinterpret_cast<unsigned int *>(retval);
	*handle = page->dma + offset;
	spin_unlock_irqrestore(&pool->lock, flags);

	if (init_on_alloc || (mem_flags & __GFP_ZERO))
		memset(retval, 0, pool->size);
	return retval;
}

void dma_pool_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	struct dma_page *page = pool_find_page(pool, dma);
	if (!page) {
		spin_unlock_irqrestore(&pool->lock, flags);
		if (pool->dev)
			dev_err(pool->dev, "%s %s, %p/%pad (bad dma)\n", "dma_pool_free", pool->name, vaddr, &dma);
		else
			pr_err("%s %s, %p/%pad (bad dma)\n", "dma_pool_free", pool->name, vaddr, &dma);
		return;
	}
	unsigned int offset = unsigned(static_cast<char *>(vaddr) - static_cast<char *>(page->vaddr));
	page->in_use--;
	*static_cast<unsigned int *>(vaddr) = page->offset;
	page->offset = offset;
	spin_unlock_irqrestore(&pool->lock, flags);
}

__cold struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align,
					 size_t allocation)
{
	auto **ptr =
		static_cast<struct dma_pool **>(devres_alloc(dmam_pool_release, sizeof(struct dma_pool *), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	struct dma_pool *pool = *ptr = dma_pool_create(name, dev, size, align, allocation);
	if (pool)
		devres_add(dev, ptr);
	else
		devres_free(ptr);
	return pool;
}

__cold void dmam_pool_destroy(struct dma_pool *pool)
{
	struct device *dev = pool->dev;
	WARN_ON(devres_release(dev, dmam_pool_release, dmam_pool_match, pool));
}

} // extern "C"
