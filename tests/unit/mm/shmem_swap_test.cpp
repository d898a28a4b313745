// Shmem pages and swap, on a swap file on a memdisk: reclaim sends a
// written page to a slot and leaves the slot's entry in the file, a lookup
// brings the same bytes back; truncation and hole punching free the slots
// of what they remove; swapoff brings every page back; a failed write keeps
// the page; without swap (or in a locked file) reclaim keeps the page.
#include "ovtest.h"
#include "swap_fixture.h"
#include "user_mm.h"
#include "../../../fs/proc/task_mmu.h"
#include "../../../mm/shmem_internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/shmem.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>
#include <tests/fixtures/block/memdisk.h>
#include <uapi/ovrin/falloc.h>

using mmtest::set_header;
using mmtest::swap_file;
using mmtest::user_mm;

namespace {

u8 shm_byte(unsigned long index, unsigned i)
{
	return u8((index * 37 + i * 11) ^ 0xc3);
}

bool holds_bytes(const u8 *d, unsigned long index)
{
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		if (d[i] != shm_byte(index, i))
			return false;
	return true;
}

// A swap file of 63 slots on a memdisk (swapped on unless asked not to)
// and a shmem file of `pages` pages.
struct shmem_swap_env {
	wfs::scratch root; // where the swap file is made
	swap_file disk;
	struct file *file = nullptr;
	struct inode *inode = nullptr;
	struct shmem_inode_info *info = nullptr;
	bool on = false;
	long free_slots = 0;

	explicit shmem_swap_env(unsigned pages, struct memdisk_config cfg = {}, bool swap_on = true)
	    : disk("a", 64, cfg)
	{
		if (!swap_avail_heads)
			swapfile_init();
		set_header(1, 63, 0, false);
		if (swap_on)
			on = sys_swapon(ovtest_user("a"), 0) == 0;
		free_slots = get_nr_swap_pages();
		file = shmem_kernel_file_setup("shmem-swap", loff_t(pages) * PAGE_SIZE, 0);
		if (IS_ERR(file)) {
			file = nullptr;
			return;
		}
		inode = file_inode(file);
		info = SHMEM_I(inode);
	}
	~shmem_swap_env()
	{
		close();
		if (on)
			sys_swapoff(ovtest_user("a"));
	}
	void close()
	{
		if (file) {
			fput(file);
			flush_delayed_fput();
			file = nullptr;
		}
	}
	struct address_space *mapping() { return inode->i_mapping; }

	// Pages [0, n) written with shm_byte and left dirty, as a write leaves them.
	bool fill(unsigned long n)
	{
		for (unsigned long p = 0; p < n; p++) {
			struct page *page;
			if (shmem_getpage(inode, p, &page, SGP_CACHE))
				return false;
			u8 *d = static_cast<u8 *>(kmap(page));
			for (unsigned i = 0; i < PAGE_SIZE; i++)
				d[i] = shm_byte(p, i);
			kunmap(page);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
		return true;
	}

	// Hands the file's pages [first, first + n) to reclaim; how many it freed.
	unsigned long reclaim(unsigned long first, unsigned long n)
	{
		LIST_HEAD(list);
		lru_add_drain();
		for (unsigned long p = first; p < first + n; p++) {
			struct page *page = find_get_page(mapping(), p);
			if (!page)
				continue;
			bool isolated = !isolate_lru_page(page);
			put_page(page);
			if (isolated)
				list_add_tail(&page->lru, &list);
		}
		return reclaim_pages(&list);
	}

	// The swap entry at index, or 0 when the file holds none there.
	swp_entry_t entry_at(unsigned long index)
	{
		void *e = xa_load(&mapping()->i_pages, index);
		return xa_is_value(e) ? swp_entry_t{xa_to_value(e)} : swp_entry_t{0};
	}

	// The page at index, read back (from swap if need be) and compared.
	bool reads_back(unsigned long index, vm_fault_t *fault = nullptr)
	{
		struct page *page;
		vm_fault_t ft = 0;
		if (shmem_getpage_gfp(inode, index, &page, SGP_CACHE, mapping_gfp_mask(mapping()), nullptr, nullptr,
				      &ft))
			return false;
		if (fault)
			*fault = ft;
		bool same = holds_bytes(static_cast<u8 *>(kmap(page)), index);
		kunmap(page);
		unlock_page(page);
		put_page(page);
		return same;
	}
};

bool on_swaplist(const struct shmem_inode_info *info)
{
	struct shmem_inode_info *i;
	list_for_each_entry(i, &shmem_swaplist, swaplist)
		if (i == info)
			return true;
	return false;
}

struct swap_info_struct *area()
{
	for (unsigned i = 0; i < nr_swapfiles; i++)
		if (swap_info[i] && (swap_info[i]->flags & SWP_WRITEOK))
			return swap_info[i];
	return nullptr;
}

} // namespace

// Reclaim writes each page to a slot and leaves the slot's entry in its
// place; the inode counts the pages as swapped and still charged, and
// joins the swap list.  A lookup reads the same bytes back (a major fault)
// and gives the slot up.
OVTEST(shmem_swap, reclaimed_pages_come_back_byte_exact)
{
	const unsigned long n = 4;
	shmem_swap_env env(n);
	ASSERT_TRUE(env.file && env.on);
	ASSERT_TRUE(env.fill(n));
	EXPECT_EQ(env.info->alloced, n);
	unsigned long shmem_pages = global_node_page_state(NR_SHMEM);

	env.disk.md->nr_ops = 0;
	EXPECT_EQ(env.reclaim(0, n), n);
	EXPECT_EQ(env.mapping()->nrpages, 0ul);
	EXPECT_EQ(env.info->swapped, n);
	EXPECT_EQ(env.info->alloced, n);
	EXPECT_EQ(env.inode->i_blocks, u64(n * 8));
	EXPECT_EQ(global_node_page_state(NR_SHMEM), shmem_pages - n);
	EXPECT_TRUE(on_swaplist(env.info));
	EXPECT_EQ(get_nr_swap_pages(), env.free_slots - long(n));
	EXPECT_EQ(shmem_partial_swap_usage(env.mapping(), 1, 3), 2UL * PAGE_SIZE);
	{
		// An area over the whole file takes swapped as it is (made
		// different here to tell); over part of it, the entries count.
		struct vm_area_struct vma = {};
		vma.vm_file = env.file;
		vma.vm_start = 0x10000000;
		vma.vm_end = vma.vm_start + n * PAGE_SIZE;
		env.info->swapped += 100;
		EXPECT_EQ(shmem_swap_usage(&vma), (n + 100) * PAGE_SIZE);
		vma.vm_pgoff = 1;
		vma.vm_end = vma.vm_start + PAGE_SIZE;
		EXPECT_EQ(shmem_swap_usage(&vma), 1UL * PAGE_SIZE);
		env.info->swapped -= 100;
	}
	struct swap_info_struct *si = area();
	ASSERT_TRUE(si != nullptr);
	bool entries = true, on_disk = true, counted = true, gone = true;
	for (unsigned long p = 0; p < n; p++) {
		swp_entry_t e = env.entry_at(p);
		entries &= e.val != 0;
		if (!e.val)
			continue;
		on_disk &= holds_bytes(env.disk.slot_data(swp_offset(e)), p);
		counted &= si->swap_map[swp_offset(e)] == SWAP_SLOT_SHMEM;
		// Freed, not kept in the swap cache: residency says out.
		struct page *incore = find_get_incore_page(env.mapping(), p);
		gone &= !incore;
		if (incore)
			put_page(incore);
	}
	EXPECT_TRUE(entries);
	EXPECT_TRUE(on_disk);
	EXPECT_TRUE(counted);
	EXPECT_TRUE(gone);
	ASSERT_TRUE(env.disk.md->nr_ops > 0);
	EXPECT_TRUE(env.disk.md->log[0].flags & REQ_SWAP);

	vm_fault_t fault = 0;
	EXPECT_TRUE(env.reads_back(2, &fault));
	EXPECT_TRUE(fault & VM_FAULT_MAJOR);
	bool back = true;
	for (unsigned long p = 0; p < n; p++)
		back &= env.reads_back(p);
	EXPECT_TRUE(back);
	EXPECT_EQ(env.info->swapped, 0ul);
	EXPECT_EQ(env.mapping()->nrpages, n);
	EXPECT_EQ(env.mapping()->nrexceptional, 0ul);
	EXPECT_EQ(env.info->alloced, n);
	EXPECT_EQ(global_node_page_state(NR_SHMEM), shmem_pages);
	// Readahead may still hold copies; once they go every slot is free.
	env.close();
	for (unsigned i = 1; i < si->max; i++)
		if (si->swap_map[i] == SWAP_CACHE_BIT)
			__try_to_reclaim_swap(si, i, RECLAIM_ANYWAY);
	EXPECT_EQ(get_nr_swap_pages(), env.free_slots);
}

// Removing a swapped range gives its slots back and lowers swapped; a
// partial page at the new end is read back and zeroed past it.  The
// closed file leaves no slot used and is off the swap list.
OVTEST(shmem_swap, truncation_frees_the_slots_it_removes)
{
	static const struct {
		const char *row;
		bool punch; // else truncate to `from`
		loff_t from, len;
		unsigned long swapped;	 // left in swap
		unsigned long zero_from; // in page 1; PAGE_SIZE: page 1 untouched
	} cases[] = {
		{"punch pages 1-2", true, PAGE_SIZE, 2 * PAGE_SIZE, 2, PAGE_SIZE},
		{"truncate to 5000", false, 5000, 0, 1, 5000 - PAGE_SIZE},
		{"truncate to 0", false, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		const unsigned long n = 4;
		shmem_swap_env env(n);
		ASSERT_TRUE(env.file && env.on);
		ASSERT_TRUE(env.fill(n));
		ASSERT_EQ(env.reclaim(0, n), n);
		if (c.punch) {
			EXPECT_EQ(vfs_fallocate(env.file, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE, c.from, c.len), 0L);
		} else {
			struct iattr attr = {};
			attr.ia_valid = IA_SIZE;
			attr.ia_size = c.from;
			inode_lock(env.inode);
			EXPECT_EQ(notify_change(&init_user_ns, env.file->f_path.dentry, &attr, nullptr), 0);
			inode_unlock(env.inode);
		}
		unsigned long kept = env.mapping()->nrpages;
		EXPECT_EQ(env.info->swapped, c.swapped);
		EXPECT_EQ(env.info->alloced, c.swapped + kept);
		EXPECT_EQ(env.inode->i_blocks, u64((c.swapped + kept) * 8));
		EXPECT_EQ(env.mapping()->nrexceptional, c.swapped);
		EXPECT_EQ(get_nr_swap_pages(), env.free_slots - long(c.swapped));
		if (c.zero_from && c.zero_from < PAGE_SIZE) {
			// Swapped in to be cut: the kept bytes intact, the rest zero.
			struct page *page = find_get_page(env.mapping(), 1);
			ASSERT_TRUE(page != nullptr);
			const u8 *d = static_cast<u8 *>(kmap(page));
			bool kept_bytes = true, zeroed = true;
			for (unsigned i = 0; i < PAGE_SIZE; i++) {
				if (i < c.zero_from)
					kept_bytes &= d[i] == shm_byte(1, i);
				else
					zeroed &= d[i] == 0;
			}
			kunmap(page);
			put_page(page);
			EXPECT_TRUE(kept_bytes);
			EXPECT_TRUE(zeroed);
		}
		// What is left reads back.
		if (c.swapped)
			EXPECT_TRUE(env.reads_back(0));
		if (c.punch)
			EXPECT_TRUE(env.reads_back(n - 1));
		struct shmem_inode_info *info = env.info;
		env.close();
		EXPECT_FALSE(on_swaplist(info));
		struct swap_info_struct *si = area();
		ASSERT_TRUE(si != nullptr);
		for (unsigned i = 1; i < si->max; i++)
			if (si->swap_map[i] == SWAP_CACHE_BIT)
				__try_to_reclaim_swap(si, i, RECLAIM_ANYWAY);
		EXPECT_EQ(get_nr_swap_pages(), env.free_slots);
	}
	t->context = nullptr;
}

// swapoff brings the file's pages back before the area goes; the inode
// leaves the swap list.
OVTEST(shmem_swap, swapoff_brings_the_pages_back)
{
	const unsigned long n = 3;
	shmem_swap_env env(n);
	ASSERT_TRUE(env.file && env.on);
	ASSERT_TRUE(env.fill(n));
	ASSERT_EQ(env.reclaim(0, n), n);
	ASSERT_EQ(env.info->swapped, n);
	EXPECT_EQ(sys_swapoff(ovtest_user("a")), 0L);
	env.on = false;
	EXPECT_EQ(env.info->swapped, 0ul);
	EXPECT_EQ(env.mapping()->nrpages, n);
	EXPECT_EQ(env.mapping()->nrexceptional, 0ul);
	EXPECT_FALSE(on_swaplist(env.info));
	env.disk.md->nr_ops = 0;
	bool back = true;
	for (unsigned long p = 0; p < n; p++) {
		struct page *page = find_get_page(env.mapping(), p);
		back &= page && PageDirty(page) && holds_bytes(static_cast<u8 *>(kmap(page)), p);
		if (page) {
			kunmap(page);
			put_page(page);
		}
	}
	EXPECT_TRUE(back);
	EXPECT_EQ(env.disk.md->nr_ops, 0u);
}

namespace {

blk_status_t fail_writes(struct memdisk *, struct request *rq, bool)
{
	return (rq->cmd_flags & REQ_OP_MASK) == REQ_OP_WRITE ? BLK_STATUS_IOERR : BLK_STATUS_OK;
}

} // namespace

// A failed write leaves the page in the swap cache, dirty, with its data:
// the file's entry finds it there (resident), and a lookup takes it back
// without reading the disk.
OVTEST(shmem_swap, write_error_keeps_the_page)
{
	shmem_swap_env env(1, {.on_queue_rq = fail_writes});
	ASSERT_TRUE(env.file && env.on);
	ASSERT_TRUE(env.fill(1));
	ovtest_capture_start();
	EXPECT_EQ(env.reclaim(0, 1), 0ul);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("Write-error on swap-device"));
	swp_entry_t e = env.entry_at(0);
	ASSERT_NE(e.val, 0ul);
	struct page *page = find_get_incore_page(env.mapping(), 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(PageSwapCache(page));
	EXPECT_TRUE(PageDirty(page));
	EXPECT_TRUE(holds_bytes(static_cast<u8 *>(page_address(page)), 0));
	put_page(page);

	env.disk.md->nr_ops = 0;
	vm_fault_t fault = 0;
	EXPECT_TRUE(env.reads_back(0, &fault));
	EXPECT_FALSE(fault & VM_FAULT_MAJOR);
	EXPECT_EQ(env.disk.md->nr_ops, 0u);
	EXPECT_EQ(env.info->swapped, 0ul);
	page = find_get_page(env.mapping(), 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_FALSE(PageSwapCache(page));
	EXPECT_TRUE(PageDirty(page));
	put_page(page);
	EXPECT_EQ(get_nr_swap_pages(), env.free_slots);
}

// A page found in the swap cache in a zone above what the file's mapping
// may use (a movable page, for a mapping that takes no movable pages) is
// copied to a page it may use, which takes its place in the swap cache and
// then in the file; the page left behind keeps no swap state.
OVTEST(shmem_swap, a_swap_cache_page_in_a_zone_too_high_is_replaced_by_a_copy)
{
	shmem_swap_env env(1, {.on_queue_rq = fail_writes});
	ASSERT_TRUE(env.file && env.on);
	ASSERT_TRUE(env.fill(1));
	ovtest_capture_start();
	EXPECT_EQ(env.reclaim(0, 1), 0ul); // the page stays in the swap cache
	ovtest_capture_stop();
	struct page *old = find_get_incore_page(env.mapping(), 0);
	ASSERT_TRUE(old != nullptr);
	ASSERT_TRUE(PageSwapCache(old));
	// Off the LRU lists while it counts in another zone.  The movable
	// zone takes its pages from low memory here: the page keeps its
	// address.
	lru_add_drain();
	ASSERT_EQ(isolate_lru_page(old), 0);
	set_page_zone(old, ZONE_MOVABLE);
	ASSERT_TRUE(!PageHighMem(old));
	mapping_set_gfp_mask(env.mapping(), GFP_HIGHUSER);
	EXPECT_TRUE(env.reads_back(0));
	struct page *copy = find_get_page(env.mapping(), 0);
	ASSERT_TRUE(copy != nullptr);
	EXPECT_NE(copy, old);
	EXPECT_TRUE(page_zonenum(copy) <= ZONE_HIGHMEM);
	EXPECT_FALSE(PageSwapCache(copy));
	EXPECT_TRUE(PageDirty(copy));
	EXPECT_FALSE(PageSwapCache(old));
	EXPECT_EQ(page_private(old), 0ul);
	EXPECT_FALSE(PageLocked(old));
	EXPECT_EQ(page_count(old), 2); // ours and the isolation's
	EXPECT_EQ(env.info->swapped, 0ul);
	put_page(copy);
	set_page_zone(old, ZONE_NORMAL);
	putback_lru_page(old);
	put_page(old);
	EXPECT_EQ(get_nr_swap_pages(), env.free_slots);
}

// Without a swap area, or in a file locked in memory, reclaim gives the
// page back dirty and active, still in the file.
OVTEST(shmem_swap, reclaim_keeps_pages_it_cannot_swap)
{
	static const struct {
		const char *row;
		bool swap_on, locked;
	} cases[] = {
		{"no swap area", false, false},
		{"locked file", true, true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		if (!c.swap_on && total_swap_pages) {
			// Another area is on: this row cannot be shown here.
			continue;
		}
		shmem_swap_env env(1, {}, c.swap_on);
		ASSERT_TRUE(env.file);
		ASSERT_TRUE(env.on == c.swap_on);
		if (c.locked)
			env.info->flags |= VM_LOCKED;
		ASSERT_TRUE(env.fill(1));
		env.disk.md->nr_ops = 0;
		EXPECT_EQ(env.reclaim(0, 1), 0ul);
		struct page *page = find_get_page(env.mapping(), 0);
		ASSERT_TRUE(page != nullptr);
		EXPECT_TRUE(PageDirty(page));
		EXPECT_TRUE(PageActive(page));
		EXPECT_FALSE(PageSwapCache(page));
		put_page(page);
		EXPECT_EQ(env.info->swapped, 0ul);
		EXPECT_EQ(env.disk.md->nr_ops, 0u);
		env.info->flags &= ~VM_LOCKED;
	}
	t->context = nullptr;
}

namespace {

// What "smaps" gathers of an area from start on, under the read lock.
struct mem_size_stats gather(struct mm_struct *mm, unsigned long start)
{
	struct mem_size_stats mss = {};
	mmap_read_lock(mm);
	struct vm_area_struct *vma = find_vma(mm, start);
	if (vma)
		smap_gather_stats(vma, &mss, start);
	mmap_read_unlock(mm);
	return mss;
}

} // namespace

// The swapped pages of a shmem file an area maps count in its "Swap".  A
// shared or read-only area gathered whole takes the file's swapped total
// over its range; a private writable area, or any area gathered from a
// later start, counts per page what its entries leave to the file: empty
// entries and ranges without a table whose file page is in swap, but not
// a page the area holds a private copy of.
OVTEST(shmem_swap, smaps_counts_the_swapped_pages_an_area_maps)
{
	const unsigned long n = 5;
	const unsigned long SHARED = 0x10000000, RDONLY = SHARED + PGDIR_SIZE;
	// Three pages in one table, two in the next (which gets none).
	const unsigned long PRIV = SHARED + 3 * PGDIR_SIZE - 3 * PAGE_SIZE;
	shmem_swap_env env(n);
	ASSERT_TRUE(env.file && env.on);
	ASSERT_TRUE(env.fill(n));
	ASSERT_EQ(env.reclaim(0, n), n);
	user_mm um;
	const unsigned long rw = VM_READ | VM_WRITE;
	ASSERT_TRUE(um.add(SHARED, SHARED + n * PAGE_SIZE, rw | VM_SHARED | VM_MAYSHARE, &shmem_vm_ops, env.file));
	ASSERT_TRUE(um.add(RDONLY, RDONLY + n * PAGE_SIZE, VM_READ, &shmem_vm_ops, env.file));
	ASSERT_TRUE(um.add(PRIV, PRIV + n * PAGE_SIZE, rw, &shmem_vm_ops, env.file));
	// Page 0 read in (mapped in the private area and, leaving empty
	// entries beside it, in the shared one); page 1 copied privately,
	// then its file page sent back to swap.
	ASSERT_EQ(um.fault(PRIV, 0) & VM_FAULT_ERROR, 0u);
	ASSERT_EQ(um.fault(SHARED, 0) & VM_FAULT_ERROR, 0u);
	ASSERT_EQ(um.fault(PRIV + PAGE_SIZE, FAULT_WRITE) & VM_FAULT_ERROR, 0u);
	ASSERT_TRUE(um.page_at(PRIV + PAGE_SIZE) && PageAnon(um.page_at(PRIV + PAGE_SIZE)));
	ASSERT_EQ(env.reclaim(1, 1), 1ul);
	ASSERT_EQ(env.info->swapped, n - 1);

	static const struct {
		const char *row;
		unsigned long start;
		unsigned long swapped; // pages
		unsigned long resident;
	} cases[] = {
		{"shared, whole", SHARED, n - 1, 1},
		{"shared, from page 2 (no table)", SHARED + 2 * PAGE_SIZE, n - 2, 0},
		{"read-only, whole", RDONLY, n - 1, 0},
		{"private writable, whole", PRIV, n - 2, 2},
		{"private writable, from page 2", PRIV + 2 * PAGE_SIZE, n - 2, 0},
		{"private writable, from page 3", PRIV + 3 * PAGE_SIZE, n - 3, 0},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		struct mem_size_stats mss = gather(um.mm(), c.start);
		EXPECT_EQ(mss.swap, c.swapped * PAGE_SIZE);
		EXPECT_EQ(mss.resident, c.resident * PAGE_SIZE);
	}
	t->context = nullptr;
}

// A swap entry in an anonymous area counts whole in "Swap" and, in
// "SwapPss", shared among the references its slot has.
OVTEST(shmem_swap, smaps_shares_swap_pss_among_the_slot_references)
{
	shmem_swap_env env(1);
	ASSERT_TRUE(env.file && env.on);
	const unsigned long ANON = 0x10000000;
	user_mm um;
	ASSERT_TRUE(um.add(ANON, ANON + PAGE_SIZE, VM_READ | VM_WRITE));
	swp_entry_t e;
	ASSERT_EQ(get_swap_pages(1, &e, 1), 1);
	pmd_t *pmd = pmd_offset(um.mm(), ANON);
	ASSERT_TRUE(!pmd_none(pmd) || !__pte_alloc(um.mm(), pmd));
	auto set_entry = [&](pte_t pte) {
		spinlock_t *ptl;
		pte_t *ptep = pte_offset_map_lock(um.mm(), pmd, ANON, &ptl);
		set_pte_at(um.mm(), ANON, ptep, pte);
		pte_unmap_unlock(ptep, ptl);
	};
	set_entry(swp_entry_to_pte(e));
	static const struct {
		int refs;
		u64 pss;
	} cases[] = {
		{1, u64(PAGE_SIZE) << 12},
		{2, (u64(PAGE_SIZE) << 12) / 2},
		{3, (u64(PAGE_SIZE) << 12) / 3},
	};
	int refs = 0;
	for (const auto &c : cases) {
		while (refs < c.refs) {
			ASSERT_EQ(swap_duplicate(e), 0);
			refs++;
		}
		struct mem_size_stats mss = gather(um.mm(), ANON);
		EXPECT_EQ(mss.swap, 1UL * PAGE_SIZE);
		EXPECT_EQ(mss.swap_pss, c.pss);
	}
	set_entry(0);
	while (refs--)
		swap_free(e);
	put_swap_page(nullptr, e);
	um.exit();
	EXPECT_EQ(get_nr_swap_pages(), env.free_slots);
}
