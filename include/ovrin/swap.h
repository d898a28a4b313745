// The LRU lists of reclaimable pages: adding pages through the per-CPU
// vectors, aging and moving them, draining the vectors, releasing pages,
// isolating them; the cost counters of reclaim and the swap cluster size.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/types.h>
#include <ovrin/workingset.h>

struct address_space;
struct kvec;
struct pagevec;
struct vm_area_struct;
struct zone;

// How pages are isolated from the LRU lists: refusing pages under
// writeback and dirty ones without a migratepage operation (migration that
// may not wait), taking unevictable ones.
typedef unsigned int isolate_mode_t;
#define ISOLATE_ASYNC_MIGRATE ((isolate_mode_t)0x4)
#define ISOLATE_UNEVICTABLE ((isolate_mode_t)0x8)

__BEGIN_DECLS
extern int page_cluster;
// Weight of anon against file scanning by reclaim (0..200).
extern int vm_swappiness;

void lru_cache_add(struct page *page);
void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma);
void mark_page_accessed(struct page *page);
void rotate_reclaimable_page(struct page *page);
void deactivate_file_page(struct page *page);
void deactivate_page(struct page *page);
void mark_page_lazyfree(struct page *page);
void lru_note_cost(struct lruvec *lruvec, bool file, unsigned int nr_pages);
void lru_note_cost_page(struct page *page);

void lru_add_drain_cpu(int cpu);
void lru_add_drain(void);
void lru_add_drain_all(void);
void lru_add_drain_cpu_zone(struct zone *zone);

void release_pages(struct page **pages, int nr);
void put_pages_list(struct list_head *pages);
void __page_cache_release(struct page *page);

int isolate_lru_page(struct page *page);
// Whether an LRU page may be isolated in the mode given: 0, or -EINVAL
// when it is no LRU page or an unevictable one the mode excludes, -EBUSY
// when the mode refuses it as it is.  The page is then taken with
// isolate_lru_page.
int __isolate_lru_page_prepare(struct page *page, isolate_mode_t mode);
// The same check, then the page is taken where it lies (a reference, its
// LRU flag cleared; the caller moves it off the list under the LRU lock).
int __isolate_lru_page(struct page *page, isolate_mode_t mode);
void putback_lru_page(struct page *page);
bool page_evictable(struct page *page);
unsigned long lruvec_lru_size(struct lruvec *lruvec, enum lru_list lru, int zone_idx);

int get_kernel_pages(const struct kvec *kiov, int nr_segs, int write, struct page **pages);
int get_kernel_page(unsigned long start, int write, struct page **pages);

void swap_setup(void);

// Reclaim's detaching of a locked page-cache page of mapping that only the
// caller and the cache hold: 1 when it left the cache (the caller then owns
// the one reference left), 0 when someone else holds it or it is dirty.
int remove_mapping(struct address_space *mapping, struct page *page);
// Reclaims an isolated list of pages outright (page-out advice): the
// pages freed; the rest go back to the LRU lists.
unsigned long reclaim_pages(struct list_head *page_list);
__END_DECLS

// The list a page sits on: unevictable, else its type's active or
// inactive list.
inline bool page_is_file_lru(const struct page *page)
{
	return !PageSwapBacked(page);
}

inline enum lru_list page_lru_base_type(const struct page *page)
{
	return page_is_file_lru(page) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
}

inline enum lru_list page_lru(const struct page *page)
{
	if (PageUnevictable(page))
		return LRU_UNEVICTABLE;
	enum lru_list lru = page_lru_base_type(page);
	if (PageActive(page))
		lru = (enum lru_list)(lru + 1);
	return lru;
}

inline struct lruvec *mem_cgroup_page_lruvec(struct page *, struct pglist_data *pgdat)
{
	return &pgdat->__lruvec;
}
