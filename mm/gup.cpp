// Pinning user pages: the walk that finds the page behind each user
// address of a range, faulting in what is missing through the ordinary
// fault path, and hands it back with a reference or a pin; the release
// of pins, and population of ranges for mlock and populating mappings.
// There is no lockless walk here: the fast entry points take the mmap
// lock and use the same walk.
#include <asm/cacheflush.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/migrate.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

namespace {

// The fault dropped the mmap lock: the walk ends here.
constexpr long LOCK_DROPPED = -EBUSY;

void pin_account(struct page *page, long delta, enum node_stat_item item)
{
	mod_node_page_state(page_pgdat(page), item, delta);
}

bool uses_pincount(struct page *head)
{
	return PageCompound(head) && compound_order(head) > 1;
}

int check_vma_flags(struct vm_area_struct *vma, unsigned int gup_flags)
{
	unsigned long vm_flags = vma->vm_flags;
	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & GUP_ANON) && vma->vm_ops)
		return -EFAULT;
	if (gup_flags & GUP_WRITE) {
		if (!(vm_flags & VM_WRITE)) {
			// A debugger may write into a private read-only mapping
			// (through copy-on-write), never through a shared one.
			if (!(gup_flags & GUP_FORCE))
				return -EFAULT;
			if ((vm_flags & (VM_MAYWRITE | VM_SHARED)) != VM_MAYWRITE)
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & GUP_FORCE) || !(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	return 0;
}

struct page *no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	// A hole that would read as zeros is left out of a dump rather
	// than allocated.
	if ((flags & GUP_DUMP) && (vma_is_anonymous(vma) || !vma->vm_ops->fault))
		return static_cast<struct page *>(ERR_PTR(-EFAULT));
	return nullptr;
}

struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd, unsigned int flags)
{
	struct mm_struct *mm = vma->vm_mm;
	if (WARN_ON_ONCE((flags & (GUP_PIN | GUP_GET)) == (GUP_PIN | GUP_GET)))
		return static_cast<struct page *>(ERR_PTR(-EINVAL));
retry:
	spinlock_t *ptl;
	pte_t *ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	pte_t pte = *ptep;
	if (!pte_present(pte)) {
		pte_unmap_unlock(ptep, ptl);
		if (pte_none(pte))
			return no_page_table(vma, flags);
		if (flags & GUP_MIGRATION) {
			swp_entry_t entry = pte_to_swp_entry(pte);
			if (is_migration_entry(entry)) {
				migration_entry_wait(mm, pmd, address);
				goto retry;
			}
		}
		return nullptr;
	}
	if ((flags & GUP_WRITE) && !pte_write(pte)) {
		// A forced write that already broke copy-on-write finds the
		// private copy dirty but read-only, and takes it.
		if (!((flags & GUP_FORCE) && (flags & GUP_COW) && pte_dirty(pte))) {
			pte_unmap_unlock(ptep, ptl);
			return nullptr;
		}
	}

	struct page *page = vm_normal_page(vma, address, pte);
	if (!page) {
		if (flags & GUP_DUMP) {
			pte_unmap_unlock(ptep, ptl);
			return static_cast<struct page *>(ERR_PTR(-EFAULT));
		}
		if (pte_pfn(pte) == zero_pfn) {
			page = pfn_to_page(zero_pfn);
		} else {
			// A frame without a descriptor.
			if (flags & GUP_GET) {
				pte_unmap_unlock(ptep, ptl);
				return static_cast<struct page *>(ERR_PTR(-EFAULT));
			}
			if (flags & GUP_TOUCH) {
				pte_t entry = pte_mkyoung(pte);
				if (flags & GUP_WRITE)
					entry = pte_mkdirty(entry);
				if (entry != pte) {
					set_pte_at(mm, address, ptep, entry);
					update_mmu_cache(vma, address, ptep);
				}
			}
			pte_unmap_unlock(ptep, ptl);
			return static_cast<struct page *>(ERR_PTR(-EEXIST));
		}
	}
	if (unlikely(!try_grab_page(page, flags))) {
		pte_unmap_unlock(ptep, ptl);
		return static_cast<struct page *>(ERR_PTR(-ENOMEM));
	}
	if (flags & GUP_TOUCH) {
		if ((flags & GUP_WRITE) && !pte_dirty(pte) && !PageDirty(page))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
	if ((flags & GUP_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
		// A page locked by someone else is left for reclaim to find.
		if (page->mapping && trylock_page(page)) {
			lru_add_drain();
			mlock_vma_page(page);
			unlock_page(page);
		}
	}
	pte_unmap_unlock(ptep, ptl);
	return page;
}

struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	pmd_t *pmd = pmd_offset(vma->vm_mm, address);
	if (pmd_none(pmd) || pmd_bad(pmd))
		return no_page_table(vma, flags);
	return follow_page_pte(vma, address, pmd, flags);
}

int get_gate_page(struct mm_struct *mm, unsigned long address, unsigned int gup_flags, struct vm_area_struct **vma,
		  struct page **page)
{
	if (gup_flags & GUP_WRITE)
		return -EFAULT;
	pmd_t *pmd = address > TASK_SIZE ? pmd_offset_mm(&init_mm, address) : pmd_offset(mm, address);
	if (pmd_none(pmd) || pmd_bad(pmd))
		return -EFAULT;
	pte_t *ptep = pte_offset_map(pmd, address);
	pte_t pte = *ptep;
	pte_unmap(ptep);
	if (pte_none(pte))
		return -EFAULT;
	*vma = get_gate_vma(mm);
	if (!page)
		return 0;
	*page = vm_normal_page(*vma, address, pte);
	if (!*page) {
		if ((gup_flags & GUP_DUMP) || pte_pfn(pte) != zero_pfn)
			return -EFAULT;
		*page = pfn_to_page(zero_pfn);
	}
	return try_grab_page(*page, gup_flags) ? 0 : -ENOMEM;
}

// 0, a negative errno, -ENOENT (skip the page) or LOCK_DROPPED.
long faultin_page(struct vm_area_struct *vma, unsigned long address, unsigned int *flags, int *locked)
{
	if ((*flags & GUP_MLOCK) && !(*flags & GUP_POPULATE))
		return -ENOENT;
	unsigned int fault_flags = 0;
	if (*flags & GUP_WRITE)
		fault_flags |= FAULT_WRITE;
	if (*flags & GUP_REMOTE)
		fault_flags |= FAULT_REMOTE;
	if (locked)
		fault_flags |= FAULT_ALLOW_RETRY | FAULT_KILLABLE;
	if (*flags & GUP_NOWAIT)
		fault_flags |= FAULT_ALLOW_RETRY | FAULT_RETRY_NOWAIT;
	if (*flags & GUP_TRIED)
		fault_flags |= FAULT_TRIED;

	vm_fault_t ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	if (ret & VM_FAULT_ERROR) {
		if (ret & VM_FAULT_OOM)
			return -ENOMEM;
		if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
			return (*flags & GUP_HWPOISON) ? -EHWPOISON : -EFAULT;
		if (ret & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV))
			return -EFAULT;
		BUG();
	}
	if (ret & VM_FAULT_RETRY) {
		if (locked && !(fault_flags & FAULT_RETRY_NOWAIT))
			*locked = 0;
		return LOCK_DROPPED;
	}
	if ((ret & VM_FAULT_WRITE) && !(vma->vm_flags & VM_WRITE))
		*flags |= GUP_COW;
	return 0;
}

long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		      struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (!nr_pages)
		return 0;
	if (!(gup_flags & GUP_FORCE))
		gup_flags |= GUP_NUMA;

	long i = 0;
	long ret = 0;
	struct vm_area_struct *vma = nullptr;
	start &= PAGE_MASK;
	do {
		struct page *page = nullptr;
		unsigned int foll_flags = gup_flags;
		if (!vma || start >= vma->vm_end) {
			vma = find_extend_vma(mm, start);
			if (!vma && in_gate_area(mm, start)) {
				ret = get_gate_page(mm, start, gup_flags, &vma, pages ? &pages[i] : nullptr);
				if (ret)
					break;
				goto next_page;
			}
			if (!vma) {
				ret = -EFAULT;
				break;
			}
			ret = check_vma_flags(vma, gup_flags);
			if (ret)
				break;
		}
retry:
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		cond_resched();
		page = follow_page_mask(vma, start, foll_flags);
		if (!page) {
			ret = faultin_page(vma, start, &foll_flags, locked);
			if (ret == 0)
				goto retry;
			if (ret == LOCK_DROPPED) {
				ret = 0;
				break;
			}
			if (ret == -ENOENT)
				goto next_page;
			break;
		}
		if (page == ERR_PTR(-EEXIST)) {
			goto next_page;
		} else if (IS_ERR(page)) {
			ret = PTR_ERR(page);
			break;
		}
		if (pages) {
			pages[i] = page;
			if (PageAnon(page))
				__flush_anon_page(vma, page, start);
			flush_dcache_page(page);
		}
next_page:
		if (vmas)
			vmas[i] = vma;
		i++;
		start += PAGE_SIZE;
		nr_pages--;
	} while (nr_pages);
	return i ? i : ret;
}

// The driver of the entry points given a lock flag: after a fault that
// dropped the lock, the page is retried alone with the lock taken again.
long __get_user_pages_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, struct page **pages,
			     struct vm_area_struct **vmas, int *locked, unsigned int flags)
{
	if (flags & GUP_PIN)
		atomic_set(&mm->has_pinned, 1);
	if (pages && !(flags & GUP_PIN))
		flags |= GUP_GET;

	long pages_done = 0;
	bool lock_dropped = false;
	for (;;) {
		long ret = __get_user_pages(mm, start, nr_pages, flags, pages, vmas, locked);
		if (!locked)
			return ret;
		if (*locked) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		// The lock went: a walk cut short reports neither an error
		// nor every page.
		BUG_ON(ret < 0 || static_cast<unsigned long>(ret) >= nr_pages);
		if (ret > 0) {
			nr_pages -= static_cast<unsigned long>(ret);
			pages_done += ret;
			if (!nr_pages)
				break;
		}
		if (pages)
			pages += ret;
		start += static_cast<unsigned long>(ret) << PAGE_SHIFT;
		lock_dropped = true;
retry:
		if (fatal_signal_pending(current)) {
			if (!pages_done)
				pages_done = -EINTR;
			break;
		}
		ret = mmap_read_lock_killable(mm);
		if (ret) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		*locked = 1;
		ret = __get_user_pages(mm, start, 1, flags | GUP_TRIED, pages, nullptr, locked);
		if (!*locked) {
			BUG_ON(ret != 0);
			goto retry;
		}
		if (ret != 1) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (!nr_pages)
			break;
		if (pages)
			pages++;
		start += PAGE_SIZE;
	}
	if (lock_dropped && *locked) {
		// Tell the caller its critical section was interrupted.
		mmap_read_unlock(mm);
		*locked = 0;
	}
	return pages_done;
}

bool is_valid_gup_flags(unsigned int gup_flags)
{
	return !WARN_ON_ONCE(gup_flags & GUP_PIN) && !WARN_ON_ONCE(gup_flags & GUP_LONGTERM);
}

long gup_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages, unsigned int gup_flags)
{
	struct mm_struct *mm = current_mm();
	int locked = 1;
	mmap_read_lock(mm);
	long ret = __get_user_pages_locked(mm, start, nr_pages, pages, nullptr, &locked, gup_flags | GUP_TOUCH);
	if (locked)
		mmap_read_unlock(mm);
	return ret;
}

int internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
				 struct page **pages)
{
	constexpr unsigned int allowed = GUP_WRITE | GUP_LONGTERM | GUP_FORCE | GUP_PIN | GUP_GET | GUP_FAST_ONLY;
	if (WARN_ON_ONCE(gup_flags & ~allowed))
		return -EINVAL;
	if (gup_flags & GUP_PIN)
		atomic_set(&current_mm()->has_pinned, 1);
	start &= PAGE_MASK;
	unsigned long len = nr_pages << PAGE_SHIFT;
	if ((len >> PAGE_SHIFT) != nr_pages || start + len < start)
		return 0;
	if (!access_ok(user_ptr<const void>(start), len))
		return -EFAULT;
	if (!nr_pages || (gup_flags & GUP_FAST_ONLY))
		return 0;
	if (gup_flags & GUP_LONGTERM) {
		struct mm_struct *mm = current_mm();
		mmap_read_lock(mm);
		long ret = __get_user_pages_locked(mm, start, nr_pages, pages, nullptr, nullptr, gup_flags);
		mmap_read_unlock(mm);
		return int(ret);
	}
	return int(gup_unlocked(start, nr_pages, pages, gup_flags));
}

} // namespace

extern "C" {

bool try_grab_page(struct page *page, unsigned int flags)
{
	WARN_ON_ONCE((flags & (GUP_GET | GUP_PIN)) == (GUP_GET | GUP_PIN));
	struct page *head = compound_head(page);
	if (flags & GUP_GET) {
		if (WARN_ON_ONCE(page_ref_count(head) <= 0))
			return false;
		page_ref_inc(head);
	} else if (flags & GUP_PIN) {
		if (WARN_ON_ONCE(page_ref_count(head) <= 0))
			return false;
		if (uses_pincount(head)) {
			page_ref_inc(head);
			atomic_inc(compound_pincount_ptr(head));
		} else {
			page_ref_add(head, PIN_REFERENCE_BIAS);
		}
		pin_account(head, 1, NR_FOLL_PIN_ACQUIRED);
	}
	return true;
}

void unpin_user_page(struct page *page)
{
	struct page *head = compound_head(page);
	pin_account(head, 1, NR_FOLL_PIN_RELEASED);
	int refs = PIN_REFERENCE_BIAS;
	if (uses_pincount(head)) {
		atomic_dec(compound_pincount_ptr(head));
		refs = 1;
	}
	if (page_ref_sub_and_test(head, refs))
		__put_page(head);
}

void unpin_user_pages(struct page **pages, unsigned long npages)
{
	if (WARN_ON_ONCE(static_cast<long>(npages) < 0))
		return;
	for (unsigned long i = 0; i < npages; i++)
		unpin_user_page(pages[i]);
}

void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty)
{
	if (!make_dirty) {
		unpin_user_pages(pages, npages);
		return;
	}
	for (unsigned long i = 0; i < npages; i++) {
		struct page *head = compound_head(pages[i]);
		if (!PageDirty(head))
			set_page_dirty_lock(head);
		unpin_user_page(head);
	}
}

struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags)
{
	struct page *page = follow_page_mask(vma, address, foll_flags);
	return page;
}

long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	return __get_user_pages_locked(current_mm(), start, nr_pages, pages, vmas, nullptr, gup_flags | GUP_TOUCH);
}

long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas)
{
	if (WARN_ON_ONCE(gup_flags & GUP_GET))
		return -EINVAL;
	return __get_user_pages_locked(current_mm(), start, nr_pages, pages, vmas, nullptr, gup_flags | GUP_PIN);
}

long get_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   int *locked)
{
	if (WARN_ON_ONCE(gup_flags & GUP_LONGTERM) || WARN_ON_ONCE(gup_flags & GUP_PIN))
		return -EINVAL;
	BUG_ON(*locked != 1);
	return __get_user_pages_locked(current_mm(), start, nr_pages, pages, nullptr, locked, gup_flags | GUP_TOUCH);
}

long pin_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   int *locked)
{
	if (WARN_ON_ONCE(gup_flags & GUP_LONGTERM) || WARN_ON_ONCE(gup_flags & GUP_GET))
		return -EINVAL;
	BUG_ON(*locked != 1);
	return __get_user_pages_locked(current_mm(), start, nr_pages, pages, nullptr, locked,
				       gup_flags | GUP_PIN | GUP_TOUCH);
}

long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages, unsigned int gup_flags)
{
	if (WARN_ON_ONCE(gup_flags & GUP_LONGTERM))
		return -EINVAL;
	return gup_unlocked(start, nr_pages, pages, gup_flags);
}

long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages, unsigned int gup_flags)
{
	if (WARN_ON_ONCE(gup_flags & GUP_GET))
		return -EINVAL;
	return gup_unlocked(start, nr_pages, pages, gup_flags | GUP_PIN);
}

long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	BUG_ON(locked && (*locked != 1 || vmas));
	return __get_user_pages_locked(mm, start, nr_pages, pages, vmas, locked, gup_flags | GUP_TOUCH | GUP_REMOTE);
}

long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (WARN_ON_ONCE(gup_flags & GUP_GET))
		return -EINVAL;
	if (locked && WARN_ON_ONCE(gup_flags & GUP_LONGTERM))
		return -EINVAL;
	BUG_ON(locked && (*locked != 1 || vmas));
	return __get_user_pages_locked(mm, start, nr_pages, pages, vmas, locked,
				       gup_flags | GUP_PIN | GUP_TOUCH | GUP_REMOTE);
}

int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	if (nr_pages <= 0)
		return 0;
	return internal_get_user_pages_fast(start, static_cast<unsigned long>(nr_pages), gup_flags | GUP_GET, pages);
}

int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & GUP_GET))
		return -EINVAL;
	if (nr_pages <= 0)
		return 0;
	return internal_get_user_pages_fast(start, static_cast<unsigned long>(nr_pages), gup_flags | GUP_PIN, pages);
}

// No lockless walk exists: the fast-only variants never find a page, and
// their callers fall back or fail.
int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (nr_pages <= 0)
		return 0;
	int ret = internal_get_user_pages_fast(start, static_cast<unsigned long>(nr_pages),
					       gup_flags | GUP_GET | GUP_FAST_ONLY, pages);
	return ret < 0 ? 0 : ret;
}

int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & GUP_GET))
		return 0;
	if (nr_pages <= 0)
		return 0;
	int ret = internal_get_user_pages_fast(start, static_cast<unsigned long>(nr_pages),
					       gup_flags | GUP_PIN | GUP_FAST_ONLY, pages);
	return ret < 0 ? 0 : ret;
}

long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, int *locked)
{
	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	unsigned int gup_flags = GUP_TOUCH | GUP_POPULATE | GUP_MLOCK;
	if (vma->vm_flags & VM_LOCKONFAULT)
		gup_flags &= ~GUP_POPULATE;
	// Break copy-on-write now rather than at the first write.
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= GUP_WRITE;
	// mlock succeeds on any accessible mapping.
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= GUP_FORCE;
	return __get_user_pages(vma->vm_mm, start, nr_pages, gup_flags, nullptr, nullptr, locked);
}

int __mm_populate(unsigned long start, unsigned long len, int ignore_errors)
{
	struct mm_struct *mm = current_mm();
	unsigned long end = start + len;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;
	for (unsigned long nstart = start; nstart < end;) {
		if (!locked) {
			locked = 1;
			mmap_read_lock(mm);
			vma = find_vma(mm, nstart);
		} else if (nstart >= vma->vm_end) {
			vma = vma->vm_next;
		}
		if (!vma || vma->vm_start >= end)
			break;
		unsigned long nend = end < vma->vm_end ? end : vma->vm_end;
		if (vma->vm_flags & (VM_IO | VM_PFNMAP)) {
			nstart = nend;
			continue;
		}
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				nstart = nend;
				continue;
			}
			break;
		}
		nstart += static_cast<unsigned long>(ret) << PAGE_SHIFT;
		ret = 0;
	}
	if (locked)
		mmap_read_unlock(mm);
	return int(ret);
}

struct page *get_dump_page(unsigned long addr)
{
	struct mm_struct *mm = current_mm();
	if (mmap_read_lock_killable(mm))
		return nullptr;
	struct page *page = nullptr;
	int locked = 1;
	long ret = __get_user_pages_locked(mm, addr, 1, &page, nullptr, &locked, GUP_FORCE | GUP_DUMP | GUP_GET);
	if (locked)
		mmap_read_unlock(mm);
	return ret == 1 ? page : nullptr;
}

int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags, bool *unlocked)
{
	if (unlocked)
		fault_flags |= FAULT_ALLOW_RETRY | FAULT_KILLABLE;
	for (;;) {
		struct vm_area_struct *vma = find_extend_vma(mm, address);
		if (!vma || address < vma->vm_start)
			return -EFAULT;
		unsigned long need = (fault_flags & FAULT_WRITE) ? VM_WRITE : VM_READ;
		if (!(vma->vm_flags & need))
			return -EFAULT;
		if ((fault_flags & FAULT_KILLABLE) && fatal_signal_pending(current))
			return -EINTR;
		vm_fault_t ret = handle_mm_fault(vma, address, fault_flags, nullptr);
		if (ret & VM_FAULT_ERROR) {
			if (ret & VM_FAULT_OOM)
				return -ENOMEM;
			if (ret & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
				return -EFAULT;
			BUG();
		}
		if (!(ret & VM_FAULT_RETRY))
			return 0;
		mmap_read_lock(mm);
		*unlocked = true;
		fault_flags |= FAULT_TRIED;
	}
}

} // extern "C"
