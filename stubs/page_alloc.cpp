// Stand-in for the buddy allocator until it lands: a 2 MiB static arena of
// page frames with descriptors of their own, blocks of 2^order frames taken
// first-fit at order-aligned positions.  Enough for the object allocator
// and its tests: compound pages, zeroing, the free-page count.  The memory
// map is pointed at the arena's descriptors on first use.
#include "page_alloc.h"

#include <ovrin/bug.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/vmstat.h>

gfp_t gfp_allowed_mask = 0x7ff33f; // start-up: nothing sleeps or does I/O
bool init_on_alloc = true;
bool init_on_free = false;

namespace {

constexpr unsigned long NR_PAGES = 512;

// Aligned at run time: an aligned array would open a gap before the bss.
u8 arena_space[(NR_PAGES + 1) * PAGE_SIZE];
struct page frames[NR_PAGES];
bool taken[NR_PAGES];
bool ready;

u8 *arena()
{
	return reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(arena_space) + PAGE_SIZE - 1) &
				      ~(PAGE_SIZE - 1UL));
}

struct zone *normal_zone()
{
	return &contig_page_data.node_zones[ZONE_NORMAL];
}

void setup()
{
	// The descriptor of frame pfn is mem_map[pfn - PHYS_PFN_OFFSET].
	unsigned long first = PHYS_PFN(__pa(arena()));
	mem_map = frames - (first - PHYS_PFN_OFFSET);
	max_mapnr = first - PHYS_PFN_OFFSET + NR_PAGES;
	zone_page_state_add(NR_PAGES, normal_zone(), NR_FREE_PAGES);
	ready = true;
}

unsigned long index_of(const struct page *page)
{
	unsigned long i = page - frames;
	BUG_ON(i >= NR_PAGES);
	return i;
}

} // namespace

extern "C" struct page *__alloc_pages_nodemask(gfp_t gfp, unsigned int order, int, struct nodemask *)
{
	if (!ready)
		setup();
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
			atomic_set(&frames[start + i]._mapcount, -1);
		}
		atomic_set(&head->_refcount, 1);
		if (order && (gfp & __GFP_COMP)) {
			__SetPageHead(head);
			for (i = 1; i < n; i++)
				set_compound_head(&frames[start + i], head);
			set_compound_page_dtor(head, COMPOUND_PAGE_DTOR);
			set_compound_order(head, order);
			atomic_set(compound_mapcount_ptr(head), -1);
		}
		zone_page_state_add(-long(n), normal_zone(), NR_FREE_PAGES);
		if (want_init_on_alloc(gfp))
			memset(page_address(head), 0, n * PAGE_SIZE);
		return head;
	}
	return nullptr;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	unsigned long start = index_of(page);
	unsigned long n = 1UL << order;
	BUG_ON(start & (n - 1));
	for (unsigned long i = 0; i < n; i++) {
		BUG_ON(!taken[start + i]); // freed twice
		BUG_ON(PageSlab(&frames[start + i]));
		taken[start + i] = false;
		memset(&frames[start + i], 0, sizeof(struct page));
	}
	if (init_on_free)
		memset(page_address(page), 0, n * PAGE_SIZE);
	zone_page_state_add(long(n), normal_zone(), NR_FREE_PAGES);
}

extern "C" bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return (gfp & __GFP_MEMALLOC) && !(gfp & __GFP_NOMEMALLOC);
}
