// Process management's side of address spaces: the area and space records'
// life cycle, references on a space, and the copy of a space at fork.
#pragma once

#include <ovrin/compiler.h>

struct file;
struct mm_struct;
struct task_struct;
struct vm_area_struct;
struct kmem_cache;

__BEGIN_DECLS
// A zeroed area of mm with no operations of its own and an empty chain
// list; null on failure.
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
// A copy of an area with an empty chain list; null on failure.
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);

// A new, empty address space with one user and one reference; null on
// failure.
struct mm_struct *mm_alloc(void);
// Drops a user: the last one tears the space down and drops a reference.
void mmput(struct mm_struct *mm);
void mmgrab(struct mm_struct *mm);
// Makes next the processor's address space (interrupts off); the switch
// of the translation table itself waits for the space's switch_pending
// to be served once interrupts are on.
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next);
// Drops a reference: the last one frees the page tables and the record.
void mmdrop(struct mm_struct *mm);
void __mmdrop(struct mm_struct *mm);
// Drops a user where the teardown must not run in the caller: the last
// one queues it on the system workqueue.
void mmput_async(struct mm_struct *mm);
// Drops a reference, the freeing done on the system workqueue.
void mmdrop_async(struct mm_struct *mm);
// Takes a user only while the space still has one.
bool mmget_not_zero(struct mm_struct *mm);
// The task's space with a user reference taken; null for none.
struct mm_struct *get_task_mm(struct task_struct *task);
// The space's program file with a reference taken, or null: a file
// whose last reference is going is not taken back.
struct file *get_mm_exe_file(struct mm_struct *mm);
// Makes file (referenced here; null for none) the space's program file
// and drops the old one's reference.
void set_mm_exe_file(struct mm_struct *mm, struct file *file);
// The task's program file with a reference, or null for a kernel thread
// or a task without a space.
struct file *get_task_exe_file(struct task_struct *task);
// How a tracer wants to reach a task (mm_access).
#define PTRACE_MODE_READ 0x01
#define PTRACE_MODE_ATTACH 0x02
#define PTRACE_MODE_NOAUDIT 0x04
#define PTRACE_MODE_FSCREDS 0x08
#define PTRACE_MODE_REALCREDS 0x10
#define PTRACE_MODE_READ_FSCREDS (PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_FSCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_REALCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS)
// The task's address space with a user, when the caller may reach it in
// the mode given: null for a task without one, an error pointer when it
// may not.
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
// Whether the caller may reach task in the mode given (one of READ and
// ATTACH, with one of FSCREDS and REALCREDS).
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
// The child's copy of the parent's space (fork); null on failure.
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);
// The space's dump mode (0 not dumpable, 1 dumpable, 2 readable by root
// only).
void set_dumpable(struct mm_struct *mm, int value);

// membarrier: an address space's registrations (its membarrier_state,
// mirrored in the run queue for the space last switched to).
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY 0x01
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED 0x02
#define MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY 0x04
#define MEMBARRIER_STATE_GLOBAL_EXPEDITED 0x08
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY 0x10
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE 0x20
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY 0x40
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ 0x80
#define MEMBARRIER_FLAG_SYNC_CORE 1
#define MEMBARRIER_FLAG_RSEQ 2
// Exec: the new space starts with no registration.
void membarrier_exec_mmap(struct mm_struct *mm);

// The record caches, and the dump filter of a space made from nothing.
extern struct kmem_cache *mm_cachep;
extern struct kmem_cache *vm_area_cachep;
extern unsigned long default_dump_filter;
int get_dumpable(struct mm_struct *mm);
__END_DECLS
