// The test address space of user_mm.h.
#include "user_mm.h"

#include <asm/mmap.h>
#include <ovrin/highmem.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/task_work.h>

namespace mmtest {

fault_script script;

namespace {

struct page *script_page;

} // namespace

vm_fault_t scripted_fault(struct vm_fault *vmf)
{
	script.calls++;
	script.address = vmf->address;
	script.flags = vmf->flags;
	if (script.on_fault)
		script.on_fault(vmf);
	if (script.retry_once && (vmf->flags & FAULT_ALLOW_RETRY)) {
		script.retry_once = false;
		mmap_read_unlock(vmf->vma->vm_mm);
		return VM_FAULT_RETRY;
	}
	if (script.result)
		return script.result;
	struct page *page = script.page ? script.page : script_page;
	get_page(page);
	vmf->page = page;
	return 0;
}

const struct vm_operations_struct scripted_ops = {
	.fault = scripted_fault,
};

scripted_file fixture_file;

namespace {

int scripted_mmap(struct file *, struct vm_area_struct *vma)
{
	fixture_file.mmaps++;
	vma->vm_ops = &scripted_ops;
	return 0;
}

const struct file_operations scripted_fops = {
	.mmap = scripted_mmap,
};

} // namespace

struct file *open_scripted_file(unsigned int mode)
{
	scripted_file &f = fixture_file;
	f = {};
	f.inode.i_mode = S_IFREG | 0644;
	init_rwsem(&f.pages.i_mmap_rwsem);
	f.file.f_inode = &f.inode;
	f.file.f_op = &scripted_fops;
	f.file.f_mode = mode;
	f.file.f_mapping = &f.pages;
	// The fixture's own reference, never dropped: the file is static, so
	// the areas' puts must never bring it to zero and queue it for freeing.
	atomic_long_set(&f.file.f_count, 1);
	return &f.file;
}

user_mm::user_mm()
{
	mm_ = mm_alloc();
	// The image's memory ends low, so the kernel's vmalloc window, which
	// starts above it, covers the user addresses the tests map: a switch
	// into a space that missed a kernel mapping change copies the kernel's
	// entries over that window and would wipe the space's own tables.  The
	// space starts as current as the kernel's table.
	mm_->context.vmalloc_seq = init_mm.context.vmalloc_seq;
	mm_->mmap_base = 0x40000000;
	mm_->get_unmapped_area = arch_get_unmapped_area_topdown;
	struct task_struct *t = get_current();
	saved_mm_ = t->mm;
	// The test's task (the runner thread) acts as a user task of this
	// space while the fixture lives: per-thread lookup caches serve only
	// those.
	saved_flags_ = t->flags;
	t->flags &= ~PF_KTHREAD;
	t->mm = mm_;
	t->vmacache = {};
	file_page_ = alloc_page(GFP_KERNEL | __GFP_ZERO);
	script = {};
	script_page = file_page_;
}

user_mm::~user_mm()
{
	exit();
	// As a user task the runner queued its last closes (the space's files,
	// what the case closed) as task work, which a user task runs on its
	// way out to user space: they run here, while what the files live on
	// is still there, rather than in whatever later case runs the list.
	task_work_run();
	struct task_struct *t = get_current();
	t->mm = saved_mm_;
	t->flags = (t->flags & ~PF_KTHREAD) | (saved_flags_ & PF_KTHREAD);
	t->vmacache = {};
	// Whatever the teardown left in the LRU vectors goes back too.
	lru_add_drain();
	file_page_->flags &= ~PAGE_FLAGS_MASK;
	page_mapcount_reset(file_page_);
	__free_page(file_page_);
}

void user_mm::exit()
{
	if (!mm_)
		return;
	// The task leaves it first: a space that is not live needs no cache
	// or TLB upkeep.
	get_current()->mm = nullptr;
	mmput(mm_);
	mm_ = nullptr;
}

struct vm_area_struct *user_mm::add(unsigned long start, unsigned long end, unsigned long flags,
				    const struct vm_operations_struct *ops, struct file *file, unsigned long pgoff)
{
	struct vm_area_struct *vma = vm_area_alloc(mm_);
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_flags = flags | ((flags & VM_ACCESS_FLAGS) << 4);
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	if (file) {
		vma->vm_file = get_file(file);
		vma->vm_pgoff = pgoff;
	}
	mmap_write_lock(mm_);
	int err = insert_vm_struct(mm_, vma);
	mmap_write_unlock(mm_);
	if (err) {
		if (file)
			fput(file);
		vm_area_free(vma);
		return nullptr;
	}
	vm_stat_account(mm_, vma->vm_flags, long(vma_pages(vma)));
	return vma;
}

vm_fault_t user_mm::fault(unsigned long addr, unsigned int flags)
{
	vm_fault_t ret;
	mmap_read_lock(mm_);
	for (;;) {
		struct vm_area_struct *vma = find_vma(mm_, addr);
		if (!vma || vma->vm_start > addr) {
			mmap_read_unlock(mm_);
			return VM_FAULT_SIGSEGV;
		}
		ret = handle_mm_fault(vma, addr, flags, nullptr);
		if (!(ret & VM_FAULT_RETRY))
			break;
		flags |= FAULT_TRIED;
		mmap_read_lock(mm_);
	}
	mmap_read_unlock(mm_);
	return ret;
}

pte_t user_mm::pte(unsigned long addr) const
{
	pmd_t *pmd = pmd_offset(mm_, addr);
	if (pmd_none(pmd) || pmd_bad(pmd))
		return 0;
	pte_t *ptep = pte_offset_map(pmd, addr);
	pte_t v = *ptep;
	pte_unmap(ptep);
	return v;
}

struct page *user_mm::page_at(unsigned long addr) const
{
	pte_t v = pte(addr);
	return pte_present(v) ? pfn_to_page(pte_pfn(v)) : nullptr;
}

unsigned long present_entries(const user_mm &um, unsigned long start, unsigned long end)
{
	unsigned long n = 0;
	for (unsigned long a = start; a < end; a += PAGE_SIZE)
		n += pte_present(um.pte(a));
	return n;
}

} // namespace mmtest
