// Page frames as the rest of the kernel sees them: frame numbers, the memory
// map, kernel addresses of pages, reference counts, compound pages and the
// memory totals.
#pragma once

#include <asm/memory.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/mm_types.h>
#include <ovrin/mmzone.h>
#include <ovrin/page-flags.h>
#include <ovrin/types.h>

#define PAGE_MASK (~((unsigned long)PAGE_SIZE - 1))
#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))

// The zone number's place in page->flags.
#define ZONES_WIDTH 2
#define ZONES_PGSHIFT 30
#define ZONES_MASK ((1UL << ZONES_WIDTH) - 1)

// What a request for user pages asks (the gup_flags argument).
#define GUP_WRITE 0x1	   // the caller will write: fault for writing
#define GUP_TOUCH 0x2	   // mark the page accessed (and dirty for writes)
#define GUP_GET 0x4	   // take a page reference on each page
#define GUP_DUMP 0x8	   // core dump: leave holes and special pages out
#define GUP_FORCE 0x10	   // ignore read/write permission where MAY bits allow
#define GUP_NOWAIT 0x20	   // fault without waiting for I/O
#define GUP_POPULATE 0x40  // fault pages in
#define GUP_HWPOISON 0x100 // a poisoned page is -EHWPOISON, not -EFAULT
#define GUP_NUMA 0x200
#define GUP_MIGRATION 0x400 // wait out a migration entry
#define GUP_TRIED 0x800	    // the retry of a fault that dropped the lock
#define GUP_MLOCK 0x1000    // mlock pages found in locked areas
#define GUP_REMOTE 0x2000   // the space is not the caller's own
#define GUP_COW 0x4000	    // a write fault broke copy-on-write in a read-only area
#define GUP_ANON 0x8000	    // only anonymous areas
#define GUP_LONGTERM 0x10000
#define GUP_PIN 0x40000 // take a pin instead of a reference
#define GUP_FAST_ONLY 0x80000

// A pin is this many references on a page that has no pin count.
#define PIN_REFERENCE_BIAS 1024

// Compound page destructors.
enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};
typedef void compound_page_dtor(struct page *);

struct mm_struct;
struct address_space;
struct anon_vma;
struct ctl_table;
struct file;
struct rlimit;
struct task_struct;
struct vm_area_struct;
struct vm_operations_struct;

struct sysinfo;
__BEGIN_DECLS
// The memory figures of sysinfo (total, free, shared, buffer and high
// memory) in pages, with mem_unit set to the page size.
void si_meminfo(struct sysinfo *val);
// Pages that could be had without swapping (never negative): free pages
// above the reserves, and half of the page cache and of the reclaimable
// kernel memory, each less what the low watermarks keep.
long si_mem_available(void);
// One descriptor per frame from the physical frame offset of RAM on.
extern struct page *mem_map;
// The address of the descriptor of the linear map's page 0 (no such
// page: a base for arithmetic only), so that a linear-map address finds
// its page by one shift and one addition; set with mem_map.
extern unsigned long mem_map_virt_base;
// Installs a memory map and the base derived from it.
void mem_map_set(struct page *map);
extern unsigned long max_mapnr;
extern unsigned long min_low_pfn, max_low_pfn, max_pfn, max_possible_pfn;
extern unsigned long highest_memmap_pfn;
extern void *high_memory;
// The shared page of zeros user mappings start from.
extern struct page *empty_zero_page;
extern atomic_long_t _totalram_pages;
extern unsigned long totalreserve_pages;
extern unsigned long totalhigh_pages_count;
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];

void free_compound_page(struct page *page);
void prep_compound_page(struct page *page, unsigned int order);
void dump_page(struct page *page, const char *reason);
void __dump_page(struct page *page, const char *reason);
void adjust_managed_page_count(struct page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void free_highmem_page(struct page *page);
unsigned long nr_free_buffer_pages(void);
// User pages by address: each returns the number of pages handled, or a
// negative errno when not one was.  "get" takes page references (put_page
// releases them), "pin" takes pins (unpin_user_page).
long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas);
long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas);
long get_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   int *locked);
long pin_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   int *locked);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages, unsigned int gup_flags);
long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages, unsigned int gup_flags);
long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, struct vm_area_struct **vmas, int *locked);
long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, struct vm_area_struct **vmas, int *locked);
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
void unpin_user_page(struct page *page);
void unpin_user_pages(struct page **pages, unsigned long npages);
void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty);
bool try_grab_page(struct page *page, unsigned int flags);
struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags);
int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags, bool *unlocked);
long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, int *locked);
struct page *get_dump_page(unsigned long addr);
unsigned long nr_free_zone_pages(int offset);
void show_free_areas(unsigned int filter, nodemask_t *nodemask);

// Large allocations: kmalloc first, vmalloc when that fails and the flags
// allow sleeping; freed with kvfree.
void *kvmalloc_node(size_t size, gfp_t flags, int node);
// kvmalloc of n elements of size bytes; null when n x size overflows.
void *kvmalloc_array(size_t n, size_t size, gfp_t flags);
void kvfree(const void *addr);
void kvfree_sensitive(const void *addr, size_t len);
void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags);
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);

// The commitment policy of virtual memory.
#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern int sysctl_max_map_count;
extern s64 vm_committed_as;
extern long total_swap_pages;
unsigned long vm_commit_limit(void);
unsigned long vm_memory_committed(void);
void sync_overcommit_as(void);
// Commits pages more of virtual memory: 0, or -ENOMEM (nothing committed).
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
void vm_acct_memory(long pages);
void vm_unacct_memory(long pages);
// The sysctl handlers of "overcommit_memory", "overcommit_ratio" and
// "overcommit_kbytes".
int overcommit_policy_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int overcommit_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int overcommit_kbytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Helpers of the address spaces: the areas' list, an area's close and a
// file's mmap operation, mapping into the current process from kernel
// code (the address or a negative errno as an address value), locked
// memory, a task's command line and the memory-map layout with its
// randomisation.
extern const struct vm_operations_struct dummy_vm_ops;
extern int mmap_rnd_bits, mmap_rnd_bits_min, mmap_rnd_bits_max;
void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev);
void __vma_unlink_list(struct mm_struct *mm, struct vm_area_struct *vma);
void vma_close(struct vm_area_struct *vma);
int mmap_file(struct file *file, struct vm_area_struct *vma);
bool vma_is_stack_for_current(struct vm_area_struct *vma);
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flag,
		      unsigned long offset);
// Faults in the pages of [addr, addr + len) of the current space: 0 or a
// negative errno (errors ignored when asked).
int __mm_populate(unsigned long addr, unsigned long len, int ignore_errors);
// Applies madvise advice to [start, start + len_in) of mm; 0, or -ENOMEM when
// part of the range was unmapped (after advising the rest), or an errno.
int do_madvise(struct mm_struct *mm, unsigned long start, size_t len_in, int behavior);
int expand_downwards(struct vm_area_struct *vma, unsigned long address);
// The area holding addr, a stack grown down to it, or null.
struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr);
int __account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc, struct task_struct *task,
			bool bypass_rlim);
int account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc);
// Copies from (or, with GUP_WRITE, into) another task's or address
// space's memory, faulting pages in: the bytes transferred, short at the
// first page that cannot be had (0 when taking the space's lock was
// interrupted).
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int __access_remote_vm(struct task_struct *tsk, struct mm_struct *mm, unsigned long addr, void *buf, int len,
		       unsigned int gup_flags);
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
// Prints prefix, the last component of the path of the file the current
// task maps at ip, and that area's start and length ("%s%s[%lx+%lx]"), for
// a fault report: nothing when no file is mapped there, or when the
// address space's lock or a page for the path cannot be had at once.
void print_vma_addr(const char *prefix, unsigned long ip);
unsigned long arch_mmap_rnd(void);
unsigned long randomize_stack_top(unsigned long stack_top);
unsigned long randomize_page(unsigned long start, unsigned long range);
unsigned long arch_randomize_brk(struct mm_struct *mm);
void arch_pick_mmap_layout(struct mm_struct *mm, const struct rlimit *rlim_stack);

// How a page is mapped.
struct address_space *page_mapping(struct page *page);
struct address_space *page_mapping_file(struct page *page);
void *page_rmapping(struct page *page);
struct anon_vma *page_anon_vma(struct page *page);
bool page_mapped(struct page *page);
int __page_mapcount(struct page *page);
int memcmp_pages(struct page *page1, struct page *page2);

// Set-up of the page allocator, in start-up order.
void free_area_init(unsigned long *max_zone_pfn);
void build_all_zonelists(struct pglist_data *pgdat);
void mem_init_print_info(const char *str);
void setup_per_cpu_pageset(void);
int init_per_zone_wmark_min(void);
__END_DECLS

// Flags of alloc_large_system_hash.
#define HASHF_EARLY 0x00000001 // from boot memory
#define HASHF_SMALL 0x00000002 // the initial shift is a minimum size
#define HASHF_ZERO 0x00000004  // zeroed

__BEGIN_DECLS
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *hash_shift, unsigned int *hash_mask, unsigned long low_limit,
			      unsigned long high_limit);
__END_DECLS

static __always_inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - mem_map) + PHYS_PFN_OFFSET;
}

static __always_inline struct page *pfn_to_page(unsigned long pfn)
{
	return mem_map + (pfn - PHYS_PFN_OFFSET);
}

__BEGIN_DECLS
// Whether the frame is mapped RAM with an initialised descriptor.
bool pfn_valid(unsigned long pfn);
__END_DECLS

static __always_inline enum zone_type page_zonenum(const struct page *page)
{
	return (enum zone_type)(page->flags >> ZONES_PGSHIFT);
}

static __always_inline struct zone *page_zone(const struct page *page)
{
	return &contig_page_data.node_zones[page_zonenum(page)];
}

static __always_inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= (unsigned long)zone << ZONES_PGSHIFT;
}

inline struct pglist_data *page_pgdat(const struct page *)
{
	return &contig_page_data;
}

inline int page_to_nid(const struct page *)
{
	return 0;
}

// Whether the page lies outside the linear map: a HighMem page, or a
// Movable one when the Movable zone takes its pages from HighMem.
inline bool PageHighMem(const struct page *page)
{
	int idx = page_zonenum(page);
	return idx == ZONE_HIGHMEM || (idx == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM);
}

// Kernel virtual address of a page: the direct mapping for low memory; high
// memory has no address until it is mapped.
inline void *lowmem_page_address(const struct page *page)
{
	return __va(PFN_PHYS(page_to_pfn(page)));
}

// The linear-map address of a low-memory page, or the current permanent
// map of a high-memory page (NULL when it has none).
__BEGIN_DECLS
void *page_address(const struct page *page);
__END_DECLS

// The descriptor of a linear-map address: pfn_to_page(PHYS_PFN(__pa(addr))),
// with the translation's constant parts folded into mem_map_virt_base.
static __always_inline struct page *virt_to_page(const void *addr)
{
	return reinterpret_cast<struct page *>(mem_map_virt_base +
					       ((unsigned long)addr >> PAGE_SHIFT) * sizeof(struct page));
}

// The n-th page of a run of frames (one flat memory map: plain indexing).
inline struct page *nth_page(struct page *page, unsigned long n)
{
	return page + n;
}

// The head page of the (possibly compound) block holding addr.
inline struct page *virt_to_head_page(const void *addr)
{
	return compound_head(virt_to_page(addr));
}

inline bool virt_addr_valid(const void *addr)
{
	unsigned long a = (unsigned long)addr;
	return a >= PAGE_OFFSET && a < (unsigned long)high_memory && pfn_valid(PHYS_PFN(__pa(a)));
}

// The smallest order whose block holds size bytes (size 0 gives 20, as an
// all-ones request would).
inline int get_order(unsigned long size)
{
	if (size == 0)
		return 32 - PAGE_SHIFT;
	size = (size - 1) >> PAGE_SHIFT;
	return size ? 32 - __builtin_clzl(size) : 0;
}

// Reference counts.
static __always_inline int page_ref_count(const struct page *page)
{
	return atomic_read(&page->_refcount);
}

static __always_inline int page_count(const struct page *page)
{
	return atomic_read(&compound_head(page)->_refcount);
}

static __always_inline void set_page_count(struct page *page, int v)
{
	atomic_set(&page->_refcount, v);
}

static __always_inline void init_page_count(struct page *page)
{
	set_page_count(page, 1);
}

static __always_inline void page_ref_inc(struct page *page)
{
	atomic_inc(&page->_refcount);
}

static __always_inline void page_ref_add(struct page *page, int nr)
{
	atomic_add(nr, &page->_refcount);
}

static __always_inline void page_ref_sub(struct page *page, int nr)
{
	atomic_sub(nr, &page->_refcount);
}

static __always_inline int page_ref_sub_return(struct page *page, int nr)
{
	return atomic_sub_return(nr, &page->_refcount);
}

static __always_inline bool page_ref_dec_and_test(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}

static __always_inline bool page_ref_sub_and_test(struct page *page, int nr)
{
	return atomic_sub_and_test(nr, &page->_refcount);
}

inline bool put_page_testzero(struct page *page)
{
	return page_ref_dec_and_test(page);
}

inline void get_page(struct page *page)
{
	page_ref_inc(compound_head(page));
}

// A reference on a page that may be on its way to being freed: none when
// its count already reached zero.
inline bool get_page_unless_zero(struct page *page)
{
	return atomic_inc_not_zero(&page->_refcount);
}

// The offset of an address (or a size) within its page.
inline unsigned long offset_in_page(const void *p)
{
	return reinterpret_cast<unsigned long>(p) & ~PAGE_MASK;
}

inline unsigned long offset_in_page(size_t n)
{
	return n & ~PAGE_MASK;
}

inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc(size, flags | __GFP_ZERO);
}

inline bool PageAnon(const struct page *page)
{
	return (unsigned long)compound_head(page)->mapping & PAGE_MAPPING_ANON;
}

// page_mapping and page_mapping_file, their common answers inline (an
// anonymous page has none, a file page its file's); slab and swap-cache
// pages ask the out-of-line forms.
static __always_inline struct address_space *page_mapping_inline(struct page *page)
{
	struct page *head = compound_head(page);
	if (unlikely(PageSlab(head) || PageSwapCache(head)))
		return page_mapping(page);
	unsigned long mapping = (unsigned long)head->mapping;
	if (mapping & PAGE_MAPPING_ANON)
		return nullptr;
	return (struct address_space *)(mapping & ~PAGE_MAPPING_FLAGS);
}

// page_mapped of a small page inline; compound pages ask the out-of-line form.
static __always_inline bool page_mapped_inline(struct page *page)
{
	if (unlikely(PageCompound(page)))
		return page_mapped(page);
	return atomic_read(&page->_mapcount) >= 0;
}

static __always_inline struct address_space *page_mapping_file_inline(struct page *page)
{
	if (PageSwapCache(page))
		return nullptr;
	return page_mapping_inline(page);
}

inline void page_mapcount_reset(struct page *page)
{
	atomic_set(&page->_mapcount, -1);
}

// Page-table entries mapping the page (for a compound page's part, its
// own and the whole page's).
inline int page_mapcount(struct page *page)
{
	if (unlikely(PageCompound(page)))
		return __page_mapcount(page);
	return atomic_read(&page->_mapcount) + 1;
}

// Compound pages: the first tail page carries the order and destructor.
inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

inline unsigned int compound_nr(const struct page *page)
{
	if (!PageHead(page))
		return 1;
	return page[1].compound_nr;
}

inline void set_compound_page_dtor(struct page *page, enum compound_dtor_id id)
{
	page[1].compound_dtor = (unsigned char)id;
}

inline void set_compound_order(struct page *page, unsigned int order)
{
	page[1].compound_order = (unsigned char)order;
	page[1].compound_nr = 1U << order;
}

inline atomic_t *compound_mapcount_ptr(struct page *page)
{
	return &page[1].compound_mapcount;
}

inline atomic_t *compound_pincount_ptr(struct page *page)
{
	return &page[2].hpage_pinned_refcount;
}

inline void destroy_compound_page(struct page *page)
{
	compound_page_dtors[page[1].compound_dtor](page);
}

// Whether the page came from the emergency reserves (allocated while the
// watermarks were ignored).
inline bool page_is_pfmemalloc(const struct page *page)
{
	return page->index == -1UL;
}

inline void set_page_pfmemalloc(struct page *page)
{
	page->index = -1UL;
}

inline void clear_page_pfmemalloc(struct page *page)
{
	page->index = 0;
}

inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}

inline void totalram_pages_add(long count)
{
	atomic_long_add(count, &_totalram_pages);
}

inline unsigned long totalhigh_pages(void)
{
	return totalhigh_pages_count;
}

__BEGIN_DECLS
// Frees a page whose last reference went: off its LRU list first.
void __put_page(struct page *page);
__END_DECLS

inline void put_page(struct page *page)
{
	page = compound_head(page);
	if (put_page_testzero(page))
		__put_page(page);
}
