// Data and prefetch aborts: classification by fault status, the page-fault
// entry into the address-space core, signals for user faults, exception
// table fix-ups for kernel accesses to user memory, the repair of missing
// kernel first-level entries, and the kernel-fault report.
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/extable.h>
#include <asm/fault.h>
#include <asm/head.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/perf_event.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>

#include "mm.h"

namespace {

constexpr unsigned int FSR_CM = 1u << 13;
constexpr unsigned int FSR_FS4 = 1u << 10;
constexpr unsigned int FSR_FS3_0 = 0xf;

// Outcomes of our own, beside the core's VM_FAULT_* bits.
constexpr unsigned int VM_FAULT_BADMAP = 0x010000;
constexpr unsigned int VM_FAULT_BADACCESS = 0x020000;

constexpr unsigned int fsr_fs(unsigned int fsr)
{
	return (fsr & FSR_FS3_0) | (fsr & FSR_FS4) >> 6;
}
static_assert(fsr_fs(0x400) == 16 && fsr_fs(0x40f) == 31 && fsr_fs(0x7) == 7, "status index");

constexpr unsigned long FIRST_USER_ADDRESS_GUARD = 0x2000;

} // namespace

#define UNK(n)                                   \
	{                                        \
		do_bad, SIGBUS, 0, "unknown " #n \
	}

extern "C" {

constinit struct fsr_info fsr_info[32] = {
	{do_bad, SIGSEGV, 0, "vector exception"},
	{do_bad, SIGBUS, BUS_ADRALN, "alignment exception"},
	{do_bad, SIGKILL, 0, "terminal exception"},
	{do_bad, SIGBUS, BUS_ADRALN, "alignment exception"},
	{do_bad, SIGBUS, 0, "external abort on linefetch"},
	{do_translation_fault, SIGSEGV, SEGV_MAPERR, "section translation fault"},
	{do_bad, SIGBUS, 0, "external abort on linefetch"},
	{do_page_fault, SIGSEGV, SEGV_MAPERR, "page translation fault"},
	{do_bad, SIGBUS, 0, "external abort on non-linefetch"},
	{do_bad, SIGSEGV, SEGV_ACCERR, "section domain fault"},
	{do_bad, SIGBUS, 0, "external abort on non-linefetch"},
	{do_bad, SIGSEGV, SEGV_ACCERR, "page domain fault"},
	{do_bad, SIGBUS, 0, "external abort on translation"},
	{do_sect_fault, SIGSEGV, SEGV_ACCERR, "section permission fault"},
	{do_bad, SIGBUS, 0, "external abort on translation"},
	{do_page_fault, SIGSEGV, SEGV_ACCERR, "page permission fault"},
	UNK(16),
	UNK(17),
	UNK(18),
	UNK(19),
	{do_bad, SIGBUS, 0, "lock abort"},
	UNK(21),
	{do_bad, SIGBUS, BUS_OBJERR, "imprecise external abort"},
	UNK(23),
	{do_bad, SIGBUS, 0, "dcache parity error"},
	UNK(25),
	UNK(26),
	UNK(27),
	UNK(28),
	UNK(29),
	UNK(30),
	UNK(31),
};

constinit struct fsr_info ifsr_info[32] = {
	UNK(0),
	UNK(1),
	{do_bad, SIGBUS, 0, "debug event"},
	{do_bad, SIGSEGV, SEGV_ACCERR, "section access flag fault"},
	UNK(4),
	{do_translation_fault, SIGSEGV, SEGV_MAPERR, "section translation fault"},
	{do_bad, SIGSEGV, SEGV_ACCERR, "page access flag fault"},
	{do_page_fault, SIGSEGV, SEGV_MAPERR, "page translation fault"},
	{do_bad, SIGBUS, 0, "external abort on non-linefetch"},
	{do_bad, SIGSEGV, SEGV_ACCERR, "section domain fault"},
	UNK(10),
	{do_bad, SIGSEGV, SEGV_ACCERR, "page domain fault"},
	{do_bad, SIGBUS, 0, "external abort on translation"},
	{do_sect_fault, SIGSEGV, SEGV_ACCERR, "section permission fault"},
	{do_bad, SIGBUS, 0, "external abort on translation"},
	{do_page_fault, SIGSEGV, SEGV_ACCERR, "page permission fault"},
	UNK(16),
	UNK(17),
	UNK(18),
	UNK(19),
	UNK(20),
	UNK(21),
	UNK(22),
	UNK(23),
	UNK(24),
	UNK(25),
	UNK(26),
	UNK(27),
	UNK(28),
	UNK(29),
	UNK(30),
	UNK(31),
};

} // extern "C"

#undef UNK

namespace {

u32 *current_pgd()
{
	return static_cast<u32 *>(phys_to_virt(get_ttbr() & PGD_TABLE_MASK));
}

void record_fault(unsigned long addr, unsigned int fsr)
{
	struct thread_struct *t = task_thread(current);
	t->address = addr;
	t->error_code = fsr;
	t->trap_no = 14;
}

void __do_kernel_fault(struct mm_struct *mm, unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	bust_spinlocks(1);
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unable to handle kernel %s at virtual address %08lx\n",
		 addr < 4096 ? "NULL pointer dereference" : "paging request", addr);
	show_pte(KERN_ALERT, mm, addr);
	die("Oops", regs, int(fsr));
	bust_spinlocks(0);
	make_task_dead(SIGKILL);
}

void __do_user_fault(unsigned long addr, unsigned int fsr, int sig, int code, struct pt_regs *regs)
{
	record_fault(addr, fsr);
	force_sig_fault(sig, code, user_ptr<void>(addr));
	(void)regs;
}

bool is_write_fault(unsigned int fsr)
{
	return (fsr & (FSR_WRITE | FSR_CM)) == FSR_WRITE;
}

unsigned int __do_page_fault(struct mm_struct *mm, unsigned long addr, unsigned int flags, unsigned long vm_flags,
			     struct pt_regs *regs)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return VM_FAULT_BADMAP;
	if (vma->vm_start > addr) {
		if (!(vma->vm_flags & VM_GROWSDOWN) || addr < FIRST_USER_ADDRESS_GUARD || expand_stack(vma, addr))
			return VM_FAULT_BADMAP;
	}
	if (!(vma->vm_flags & vm_flags))
		return VM_FAULT_BADACCESS;
	return handle_mm_fault(vma, addr & ~4095UL, flags, regs);
}

} // namespace

extern "C" int fixup_exception(struct pt_regs *regs)
{
	const struct exception_table_entry *fixup = search_exception_tables(instruction_pointer(regs));
	if (!fixup)
		return 0;
	regs->ARM_pc = fixup->fixup;
	return 1;
}

extern "C" void show_pte(const char *lvl, struct mm_struct *mm, unsigned long addr)
{
	if (!mm)
		mm = &init_mm;
	u32 *pgd = mm->pgd;
	printk("%spgd = %p\n", lvl, static_cast<void *>(pgd));
	if (!pgd)
		return;
	u32 *pmd = &pgd[pmd_pair_index(addr)];
	u32 entry = *pmd;
	printk("%s[%08lx] *pgd=%08llx", lvl, addr, (unsigned long long)entry);
	if (entry == 0) {
		pr_cont("\n");
		return;
	}
	if (entry & PMD_TYPE_SECT) {
		pr_cont("(bad)\n");
		return;
	}
	// The second-level table: the kernel's entries first, then the
	// hardware's further on.  A table outside the linear map cannot be read
	// here (mapping it could fault again).
	unsigned long table_pfn = entry >> PAGE_SHIFT;
	if (table_pfn < PHYS_PFN_OFFSET || table_pfn >= max_low_pfn) {
		pr_cont("\n");
		return;
	}
	const pte_t *pte = pte_offset_kernel(pmd, addr);
	pr_cont(", *pte=%08llx", (unsigned long long)pte[0]);
	pr_cont(", *ppte=%08llx", (unsigned long long)pte[PTE_HWTABLE_PTRS]);
	pr_cont("\n");
}

extern "C" __cold int do_bad_area(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (user_mode(regs)) {
		__do_user_fault(addr, fsr, SIGSEGV, SEGV_MAPERR, regs);
		return 0;
	}
	if (!fixup_exception(regs))
		__do_kernel_fault(current_mm(), addr, fsr, regs);
	return 0;
}

extern "C" int do_page_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (interrupts_enabled(regs))
		arch_local_irq_enable();

	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	if (tsk->pagefault_disabled || preempt_count() || !mm)
		goto no_context;
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, regs, addr);

	{
		unsigned int flags = FAULT_DEFAULT;
		if (user_mode(regs))
			flags |= FAULT_USER;
		unsigned long vm_flags = VM_READ | VM_WRITE | VM_EXEC;
		if (is_write_fault(fsr)) {
			flags |= FAULT_WRITE;
			vm_flags = VM_WRITE;
		} else if (fsr & FSR_LNX_PF) {
			vm_flags = VM_EXEC;
		}

		if (!mmap_read_trylock(mm)) {
			if (!user_mode(regs) && !search_exception_tables(regs->ARM_pc))
				goto no_context;
retry:
			mmap_read_lock(mm);
		} else {
			cond_resched();
		}

		unsigned int fault = __do_page_fault(mm, addr, flags, vm_flags, regs);

		if (fault & VM_FAULT_RETRY) {
			// The core has released the lock.
			bool any_signal = user_mode(regs) &&
					  (current_thread_info()->flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL));
			if (fatal_signal_pending(tsk) || any_signal) {
				if (!user_mode(regs))
					goto no_context;
				return 0;
			}
			if (!(fault & VM_FAULT_ERROR)) {
				flags |= FAULT_TRIED;
				goto retry;
			}
		} else {
			mmap_read_unlock(mm);
		}

		if (!(fault & (VM_FAULT_ERROR | VM_FAULT_BADMAP | VM_FAULT_BADACCESS)))
			return 0;
		if (!user_mode(regs))
			goto no_context;
		if (fault & VM_FAULT_OOM) {
			pagefault_out_of_memory();
			return 0;
		}
		int sig, code;
		if (fault & VM_FAULT_SIGBUS) {
			sig = SIGBUS;
			code = BUS_ADRERR;
		} else {
			sig = SIGSEGV;
			code = fault == VM_FAULT_BADACCESS ? SEGV_ACCERR : SEGV_MAPERR;
		}
		__do_user_fault(addr, fsr, sig, code, regs);
		return 0;
	}

no_context:
	if (!fixup_exception(regs))
		__do_kernel_fault(mm, addr, fsr, regs);
	return 0;
}

extern "C" int do_translation_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (addr < TASK_SIZE)
		return do_page_fault(addr, fsr, regs);
	if (user_mode(regs) || !init_mm.pgd)
		goto bad_area;
	{
		unsigned long index = pmd_pair_index(addr);
		unsigned long half = (addr >> SECTION_SHIFT) & 1;
		u32 *pgd = current_pgd();
		const u32 *pgd_k = init_mm.pgd;
		if (pgd_k[index + half] == 0)
			goto bad_area;
		pgd[index] = pgd_k[index];
		pgd[index + 1] = pgd_k[index + 1];
		armmm::clean_pmd_entry(&pgd[index]);
		return 0;
	}
bad_area:
	do_bad_area(addr, fsr, regs);
	return 0;
}

extern "C" int do_sect_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	do_bad_area(addr, fsr, regs);
	return 0;
}

extern "C" __cold int do_bad(unsigned long, unsigned int, struct pt_regs *)
{
	return 1;
}

extern "C" void hook_fault_code(int nr, int (*fn)(unsigned long, unsigned int, struct pt_regs *), int sig, int code,
				const char *name)
{
	BUG_ON(unsigned(nr) >= ARRAY_SIZE(fsr_info));
	fsr_info[nr] = {fn, sig, code, name};
}

extern "C" void hook_ifault_code(int nr, int (*fn)(unsigned long, unsigned int, struct pt_regs *), int sig, int code,
				 const char *name)
{
	BUG_ON(unsigned(nr) >= ARRAY_SIZE(ifsr_info));
	ifsr_info[nr] = {fn, sig, code, name};
}

extern "C" void do_DataAbort(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	const struct fsr_info *inf = &fsr_info[fsr_fs(fsr)];
	if (!inf->fn(addr, fsr & ~FSR_LNX_PF, regs))
		return;
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unhandled fault: %s (0x%03x) at 0x%08lx\n", inf->name, fsr, addr);
	show_pte(KERN_ALERT, current_mm(), addr);
	arm_notify_die("", regs, inf->sig, inf->code, user_ptr<void>(addr), fsr, 0);
}

extern "C" void do_PrefetchAbort(unsigned long addr, unsigned int ifsr, struct pt_regs *regs)
{
	const struct fsr_info *inf = &ifsr_info[fsr_fs(ifsr)];
	if (!inf->fn(addr, ifsr | FSR_LNX_PF, regs))
		return;
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unhandled prefetch abort: %s (0x%03x) at 0x%08lx\n", inf->name, ifsr, addr);
	arm_notify_die("", regs, inf->sig, inf->code, user_ptr<void>(addr), ifsr, 0);
}

extern "C" bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size)
{
	unsigned long src = reinterpret_cast<unsigned long>(unsafe_src);
	return src >= TASK_SIZE && u64(src) + size <= (u64(1) << 32);
}

// Newer architecture levels reuse some statuses; this processor (v5)
// keeps the tables as they are.
extern "C" int __init exceptions_init(void)
{
	return 0;
}
arch_initcall(exceptions_init);

// Asynchronous aborts have no mask of their own on this processor: only
// the handler is set.
extern "C" void __init early_abt_enable(void)
{
	fsr_info[22].fn = do_bad;
}
