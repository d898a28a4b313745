// What the architecture's fault entry needs of the process address spaces:
// the area lookup and stack growth, the fault core, the address-space lock
// and the fault outcome bits.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/mm_struct.h>
#include <ovrin/vm_area.h>

#define VM_FAULT_OOM 0x000001
#define VM_FAULT_SIGBUS 0x000002
#define VM_FAULT_HWPOISON 0x000010
#define VM_FAULT_HWPOISON_LARGE 0x000020
#define VM_FAULT_SIGSEGV 0x000040
#define VM_FAULT_RETRY 0x000400
#define VM_FAULT_FALLBACK 0x000800
#define VM_FAULT_ERROR 0x000873

#define FAULT_FLAG_WRITE 0x01
#define FAULT_FLAG_ALLOW_RETRY 0x04
#define FAULT_FLAG_KILLABLE 0x10
#define FAULT_FLAG_TRIED 0x20
#define FAULT_FLAG_USER 0x40
#define FAULT_FLAG_INTERRUPTIBLE 0x200
#define FAULT_FLAG_DEFAULT (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE)

struct pt_regs;


__BEGIN_DECLS
extern struct mm_struct init_mm;
// The current task's address space, null for a kernel thread.
struct mm_struct *current_mm(void);
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
int expand_stack(struct vm_area_struct *vma, unsigned long address);
unsigned int handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			     struct pt_regs *regs);
bool mmap_read_trylock(struct mm_struct *mm);
void mmap_read_lock(struct mm_struct *mm);
void mmap_read_unlock(struct mm_struct *mm);
bool faulthandler_disabled(void);
void pagefault_out_of_memory(void);
__END_DECLS
