// Stand-in header (see stubs/README.md) for the user memory areas of the
// process address spaces: the fields the memory core reads, and the call
// that puts a kernel page into a user area.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define VM_SHARED 0x00000008UL
#define VM_MAYSHARE 0x00000080UL
#define VM_GROWSDOWN 0x00000100UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_DONTDUMP 0x04000000UL

struct mm_struct;
struct page;
struct vm_area_struct;

struct vm_operations_struct {
	void (*close)(struct vm_area_struct *area);
};

struct vm_area_struct {
	unsigned long vm_start, vm_end;
	struct vm_area_struct *vm_next, *vm_prev;
	unsigned long vm_flags;
	unsigned long vm_pgoff;
	struct mm_struct *vm_mm;
	u32 vm_page_prot;
	const struct vm_operations_struct *vm_ops;
};

// A file's mapping: the user areas that map it (the stand-in keeps up to
// four, in a list instead of the interval tree).
struct address_space {
	struct vm_area_struct *i_mmap[4];
};

__BEGIN_DECLS
// Areas of the mapping whose file range covers a page offset in
// [first, last]: the first, then each next, null at the end.
struct vm_area_struct *vma_interval_tree_iter_first(struct address_space *mapping, unsigned long first,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct address_space *mapping, struct vm_area_struct *vma,
						   unsigned long first, unsigned long last);
// Whether any user area maps the file.
bool mapping_mapped(struct address_space *mapping);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);

// The gate area: the vectors page, mapped in every process but on no area
// list ("[vectors]").
extern struct vm_area_struct gate_vma;
int gate_vma_init(void);
struct vm_area_struct *get_gate_vma(struct mm_struct *mm);
int in_gate_area(struct mm_struct *mm, unsigned long addr);
int in_gate_area_no_mm(unsigned long addr);
// The name the architecture gives an area it made ("[vectors]"), or null.
const char *arch_vma_name(struct vm_area_struct *vma);
__END_DECLS
