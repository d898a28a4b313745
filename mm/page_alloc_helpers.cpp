// Small allocation helpers on top of the buddy allocator: kernel addresses
// of fresh pages, exact-size allocations, splitting blocks, and the page
// fragment cache of the network stack.
#include "internal.h"

#include <ovrin/bug.h>

namespace {

void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + PAGE_ALIGN(size);
		split_page(virt_to_page((void *)addr), order);
		while (used < alloc_end) {
			free_page(used);
			used += PAGE_SIZE;
		}
	}
	return (void *)addr;
}

constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = 32768;
constexpr unsigned int PAGE_FRAG_CACHE_MAX_ORDER = 3;

struct page *__page_frag_cache_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = gfp_mask;
	gfp_mask |= __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	struct page *page = alloc_pages_node(NUMA_NO_NODE, gfp_mask, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (unlikely(!page))
		page = alloc_pages_node(NUMA_NO_NODE, gfp, 0);
	nc->va = page ? page_address(page) : nullptr;
	return page;
}

} // namespace

extern "C" {

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);
	if (!page)
		return 0;
	return (unsigned long)page_address(page);
}

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

void split_page(struct page *page, unsigned int order)
{
	for (unsigned int i = 1; i < (1U << order); i++)
		set_page_count(page + i, 1);
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = (unsigned)get_order(size);
	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	unsigned long addr = __get_free_pages(gfp_mask, order);
	return make_alloc_exact(addr, order, size);
}

void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask)
{
	unsigned int order = (unsigned)get_order(size);
	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	struct page *p = alloc_pages_node(nid, gfp_mask, order);
	if (!p)
		return nullptr;
	return make_alloc_exact((unsigned long)page_address(p), order, size);
}

void *page_frag_alloc(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask)
{
	unsigned int size = PAGE_SIZE;
	struct page *page;
	int offset;

	if (unlikely(!nc->va)) {
refill:
		page = __page_frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		size = nc->size;
		// One reference per possible fragment, handed out by the bias.
		page_ref_add(page, PAGE_FRAG_CACHE_MAX_SIZE);
		nc->pfmemalloc = page_is_pfmemalloc(page);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		nc->offset = (u16)size;
	}

	offset = (int)nc->offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		page = virt_to_page(nc->va);
		if (!page_ref_sub_and_test(page, (int)nc->pagecnt_bias))
			goto refill;
		if (unlikely(nc->pfmemalloc)) {
			free_the_page(page, compound_order(page));
			goto refill;
		}
		size = nc->size;
		// Every fragment came back: reuse the block.
		set_page_count(page, PAGE_FRAG_CACHE_MAX_SIZE + 1);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		offset = (int)size - (int)fragsz;
		if (unlikely(offset < 0)) {
			// Larger than the block: refuse, and keep the block.
			return nullptr;
		}
	}
	nc->pagecnt_bias--;
	nc->offset = (u16)offset;
	return (char *)nc->va + offset;
}

void page_frag_free(void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));
	if (unlikely(put_page_testzero(page)))
		free_the_page(page, compound_order(page));
}

void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	if (page_ref_sub_and_test(page, (int)count))
		free_the_page(page, compound_order(page));
}

} // extern "C"
