// Operations on the areas of an address space: lookups and the per-thread
// cache, linking, merging and splitting, mapping and unmapping, the free
// range search, the space's teardown at exit, and the protections areas
// give their pages.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm_struct.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct anon_vma;
struct file;
struct list_head;
struct rb_node;

// A free-range request: length bytes between the limits (with the start
// congruent to align_offset under align_mask), the highest such range when
// top-down, else the lowest.
#define UNMAPPED_AREA_TOPDOWN 1
struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

__BEGIN_DECLS
extern pgprot_t protection_map[16];
extern int sysctl_legacy_va_layout;
extern bool ignore_rlimit_data;
// The randomisation level exec applies (0 off, 2 full).
extern int randomize_va_space;
int init_user_reserve(void);
int init_admin_reserve(void);

// The first area overlapping [start, end), or null.
struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start, unsigned long end);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);
struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr);
void vmacache_update(unsigned long addr, struct vm_area_struct *vma);
void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, struct rb_node **rb_link,
	      struct rb_node *rb_parent);
int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
void unlink_file_vma(struct vm_area_struct *vma);
pgprot_t vm_get_page_prot(unsigned long vm_flags);
pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags);
int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot);
void vma_set_page_prot(struct vm_area_struct *vma);
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);
int mm_take_all_locks(struct mm_struct *mm);
void mm_drop_all_locks(struct mm_struct *mm);

int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand);
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, void *policy, void *uffd_ctx);
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		      unsigned long pgoff, unsigned long *populate, struct list_head *uf);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf);
unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff);
int __do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf, bool downgrade);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
int __vm_munmap(unsigned long start, size_t len, bool downgrade);
int vm_munmap(unsigned long start, size_t len);
void exit_mmap(struct mm_struct *mm);
// Anonymous heap-style mappings for program loaders; 0 or a negative
// errno.
int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags);
int vm_brk(unsigned long addr, unsigned long len);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
// Changing the access of a range in place (mm/mprotect.cpp): new flags
// for [start, end) inside vma, *pprev left at the area now covering it;
// the entries of a range given new access bits (their number).
int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags);
#define CHANGE_PROT_DIRTY_ACCT 0x1
unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end, pgprot_t newprot,
				unsigned long cp_flags);
// Moving mappings (mm/mremap.cpp): the entries of [old_addr, old_addr +
// len) carried to new_addr (the bytes whose entries moved); the area that
// receives a moved range (made, or merged into; null on failure).
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks);
struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				unsigned long pgoff, bool *need_rmap_locks);
void mmap_init(void);
__END_DECLS

inline unsigned long vma_last_pgoff(const struct vm_area_struct *vma)
{
	return vma->vm_pgoff + vma_pages(vma) - 1;
}
