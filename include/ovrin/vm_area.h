// Stand-in header (see stubs/README.md) for the user memory areas of the
// process address spaces: the fields the memory core reads, and the call
// that puts a kernel page into a user area.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define VM_SHARED 0x00000008UL
#define VM_MAYSHARE 0x00000080UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_DONTDUMP 0x04000000UL

struct mm_struct;
struct page;
struct file;
struct vm_area_struct;

typedef unsigned int vm_fault_t;

// A page fault on an area, as its fault operation sees it.
struct vm_fault {
	struct vm_area_struct *vma;
	unsigned int flags;
	unsigned long pgoff;
	unsigned long address;
	struct page *page;
};

// What a file's mapping does on its own: opening a copy of the area,
// closing it, faulting a page in, making a page writable, reading or
// writing another process's view.
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
};

struct vm_area_struct {
	unsigned long vm_start, vm_end;
	struct vm_area_struct *vm_next, *vm_prev;
	unsigned long vm_flags;
	unsigned long vm_pgoff;
	struct mm_struct *vm_mm;
	u32 vm_page_prot;
	const struct vm_operations_struct *vm_ops;
	struct file *vm_file;
	void *vm_private_data;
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
// Removes every user mapping of the file range [start, start + len) (len
// 0: to the end), private copies too when even_cows.
void unmap_mapping_range(struct address_space *mapping, loff_t start, loff_t len, int even_cows);
__END_DECLS
