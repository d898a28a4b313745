// Stand-in header (see stubs/README.md) for the address-space, LRU and page
// cache trace events ("vm_unmapped_area", "mm_lru_insertion" and
// "mm_lru_activate" of the "pagemap" system, the page-cache and writeback
// error events, the shrinker events of "vmscan"): tracing is not built,
// nothing is recorded.
#pragma once

struct address_space;
struct file;
struct page;
struct shrinker;
struct vm_unmapped_area_info;

static inline void trace_vm_unmapped_area(unsigned long, const struct vm_unmapped_area_info *) {}
static inline void trace_mm_lru_insertion(struct page *, int) {}
static inline void trace_mm_lru_activate(struct page *) {}
static inline void trace_mm_filemap_add_to_page_cache(struct page *) {}
static inline void trace_mm_filemap_delete_from_page_cache(struct page *) {}
static inline void trace_filemap_set_wb_err(struct address_space *, unsigned int) {}
static inline void trace_file_check_and_advance_wb_err(struct file *, unsigned int) {}
static inline void trace_mm_shrink_slab_start(struct shrinker *, void *, int, long, unsigned int, unsigned long,
					      unsigned long long, unsigned long, int)
{
}
static inline void trace_mm_shrink_slab_end(struct shrinker *, int, void *, long, long, int, long) {}
