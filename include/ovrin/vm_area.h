// User memory areas: the area record and its flags, the operations a
// mapping's owner supplies, and the description of one page fault with the
// fault flags and outcome bits.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

// Area flags.
#define VM_NONE 0x00000000UL
#define VM_READ 0x00000001UL
#define VM_WRITE 0x00000002UL
#define VM_EXEC 0x00000004
#define VM_SHARED 0x00000008UL
#define VM_MAYREAD 0x00000010UL
#define VM_MAYWRITE 0x00000020UL
#define VM_MAYEXEC 0x00000040UL
#define VM_MAYSHARE 0x00000080UL
#define VM_GROWSDOWN 0x00000100UL
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP 0x00000400UL
#define VM_DENYWRITE 0x00000800UL
#define VM_UFFD_WP 0x00001000UL
#define VM_LOCKED 0x00002000UL
#define VM_IO 0x00004000UL
#define VM_SEQREAD 0x00008000UL
#define VM_RANDREAD 0x00010000UL
#define VM_DONTCOPY 0x00020000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_LOCKONFAULT 0x00080000UL
#define VM_ACCOUNT 0x00100000UL
#define VM_NORESERVE 0x00200000UL
#define VM_HUGETLB 0x00400000UL
#define VM_SYNC 0x00800000UL
#define VM_ARCH_1 0x01000000UL
#define VM_WIPEONFORK 0x02000000UL
#define VM_DONTDUMP 0x04000000UL
#define VM_MIXEDMAP 0x10000000UL
#define VM_HUGEPAGE 0x20000000UL
#define VM_NOHUGEPAGE 0x40000000UL
#define VM_MERGEABLE 0x80000000UL

// Never merged, expanded or locked.
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
static_assert(VM_SPECIAL == 0x10044400UL);
#define VM_ACCESS_FLAGS (VM_READ | VM_WRITE | VM_EXEC)
#define VM_LOCKED_CLEAR_MASK (~(VM_LOCKED | VM_LOCKONFAULT))

// Fault flags (vm_fault.flags).
#define FAULT_WRITE 0x01
#define FAULT_MKWRITE 0x02
#define FAULT_ALLOW_RETRY 0x04
#define FAULT_RETRY_NOWAIT 0x08
#define FAULT_KILLABLE 0x10
#define FAULT_TRIED 0x20
#define FAULT_USER 0x40
#define FAULT_REMOTE 0x80
#define FAULT_INTERRUPTIBLE 0x200
// What the abort handler passes for every fault.
#define FAULT_DEFAULT (FAULT_ALLOW_RETRY | FAULT_KILLABLE | FAULT_INTERRUPTIBLE)
static_assert(FAULT_DEFAULT == 0x214);

// Fault outcome bits.
typedef unsigned int vm_fault_t;
#define VM_FAULT_OOM 0x000001
#define VM_FAULT_SIGBUS 0x000002
#define VM_FAULT_MAJOR 0x000004
#define VM_FAULT_WRITE 0x000008
#define VM_FAULT_HWPOISON 0x000010
#define VM_FAULT_HWPOISON_LARGE 0x000020
#define VM_FAULT_SIGSEGV 0x000040
#define VM_FAULT_NOPAGE 0x000100
#define VM_FAULT_LOCKED 0x000200
#define VM_FAULT_RETRY 0x000400
#define VM_FAULT_FALLBACK 0x000800
#define VM_FAULT_DONE_COW 0x001000
#define VM_FAULT_NEEDDSYNC 0x002000
#define VM_FAULT_HINDEX_MASK 0x0f0000
#define VM_FAULT_ERROR                                                                                     \
	(VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE | \
	 VM_FAULT_FALLBACK)
static_assert(VM_FAULT_ERROR == 0x873);

struct anon_vma;
struct file;
struct mm_struct;
struct page;
struct vm_area_struct;
struct vm_fault;

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*huge_fault)(struct vm_fault *vmf, int pe_size);
	// Maps cached pages of [start_pgoff, end_pgoff] without sleeping.
	void (*map_pages)(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	vm_fault_t (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end; // first address after the area
	struct vm_area_struct *vm_next, *vm_prev;
	struct rb_node vm_rb;
	// The largest free gap below an area of this node's subtree.
	unsigned long rb_subtree_gap;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	// Node of the backing file's tree of areas.
	struct {
		struct rb_node rb;
		unsigned long rb_subtree_last;
	} shared;
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops; // null: anonymous memory
	unsigned long vm_pgoff;			   // offset of vm_start in the object, in pages
	struct file *vm_file;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct {
	} vm_userfaultfd_ctx;
};

// One fault at one page of one area.
struct vm_fault {
	struct vm_area_struct *vma;
	unsigned int flags;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address; // page aligned
	pmd_t *pmd;
	pmd_t *pud;
	pte_t orig_pte;
	struct page *cow_page;
	struct page *page;
	pte_t *pte; // mapped entry, or null
	spinlock_t *ptl;
	struct page *prealloc_pte;
};

inline bool vma_is_anonymous(const struct vm_area_struct *vma)
{
	return !vma->vm_ops;
}

inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

// A private mapping that may become writable: writes copy.
inline bool is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

__BEGIN_DECLS
// Makes the area plain anonymous memory (no operations).
void vma_set_anonymous(struct vm_area_struct *vma);
// Puts a kernel page into a user area at addr; 0 or a negative errno.
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
// Inserts *num pages from addr; *num becomes the count not inserted.
int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num);
// Maps the whole area from pages[vm_pgoff] (vm_map_pages) or pages[0].
int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num);
int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num);
// Fault handlers' insertion of raw frames (and, in mixed areas, pages).
vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot);
vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot);
vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
			    pgprot_t prot);
// Maps physical [start, start + len) into the whole area from vm_pgoff.
int vm_iomap_memory(struct vm_area_struct *vma, unsigned long start, unsigned long len);
// The frame of the present entry of address in a VM_IO or VM_PFNMAP area.
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);

// The gate area: the vectors page, mapped in every process but on no area
// list ("[vectors]").
extern struct vm_area_struct gate_vma;
int gate_vma_init(void);
struct vm_area_struct *get_gate_vma(struct mm_struct *mm);
int in_gate_area(struct mm_struct *mm, unsigned long addr);
int in_gate_area_no_mm(unsigned long addr);
// The name the architecture gives an area it made ("[vectors]"), or null.
const char *arch_vma_name(struct vm_area_struct *vma);
// Removes every user mapping of the file range [start, start + len) (len
// 0: to the end), private copies too when even_cows.
void unmap_mapping_range(struct address_space *mapping, loff_t start, loff_t len, int even_cows);
// The same over nr pages from index start (nr 0: to the end).
void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows);
// Removes the user mappings of one locked page-cache page; private copies
// stay.
void unmap_mapping_page(struct page *page);
__END_DECLS
