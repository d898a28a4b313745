// The swap cache: ordinary page-cache spaces, one per 16384 slots of an
// area, indexed by swap entry, which hold pages on their way to or from a
// slot; and swap readahead, around the slot on the device (cluster
// readahead) or around the faulting address (VMA readahead), with the
// window sized from the hits of the previous one.
#include "internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/math.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/sysfs.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>
#include <ovrin/writeback.h>

extern "C" {
const struct address_space_operations swap_aops = {
	.writepage = swap_writepage,
	.set_page_dirty = swap_set_page_dirty,
};

struct address_space *swapper_spaces[SWAP_AREAS_MAX];
unsigned int nr_swapper_spaces[SWAP_AREAS_MAX];
bool enable_vma_readahead = true;
constinit atomic_t swapin_readahead_hits = ATOMIC_INIT(4);
}

namespace {

struct {
	unsigned long add_total;
	unsigned long del_total;
	unsigned long find_success;
	unsigned long find_total;
} swap_cache_info;

// Cluster readahead's history: the offset of the last fault without hits
// and the size of the last window.
unsigned long prev_offset;
constinit atomic_t last_readahead_pages = ATOMIC_INIT(0);

constexpr unsigned SWAP_RA_HITS_MAX = SWAP_RA_HITS_MASK;

unsigned long swap_ra_val(struct vm_area_struct *vma)
{
	long v = atomic_long_read(&vma->swap_readahead_info);
	return v ? (unsigned long)v : 4;
}

bool swap_use_vma_readahead(void)
{
	return READ_ONCE(enable_vma_readahead) && !atomic_read(&nr_rotate_swap);
}

unsigned int swapin_nr_pages(unsigned long offset)
{
	unsigned int max_pages = 1U << READ_ONCE(page_cluster);
	if (max_pages <= 1)
		return 1;
	int hits = atomic_xchg(&swapin_readahead_hits, 0);
	unsigned int pages =
		__swapin_nr_pages(prev_offset, offset, hits, int(max_pages), atomic_read(&last_readahead_pages));
	if (!hits)
		prev_offset = offset;
	atomic_set(&last_readahead_pages, int(pages));
	return pages;
}

// The window's page numbers, within the area and the page table of the
// fault.
void swap_ra_clamp_pfn(struct vm_area_struct *vma, unsigned long faddr, long lpfn, long rpfn, unsigned long *start,
		       unsigned long *end)
{
	long lo = ovrin::max<long>(long(PFN_DOWN(vma->vm_start)), long(PFN_DOWN(faddr & PGDIR_MASK)));
	long hi = ovrin::min<long>(long(PFN_DOWN(vma->vm_end)), long(PFN_DOWN((faddr & PGDIR_MASK) + PGDIR_SIZE)));
	*start = (unsigned long)ovrin::max(lpfn, lo);
	*end = (unsigned long)ovrin::min(rpfn, hi);
}

void swap_ra_info(struct vm_fault *vmf, struct vma_swap_readahead *ra_info)
{
	struct vm_area_struct *vma = vmf->vma;
	unsigned int max_win = 1U << ovrin::min<unsigned>(unsigned(READ_ONCE(page_cluster)), SWAP_RA_ORDER_CEILING);
	if (max_win == 1) {
		ra_info->win = 1;
		return;
	}
	unsigned long faddr = vmf->address;
	pte_t *orig_pte = pte_offset_map(vmf->pmd, faddr);
	pte_t *pte = orig_pte;
	// A migration entry: no readahead plan at all (window 0).
	if (unlikely(non_swap_entry(pte_to_swp_entry(*pte)))) {
		pte_unmap(orig_pte);
		return;
	}
	unsigned long fpfn = PFN_DOWN(faddr);
	unsigned long ra_val = swap_ra_val(vma);
	unsigned long pfn = PFN_DOWN(ra_val & SWAP_RA_ADDR_MASK);
	unsigned int prev_win = unsigned((ra_val & SWAP_RA_WIN_MASK) >> SWAP_RA_WIN_SHIFT);
	int hits = int(ra_val & SWAP_RA_HITS_MASK);
	unsigned int win = __swapin_nr_pages(pfn, fpfn, hits, int(max_win), int(prev_win));
	ra_info->win = (unsigned short)win;
	atomic_long_set(&vma->swap_readahead_info, long(SWAP_RA_VAL(faddr, (unsigned long)win, 0UL)));
	if (win == 1) {
		pte_unmap(orig_pte);
		return;
	}
	unsigned long start, end;
	if (fpfn == pfn + 1) {
		swap_ra_clamp_pfn(vma, faddr, long(fpfn), long(fpfn + win), &start, &end);
	} else if (pfn == fpfn + 1) {
		swap_ra_clamp_pfn(vma, faddr, long(fpfn) - long(win) + 1, long(fpfn + 1), &start, &end);
	} else {
		long left = (long(win) - 1) / 2;
		swap_ra_clamp_pfn(vma, faddr, long(fpfn) - left, long(fpfn) + long(win) - left, &start, &end);
	}
	ra_info->nr_pte = (unsigned short)(end - start);
	ra_info->offset = (unsigned short)(fpfn - start);
	pte -= ra_info->offset;
	for (unsigned long i = 0; i < end - start; i++)
		ra_info->ptes[i] = pte[i];
	pte_unmap(orig_pte);
}

struct page *swap_vma_readahead(swp_entry_t fentry, gfp_t gfp_mask, struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct vma_swap_readahead ra_info = {};
	swap_ra_info(vmf, &ra_info);
	if (ra_info.win != 1) {
		struct blk_plug plug;
		blk_start_plug(&plug);
		for (unsigned i = 0; i < ra_info.nr_pte; i++) {
			pte_t pentry = ra_info.ptes[i];
			if (pte_none(pentry) || pte_present(pentry))
				continue;
			swp_entry_t entry = pte_to_swp_entry(pentry);
			if (unlikely(non_swap_entry(entry)))
				continue;
			bool allocated;
			struct page *page = __read_swap_cache_async(entry, gfp_mask, vma, vmf->address, &allocated);
			if (!page)
				continue;
			if (allocated) {
				swap_readpage(page, false);
				if (i != ra_info.offset) {
					SetPageReadahead(page);
					count_vm_event(SWAP_RA);
				}
			}
			put_page(page);
		}
		blk_finish_plug(&plug);
		lru_add_drain();
	}
	return read_swap_cache_async(fentry, gfp_mask, vma, vmf->address, ra_info.win == 1);
}

} // namespace

extern "C" int init_swap_address_space(unsigned int type, unsigned long nr_pages)
{
	unsigned int nr = unsigned((nr_pages + SWAP_SPACE_PAGES - 1) / SWAP_SPACE_PAGES);
	auto *spaces = static_cast<struct address_space *>(kvzalloc(sizeof(struct address_space) * nr, GFP_KERNEL));
	if (!spaces)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr; i++) {
		struct address_space *space = spaces + i;
		xa_init_flags(&space->i_pages, XA_FLAGS_LOCK_IRQ);
		atomic_set(&space->i_mmap_writable, 0);
		space->a_ops = &swap_aops;
		// Swap pages are found by their entries, never by writeback marks.
		set_bit(AS_NO_WRITEBACK_TAGS, &space->flags);
	}
	nr_swapper_spaces[type] = nr;
	swapper_spaces[type] = spaces;
	return 0;
}

extern "C" void exit_swap_address_space(unsigned int type)
{
	kvfree(swapper_spaces[type]);
	nr_swapper_spaces[type] = 0;
	swapper_spaces[type] = nullptr;
}

extern "C" int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp, void **shadowp)
{
	struct address_space *address_space = swap_address_space(entry);
	unsigned long idx = swp_offset(entry);
	XA_STATE(xas, &address_space->i_pages, idx);

	BUG_ON(!PageLocked(page));
	BUG_ON(PageSwapCache(page));
	BUG_ON(!PageSwapBacked(page));

	// The cache's reference and the slot's cache bit come together.
	page_ref_add(page, 1);
	SetPageSwapCache(page);
	do {
		xas_lock_irq(&xas);
		xas_create_range(&xas);
		if (!xas_error(&xas)) {
			void *old = xas_load(&xas);
			unsigned long nr_shadows = 0;
			if (xa_is_value(old)) {
				nr_shadows++;
				if (shadowp)
					*shadowp = old;
			}
			set_page_private(page, entry.val);
			xas_store(&xas, page);
			address_space->nrexceptional -= nr_shadows;
			address_space->nrpages++;
			mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, 1);
			swap_cache_info.add_total++;
		}
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));

	if (!xas_error(&xas))
		return 0;
	ClearPageSwapCache(page);
	page_ref_sub(page, 1);
	return xas_error(&xas);
}

extern "C" void __delete_from_swap_cache(struct page *page, swp_entry_t entry, void *shadow)
{
	struct address_space *address_space = swap_address_space(entry);
	XA_STATE(xas, &address_space->i_pages, swp_offset(entry));
	BUG_ON(!PageLocked(page));
	BUG_ON(!PageSwapCache(page));
	BUG_ON(PageWriteback(page));
	void *old = xas_store(&xas, shadow);
	BUG_ON(old != page);
	set_page_private(page, 0);
	ClearPageSwapCache(page);
	if (shadow)
		address_space->nrexceptional++;
	address_space->nrpages--;
	mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, -1);
	swap_cache_info.del_total++;
}

extern "C" void delete_from_swap_cache(struct page *page)
{
	swp_entry_t entry = {page_private(page)};
	struct address_space *address_space = swap_address_space(entry);
	xa_lock_irq(&address_space->i_pages);
	__delete_from_swap_cache(page, entry, nullptr);
	xa_unlock_irq(&address_space->i_pages);
	put_swap_page(page, entry);
	page_ref_sub(page, 1);
}

extern "C" int add_to_swap(struct page *page)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(!PageUptodate(page));
	swp_entry_t entry = get_swap_page(page);
	if (!entry.val)
		return 0;
	if (add_to_swap_cache(page, entry, __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN, nullptr)) {
		// The slot was never shared: dropping the cache's hold frees it.
		put_swap_page(page, entry);
		return 0;
	}
	// The page must reach the slot before it can be freed.
	set_page_dirty(page);
	return 1;
}

extern "C" struct page *lookup_swap_cache(swp_entry_t entry, struct vm_area_struct *vma, unsigned long addr)
{
	struct swap_info_struct *si = get_swap_device(entry);
	if (!si)
		return nullptr;
	struct page *page = find_get_page(swap_address_space(entry), swp_offset(entry));
	rcu_read_unlock();
	swap_cache_info.find_total++;
	if (page) {
		bool vma_ra = swap_use_vma_readahead();
		swap_cache_info.find_success++;
		bool readahead = TestClearPageReadahead(page);
		if (vma && vma_ra) {
			unsigned long ra_val = swap_ra_val(vma);
			unsigned long win = (ra_val & SWAP_RA_WIN_MASK) >> SWAP_RA_WIN_SHIFT;
			unsigned long hits = ra_val & SWAP_RA_HITS_MASK;
			if (readahead)
				hits = ovrin::min<unsigned long>(hits + 1, SWAP_RA_HITS_MAX);
			atomic_long_set(&vma->swap_readahead_info, long(SWAP_RA_VAL(addr, win, hits)));
		}
		if (readahead) {
			count_vm_event(SWAP_RA_HIT);
			if (!vma || !vma_ra)
				atomic_inc(&swapin_readahead_hits);
		}
	}
	return page;
}

extern "C" void *get_shadow_from_swap_cache(swp_entry_t entry)
{
	struct page *page = find_get_entry(swap_address_space(entry), swp_offset(entry));
	if (xa_is_value(page))
		return page;
	if (page)
		put_page(page);
	return nullptr;
}

extern "C" void clear_shadow_from_swap_cache(int type, unsigned long begin, unsigned long end)
{
	unsigned long curr = begin;
	for (;;) {
		unsigned long nr_shadows = 0;
		struct address_space *address_space = swap_address_space(swp_entry(unsigned(type), curr));
		XA_STATE(xas, &address_space->i_pages, curr);
		void *old;
		xa_lock_irq(&address_space->i_pages);
		xas_for_each(&xas, old, end) {
			if (!xa_is_value(old))
				continue;
			xas_store(&xas, nullptr);
			nr_shadows++;
		}
		address_space->nrexceptional -= nr_shadows;
		xa_unlock_irq(&address_space->i_pages);
		// The first offset of the next space.
		curr = ((curr >> SWAP_SPACE_SHIFT) + 1) << SWAP_SPACE_SHIFT;
		if (curr > end)
			break;
	}
}

extern "C" struct page *find_get_incore_page(struct address_space *mapping, unsigned long index)
{
	struct page *page = find_get_entry(mapping, index);
	if (!page)
		return page;
	if (!xa_is_value(page))
		return page;
	if (!shmem_mapping(mapping))
		return nullptr;
	swp_entry_t swp = {xa_to_value(page)};
	if (!get_swap_device(swp))
		return nullptr;
	page = find_get_page(swap_address_space(swp), swp_offset(swp));
	rcu_read_unlock();
	return page;
}

extern "C" struct page *__read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *,
						unsigned long, bool *new_page_allocated)
{
	struct page *page;
	void *shadow = nullptr;
	*new_page_allocated = false;
	for (;;) {
		if (!get_swap_device(entry))
			return nullptr;
		page = find_get_page(swap_address_space(entry), swp_offset(entry));
		rcu_read_unlock();
		if (page)
			return page;
		// A readahead candidate nobody uses any more (unless swapoff
		// has the slot cache switched off and needs every page back).
		if (!__swp_swapcount(entry) && swap_slot_cache_enabled)
			return nullptr;
		page = alloc_page(gfp_mask);
		if (!page)
			return nullptr;
		int err = swapcache_prepare(entry);
		if (!err)
			break;
		put_page(page);
		if (err != -EEXIST)
			return nullptr;
		// Another task is adding its page for the slot, or removing one.
		schedule_timeout_uninterruptible(1);
	}

	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	if (add_to_swap_cache(page, entry, gfp_mask & GFP_RECLAIM_MASK, &shadow)) {
		put_swap_page(page, entry);
		unlock_page(page);
		put_page(page);
		return nullptr;
	}
	if (shadow)
		workingset_refault(page, shadow);
	SetPageWorkingset(page);
	lru_cache_add(page);
	*new_page_allocated = true;
	return page;
}

extern "C" struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
					      unsigned long addr, bool do_poll)
{
	bool allocated;
	struct page *page = __read_swap_cache_async(entry, gfp_mask, vma, addr, &allocated);
	if (allocated)
		swap_readpage(page, do_poll);
	return page;
}

extern "C" unsigned int __swapin_nr_pages(unsigned long prev_offset_, unsigned long offset, int hits, int max_pages,
					  int prev_win)
{
	unsigned int pages = unsigned(hits) + 2;
	if (pages == 2) {
		// No hits: two pages for a neighbour of the last fault, else one.
		if (offset != prev_offset_ + 1 && offset != prev_offset_ - 1)
			pages = 1;
	} else {
		unsigned int roundup = 4;
		while (roundup < pages)
			roundup <<= 1;
		pages = roundup;
	}
	if (pages > unsigned(max_pages))
		pages = unsigned(max_pages);
	// Never shrink by more than half at once.
	if (pages < unsigned(prev_win) / 2)
		pages = unsigned(prev_win) / 2;
	return pages;
}

extern "C" struct page *swap_cluster_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_fault *vmf)
{
	unsigned long entry_offset = swp_offset(entry);
	unsigned long offset = entry_offset;
	struct swap_info_struct *si = swp_swap_info(entry);
	struct vm_area_struct *vma = vmf->vma;
	unsigned long addr = vmf->address;
	bool do_poll = true;

	unsigned long mask = swapin_nr_pages(offset) - 1;
	if (!mask)
		goto skip;
	if (si->flags & (SWP_BLKDEV | SWP_FS_OPS)) {
		struct inode *inode = si->swap_file->f_mapping->host;
		if (inode_read_congested(inode))
			goto skip;
	}
	do_poll = false;
	{
		unsigned long start_offset = offset & ~mask;
		unsigned long end_offset = offset | mask;
		if (!start_offset) // slot 0 is the header
			start_offset++;
		if (end_offset >= si->max)
			end_offset = si->max - 1;
		struct blk_plug plug;
		blk_start_plug(&plug);
		for (offset = start_offset; offset <= end_offset; offset++) {
			bool allocated;
			struct page *page = __read_swap_cache_async(swp_entry(swp_type(entry), offset), gfp_mask, vma,
								    addr, &allocated);
			if (!page)
				continue;
			if (allocated) {
				swap_readpage(page, false);
				if (offset != entry_offset) {
					SetPageReadahead(page);
					count_vm_event(SWAP_RA);
				}
			}
			put_page(page);
		}
		blk_finish_plug(&plug);
		lru_add_drain();
	}
skip:
	return read_swap_cache_async(entry, gfp_mask, vma, addr, do_poll);
}

extern "C" struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_fault *vmf)
{
	return swap_use_vma_readahead() ? swap_vma_readahead(entry, gfp_mask, vmf)
					: swap_cluster_readahead(entry, gfp_mask, vmf);
}

extern "C" void free_swap_cache(struct page *page)
{
	if (PageSwapCache(page) && !page_mapped(page) && trylock_page(page)) {
		try_to_free_swap(page);
		unlock_page(page);
	}
}

extern "C" void free_pages_and_swap_cache(struct page **pages, int nr)
{
	lru_add_drain();
	for (int i = 0; i < nr; i++)
		free_swap_cache(pages[i]);
	release_pages(pages, nr);
}

extern "C" unsigned long total_swapcache_pages(void)
{
	unsigned long ret = 0;
	for (unsigned int i = 0; i < SWAP_AREAS_MAX; i++) {
		swp_entry_t entry = swp_entry(i, 1);
		if (!swp_swap_info(entry))
			continue;
		if (!get_swap_device(entry))
			continue;
		for (unsigned int j = 0; j < nr_swapper_spaces[i]; j++)
			ret += swapper_spaces[i][j].nrpages;
		rcu_read_unlock();
	}
	return ret;
}

extern "C" __cold void show_swap_cache_info(void)
{
	printk("%lu pages in swap cache\n", total_swapcache_pages());
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", swap_cache_info.add_total,
	       swap_cache_info.del_total, swap_cache_info.find_success, swap_cache_info.find_total);
	printk("Free swap  = %ldkB\n", get_nr_swap_pages() << (PAGE_SHIFT - 10));
	printk("Total swap = %lukB\n", total_swap_pages << (PAGE_SHIFT - 10));
}

// --- /sys/kernel/mm/swap/vma_ra_enabled -----------------------------------------

extern "C" __cold ssize_t vma_ra_enabled_show(char *buf)
{
	return sprintf(buf, "%s\n", enable_vma_readahead ? "true" : "false");
}

extern "C" ssize_t vma_ra_enabled_store(const char *buf, size_t count)
{
	if ((count >= 4 && !strncmp(buf, "true", 4)) || (count >= 1 && buf[0] == '1'))
		enable_vma_readahead = true;
	else if ((count >= 5 && !strncmp(buf, "false", 5)) || (count >= 1 && buf[0] == '0'))
		enable_vma_readahead = false;
	else
		return -EINVAL;
	return ssize_t(count);
}

namespace {

__cold ssize_t vma_ra_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return vma_ra_enabled_show(buf);
}

ssize_t vma_ra_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	return vma_ra_enabled_store(buf, count);
}

struct kobj_attribute vma_ra_enabled_attr = {{"vma_ra_enabled", 0644}, vma_ra_show, vma_ra_store};
struct attribute *swap_attrs[] = {&vma_ra_enabled_attr.attr, nullptr};
const struct attribute_group swap_attr_group = {.attrs = swap_attrs};
const struct attribute_group *swap_attr_groups[] = {&swap_attr_group, nullptr};

} // namespace

extern "C" int __init swap_init_sysfs(void)
{
	struct kobject *swap_kobj = kobject_create_and_add("swap", mm_kobj);
	if (!swap_kobj) {
		pr_err("failed to create swap kobject\n");
		return -ENOMEM;
	}
	int err = sysfs_create_groups(swap_kobj, swap_attr_groups);
	if (err) {
		pr_err("failed to register swap group\n");
		kobject_put(swap_kobj);
		return err;
	}
	return 0;
}
subsys_initcall(swap_init_sysfs);
