// The test images' own start-up (start.S, platform.cpp, memory.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/types.h>

struct mm_struct;
struct page;

__BEGIN_DECLS
// Entered from start.S with the MMU off, on the image's stack.
__noreturn void unit_main(void);
// Every exception the image does not expect ends here (start.S): kind 1
// undefined instruction, 3 prefetch abort, 4 data abort, 0 other.
__noreturn void unit_trap(unsigned long addr, unsigned kind, unsigned long spsr);
// The "ovtest=FILTER" option the image was started with (see ovtest.h for
// the filter), or null: from the semihosting command line under QEMU
// (-append), from the boot data r2 pointed at on entry on the board
// simulator (--bootargs: the device tree's or the ATAG list's command line).
const char *unit_case_filter(void);
// The "ovtest_seed=N" option (decimal; 0 when absent or not a number: the
// order as written), read from the command line unit_case_filter fetched.
unsigned long unit_case_seed(void);
// On a trap or panic no test expected, on a thread other than the runner:
// ends that thread and has the runner report the trap (as
// ovtest_case_crashed does) when it next runs.  Returns on the runner.
void unit_leave_trapped_thread(const char *what);
// The board simulator's checks of the kernel (ovrin-sim --check), from its
// configuration register: whether a use of freed memory, an access past
// an object or a bad free stops the run (memory), and whether a lock
// order inversion does (locks).  A case that does such a thing on purpose,
// to see what the kernel makes of it, leaves that part out then; under
// QEMU, never.
bool unit_sim_checks_memory(void);
bool unit_sim_checks_locks(void);
// How many freed slab objects the memory checks hold back from reuse now:
// the kernel freed them, its allocator still counts them as out (0 when
// the checks are off, and under QEMU).
unsigned long unit_sim_held_objects(void);
// r2 at entry (start.S).
extern unsigned long unit_boot_r2;
// What the scheduler clock reads, in nanoseconds (platform.cpp registers
// it as the clock's counter before the clock starts): it stands still
// unless a test moves it, so that no task gains on another by running.
extern u64 unit_sched_clock_ns;
// A runnable kernel thread, child of the caller (or a thread of its group
// with CF_SAME_GROUP in clone_flags), that runs fn(arg) and exits with its
// result (the task, or an error pointer); the runner's children are reaped
// as they exit (threads.cpp).
struct task_struct *unit_thread_create(int (*fn)(void *), void *arg, unsigned long clone_flags);
// Kernel-thread creations of the code under test (kthread_record.cpp,
// --wrap=kthread_create_on_node): the next one fails with
// unit_kthread_fail (then cleared); unit_kthread_made counts those made,
// unit_kthread_last_name is the last name asked for; with
// unit_kthread_inline set (cleared before each case), a thread the runner
// asks for runs its function at once in the runner, which cannot wait for
// a thread (the crypto cases' probe and self-test threads).
extern bool unit_kthread_inline;
extern int unit_kthread_fail;
extern unsigned int unit_kthread_made;
extern char unit_kthread_last_name[16];
__printf(4, 5) struct task_struct *__wrap_kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
								 const char namefmt[], ...);
// Page-table allocations from other files than the allocator's own
// (pte_alloc_gate.cpp, --wrap=__pte_alloc): while unit_pte_alloc_fail is
// above 0, each one fails with -ENOMEM and counts it down.
extern int unit_pte_alloc_fail;
// (A first-level entry, pmd_t, is a u32.)
int __wrap___pte_alloc(struct mm_struct *mm, u32 *pmd);
int __real___pte_alloc(struct mm_struct *mm, u32 *pmd);
// Capabilities the current task is refused whatever its credentials say
// (bit n: capability n), through a capability hook ahead of the security
// modules that unit_caps_denied_init installs after they start
// (caps_denied.cpp).
extern unsigned long long stub_caps_denied;
// Function tracing's site writers (ftrace_site_gate.cpp, --wrap): while
// unit_ftrace_sites_writable is set, sites in the image's data are
// written, each write counted in unit_ftrace_site_writes.
struct dyn_ftrace;
struct module;
extern bool unit_ftrace_sites_writable;
extern unsigned int unit_ftrace_site_writes;
int __wrap_ftrace_make_nop(struct module *mod, struct dyn_ftrace *rec, unsigned long addr);
int __real_ftrace_make_nop(struct module *mod, struct dyn_ftrace *rec, unsigned long addr);
int __wrap_ftrace_make_call(struct dyn_ftrace *rec, unsigned long addr);
int __real_ftrace_make_call(struct dyn_ftrace *rec, unsigned long addr);
int __wrap_ftrace_modify_call(struct dyn_ftrace *rec, unsigned long old_addr, unsigned long addr);
int __real_ftrace_modify_call(struct dyn_ftrace *rec, unsigned long old_addr, unsigned long addr);
void unit_caps_denied_init(void);
// Module requests the tests' code makes: the last eight names asked for
// and how many in all, recorded by a security hook that answers
// unit_module_request_result (-ENOENT, as when there is no loader; 0 lets
// the request go on to the loader) (module_requests.cpp).
extern char unit_module_requests[8][64];
extern unsigned int unit_module_request_count;
extern int unit_module_request_result;
// Run with each name asked for, as a module's start-up would run (null:
// nothing).
extern void (*unit_module_request_action)(const char *name);
void unit_module_requests_init(void);
// Process 1 (which reaps the orphans handed to it) and the runner's
// children reaped at their end; before the first other thread.
void unit_processes_init(void);

// Defined by the unit cases (tests/unit/kernel/locking/lock_held_test.cpp),
// not by the benchmarks: the image whose cases define it runs with the
// lock-contract checks on (<ovrin/lock_held.h>).
extern const bool unit_lock_checks;
// Brings up memory block, page and slab allocators over the image's RAM
// before any case runs.
void unit_memory_init(void);
// Brings up the file systems, /proc and the control groups as start-up
// does, after the processes' set-up (the initial mount namespace is
// charged against the limits that sets).
void unit_fs_init(void);
// The cache-maintenance table the kernel's machine set-up would copy from
// the processor record, with the cache geometry read (cpu_cache.cpp).
void unit_cpu_cache_init(void);

// Kernel TLB range flushes of the code under test, recorded on their way to
// the real operation (tlb_record.cpp; the images are linked with
// --wrap=flush_tlb_kernel_range): how many, the last range, and whether
// interrupts were masked.
extern unsigned long unit_tlb_flushes, unit_tlb_flush_start, unit_tlb_flush_end;
extern bool unit_tlb_flush_irqs_off;
void __real_flush_tlb_kernel_range(unsigned long start, unsigned long end);
void __wrap_flush_tlb_kernel_range(unsigned long start, unsigned long end);

// Static-key sites rewritten at run time, counted on their way to the
// real rewrite (tlb_record.cpp; --wrap=arch_jump_label_transform).
extern unsigned long unit_jump_label_patches;
void __real_arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void __wrap_arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);

// The batches of pages a teardown's gather releases, recorded on their way
// to the real release (--wrap=free_pages_and_swap_cache): how many, and
// the sizes of the first 16.
extern unsigned long unit_gather_releases;
extern int unit_gather_batch[16];
void __real_free_pages_and_swap_cache(struct page **pages, int nr);
void __wrap_free_pages_and_swap_cache(struct page **pages, int nr);

// The initramfs unpacker's file calls (--wrap=filp_open, fput,
// kernel_write, and the attribute changes on the files it wrote): the
// unpacker tests' fake, or the benchmarks' sink, takes them and hands
// every file not its own to the real call.
struct file;
struct path;
struct timespec64;
struct file *__real_filp_open(const char *filename, int flags, unsigned short mode);
struct file *__wrap_filp_open(const char *filename, int flags, unsigned short mode);
void __real_fput(struct file *file);
void __wrap_fput(struct file *file);
ssize_t __real_kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t __wrap_kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
int __real_vfs_fchown(struct file *file, uid_t user, gid_t group);
int __wrap_vfs_fchown(struct file *file, uid_t user, gid_t group);
int __real_vfs_fchmod(struct file *file, umode_t mode);
int __wrap_vfs_fchmod(struct file *file, umode_t mode);
int __real_vfs_truncate(const struct path *path, loff_t length);
int __wrap_vfs_truncate(const struct path *path, loff_t length);
int __real_vfs_utimes(const struct path *path, struct timespec64 *times);
int __wrap_vfs_utimes(const struct path *path, struct timespec64 *times);

// Device-tree register mappings (--wrap=of_iomap): with the MMU off a
// mapping in the vmalloc space cannot be used, so a test that starts a
// driver on a tree of its own sets the hook, which gives the memory that
// stands for the node's registers (null: the real mapping).
struct device_node;
extern void __iomem *(*unit_iomap_hook)(struct device_node *node, int index);
void __iomem *__real_of_iomap(struct device_node *node, int index);
void __iomem *__wrap_of_iomap(struct device_node *node, int index);
// Unmapping such memory (--wrap=iounmap): the hook answers true for the
// memory it gave, which is then left alone.
extern bool (*unit_iounmap_hook)(volatile void __iomem *addr);
void __real_iounmap(volatile void __iomem *addr);
void __wrap_iounmap(volatile void __iomem *addr);

// Kernel mappings of pages (--wrap=map_kernel_range): untranslated code
// sees at the mapped addresses what the pages held when they were mapped
// (vmap_shadow.cpp).  The protection is a pgprot_t.
int __real_map_kernel_range(unsigned long start, unsigned long size, u32 prot, struct page **pages);
int __wrap_map_kernel_range(unsigned long start, unsigned long size, u32 prot, struct page **pages);

// New process tables (--wrap=pgd_alloc): a test that runs a process with
// the MMU on sets the hook, which adds to each new table the mappings the
// image itself needs (its code and data, the vectors).
struct mm_struct;
extern void (*unit_pgd_hook)(struct mm_struct *mm, u32 *pgd);
u32 *__real_pgd_alloc(struct mm_struct *mm);
u32 *__wrap_pgd_alloc(struct mm_struct *mm);
// Random bytes (--wrap=get_random_bytes): the hook, when set, fills the
// buffer instead of the generator, for output a test compares byte for
// byte.
extern void (*unit_random_hook)(void *buf, int nbytes);
void __real_get_random_bytes(void *buf, int nbytes);
void __wrap_get_random_bytes(void *buf, int nbytes);

// Puts the slab allocator's fault-injection key where its hook and count
// want it: off when a hook took itself away from inside an allocation
// (switch_check.cpp; the runner calls it after every case).
void unit_failslab_settle(void);
// Runs what the last case left pending: RCU callbacks and the threads it
// woke, which may queue more of each (case_state.cpp; before every case
// and after every suite).
void unit_finish_pending_work(void);
// Ends a kernel log line an earlier case left open (a message without its
// newline), so that a case reading the log from its next sequence number
// reads its own records (log_line.cpp; before every case).
void unit_end_open_log_line(void);
// Paints the runner's free stack before a case, and after it says why the
// case left too little of it untouched, or nothing (runner_stack.cpp).
void unit_paint_runner_stack(void);
const char *unit_runner_stack_check(void);
__END_DECLS

namespace unit_image {
// The user windows of the harnesses that turn the MMU on (the entry
// machine, the user-access window) sit here, just above the RAM, hiding
// the one-to-one mapping of those addresses; the vmalloc space, which
// starts above the RAM too, keeps the range as an area of its own from
// start-up on (memory.cpp), so that nothing it hands out lies under them.
constexpr unsigned long USER_WINDOW_BASE = 0x08000000;
constexpr unsigned long USER_WINDOW_SIZE = 2UL << 20;
// The page allocator, brought up the way start-up brings it up, over RAM
// [base, base + size) that the current boot memory map already describes
// with its reservations: address translation made the identity (the MMU
// is off), one Normal zone from base, every frame not reserved handed to
// the buddy allocator, and start-up declared over (every allocation flag
// allowed).  The unit-test image does it once for the memory tests'
// environment (tests/unit/mm/mm_env.cpp), an image without that
// environment for itself (memory.cpp).
void page_allocator_init(phys_addr_t base, phys_addr_t size);
} // namespace unit_image
