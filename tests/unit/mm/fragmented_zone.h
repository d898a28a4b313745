// A fragmented 16 MiB zone for compaction: a node of its own (the memory
// tests' allocator put aside meanwhile) whose pages are all taken by an
// owner of movable pages, who then gives every other one back, so that the
// free half lies in single pages with no two free pages side by side.  The
// owner's pages carry a pattern of their slot; its migratepage copies a
// page to its target and records where pages came from and went to.  On
// destruction the owner lets every page go and the node is put back.
//
// No object allocator call may run while the fixture lives (the slab
// pages of the other allocator are not this node's).
#pragma once

#include "mm_env.h"

#include <ovrin/highmem.h>
#include <ovrin/migrate.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>

namespace mmtest {

constexpr unsigned long FRAG_PAGES = NODE_SIZE >> PAGE_SHIFT;

struct movable_owner {
	struct address_space mapping;
	struct page *slot[FRAG_PAGES];
	unsigned long nr;
	unsigned long migrates;
	unsigned long lowest_target, highest_source; // pfns
	bool refuse;				     // migratepage answers -EAGAIN
};

inline movable_owner owner;

inline u32 slot_word(unsigned long i)
{
	return u32(i * 2654435761u);
}

inline bool owner_isolate(struct page *, int)
{
	return true;
}

inline void owner_putback(struct page *)
{
}

inline int owner_migrate(struct address_space *mapping, struct page *newpage, struct page *page, int)
{
	if (owner.refuse)
		return -EAGAIN;
	unsigned long i = page_private(page);
	copy_page(page_address(newpage), page_address(page));
	get_page(newpage);
	__SetPageMovable(newpage, mapping);
	set_page_private(newpage, i);
	owner.slot[i] = newpage;
	owner.migrates++;
	if (page_to_pfn(newpage) < owner.lowest_target)
		owner.lowest_target = page_to_pfn(newpage);
	if (page_to_pfn(page) > owner.highest_source)
		owner.highest_source = page_to_pfn(page);
	__ClearPageMovable(page);
	set_page_private(page, 0);
	put_page(page);
	return 0;
}

inline constexpr struct address_space_operations owner_aops = {
	.migratepage = owner_migrate,
	.isolate_page = owner_isolate,
	.putback_page = owner_putback,
};

class fragmented_zone {
public:
	fragmented_zone()
	{
		// Nothing of the other allocator may wait in the LRU vectors.
		lru_add_drain();
		node_.init();
		node_.release();
		page_group_by_mobility_disabled = 0;
		zone_ = &contig_page_data.node_zones[ZONE_NORMAL];
		owner.mapping = {};
		owner.mapping.a_ops = &owner_aops;
		owner.nr = 0;
		owner.migrates = 0;
		owner.lowest_target = ~0UL;
		owner.highest_source = 0;
		owner.refuse = false;
		while (owner.nr < FRAG_PAGES) {
			struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN | __GFP_NORETRY, 0);
			if (!p)
				break;
			owner.slot[owner.nr++] = p;
		}
		// Every page at an even pfn goes back: single free pages, none
		// with a free buddy.
		for (unsigned long i = 0; i < owner.nr; i++) {
			struct page *p = owner.slot[i];
			if (!(page_to_pfn(p) & 1)) {
				__free_page(p);
				owner.slot[i] = nullptr;
				continue;
			}
			u32 *w = static_cast<u32 *>(page_address(p));
			for (unsigned k = 0; k < PAGE_SIZE / 4; k++)
				w[k] = slot_word(i) + k;
			lock_page(p);
			__SetPageMovable(p, &owner.mapping);
			unlock_page(p);
			set_page_private(p, i);
		}
		drain_local_pages(nullptr);
	}

	~fragmented_zone()
	{
		for (unsigned long i = 0; i < owner.nr; i++)
			release(i);
		drain_local_pages(nullptr);
	}

	fragmented_zone(const fragmented_zone &) = delete;
	fragmented_zone &operator=(const fragmented_zone &) = delete;

	struct zone *zone() const { return zone_; }

	// The owner gives slot i's page back.
	void release(unsigned long i)
	{
		struct page *p = owner.slot[i];
		if (!p)
			return;
		lock_page(p);
		__ClearPageMovable(p);
		unlock_page(p);
		set_page_private(p, 0);
		put_page(p);
		owner.slot[i] = nullptr;
	}

	// Every owned page still holds its slot's pattern.
	bool intact() const
	{
		for (unsigned long i = 0; i < owner.nr; i++) {
			struct page *p = owner.slot[i];
			if (!p)
				continue;
			const u32 *w = static_cast<const u32 *>(page_address(p));
			for (unsigned k = 0; k < PAGE_SIZE / 4; k++)
				if (w[k] != slot_word(i) + k)
					return false;
		}
		return true;
	}

	unsigned long owned() const
	{
		unsigned long n = 0;
		for (unsigned long i = 0; i < owner.nr; i++)
			n += owner.slot[i] != nullptr;
		return n;
	}

	// Free blocks of order or more.
	unsigned long free_blocks_from(unsigned int order) const
	{
		unsigned long n = 0;
		for (unsigned int o = order; o < MAX_ORDER; o++)
			n += zone_->free_area[o].nr_free;
		return n;
	}

private:
	scratch_node node_;
	struct zone *zone_;
};

} // namespace mmtest
