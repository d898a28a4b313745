// The address space record (stand-in until process address spaces are
// built): only the fields and calls the processor's fault and process code
// uses; the areas are in ovrin/vm_area.h.
#pragma once

#include <asm/mmu.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct list_head;
struct task_struct;

// Area flags.
#define VM_READ 0x00000001
#define VM_WRITE 0x00000002
#define VM_EXEC 0x00000004
#define VM_MAYREAD 0x00000010
#define VM_MAYWRITE 0x00000020
#define VM_MAYEXEC 0x00000040

struct file;

struct mm_struct {
	u32 *pgd = nullptr; // first-level table, 16 KiB
	mm_context_t context = {};
	unsigned long start_stack = 0;
	unsigned long total_vm = 0; // pages mapped
	// The areas in address order, linked through vm_next and vm_prev.
	struct vm_area_struct *mmap = nullptr;
	// Where the free-area search starts, and the search itself.
	unsigned long mmap_base = 0;
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags) = nullptr;
	unsigned long locked_vm = 0; // pages
	unsigned long start_brk = 0, brk = 0;
	unsigned long arg_start = 0, arg_end = 0, env_start = 0, env_end = 0;
	long pgtables_bytes = 0; // second-level tables in use
	int mm_users = 1;
	// Structure references (a kernel thread borrowing the space holds one).
	int mm_count = 1;
	// Bit 0: the address space is live on the CPU.
	unsigned long cpu_bitmap = 0;
	int membarrier_state = 0;
};

// The stack's guard gap: an area that grows down keeps this much free
// below it.
__BEGIN_DECLS
extern unsigned long stack_guard_gap;
__END_DECLS

static inline unsigned long vm_start_gap(const struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;
	if (vma->vm_flags & VM_GROWSDOWN) {
		start -= stack_guard_gap;
		if (start > vma->vm_start)
			start = 0;
	}
	return start;
}

// Second-level tables held by an address space, counted in bytes of
// entries (a table page serves 512).
static inline void mm_inc_nr_ptes(struct mm_struct *mm)
{
	mm->pgtables_bytes += 512 * sizeof(u32);
}

static inline void mm_dec_nr_ptes(struct mm_struct *mm)
{
	mm->pgtables_bytes -= 512 * sizeof(u32);
}

// A mapping of kernel pages that the kernel installs into processes.
struct vm_special_mapping {
	const char *name;
	// The kernel addresses of the pages mapped.
	void **pages;
	// Called when the user moves the mapping.
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

// A free-range request (vm_unmapped_area): length bytes between the limits,
// the highest such range when top-down, else the lowest.
#define VM_UNMAPPED_AREA_TOPDOWN 1
struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

__BEGIN_DECLS
// Frees an address space whose last structure reference went.
void __mmdrop(struct mm_struct *mm);
// Copies the kernel's vmalloc-area entries into the address space's table.
void __check_vmalloc_seq(struct mm_struct *mm);
// The address space's lock for writing; -EINTR when a fatal signal came
// while waiting.
int mmap_write_lock_killable(struct mm_struct *mm);
void mmap_write_lock(struct mm_struct *mm);
void mmap_write_unlock(struct mm_struct *mm);
// The start of a free range (see vm_unmapped_area_info) in the current
// address space, or -ENOMEM as an address value.
unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
// Maps into the current address space with its lock held for writing: the
// address or a negative errno as an address value; *populate is how much
// of the new mapping must be faulted in at once.
unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf);
// Faults in the pages of [addr, addr + len).
int __mm_populate(unsigned long addr, unsigned long len, int ignore_errors);
// Gives an empty first-level pair of mm's table a second-level table; 0 or
// -ENOMEM.
int __pte_alloc(struct mm_struct *mm, u32 *pmd);
// Calls fn for every page entry of [addr, addr + size) in mm's tables
// (missing second-level tables are made); the first non-zero result, or
// an allocation error, ends the walk and is returned, else 0.
typedef int (*pte_fn_t)(u32 *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);
// A reference on a task's address space (null when it has none), dropped
// with mmput.
struct mm_struct *get_task_mm(struct task_struct *task);
void mmput(struct mm_struct *mm);
// Copies from another task's memory; the bytes copied.
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
// A free range of len bytes, at addr when that is free; a negative errno
// as an address value when none is.
unsigned long get_unmapped_area(void *file, unsigned long addr, unsigned long len,
				unsigned long pgoff, unsigned long flags);
// Maps the special mapping's pages at addr; the new area or an error pointer.
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
						unsigned long len, unsigned long flags,
						const struct vm_special_mapping *mapping);
__END_DECLS
