// Device range faults: a snapshot of the CPU page table over a range, one
// word per page (frame number and flags), faulting pages in where the
// caller asks, for a device that mirrors the address space.  The caller
// holds an interval subscription over the range and the mmap lock, and
// uses the result only if mmu_interval_read_retry says no invalidation
// overtook it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mmu_notifier.h>

// Output bits of an entry (the frame number sits in the low bits).
#define HMM_PFN_VALID (1UL << 31) // the CPU maps it
#define HMM_PFN_WRITE (1UL << 30) // and may write it
#define HMM_PFN_ERROR (1UL << 29) // the address cannot be mapped
#define HMM_PFN_ORDER_SHIFT 24	  // the order field: always 0 here
// Input bits: fault the page in unless valid, or unless writable.
#define HMM_PFN_REQ_FAULT HMM_PFN_VALID
#define HMM_PFN_REQ_WRITE HMM_PFN_WRITE
#define HMM_PFN_FLAGS (0xffUL << HMM_PFN_ORDER_SHIFT)

struct hmm_range {
	struct mmu_interval_notifier *notifier; // covers [start, end)
	unsigned long notifier_seq;		// from mmu_interval_read_begin
	unsigned long start;
	unsigned long end;
	unsigned long *hmm_pfns;      // one per page: request in, result out
	unsigned long default_flags;  // requested of every page
	unsigned long pfn_flags_mask; // which of an entry's own bits count
	void *dev_private_owner;
};

__BEGIN_DECLS
// 0; -EBUSY when the range was invalidated (begin again); -EFAULT when a
// requested page cannot be mapped; -EPERM for a write request on an area
// without write access.
long hmm_range_fault(struct hmm_range *range);
__END_DECLS

inline unsigned long hmm_pfn_to_pfn(unsigned long hmm_pfn)
{
	return hmm_pfn & ~HMM_PFN_FLAGS;
}
