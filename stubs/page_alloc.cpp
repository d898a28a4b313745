// Stand-in for the page allocator until the buddy allocator lands: a 2 MiB
// static arena of page frames, blocks of 2^order frames taken first-fit at
// order-aligned positions.  Enough for the object allocator and its tests:
// compound pages, zeroing, the slab counters and the free-page count.
#include "page_alloc.h"

#include <ovrin/bug.h>
#include <ovrin/string.h>

gfp_t gfp_allowed_mask = 0x7ff33f; // start-up: nothing sleeps or does I/O
bool init_on_alloc = true;
bool init_on_free = false;

namespace {

constexpr unsigned long NR_PAGES = 512;

// Aligned at run time: an aligned array would open a gap before the bss.
u8 arena_space[(NR_PAGES + 1) * PAGE_SIZE];
constexpr unsigned long ARENA_BYTES = NR_PAGES * PAGE_SIZE;

u8 *arena()
{
	return reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(arena_space) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1));
}
struct page frames[NR_PAGES];
bool taken[NR_PAGES];
unsigned long free_count = NR_PAGES;
long node_stat[NR_VM_NODE_STAT_ITEMS];

unsigned long pfn_of(const struct page *page)
{
	unsigned long i = page - frames;
	BUG_ON(i >= NR_PAGES);
	return i;
}

} // namespace

extern "C" struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	if (order >= MAX_ORDER)
		return nullptr;
	unsigned long n = 1UL << order;
	for (unsigned long start = 0; start + n <= NR_PAGES; start += n) {
		unsigned long i = 0;
		while (i < n && !taken[start + i])
			i++;
		if (i < n)
			continue;
		struct page *head = &frames[start];
		for (i = 0; i < n; i++) {
			taken[start + i] = true;
			memset(&frames[start + i], 0, sizeof(struct page));
			frames[start + i]._mapcount = -1;
		}
		head->_refcount = 1;
		if (order && (gfp & __GFP_COMP)) {
			head->flags |= 1UL << PG_head;
			for (i = 1; i < n; i++)
				frames[start + i].compound_head = reinterpret_cast<unsigned long>(head) + 1;
			head[1].compound_dtor = 1;
			head[1].compound_order = u8(order);
			head[1].compound_nr = unsigned(n);
			head[1].compound_mapcount = -1;
		}
		free_count -= n;
		if (want_init_on_alloc(gfp))
			memset(page_address(head), 0, n * PAGE_SIZE);
		return head;
	}
	return nullptr;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	unsigned long start = pfn_of(page);
	unsigned long n = 1UL << order;
	BUG_ON(start & (n - 1));
	for (unsigned long i = 0; i < n; i++) {
		BUG_ON(!taken[start + i]); // freed twice
		BUG_ON(frames[start + i].flags & (1UL << PG_slab));
		taken[start + i] = false;
		memset(&frames[start + i], 0, sizeof(struct page));
	}
	if (init_on_free)
		memset(page_address(page), 0, n * PAGE_SIZE);
	free_count += n;
}

extern "C" void *page_address(const struct page *page)
{
	return arena() + pfn_of(page) * PAGE_SIZE;
}

extern "C" struct page *virt_to_page(const void *addr)
{
	unsigned long off = static_cast<const u8 *>(addr) - arena();
	BUG_ON(off >= ARENA_BYTES);
	return &frames[off >> PAGE_SHIFT];
}

extern "C" unsigned long nr_free_pages(void)
{
	return free_count;
}

extern "C" void mod_node_page_state(void *, enum node_stat_item item, long delta)
{
	node_stat[item] += delta;
}

extern "C" unsigned long node_page_state_pages(enum node_stat_item item)
{
	return node_stat[item];
}

extern "C" bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return (gfp & __GFP_MEMALLOC) && !(gfp & __GFP_NOMEMALLOC);
}
