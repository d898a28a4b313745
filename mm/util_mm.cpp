// Address-space helpers shared by the loaders, drivers and /proc: mapping
// into the current process from kernel code, the locked-memory account, a
// task's command line, the areas' list, an area's close and a file's mmap
// operation, and the choice of a process's memory-map layout with its
// address randomisation.
#include <asm/mmap.h>
#include <asm/processor.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/personality.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/string.h>

extern "C" {
int mmap_rnd_bits_min = 8;
int mmap_rnd_bits_max = 16;
int mmap_rnd_bits = 8;
// An area's operations after its close: no hook runs again.
constinit const struct vm_operations_struct dummy_vm_ops = {};
}

namespace {

// Stack randomisation: up to 0x7ff pages.
constexpr unsigned long STACK_RND_MASK = 0x7ff;
// The stack top of a task without the 32-bit address-limit personality.
constexpr unsigned long TASK_SIZE_26 = 0x04000000;
constexpr unsigned long MIN_GAP = 128UL << 20;

bool randomised()
{
	return get_current()->flags & PF_RANDOMIZE;
}

bool mmap_is_legacy(const struct rlimit *rlim_stack)
{
	if (get_current()->personality & ADDR_COMPAT_LAYOUT)
		return true;
	if (rlim_stack->rlim_cur == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout;
}

// Top-down layout: the mmap base lies a gap below the stack top, the gap
// being the stack limit plus the guard gap (and the stack's randomisation),
// kept within 128 MiB and five sixths of the stack top.
unsigned long mmap_base(unsigned long rnd, const struct rlimit *rlim_stack)
{
	unsigned long stack_top = (get_current()->personality & ADDR_LIMIT_32BIT) ? TASK_SIZE : TASK_SIZE_26;
	unsigned long max_gap = stack_top / 6 * 5;
	unsigned long gap = rlim_stack->rlim_cur;
	unsigned long pad = stack_guard_gap;
	if (randomised())
		pad += STACK_RND_MASK << PAGE_SHIFT;
	if (gap + pad > gap)
		gap += pad;
	if (gap < MIN_GAP && MIN_GAP < max_gap)
		gap = MIN_GAP;
	else if (gap > max_gap)
		gap = max_gap;
	// The small stack top of the old layout leaves less room than the
	// randomisation spans: the base must stay below the stack.
	if (rnd > stack_top - gap)
		rnd = 0;
	return PAGE_ALIGN(stack_top - gap - rnd);
}

} // namespace

extern "C" unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
				       unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current_mm();
	if (int err = security_mmap_file(file, prot, flag))
		return static_cast<unsigned long>(long(err));
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long populate = 0;
	LIST_HEAD(uf);
	unsigned long ret = do_mmap(file, addr, len, prot, flag, pgoff, &populate, &uf);
	mmap_write_unlock(mm);
	if (populate)
		__mm_populate(ret, populate, 1);
	return ret;
}

extern "C" unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
				 unsigned long flag, unsigned long offset)
{
	unsigned long pages = PAGE_ALIGN(len);
	if (pages < len || offset + pages < offset)
		return -EINVAL;
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

extern "C" int __account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc, struct task_struct *task,
				   bool bypass_rlim)
{
	unsigned long locked_vm = mm->locked_vm;
	int ret = 0;
	if (inc) {
		if (!bypass_rlim) {
			unsigned long limit = task_rlimit(task, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
			// Compared without the sum, which could wrap.
			if (locked_vm > limit || pages > limit - locked_vm)
				ret = -ENOMEM;
		}
		if (!ret)
			mm->locked_vm = locked_vm + pages;
	} else {
		// More released than held: the count stops at zero rather than
		// wrapping to a huge one that would refuse every later lock.
		if (WARN_ON_ONCE(pages > locked_vm))
			pages = locked_vm;
		mm->locked_vm = locked_vm - pages;
	}
	pr_debug("%s: [%d] caller %ps %c%lu %lu/%lu%s\n", "__account_locked_vm", task_pid_nr(task),
		 __builtin_return_address(0), inc ? '+' : '-', pages << PAGE_SHIFT, locked_vm << PAGE_SHIFT,
		 task_rlimit(task, RLIMIT_MEMLOCK), ret ? " - exceeded" : "");
	return ret;
}

extern "C" int account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc)
{
	if (pages == 0 || !mm)
		return 0;
	mmap_write_lock(mm);
	int ret = __account_locked_vm(mm, pages, inc, get_current(), capable(CAP_IPC_LOCK));
	mmap_write_unlock(mm);
	return ret;
}

extern "C" int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	if (buflen <= 0)
		return 0;
	struct mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	int res = 0;
	// Not yet set: the program has not finished starting.
	if (mm->arg_end) {
		unsigned long len = mm->arg_end - mm->arg_start;
		if (len > unsigned(buflen))
			len = unsigned(buflen);
		res = access_process_vm(task, mm->arg_start, buffer, int(len), GUP_FORCE);

		// The program rewrote its argument area without a final NUL:
		// the text runs on into the environment.
		if (res > 0 && buffer[res - 1] != '\0' && len < unsigned(buflen)) {
			int nul = int(strnlen(buffer, size_t(res)));
			if (nul < res) {
				res = nul;
			} else {
				len = mm->env_end - mm->env_start;
				if (len > unsigned(buflen - res))
					len = unsigned(buflen - res);
				int more = access_process_vm(task, mm->env_start, buffer + res, int(len), GUP_FORCE);
				if (more > 0)
					res += more;
				res = int(strnlen(buffer, size_t(res)));
			}
		}
		if (res < 0)
			res = 0;
	}
	mmput(mm);
	return res;
}

extern "C" void vma_close(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close) {
		vma->vm_ops->close(vma);
		vma->vm_ops = &dummy_vm_ops;
	}
}

// A driver whose mmap failed may have set its operations already: none of
// its hooks may run on the area being undone.
extern "C" int mmap_file(struct file *file, struct vm_area_struct *vma)
{
	int err = file->f_op->mmap(file, vma);
	if (err)
		vma->vm_ops = &dummy_vm_ops;
	return err;
}

extern "C" void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev)
{
	struct vm_area_struct *next;
	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		next = mm->mmap;
		mm->mmap = vma;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

extern "C" void __vma_unlink_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
}

extern "C" bool vma_is_stack_for_current(struct vm_area_struct *vma)
{
	unsigned long sp = task_pt_regs(get_current())->ARM_sp;
	return vma->vm_start <= sp && vma->vm_end >= sp;
}

extern "C" unsigned long arch_mmap_rnd(void)
{
	unsigned long rnd = get_random_u32() & ((1UL << mmap_rnd_bits) - 1);
	return rnd << PAGE_SHIFT;
}

extern "C" unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;
	if (randomised())
		random_variable = (get_random_u32() & STACK_RND_MASK) << PAGE_SHIFT;
	return PAGE_ALIGN(stack_top) - random_variable;
}

extern "C" unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (start & ~PAGE_MASK) {
		unsigned long lost = PAGE_ALIGN(start) - start;
		range = range > lost ? range - lost : 0;
		start = PAGE_ALIGN(start);
	}
	if (start > ~0UL - range)
		range = ~0UL - start;
	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;
	return start + ((get_random_u32() % range) << PAGE_SHIFT);
}

extern "C" unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	return randomize_page(mm->brk, 0x02000000);
}

extern "C" void arch_pick_mmap_layout(struct mm_struct *mm, const struct rlimit *rlim_stack)
{
	unsigned long random_factor = randomised() ? arch_mmap_rnd() : 0;
	if (mmap_is_legacy(rlim_stack)) {
		mm->mmap_base = MMAP_LEGACY_BASE + random_factor;
		mm->get_unmapped_area = arch_get_unmapped_area;
	} else {
		mm->mmap_base = mmap_base(random_factor, rlim_stack);
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	}
}
