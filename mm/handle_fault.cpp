// Page faults of user areas: finding or making the entry, the zero page
// for anonymous reads and a zeroed page for writes, file pages through the
// area's operations (with fault-around of cached neighbours), the access
// bits of present entries, the outcome accounting; and the report of a
// corrupt entry.
#include "internal.h"
#include "fault_internal.h"

#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/debugfs.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pagemap.h>
#include <ovrin/perf_event.h>
#include <ovrin/pgtable.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

extern "C" {
unsigned long zero_pfn;
unsigned long fault_around_bytes = 65536;
}

extern "C" vm_fault_t do_page_mkwrite(struct vm_fault *vmf)
{
	struct page *page = vmf->page;
	struct file *file = vmf->vma->vm_file;
	unsigned int old_flags = vmf->flags;
	vmf->flags = FAULT_WRITE | FAULT_MKWRITE;
	// A swap file's pages belong to the swap code.
	if (file && file->f_inode && (file->f_inode->i_flags & S_SWAPFILE)) {
		vmf->flags = old_flags;
		return VM_FAULT_SIGBUS;
	}
	vm_fault_t ret = vmf->vma->vm_ops->page_mkwrite(vmf);
	vmf->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;
	if (unlikely(!(ret & VM_FAULT_LOCKED))) {
		lock_page(page);
		if (!page->mapping) {
			unlock_page(page);
			return 0;
		}
		ret |= VM_FAULT_LOCKED;
	}
	return ret;
}

extern "C" vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page = vmf->page;
	bool page_mkwrite = vma->vm_ops && vma->vm_ops->page_mkwrite;
	bool dirtied = set_page_dirty(page);
	auto *mapping = static_cast<struct address_space *>(page_rmapping(page));
	unlock_page(page);
	if (!page_mkwrite)
		file_update_time(vma->vm_file);
	// A device that does no writeback never throttles its writers: no
	// reason to let go of the address space and have the fault taken again.
	if ((dirtied || page_mkwrite) && mapping && mapping_can_writeback(mapping)) {
		struct file *fpin = nullptr;
		if ((vmf->flags & (FAULT_ALLOW_RETRY | FAULT_RETRY_NOWAIT | FAULT_TRIED)) == FAULT_ALLOW_RETRY) {
			fpin = get_file(vma->vm_file);
			mmap_read_unlock(vma->vm_mm);
		}
		balance_dirty_pages_ratelimited(mapping);
		if (fpin) {
			fput(fpin);
			return VM_FAULT_RETRY;
		}
	}
	return 0;
}

namespace {

constexpr vm_fault_t FAULT_DONE = VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY;

constinit unsigned long bad_pte_resume, bad_pte_shown, bad_pte_unshown;

gfp_t fault_gfp_mask(const struct vm_area_struct *vma)
{
	if (vma->vm_file && vma->vm_file->f_mapping)
		return vma->vm_file->f_mapping->gfp_mask | __GFP_FS | __GFP_IO;
	return GFP_KERNEL;
}

bool space_unstable(struct mm_struct *mm)
{
	return test_bit(MMFLAG_UNSTABLE, &mm->flags);
}

pte_t maybe_mkwrite(pte_t pte, const struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) ? pte_mkwrite(pte) : pte;
}

// Both TLB entries of a page of the loaded space.
void flush_tlb_both(struct vm_area_struct *vma, unsigned long address)
{
	if (vma->vm_mm != current_mm())
		return;
	dsb_wb();
	local_flush_tlb_kernel_page_entries(address);
}

vm_fault_t do_anonymous_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *page = nullptr;
	vm_fault_t ret = 0;
	pte_t entry;

	// Shared anonymous memory always has operations of its own.
	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pmd_none(vmf->pmd) && __pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;

	if (!(vmf->flags & FAULT_WRITE)) {
		// Reads share the zero page until the first write.
		entry = pte_wrprotect(pfn_pte(zero_pfn, vma->vm_page_prot));
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
		if (!pte_none(*vmf->pte))
			goto unlock;
		if (space_unstable(mm)) {
			ret = VM_FAULT_SIGBUS;
			goto unlock;
		}
		goto setpte;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	page = alloc_page_to_fill(GFP_HIGHUSER_MOVABLE);
	if (!page)
		return VM_FAULT_OOM;
	clear_user_highpage(page, vmf->address);
	__SetPageUptodate(page);
	entry = maybe_mkwrite(pte_mkdirty(mk_pte(page, vma->vm_page_prot)), vma);

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_none(*vmf->pte)) {
		// Another fault won.
		update_mmu_cache(vma, vmf->address, vmf->pte);
		put_page(page);
		goto unlock;
	}
	if (space_unstable(mm)) {
		put_page(page);
		ret = VM_FAULT_SIGBUS;
		goto unlock;
	}
	inc_mm_counter(mm, MM_ANONPAGES);
	page_add_new_anon_rmap(page, vma, vmf->address, false);
	lru_cache_add_inactive_or_unevictable(page, vma);
setpte:
	set_pte_at(mm, vmf->address, vmf->pte, entry);
	update_mmu_cache(vma, vmf->address, vmf->pte);
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	return ret;
}

// Calls the area's fault operation with a table ready, so that no table
// is allocated once a page lock is held; the page comes back locked.
vm_fault_t __do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (pmd_none(vmf->pmd) && !vmf->prealloc_pte) {
		vmf->prealloc_pte = pte_alloc_one(vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}
	vm_fault_t ret = vma->vm_ops->fault(vmf);
	if (unlikely(ret & (FAULT_DONE | VM_FAULT_DONE_COW | VM_FAULT_LOCKED)))
		return ret;
	lock_page(vmf->page);
	return ret;
}

vm_fault_t do_fault_around(struct vm_fault *vmf)
{
	unsigned long address = vmf->address;
	unsigned long nr_pages = READ_ONCE(fault_around_bytes) >> PAGE_SHIFT;
	unsigned long mask = ~(nr_pages * PAGE_SIZE - 1) & PAGE_MASK;
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = 0;

	vmf->address = (address & mask) > vma->vm_start ? address & mask : vma->vm_start;
	unsigned long off = ((address - vmf->address) >> PAGE_SHIFT) & (PTRS_PER_PTE - 1);
	unsigned long start_pgoff = vmf->pgoff - off;
	// The window ends at the table's last entry, the area's last page or
	// after nr_pages, whichever comes first.
	unsigned long end_pgoff = start_pgoff - ((vmf->address >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)) + PTRS_PER_PTE - 1;
	unsigned long area_last = vma_pages(vma) + vma->vm_pgoff - 1;
	if (end_pgoff > area_last)
		end_pgoff = area_last;
	if (end_pgoff > start_pgoff + nr_pages - 1)
		end_pgoff = start_pgoff + nr_pages - 1;

	if (pmd_none(vmf->pmd)) {
		vmf->prealloc_pte = pte_alloc_one(vma->vm_mm);
		if (!vmf->prealloc_pte)
			goto out;
	}
	vma->vm_ops->map_pages(vmf, start_pgoff, end_pgoff);
	// Nothing was mapped (a cold cache).
	if (!vmf->pte)
		goto out;
	vmf->pte -= (vmf->address >> PAGE_SHIFT) - (address >> PAGE_SHIFT);
	if (!pte_none(*vmf->pte))
		ret = VM_FAULT_NOPAGE;
	pte_unmap_unlock(vmf->pte, vmf->ptl);
out:
	vmf->address = address;
	vmf->pte = nullptr;
	return ret;
}

vm_fault_t do_read_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (vma->vm_ops->map_pages && fault_around_bytes >> PAGE_SHIFT > 1) {
		vm_fault_t ret = do_fault_around(vmf);
		if (ret)
			return ret;
	}
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_DONE))
		return ret;
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	if (unlikely(ret & FAULT_DONE))
		put_page(vmf->page);
	return ret;
}

vm_fault_t do_cow_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	vmf->cow_page = alloc_page_to_fill(GFP_HIGHUSER_MOVABLE);
	if (!vmf->cow_page)
		return VM_FAULT_OOM;
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_DONE))
		goto uncharge_out;
	if (ret & VM_FAULT_DONE_COW)
		return ret;
	copy_user_highpage(vmf->cow_page, vmf->page, vmf->address, vma);
	__SetPageUptodate(vmf->cow_page);
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	put_page(vmf->page);
	if (unlikely(ret & FAULT_DONE))
		goto uncharge_out;
	return ret;
uncharge_out:
	put_page(vmf->cow_page);
	return ret;
}

vm_fault_t do_shared_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_DONE))
		return ret;
	if (vma->vm_ops->page_mkwrite) {
		unlock_page(vmf->page);
		vm_fault_t tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
	}
	ret |= finish_fault(vmf);
	if (unlikely(ret & FAULT_DONE)) {
		unlock_page(vmf->page);
		put_page(vmf->page);
		return ret;
	}
	ret |= fault_dirty_shared_page(vmf);
	return ret;
}

vm_fault_t do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	vm_fault_t ret;
	if (!vma->vm_ops->fault) {
		if (pmd_none(vmf->pmd)) {
			ret = VM_FAULT_SIGBUS;
		} else {
			vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
			ret = pte_none(*vmf->pte) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			vmf->pte = nullptr;
		}
	} else if (!(vmf->flags & FAULT_WRITE)) {
		ret = do_read_fault(vmf);
	} else if (!(vma->vm_flags & VM_SHARED)) {
		ret = do_cow_fault(vmf);
	} else {
		ret = do_shared_fault(vmf);
	}
	if (vmf->prealloc_pte) {
		pte_free(mm, vmf->prealloc_pte);
		vmf->prealloc_pte = nullptr;
	}
	return ret;
}

vm_fault_t handle_pte_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	if (!pmd_none_or_clear_bad(vmf->pmd)) {
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = *vmf->pte;
		if (pte_none(vmf->orig_pte)) {
			pte_unmap(vmf->pte);
			vmf->pte = nullptr;
		}
	}
	if (!vmf->pte)
		return vma_is_anonymous(vma) ? do_anonymous_page(vmf) : do_fault(vmf);
	if (!pte_present(vmf->orig_pte))
		return do_swap_page(vmf);

	vmf->ptl = pte_lockptr(mm, vmf->pmd);
	spin_lock(vmf->ptl);
	pte_t entry = vmf->orig_pte;
	// Decided without the lock: another fault may have changed it.
	if (unlikely(*vmf->pte != entry))
		goto unlock;
	if (vmf->flags & FAULT_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_WRITE)) {
		update_mmu_cache(vma, vmf->address, vmf->pte);
	} else if ((vmf->flags & (FAULT_WRITE | FAULT_TRIED)) == FAULT_WRITE) {
		// A stale read-only TLB entry: drop it.
		flush_tlb_both(vma, vmf->address);
	}
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

void account_fault(struct task_struct *t, unsigned int flags, vm_fault_t ret)
{
	// A fault given up to be retried counts once: its retry.
	if (ret & (VM_FAULT_ERROR | VM_FAULT_RETRY))
		return;
	if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_TRIED))
		t->maj_flt++;
	else
		t->min_flt++;
}

pte_t *pte_map_for(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (pmd_none(vmf->pmd)) {
		if (vmf->prealloc_pte) {
			spin_lock(&vma->vm_mm->page_table_lock);
			if (pmd_none(vmf->pmd)) {
				mm_inc_nr_ptes(vma->vm_mm);
				pmd_populate(vma->vm_mm, vmf->pmd, vmf->prealloc_pte);
				vmf->prealloc_pte = nullptr;
			}
			spin_unlock(&vma->vm_mm->page_table_lock);
		} else if (__pte_alloc(vma->vm_mm, vmf->pmd)) {
			return nullptr;
		}
	}
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	return vmf->pte;
}

int fault_around_bytes_get(void *, u64 *val)
{
	*val = fault_around_bytes;
	return 0;
}

// More than a table's worth is refused; one page or less switches
// fault-around off; anything else is rounded down to a power of two.
int fault_around_bytes_set(void *, u64 val)
{
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	if (val > PAGE_SIZE)
		fault_around_bytes = 1UL << (31 - __builtin_clzl(static_cast<unsigned long>(val)));
	else
		fault_around_bytes = PAGE_SIZE;
	return 0;
}

DEFINE_DEBUGFS_ATTRIBUTE(fault_around_bytes_fops, fault_around_bytes_get, fault_around_bytes_set, "%llu\n");

} // namespace

extern "C" int fault_around_debugfs(void)
{
	debugfs_create_file_unsafe("fault_around_bytes", 0644, nullptr, nullptr, &fault_around_bytes_fops);
	return 0;
}
late_initcall(fault_around_debugfs);

extern "C" {

int init_zero_pfn(void)
{
	zero_pfn = page_to_pfn(empty_zero_page);
	return 0;
}

bool faulthandler_disabled(void)
{
	return pagefault_disabled() || preempt_count();
}

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags, struct pt_regs *regs)
{
	struct task_struct *tsk = current;
	tsk->state = TASK_RUNNING;
	count_vm_event(PGFAULT);
	pmd_t *pmd = pmd_offset(vma->vm_mm, address);
	// Member by member: an initialiser would clear the record with a call
	// first.  Every member is set (the size check below keeps it so).
	struct vm_fault vmf;
	vmf.vma = vma;
	vmf.flags = flags;
	vmf.gfp_mask = fault_gfp_mask(vma);
	vmf.pgoff = linear_page_index(vma, address);
	vmf.address = address & PAGE_MASK;
	vmf.pmd = pmd;
	vmf.pud = pmd;
	vmf.orig_pte = 0;
	vmf.cow_page = nullptr;
	vmf.page = nullptr;
	vmf.pte = nullptr;
	vmf.ptl = nullptr;
	vmf.prealloc_pte = nullptr;
	static_assert(sizeof(vmf) == 13 * 4, "a member of struct vm_fault is left unset");
	vm_fault_t ret = handle_pte_fault(&vmf);
	account_fault(tsk, flags, ret);
	// Performance events see the fault once, as the task's counts do.
	if (regs && !(ret & (VM_FAULT_ERROR | VM_FAULT_RETRY))) {
		if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_TRIED))
			perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, 1, regs, address);
		else
			perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, regs, address);
	}
	return ret;
}

vm_fault_t alloc_set_pte(struct vm_fault *vmf, struct page *page)
{
	struct vm_area_struct *vma = vmf->vma;
	bool write = vmf->flags & FAULT_WRITE;
	if (!vmf->pte && !pte_map_for(vmf))
		return VM_FAULT_OOM;
	if (unlikely(!pte_none(*vmf->pte)))
		return VM_FAULT_NOPAGE;
	pte_t entry = mk_pte(page, vma->vm_page_prot);
	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	if (write && !(vma->vm_flags & VM_SHARED)) {
		inc_mm_counter(vma->vm_mm, MM_ANONPAGES);
		page_add_new_anon_rmap(page, vma, vmf->address, false);
		lru_cache_add_inactive_or_unevictable(page, vma);
	} else {
		inc_mm_counter(vma->vm_mm, PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES);
		page_add_file_rmap(page, false);
	}
	set_pte_at(vma->vm_mm, vmf->address, vmf->pte, entry);
	update_mmu_cache(vma, vmf->address, vmf->pte);
	return 0;
}

vm_fault_t finish_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	bool private_area = !(vma->vm_flags & VM_SHARED);
	struct page *page = (vmf->flags & FAULT_WRITE) && private_area ? vmf->cow_page : vmf->page;
	vm_fault_t ret = 0;
	if (private_area && space_unstable(vma->vm_mm))
		ret = VM_FAULT_SIGBUS;
	if (!ret)
		ret = alloc_set_pte(vmf, page);
	if (vmf->pte) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
	}
	return ret;
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (unlikely(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))) {
		if (vma->vm_flags & VM_MIXEDMAP)
			return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
		// A linear raw mapping has no pages; a private copy of one does.
		unsigned long off = (addr - vma->vm_start) >> PAGE_SHIFT;
		if (pfn == vma->vm_pgoff + off || !is_cow_mapping(vma->vm_flags))
			return nullptr;
	}
	if (pfn == zero_pfn)
		return nullptr;
	if (unlikely(pfn > highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

__cold void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	// At most 60 reports a minute: the rest are counted.  A window ends
	// after its minute however few it printed; the first report after it
	// opens the next.
	if (bad_pte_shown && !time_before(jiffies, bad_pte_resume)) {
		if (bad_pte_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", bad_pte_unshown);
			bad_pte_unshown = 0;
		}
		bad_pte_shown = 0;
	}
	if (bad_pte_shown == 60) {
		bad_pte_unshown++;
		return;
	}
	if (bad_pte_shown++ == 0)
		bad_pte_resume = jiffies + 60 * HZ;

	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	const struct file_operations *fops = vma->vm_file ? vma->vm_file->f_op : nullptr;
	const struct address_space_operations *aops = mapping ? mapping->a_ops : nullptr;
	pmd_t pmd = pmd_offset(vma->vm_mm, addr)[0];
	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current_comm(), (long long)pte,
		 (long long)pmd);
	if (page)
		dump_page(page, "bad pte");
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", reinterpret_cast<void *>(addr),
		 vma->vm_flags, static_cast<void *>(vma->anon_vma), static_cast<void *>(mapping),
		 linear_page_index(vma, addr));
	pr_alert("file:%pD fault:%ps mmap:%ps readpage:%ps\n", static_cast<void *>(vma->vm_file),
		 vma->vm_ops ? reinterpret_cast<void *>(vma->vm_ops->fault) : nullptr,
		 fops ? reinterpret_cast<void *>(fops->mmap) : nullptr,
		 aops ? reinterpret_cast<void *>(aops->readpage) : nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

} // extern "C"

early_initcall(init_zero_pfn);
