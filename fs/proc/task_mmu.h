// What one "smaps" record sums up, and the gathering of an area into it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct vm_area_struct;

// Sizes in bytes; the proportional ones are scaled by 4096 (shifted left
// by 12) so that fractional shares survive.
struct mem_size_stats {
	unsigned long resident;
	unsigned long shared_clean;
	unsigned long shared_dirty;
	unsigned long private_clean;
	unsigned long private_dirty;
	unsigned long referenced;
	unsigned long anonymous;
	unsigned long lazyfree;
	unsigned long swap;
	u64 pss;
	u64 pss_anon;
	u64 pss_file;
	u64 pss_shmem;
	u64 pss_locked;
	u64 swap_pss;
	// Count the swapped pages of a shmem file at empty entries and holes.
	bool check_shmem_swap;
};

__BEGIN_DECLS
// Adds what the area maps from start to its end; the caller holds the
// address space's read lock.
void smap_gather_stats(struct vm_area_struct *vma, struct mem_size_stats *mss, unsigned long start);
__END_DECLS
