// Stand-in header (see stubs/README.md) for the address-space and LRU trace
// events ("vm_unmapped_area", and "mm_lru_insertion" and "mm_lru_activate"
// of the "pagemap" system): tracing is not built, nothing is recorded.
#pragma once

struct page;
struct vm_unmapped_area_info;

static inline void trace_vm_unmapped_area(unsigned long, const struct vm_unmapped_area_info *) {}
static inline void trace_mm_lru_insertion(struct page *, int) {}
static inline void trace_mm_lru_activate(struct page *) {}
