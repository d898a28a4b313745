// Walks over every mapping of a page, through its anon_vma's chains or its
// file's areas, and the three walks built on them: how often the page was
// referenced, write-protecting a file page's shared mappings, and removing
// every mapping of a page (or finding one locked area that keeps it).
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/pagemap.h>
#include <ovrin/writeback.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/mlock.h>
#include <ovrin/swapfile.h>

namespace {

struct page_referenced_arg {
	int mapcount;
	int referenced;
	unsigned long vm_flags;
	void *memcg;
};

// One mapping of the walk; false when the walk is to stop.
bool rmap_visit(struct page *page, struct vm_area_struct *vma, struct rmap_walk_control *rwc)
{
	cond_resched();
	if (rwc->invalid_vma && rwc->invalid_vma(vma, rwc->arg))
		return true;
	if (!rwc->rmap_one(page, vma, vma_address(page, vma), rwc->arg))
		return false;
	return !(rwc->done && rwc->done(page));
}

void rmap_walk_anon(struct page *page, struct rmap_walk_control *rwc, bool locked)
{
	struct anon_vma *anon_vma;
	if (locked) {
		anon_vma = page_anon_vma(page);
	} else if (rwc->anon_lock) {
		anon_vma = rwc->anon_lock(page);
	} else {
		anon_vma = page_anon_vma(page);
		if (anon_vma)
			anon_vma_lock_read(anon_vma);
	}
	if (!anon_vma)
		return;
	unsigned long first = page->index, last = first + compound_nr(page) - 1;
	struct anon_vma_chain *avc;
	anon_vma_interval_tree_foreach(avc, &anon_vma->rb_root, first, last)
	{
		if (!rmap_visit(page, avc->vma, rwc))
			break;
	}
	if (!locked)
		anon_vma_unlock_read(anon_vma);
}

void rmap_walk_file(struct page *page, struct rmap_walk_control *rwc, bool locked)
{
	struct address_space *mapping = page_mapping(page);
	if (!mapping)
		return;
	unsigned long first = page->index, last = first + compound_nr(page) - 1;
	if (!locked)
		down_read(&mapping->i_mmap_rwsem);
	struct vm_area_struct *vma;
	vma_interval_tree_foreach(vma, &mapping->i_mmap, first, last)
	{
		if (!rmap_visit(page, vma, rwc))
			break;
	}
	if (!locked)
		up_read(&mapping->i_mmap_rwsem);
}

void walk(struct page *page, struct rmap_walk_control *rwc, bool locked)
{
	if (PageAnon(page))
		rmap_walk_anon(page, rwc, locked);
	else
		rmap_walk_file(page, rwc, locked);
}

bool page_referenced_one(struct page *page, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	auto *pra = static_cast<struct page_referenced_arg *>(arg);
	struct page_vma_mapped_walk pvmw = {};
	pvmw.page = page;
	pvmw.vma = vma;
	pvmw.address = address;
	int referenced = 0;
	while (page_vma_mapped_walk(&pvmw)) {
		address = pvmw.address;
		if (vma->vm_flags & VM_LOCKED) {
			// An mlocked page must not be reclaimed: stop everything.
			page_vma_mapped_walk_done(&pvmw);
			pra->vm_flags |= VM_LOCKED;
			return false;
		}
		bool young = ptep_clear_flush_young(vma, address, pvmw.pte);
		young |= mmu_notifier_clear_flush_young(vma->vm_mm, address, address + PAGE_SIZE);
		// Sequential readers use a page once: their touch is no reason
		// to keep it.
		if (young && !(vma->vm_flags & VM_SEQREAD))
			referenced++;
		pra->mapcount--;
	}
	if (referenced) {
		pra->referenced++;
		pra->vm_flags |= vma->vm_flags;
	}
	return pra->mapcount != 0;
}

bool page_mkclean_one(struct page *page, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	struct page_vma_mapped_walk pvmw = {};
	pvmw.page = page;
	pvmw.vma = vma;
	pvmw.address = address;
	pvmw.flags = MAPPED_WALK_SYNC;
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_PROTECTION_PAGE, 0, vma, vma->vm_mm, address,
				vma_address_end(page, vma));
	mmu_notifier_invalidate_range_start(&range);
	while (page_vma_mapped_walk(&pvmw)) {
		address = pvmw.address;
		pte_t *pte = pvmw.pte;
		if (!pte_dirty(*pte) && !pte_write(*pte))
			continue;
		flush_cache_page(vma, address, pte_pfn(*pte));
		pte_t entry = ptep_clear_flush(vma, address, pte);
		entry = pte_mkclean(pte_wrprotect(entry));
		set_pte_at(vma->vm_mm, address, pte, entry);
		++*static_cast<int *>(arg);
	}
	mmu_notifier_invalidate_range_end(&range);
	return true;
}

bool invalid_mkclean_vma(struct vm_area_struct *vma, void *)
{
	return !(vma->vm_flags & VM_SHARED);
}

// A stack still being built by exec carries both read-pattern hints.
bool invalid_migration_vma(struct vm_area_struct *vma, void *)
{
	constexpr unsigned long temporary_stack = VM_GROWSDOWN | VM_SEQREAD | VM_RANDREAD;
	return (vma->vm_flags & temporary_stack) == temporary_stack;
}

int page_not_mapped(struct page *page)
{
	return !page_mapped(page);
}

bool try_to_unmap_one(struct page *page, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	struct mm_struct *mm = vma->vm_mm;
	auto flags = static_cast<enum ttu_flags>(reinterpret_cast<unsigned long>(arg));
	if ((flags & TTU_MUNLOCK) && !(vma->vm_flags & VM_LOCKED))
		return true;

	struct page_vma_mapped_walk pvmw = {};
	pvmw.page = page;
	pvmw.vma = vma;
	pvmw.address = address;
	if (flags & TTU_SYNC)
		pvmw.flags = MAPPED_WALK_SYNC;
	bool ret = true;
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, mm, address, vma_address_end(page, vma));
	mmu_notifier_invalidate_range_start(&range);

	while (page_vma_mapped_walk(&pvmw)) {
		if (!(flags & TTU_IGNORE_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
			mlock_vma_page(page);
			page_vma_mapped_walk_done(&pvmw);
			ret = false;
			break;
		}
		if (flags & TTU_MUNLOCK)
			continue;

		address = pvmw.address;
		struct page *subpage = pfn_to_page(pte_pfn(*pvmw.pte));
		flush_cache_page(vma, address, pte_pfn(*pvmw.pte));
		pte_t pteval = ptep_clear_flush(vma, address, pvmw.pte);
		if (pte_dirty(pteval))
			set_page_dirty(page);
		update_hiwater_rss(mm);

		if (flags & (TTU_MIGRATION | TTU_SPLIT_FREEZE)) {
			BUG_ON(!PageLocked(page));
			swp_entry_t entry = make_migration_entry(subpage, pte_write(pteval));
			set_pte_at(mm, address, pvmw.pte, swp_entry_to_pte(entry));
		} else if (PageAnon(page)) {
			swp_entry_t entry = {page_private(subpage)};
			if (unlikely(PageSwapBacked(page) != PageSwapCache(page))) {
				WARN_ON_ONCE(1);
				mmu_notifier_invalidate_range(mm, address, address + PAGE_SIZE);
				page_vma_mapped_walk_done(&pvmw);
				ret = false;
				break;
			}
			if (!PageSwapBacked(page)) {
				// Freed lazily by the user: drop it unless written since
				// or held by someone besides its mappings and the caller.
				int ref_count = page_ref_count(page), map_count = page_mapcount(page);
				if (ref_count == 1 + map_count && !PageDirty(page)) {
					mmu_notifier_invalidate_range(mm, address, address + PAGE_SIZE);
					dec_mm_counter(mm, MM_ANONPAGES);
					goto discard;
				}
				set_pte_at(mm, address, pvmw.pte, pteval);
				SetPageSwapBacked(page);
				page_vma_mapped_walk_done(&pvmw);
				ret = false;
				break;
			}
			if (swap_duplicate(entry) < 0) {
				set_pte_at(mm, address, pvmw.pte, pteval);
				page_vma_mapped_walk_done(&pvmw);
				ret = false;
				break;
			}
			if (list_empty(&mm->mmlist)) {
				spin_lock(&mmlist_lock);
				if (list_empty(&mm->mmlist))
					list_add(&mm->mmlist, &init_mm.mmlist);
				spin_unlock(&mmlist_lock);
			}
			dec_mm_counter(mm, MM_ANONPAGES);
			inc_mm_counter(mm, MM_SWAPENTS);
			set_pte_at(mm, address, pvmw.pte, swp_entry_to_pte(entry));
			mmu_notifier_invalidate_range(mm, address, address + PAGE_SIZE);
		} else {
			dec_mm_counter(mm, PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES);
		}
discard:
		page_remove_rmap(subpage, false);
		put_page(page);
	}
	mmu_notifier_invalidate_range_end(&range);
	return ret;
}

} // namespace

extern "C" {

void rmap_walk(struct page *page, struct rmap_walk_control *rwc)
{
	walk(page, rwc, false);
}

void rmap_walk_locked(struct page *page, struct rmap_walk_control *rwc)
{
	walk(page, rwc, true);
}

int page_referenced(struct page *page, int is_locked, void *memcg, unsigned long *vm_flags)
{
	struct page_referenced_arg pra = {page_mapcount(page), 0, 0, memcg};
	*vm_flags = 0;
	if (!pra.mapcount || !page_rmapping(page))
		return 0;
	bool we_locked = false;
	if (!is_locked && !PageAnon(page)) {
		we_locked = trylock_page(page);
		if (!we_locked)
			return 1;
	}
	struct rmap_walk_control rwc = {};
	rwc.arg = &pra;
	rwc.rmap_one = page_referenced_one;
	rwc.anon_lock = page_lock_anon_vma_read;
	rmap_walk(page, &rwc);
	*vm_flags = pra.vm_flags;
	if (we_locked)
		unlock_page(page);
	return pra.referenced;
}

int page_mkclean(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!page_mapped(page))
		return 0;
	if (!page_mapping(page))
		return 0;
	int cleaned = 0;
	struct rmap_walk_control rwc = {};
	rwc.arg = &cleaned;
	rwc.rmap_one = page_mkclean_one;
	rwc.invalid_vma = invalid_mkclean_vma;
	rmap_walk(page, &rwc);
	return cleaned;
}

bool try_to_unmap(struct page *page, enum ttu_flags flags)
{
	struct rmap_walk_control rwc = {};
	rwc.arg = reinterpret_cast<void *>(static_cast<unsigned long>(flags));
	rwc.rmap_one = try_to_unmap_one;
	rwc.done = page_not_mapped;
	rwc.anon_lock = page_lock_anon_vma_read;
	if ((flags & (TTU_MIGRATION | TTU_SPLIT_FREEZE)) && PageAnon(page))
		rwc.invalid_vma = invalid_migration_vma;
	if (flags & TTU_RMAP_LOCKED)
		rmap_walk_locked(page, &rwc);
	else
		rmap_walk(page, &rwc);
	return !page_mapcount(page);
}

void try_to_munlock(struct page *page)
{
	struct rmap_walk_control rwc = {};
	rwc.arg = reinterpret_cast<void *>(static_cast<unsigned long>(TTU_MUNLOCK));
	rwc.rmap_one = try_to_unmap_one;
	rwc.done = page_not_mapped;
	rwc.anon_lock = page_lock_anon_vma_read;
	rmap_walk(page, &rwc);
}

} // extern "C"
