// Cache maintenance on the virtually indexed cache, with the data cache on
// (cached_world.h): the lazy flush of a page-cache page that no process
// maps, shared writable aliases in one address space made
// bufferable-uncached, the user-page copy and clear, and nested atomic maps
// of a high page, the whole-cache walks.  What memory holds is read through an uncached view, so
// that maintenance left out shows as stale data on the simulator's model.
#include "../../../mm/mm_env.h"
#include "../../../mm/mmu_on.h"
#include "cached_world.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/proc-fns.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/fs.h>
#include <ovrin/mm_struct.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/memblock.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>

using cachetest::cached_world;
using cachetest::dirty;
using cachetest::l2_modelled;
using cachetest::l2_state;
using cachetest::modelled;

namespace {

// One address space with a first-level table whose pair for 0x10000000
// points at a second-level page: entries for three user pages there.
struct user_space {
	// update_mmu_cache acts only on frames the boot map has as RAM.
	mmtest::ram_in_boot_map in_map;
	pmd_t *pgd;
	struct page *table;
	struct mm_struct mm = {};
	struct address_space file = {};
	struct vm_area_struct vma[3] = {};

	user_space()
	{
		pgd = static_cast<pmd_t *>(page_address(alloc_pages(GFP_KERNEL | __GFP_ZERO, 2)));
		table = alloc_page(GFP_KERNEL | __GFP_ZERO);
		phys_addr_t pa = PFN_PHYS(page_to_pfn(table));
		pmd_t *pmd = pgd + ((0x10000000 >> PGDIR_SHIFT) << 1);
		pmd[0] = (pa + 2048) | PMD_TYPE_TABLE;
		pmd[1] = (pa + 3072) | PMD_TYPE_TABLE;
		mm.pgd = pgd;
		for (int i = 0; i < 3; i++) {
			vma[i].vm_start = 0x10000000 + i * 0x10000;
			vma[i].vm_end = vma[i].vm_start + 0x10000;
			vma[i].vm_mm = &mm;
			vma_interval_tree_insert(&vma[i], &file.i_mmap);
		}
	}
	~user_space()
	{
		__free_pages(virt_to_page(pgd), 2);
		__free_page(table);
	}
	pte_t *pte(int i)
	{
		return static_cast<pte_t *>(page_address(table)) + ((vma[i].vm_start >> PAGE_SHIFT) & 511);
	}
	volatile u32 *user(int i) { return reinterpret_cast<volatile u32 *>(vma[i].vm_start); }
	// Area i shared and writable, the file marked as linking such an area
	// marks it.
	void share(int i)
	{
		vma[i].vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE;
		set_bit(AS_MAYSHARE_LINKED, &file.flags);
	}
	// Page i of the file, at offset 0 of every area.
	void file_page(struct page *page)
	{
		page->mapping = &file;
		page->index = 0;
	}
};

constexpr pte_t USER_RW = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_USER | L_PTE_MT_WRITEBACK;

} // namespace

OVTEST(cache, unmapped_page_cache_page_is_flushed_at_first_mapping)
{
	user_space us;
	cached_world w(us.pgd);
	struct page *page = w.pg(0);
	us.file_page(page);
	SetPageDcacheClean(page);
	u32 *kernel = w.word(0, 0);
	kernel[0] = kernel[1] = 0;
	us.vma[0].vm_flags = VM_READ;
	set_pte_ext(us.pte(0), pfn_pte(page_to_pfn(page), USER_RW), 0);

	w.on();
	// The kernel writes the page while no process maps it: the flush is
	// put off, the data stays in the kernel alias's line.
	dirty(&kernel[0], 0x600dcafe);
	flush_dcache_page(page);
	bool clean_after_write = PageDcacheClean(page);
	u32 memory_before = w.memory(&kernel[0]);
	// The first user mapping flushes it; the user alias sees it.
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	u32 memory_after = w.memory(&kernel[0]);
	u32 through_user = us.user(0)[0];
	// Once: the page is clean now, a second mapping flushes nothing.
	dirty(&kernel[1], 0x2);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	u32 memory_second = w.memory(&kernel[1]);
	w.off();

	EXPECT_FALSE(clean_after_write);
	EXPECT_TRUE(PageDcacheClean(page));
	EXPECT_EQ(memory_after, 0x600dcafeu);
	EXPECT_EQ(through_user, 0x600dcafeu);
	if (modelled()) {
		EXPECT_EQ(memory_before, 0u);
		EXPECT_EQ(memory_second, 0u);
	}
	page->mapping = nullptr;
}

OVTEST(cache, shared_writable_aliases_become_uncached)
{
	user_space us;
	cached_world w(us.pgd);
	struct page *page = w.pg(1);
	us.file_page(page);
	SetPageDcacheClean(page);
	*w.word(1, 0) = 0;
	us.share(0);
	us.share(1);
	us.vma[2].vm_flags = VM_READ | VM_WRITE; // private: a copy of its own
	const pte_t entry = pfn_pte(page_to_pfn(page), USER_RW);
	set_pte_ext(us.pte(0), entry, 0);
	set_pte_ext(us.pte(2), entry, 0);
	struct task_struct *task = get_current();
	struct mm_struct *saved_mm = task->mm;
	task->mm = &us.mm; // the address space runs here

	w.on();
	// The process writes through its first mapping (cached), then faults
	// on the second: both become bufferable-uncached, the first's line
	// written back on the way.
	dirty(us.user(0), 0x1111);
	set_pte_ext(us.pte(1), entry, 0);
	update_mmu_cache(&us.vma[1], us.vma[1].vm_start, us.pte(1));
	u32 second_sees = us.user(1)[0];
	us.user(1)[0] = 0x2222;
	u32 first_sees = us.user(0)[0];
	// The first mapping's old cached entry is gone from the TLB too.
	us.user(0)[0] = 0x3333;
	u32 second_sees_again = us.user(1)[0];
	w.off();
	task->mm = saved_mm;

	EXPECT_EQ(*us.pte(0) & L_PTE_MT_MASK, u32(L_PTE_MT_BUFFERABLE));
	EXPECT_EQ(*us.pte(1) & L_PTE_MT_MASK, u32(L_PTE_MT_BUFFERABLE));
	EXPECT_EQ(*us.pte(2) & L_PTE_MT_MASK, u32(L_PTE_MT_WRITEBACK));
	EXPECT_EQ(*us.pte(1) & ~L_PTE_MT_MASK, entry & ~L_PTE_MT_MASK);
	EXPECT_EQ(second_sees, 0x1111u);
	EXPECT_EQ(first_sees, 0x2222u);
	EXPECT_EQ(second_sees_again, 0x3333u);

	// Alone in its address space a shared mapping stays cached.
	us.vma[1].vm_mm = nullptr;
	set_pte_ext(us.pte(0), entry, 0);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	EXPECT_EQ(*us.pte(0) & L_PTE_MT_MASK, u32(L_PTE_MT_WRITEBACK));
	page->mapping = nullptr;
}

// Uncached user entries go to memory past the L2, which a write-back L2
// may hold the page's lines in: the kernel's write and flush of the page
// must reach them, and its read after a flush must see their stores.
OVTEST(cache, uncached_aliases_and_the_kernel_agree_past_the_l2)
{
	if (!l2_modelled())
		return;
	l2_state saved;
	user_space us;
	cached_world w(us.pgd);
	struct page *page = w.pg(4);
	us.file_page(page);
	SetPageDcacheClean(page);
	u32 *kernel = w.word(4, 0);
	kernel[0] = 0x1111;
	kernel[1] = 0;
	us.share(0);
	us.share(1);
	const pte_t entry = pfn_pte(page_to_pfn(page), USER_RW);
	atomic_set(&page->_mapcount, 1); // the two entries below
	struct task_struct *task = get_current();
	struct mm_struct *saved_mm = task->mm;
	task->mm = &us.mm;
	l2_state::write_back_on();
	outer_cache.flush_range = feroceon_l2_flush_range;

	w.on();
	set_pte_ext(us.pte(0), entry, 0);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	set_pte_ext(us.pte(1), entry, 0);
	update_mmu_cache(&us.vma[1], us.vma[1].vm_start, us.pte(1));
	// The kernel reads the page (its line enters both levels), then
	// writes it as a write() would.
	(void)*static_cast<volatile u32 *>(&kernel[0]);
	kernel[0] = 0x2222;
	flush_dcache_page(page);
	u32 user_sees = us.user(0)[0];
	// The process stores through its uncached entry; the kernel, which
	// has the line again, flushes before it reads as a read() would.
	(void)*static_cast<volatile u32 *>(&kernel[1]);
	us.user(1)[1] = 0x3333;
	flush_dcache_page(page);
	u32 kernel_sees = *static_cast<volatile u32 *>(&kernel[1]);
	w.off();
	feroceon_l2_flush_range(w.phys(kernel), w.phys(kernel) + PAGE_SIZE);
	task->mm = saved_mm;
	page_mapcount_reset(page);
	page->mapping = nullptr;

	EXPECT_EQ(*us.pte(0) & L_PTE_MT_MASK, u32(L_PTE_MT_BUFFERABLE));
	EXPECT_EQ(user_sees, 0x2222u);
	EXPECT_EQ(kernel_sees, 0x3333u);
}

OVTEST(cache, user_page_copy_and_clear_reach_memory)
{
	cached_world w;
	struct page *from = w.pg(2), *to = w.pg(3);
	u32 *src = w.word(2, 0), *dst = w.word(3, 0);
	memset(dst, 0x5a, PAGE_SIZE);
	struct vm_area_struct vma = {};
	bool copied = true, cleared = true;
	w.on();
	// The source as the kernel last wrote it: partly still in the cache.
	for (unsigned i = 0; i < PAGE_SIZE / 4; i++)
		dirty(&src[i], i * 2654435761u);
	copy_user_highpage(to, from, 0x10000000, &vma);
	for (unsigned i = 0; i < PAGE_SIZE / 4; i++)
		copied &= w.memory(&dst[i]) == i * 2654435761u;
	clear_user_highpage(to, 0x10000000);
	for (unsigned i = 0; i < PAGE_SIZE / 4; i++)
		cleared &= w.memory(&dst[i]) == 0;
	w.off();
	EXPECT_TRUE(copied);
	EXPECT_TRUE(cleared);
}

// Two atomic maps of one high page are two cache aliases: what one wrote
// reaches memory when the maps are released, in reverse order.
OVTEST(cache, nested_atomic_maps_write_back_on_release)
{
	cached_world w;
	struct page *pg = w.pg(4);
	set_page_zone(pg, ZONE_HIGHMEM);
	*w.word(4, 0) = 0;
	// The fixmap's second-level table exists before the MMU goes on.
	kunmap_atomic(kmap_atomic(pg));
	w.on();
	auto *outer = static_cast<volatile u32 *>(kmap_atomic(pg));
	auto *inner = static_cast<volatile u32 *>(kmap_atomic(pg));
	dirty(outer, 0x0badf00d);
	kunmap_atomic(const_cast<u32 *>(inner));
	kunmap_atomic(const_cast<u32 *>(outer));
	u32 in_memory = w.memory(w.word(4, 0));
	w.off();
	set_page_zone(pg, ZONE_NORMAL);
	EXPECT_EQ(in_memory, 0x0badf00du);
	EXPECT_EQ(__kmap_atomic_idx, 0);
}

// A kernel thread runs on the address space of the process that ran last
// (its lines and translations are still in the cache and the TLB): when
// it unmaps one of that process's pages, as migration does, the lines
// the process wrote reach memory and its translation is dropped.
OVTEST(cache, a_kernel_thread_on_a_process_space_unmaps_its_page_with_upkeep)
{
	user_space us;
	cached_world w(us.pgd);
	struct page *page = w.pg(0);
	u32 *kernel = w.word(0, 0);
	kernel[0] = 0;
	us.vma[0].vm_flags = VM_READ | VM_WRITE;
	set_pte_ext(us.pte(0), pfn_pte(page_to_pfn(page), USER_RW), 0);
	struct task_struct *self = get_current();
	struct mm_struct *saved_mm = self->mm, *saved_active = self->active_mm;
	self->mm = nullptr;
	self->active_mm = &us.mm;
	us.mm.cpu_bitmap = 1; // live here: no other space was switched in since

	w.on();
	dirty(us.user(0), 0x5eed);
	flush_cache_page(&us.vma[0], us.vma[0].vm_start, page_to_pfn(page));
	ptep_clear_flush(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	// (The view's address shares the user page's TLB slot on the
	// simulator: it is read last.)
	bool faults = mmtest::store_faults(us.user(0), 0xbad);
	u32 in_memory = w.memory(&kernel[0]);
	w.off();
	self->mm = saved_mm;
	self->active_mm = saved_active;

	if (modelled())
		EXPECT_EQ(in_memory, 0x5eedu);
	EXPECT_TRUE(faults);
	EXPECT_EQ(kernel[0], 0x5eedu);
}

// The walks over every set and way, the kernel's whole-cache flush and the
// address-space switch's: a buffer the size of the data cache, dirtied word
// by word, is in memory after each.
OVTEST(cache, whole_cache_walks_write_back_every_line)
{
	struct walk {
		const char *name;
		void (*flush)();
	};
	static const walk walks[] = {
		{"feroceon_flush_kern_cache_all", feroceon_flush_kern_cache_all},
		{"cpu_feroceon_switch_mm",
		 [] { cpu_feroceon_switch_mm(reinterpret_cast<unsigned long>(cachetest::world_l1), nullptr); }},
	};
	const unsigned ways = unsigned(__cache_params[1] >> 30) + 1;
	const unsigned words = unsigned(__cache_params[0] + 32) * ways / 4;
	cached_world w;
	ASSERT_TRUE(words <= (PAGE_SIZE << cached_world::ORDER) / 4);
	u32 *buf = w.word(0, 0);
	memset(buf, 0, words * 4);
	const bool check = modelled();
	unsigned stale[2] = {};
	u32 seed = 0x9e3779b9;
	w.on();
	for (unsigned k = 0; k < 2; k++) {
		seed += 0x01000193;
		for (unsigned i = 0; i < words; i++)
			dirty(&buf[i], i * 2654435761u ^ seed);
		walks[k].flush();
		for (unsigned i = 0; check && i < words; i++)
			stale[k] += w.memory(&buf[i]) != (i * 2654435761u ^ seed);
	}
	w.off();
	for (unsigned k = 0; k < 2; k++) {
		ovtest_printf("%s: %u of %u words stale\n", walks[k].name, stale[k], words);
		EXPECT_EQ(stale[k], 0u);
	}
}
