// Notifications to secondary users of an address space's page tables
// (device MMUs) before entries are invalidated.  No subscriber exists yet:
// every call does nothing.
#pragma once

#include <ovrin/compiler.h>

struct mm_struct;
struct vm_area_struct;

enum mmu_notifier_event {
	MMU_NOTIFY_UNMAP = 0,
	MMU_NOTIFY_CLEAR,
	MMU_NOTIFY_PROTECTION_VMA,
	MMU_NOTIFY_PROTECTION_PAGE,
	MMU_NOTIFY_SOFT_DIRTY,
	MMU_NOTIFY_RELEASE,
	MMU_NOTIFY_MIGRATE,
};

struct mmu_notifier_range {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;
	enum mmu_notifier_event event;
};

static inline void mmu_notifier_range_init(struct mmu_notifier_range *range, enum mmu_notifier_event event,
					   struct mm_struct *mm, unsigned long start, unsigned long end)
{
	range->mm = mm;
	range->start = start;
	range->end = end;
	range->event = event;
}

static inline void mmu_notifier_invalidate_range_start(struct mmu_notifier_range *) {}
static inline void mmu_notifier_invalidate_range_end(struct mmu_notifier_range *) {}
static inline void mmu_notifier_invalidate_range(struct mm_struct *, unsigned long, unsigned long) {}
static inline bool mmu_notifier_clear_flush_young(struct mm_struct *, unsigned long, unsigned long)
{
	return false;
}
static inline void mmu_notifier_release(struct mm_struct *) {}
