// Page vectors: small batches of page references, so that the LRU lock and
// the allocator are taken once per batch rather than once per page.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/xarray.h>

#define PAGEVEC_SIZE 15

struct page;
struct address_space;

struct pagevec {
	unsigned char nr;
	// The owner already drained the per-CPU vectors once.
	bool percpu_pvec_drained;
	struct page *pages[PAGEVEC_SIZE];
};

__BEGIN_DECLS
void __pagevec_release(struct pagevec *pvec);
void __pagevec_lru_add(struct pagevec *pvec);
void check_move_unevictable_pages(struct pagevec *pvec);
// Drops the value entries, keeping the pages in order.
void pagevec_remove_exceptionals(struct pagevec *pvec);
// Up to nr_entries pages and value entries from index start on, with their
// indexes (the caller asks for at most PAGEVEC_SIZE); how many.
unsigned pagevec_lookup_entries(struct pagevec *pvec, struct address_space *mapping, unsigned long start,
				unsigned nr_entries, unsigned long *indices);
// Fills the vector with pages of [*start, end] and moves *start past the
// last one; how many.
unsigned pagevec_lookup_range(struct pagevec *pvec, struct address_space *mapping, unsigned long *start,
			      unsigned long end);
// Fills the vector with pages of [*index, end] carrying the mark; how many.
unsigned pagevec_lookup_range_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				  unsigned long end, xa_mark_t tag);
// The same with at most max_pages pages (and never more than the vector
// holds).
unsigned pagevec_lookup_range_nr_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				     unsigned long end, xa_mark_t tag, unsigned max_pages);
__END_DECLS

inline void pagevec_init(struct pagevec *pvec)
{
	pvec->nr = 0;
	pvec->percpu_pvec_drained = false;
}

inline void pagevec_reinit(struct pagevec *pvec)
{
	pvec->nr = 0;
}

inline unsigned pagevec_count(const struct pagevec *pvec)
{
	return pvec->nr;
}

inline unsigned pagevec_space(const struct pagevec *pvec)
{
	return PAGEVEC_SIZE - pvec->nr;
}

// Adds a page; the free slots left (0: the vector is full).
inline unsigned pagevec_add(struct pagevec *pvec, struct page *page)
{
	pvec->pages[pvec->nr++] = page;
	return pagevec_space(pvec);
}

inline void pagevec_release(struct pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
