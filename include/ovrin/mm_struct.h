// The address space of a process: its areas (in an address-ordered list
// and a tree whose nodes know the largest free gap below them), its page
// tables, counters and locks; the address-space lock and the resident-page
// counters; special mappings of kernel pages.
#pragma once

#include <asm/mmu.h>
#include <asm/pgtable.h>
#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/lock_held.h>
#include <ovrin/rbtree.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>
#include <ovrin/workqueue.h>

struct file;
struct task_struct;
struct mmu_notifier_subscriptions;

// Resident-page counters (rss_stat).
enum { MM_FILEPAGES, MM_ANONPAGES, MM_SWAPENTS, MM_SHMEMPAGES, NR_MM_COUNTERS };

// Bits of mm_struct.flags.
#define MMFLAG_OOM_SKIP 21
#define MMFLAG_UNSTABLE 22
// An OOM victim's space its own exit is taking apart: the reaper keeps off.
#define MMFLAG_OOM_TEARDOWN 23
#define MMFLAG_OOM_VICTIM 25
// Shared with another process (not a thread of the same group).
#define MMF_MULTIPROCESS 27

#define AT_VECTOR_SIZE 42

// The user address range: no mapping or page table below the start.
#define USER_SPACE_START 0x2000UL
#define USER_SPACE_END 0xbf000000UL
#define MMAP_LEGACY_BASE 0x40000000UL

// Locking: mmap_lock guards the areas (mmap, mm_rb, map_count,
// vmacache_seqnum, highest_vm_end), the area counts (total_vm, locked_vm,
// data_vm, exec_vm, stack_vm, def_flags), the break and the other layout
// words (start_code to start_stack), exe_file and binfmt: taken for
// writing to change them, for reading to look (page faults read).
// arg_lock guards arg_start to env_end once exec has set them, for the
// readers of /proc/N/cmdline and environ.  page_table_lock guards the
// page-table pages (pgd and the tables below; the entries of a table are
// changed under its own lock, which on this build is page_table_lock too)
// and pgtables_bytes.  mmlist is guarded by mmlist_lock (mm/), ioctx_table
// by ioctx_lock.  mm_users, mm_count, has_pinned, pinned_vm, rss_stat and
// tlb_flush_pending are atomic; write_protect_seq is changed under
// mmap_lock for writing; flags are changed with atomic bit operations.
// The rest is set at creation or exec, before anyone else can see it.
struct mm_struct {
	struct vm_area_struct *mmap; // lowest area
	struct rb_root mm_rb;
	// Bumped whenever an area leaves the tree: older per-thread caches are
	// stale.
	u64 vmacache_seqnum;
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	unsigned long task_size;
	unsigned long highest_vm_end;
	pmd_t *pgd; // first-level table, 16 KiB
	atomic_t membarrier_state;
	atomic_t mm_users; // threads and remote users
	atomic_t mm_count; // references to the record itself
	atomic_t has_pinned;
	atomic_long_t pgtables_bytes;
	int map_count;
	spinlock_t page_table_lock; // every page-table page of this space
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic64_t pinned_vm;
	unsigned long data_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long def_flags;
	// Odd while fork write-protects private pages.
	unsigned int write_protect_seq;
	spinlock_t arg_lock;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[AT_VECTOR_SIZE];
	atomic_long_t rss_stat[NR_MM_COUNTERS];
	void *binfmt;
	mm_context_t context;
	unsigned long flags;
	void *core_state;
	spinlock_t ioctx_lock;
	void *ioctx_table;
	void *user_ns;
	struct file *exe_file;
	struct mmu_notifier_subscriptions *notifier_subscriptions; // none until the first registration
	atomic_t tlb_flush_pending;
	// The last user's release run later, from a context that cannot
	// sleep (mmput_async), or the last reference's (mmdrop_async).
	struct work_struct async_put_work;
	// Bit 0: the space is live on this CPU (cache and TLB upkeep is due).
	unsigned long cpu_bitmap;
};

// A mapping of kernel pages that the kernel installs into processes.
struct vm_fault;

struct vm_special_mapping {
	const char *name; // shown in the process map listing
	// The pages mapped, null-terminated.
	struct page **pages;
	// Provides a page instead of the array when set.
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma, struct vm_fault *vmf);
	// Called when the user moves the mapping.
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

__BEGIN_DECLS
// Copies the kernel's vmalloc-area entries into the address space's table.
void __check_vmalloc_seq(struct mm_struct *mm);
extern struct mm_struct init_mm;
// Bytes kept free below an area that grows down.
extern unsigned long stack_guard_gap;
// The current task's address space, null for a kernel thread.
struct mm_struct *current_mm(void);
// Reports a resident-page counter's new value (the "rss_stat" event).
void mm_trace_rss_stat(struct mm_struct *mm, int member, long count);
__END_DECLS

// Cache and TLB upkeep of the space is due on this CPU: it is the current
// task's, or it is live here (a kernel thread runs on it, so its lines
// and translations are still in the cache and the TLB).
inline bool mm_live_here(const struct mm_struct *mm)
{
	return mm && (mm == current_mm() || (mm->cpu_bitmap & 1));
}

// The address-space lock: readers look up and fault, writers change areas.
inline void mmap_read_lock(struct mm_struct *mm)
{
	down_read(&mm->mmap_lock);
}

inline int mmap_read_lock_killable(struct mm_struct *mm)
{
	return down_read_killable(&mm->mmap_lock);
}

inline bool mmap_read_trylock(struct mm_struct *mm)
{
	return down_read_trylock(&mm->mmap_lock);
}

inline void mmap_read_unlock(struct mm_struct *mm)
{
	up_read(&mm->mmap_lock);
}

inline void mmap_write_lock(struct mm_struct *mm)
{
	down_write(&mm->mmap_lock);
}

// -EINTR when a fatal signal came while waiting.
inline int mmap_write_lock_killable(struct mm_struct *mm)
{
	return down_write_killable(&mm->mmap_lock);
}

inline void mmap_write_unlock(struct mm_struct *mm)
{
	up_write(&mm->mmap_lock);
}

inline void mmap_write_downgrade(struct mm_struct *mm)
{
	downgrade_write(&mm->mmap_lock);
}

inline void mmap_assert_write_locked(struct mm_struct *mm)
{
	lock_held_for_writing(&mm->mmap_lock);
}

// Resident-page counters: one atomic step each, reported as they change.
inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long v = atomic_long_read(&mm->rss_stat[member]);
	return v < 0 ? 0 : (unsigned long)v;
}

inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	long count = atomic_long_add_return(value, &mm->rss_stat[member]);
	mm_trace_rss_stat(mm, member, count);
}

inline void inc_mm_counter(struct mm_struct *mm, int member)
{
	add_mm_counter(mm, member, 1);
}

inline void dec_mm_counter(struct mm_struct *mm, int member)
{
	add_mm_counter(mm, member, -1);
}

inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) + get_mm_counter(mm, MM_SHMEMPAGES);
}

inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

inline void update_hiwater_vm(struct mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}

// Second-level tables held, in bytes of entries (a table page serves 512).
inline void mm_inc_nr_ptes(struct mm_struct *mm)
{
	atomic_long_add(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes);
}

inline void mm_dec_nr_ptes(struct mm_struct *mm)
{
	atomic_long_sub(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes);
}

// Where the gap below an area starts: a stack keeps its guard gap free.
inline unsigned long vm_start_gap(const struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;
	if (vma->vm_flags & VM_GROWSDOWN) {
		start -= stack_guard_gap;
		if (start > vma->vm_start)
			start = 0;
	}
	return start;
}

inline unsigned long vm_end_gap(const struct vm_area_struct *vma)
{
	return vma->vm_end;
}

// The first-level pair of an address in the space's table.
inline pmd_t *pmd_offset_mm(struct mm_struct *mm, unsigned long addr)
{
	return mm->pgd + ((addr >> PGDIR_SHIFT) << 1);
}

__BEGIN_DECLS
// A free range of len bytes, at addr when that is free; a negative errno
// as an address value when none is.
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
// Maps the special mapping's pages at addr; the new area or an error pointer.
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long flags, const struct vm_special_mapping *mapping);
// The same for a bare null-terminated page array: 0 or a negative errno.
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags,
			    struct page **pages);
bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);
__END_DECLS
