// The two special mappings every process has: the vectors page at
// 0xffff0000 ("[vectors]", fixed and on no area list) and the signal page
// ("[sigpage]"), mapped at exec at a random page above the stack start.
#include <asm/elf.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/sigframe.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/vm_area.h>

// The last page the signal page may take: the top page below user space.
#define SIGPAGE_LAST (TASK_SIZE - PAGE_SIZE)

extern "C" {
// Already filled in statically; gate_vma_init is the "arch" level
// initcall that (re)fills it once the start-up sequence runs initcalls.
constinit struct vm_area_struct gate_vma = {
	.vm_start = VECTORS_BASE,
	.vm_end = VECTORS_BASE + PAGE_SIZE,
	.vm_flags = VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYEXEC,
};

int gate_vma_init(void)
{
	gate_vma.vm_start = VECTORS_BASE;
	gate_vma.vm_end = VECTORS_BASE + PAGE_SIZE;
	gate_vma.vm_flags = VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYEXEC;
	return 0;
}
}

extern "C" struct vm_area_struct *get_gate_vma(struct mm_struct *)
{
	return &gate_vma;
}

extern "C" int in_gate_area(struct mm_struct *, unsigned long addr)
{
	return addr >= gate_vma.vm_start && addr < gate_vma.vm_end;
}

extern "C" int in_gate_area_no_mm(unsigned long addr)
{
	return in_gate_area(nullptr, addr);
}

extern "C" const char *arch_vma_name(struct vm_area_struct *vma)
{
	return vma == &gate_vma ? "[vectors]" : nullptr;
}

// --- The signal page -------------------------------------------------------

namespace {
// The signal page, once made, and the array that maps it.
struct page *signal_page[2];

// Where the user moved it: sigreturn trampolines are found from there.
int sigpage_mremap(const struct vm_special_mapping *, struct vm_area_struct *new_vma)
{
	get_current()->mm->context.sigpage = new_vma->vm_start;
	return 0;
}

struct vm_special_mapping sigpage_mapping = {
	.name = "[sigpage]",
	.pages = signal_page,
	.mremap = sigpage_mremap,
};

// A random page from the rounded-up stack start to the top of user
// space; none when the stack starts above that.
unsigned long sigpage_hint(const struct mm_struct *mm)
{
	unsigned long first = (mm->start_stack + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1UL);
	unsigned long last = SIGPAGE_LAST;
	if (first > last)
		return 0;
	if (first == last)
		return first;
	unsigned long slots = ((last - first) >> PAGE_SHIFT) + 1;
	return first + (get_random_u32() % slots) * PAGE_SIZE;
}
} // namespace

extern "C" int arch_setup_additional_pages(void *, int)
{
	struct mm_struct *mm = get_current()->mm;

	if (!signal_page[0])
		signal_page[0] = get_signal_page();
	if (!signal_page[0])
		return -ENOMEM;

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	int ret = 0;
	unsigned long addr = get_unmapped_area(nullptr, sigpage_hint(mm), PAGE_SIZE, 0, 0);
	if (IS_ERR_VALUE(addr)) {
		ret = static_cast<int>(addr);
	} else {
		struct vm_area_struct *vma = _install_special_mapping(
			mm, addr, PAGE_SIZE, VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC,
			&sigpage_mapping);
		if (IS_ERR(vma))
			ret = static_cast<int>(PTR_ERR(vma));
		else
			mm->context.sigpage = addr;
	}
	mmap_write_unlock(mm);
	return ret;
}
