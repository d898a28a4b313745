// The address-space, LRU, page-cache and shrinker trace events: a free
// range found ("vm_unmapped_area"), pages put on and activated on the LRU
// lists ("pagemap": mm_lru_insertion, mm_lru_activate), pages added to and
// deleted from a file's cache and writeback errors set and seen
// ("filemap"), and each shrinker call ("vmscan": mm_shrink_slab_start/end).
#pragma once

#include <ovrin/tracepoint.h>

struct address_space;
struct file;
struct page;
struct shrinker;
struct vm_unmapped_area_info;

DECLARE_TRACE_EVENT(vm_unmapped_area, (unsigned long addr, const struct vm_unmapped_area_info *info), (addr, info))
DECLARE_TRACE_EVENT(mm_lru_insertion, (struct page * page, int lru), (page, lru))
DECLARE_TRACE_EVENT(mm_lru_activate, (struct page * page), (page))
DECLARE_TRACE_EVENT(mm_filemap_add_to_page_cache, (struct page * page), (page))
DECLARE_TRACE_EVENT(mm_filemap_delete_from_page_cache, (struct page * page), (page))
DECLARE_TRACE_EVENT(filemap_set_wb_err, (struct address_space * mapping, unsigned int eseq), (mapping, eseq))
DECLARE_TRACE_EVENT(file_check_and_advance_wb_err, (struct file * file, unsigned int old), (file, old))
DECLARE_TRACE_EVENT(mm_shrink_slab_start,
		    (struct shrinker * shr, void *shrink, int nid, long nr_objects_to_shrink, unsigned int gfp_flags,
		     unsigned long cache_items, unsigned long long delta, unsigned long total_scan, int priority),
		    (shr, shrink, nid, nr_objects_to_shrink, gfp_flags, cache_items, delta, total_scan, priority))
DECLARE_TRACE_EVENT(mm_shrink_slab_end,
		    (struct shrinker * shr, int nid, void *shrink, long unused_scan, long new_scan, int retval,
		     long total_scan),
		    (shr, nid, shrink, unused_scan, new_scan, retval, total_scan))
