// The address space record (stand-in until process address spaces are
// built): only the fields and calls the processor's fault and process code
// uses; the areas are in ovrin/vm_area.h.
#pragma once

#include <asm/mmu.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

// Area flags.
#define VM_READ 0x00000001
#define VM_WRITE 0x00000002
#define VM_EXEC 0x00000004
#define VM_MAYREAD 0x00000010
#define VM_MAYWRITE 0x00000020
#define VM_MAYEXEC 0x00000040

struct mm_struct {
	u32 *pgd = nullptr; // first-level table, 16 KiB
	mm_context_t context = {};
	unsigned long start_stack = 0;
	unsigned long total_vm = 0; // pages mapped
	// Structure references (a kernel thread borrowing the space holds one).
	int mm_count = 1;
	// Bit 0: the address space is live on the CPU.
	unsigned long cpu_bitmap = 0;
	int membarrier_state = 0;
};

// A mapping of kernel pages that the kernel installs into processes.
struct vm_special_mapping {
	const char *name;
	// The kernel addresses of the pages mapped.
	void **pages;
	// Called when the user moves the mapping.
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

__BEGIN_DECLS
// Frees an address space whose last structure reference went.
void __mmdrop(struct mm_struct *mm);
// Copies the kernel's vmalloc-area entries into the address space's table.
void __check_vmalloc_seq(struct mm_struct *mm);
// The address space's lock for writing; -EINTR when a fatal signal came
// while waiting.
int mmap_write_lock_killable(struct mm_struct *mm);
void mmap_write_unlock(struct mm_struct *mm);
// A free range of len bytes, at addr when that is free; a negative errno
// as an address value when none is.
unsigned long get_unmapped_area(void *file, unsigned long addr, unsigned long len,
				unsigned long pgoff, unsigned long flags);
// Maps the special mapping's pages at addr; the new area or an error pointer.
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
						unsigned long len, unsigned long flags,
						const struct vm_special_mapping *mapping);
__END_DECLS
