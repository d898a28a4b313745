// Cache maintenance on the virtually indexed cache: the lazy flush of a
// page-cache page that no process maps, shared writable aliases in one
// address space made bufferable-uncached, the L2 range steps, and the
// user-page copy and clear.
#include "../../../mm/mm_env.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/memblock.h>
#include <ovrin/string.h>

namespace {

// One address space with a first-level table whose pair for 0x10000000
// points at a second-level page: entries for three user pages there.
struct user_space {
	// update_mmu_cache acts only on frames the boot map has as RAM.
	mmtest::ram_in_boot_map in_map;
	pmd_t *pgd;
	struct page *table;
	struct mm_struct mm;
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
			file.i_mmap[i] = &vma[i];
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
};

constexpr pte_t USER_RW = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_USER | L_PTE_MT_WRITEBACK;

} // namespace

OVTEST(cache, unmapped_page_cache_page_is_flushed_at_first_mapping)
{
	user_space us;
	struct page *page = alloc_page(GFP_KERNEL);
	page->mapping = &us.file;
	page->index = 0;
	SetPageDcacheClean(page);
	flush_dcache_page(page); // no user mapping yet: only the flag goes
	EXPECT_FALSE(PageDcacheClean(page));
	us.vma[0].vm_flags = VM_READ;
	set_pte_ext(us.pte(0), pfn_pte(page_to_pfn(page), USER_RW), 0);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	EXPECT_TRUE(PageDcacheClean(page));
	page->mapping = nullptr;
	__free_page(page);
}

OVTEST(cache, shared_writable_aliases_become_uncached)
{
	user_space us;
	struct page *page = alloc_page(GFP_KERNEL);
	page->mapping = &us.file;
	page->index = 0;
	us.vma[0].vm_flags = us.vma[1].vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE;
	us.vma[2].vm_flags = VM_READ | VM_WRITE; // private: a copy of its own
	pte_t entry = pfn_pte(page_to_pfn(page), USER_RW);
	for (int i = 0; i < 3; i++)
		set_pte_ext(us.pte(i), entry, 0);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	EXPECT_EQ(*us.pte(0) & L_PTE_MT_MASK, u32(L_PTE_MT_BUFFERABLE));
	EXPECT_EQ(*us.pte(1) & L_PTE_MT_MASK, u32(L_PTE_MT_BUFFERABLE));
	EXPECT_EQ(*us.pte(2) & L_PTE_MT_MASK, u32(L_PTE_MT_WRITEBACK));
	EXPECT_EQ(*us.pte(1) & ~L_PTE_MT_MASK, entry & ~L_PTE_MT_MASK);
	// Alone in its address space a shared mapping stays cached.
	us.vma[1].vm_mm = nullptr;
	set_pte_ext(us.pte(0), entry, 0);
	update_mmu_cache(&us.vma[0], us.vma[0].vm_start, us.pte(0));
	EXPECT_EQ(*us.pte(0) & L_PTE_MT_MASK, u32(L_PTE_MT_WRITEBACK));
	page->mapping = nullptr;
	__free_page(page);
}

OVTEST(cache, l2_steps_stay_within_pages_and_1024_bytes)
{
	const struct {
		unsigned long start, len;
	} cases[] = {{0x100000 - 16, 5000}, {0x200000, 4096}, {0x300020, 32}, {0x400fe0, 64}};
	for (const auto &c : cases) {
		unsigned long start = c.start & ~31ul, end = (c.start + c.len + 31) & ~31ul, covered = 0;
		int steps = 0;
		bool ok = true;
		while (start != end) {
			unsigned long step_end = feroceon_l2_range_end(start, end);
			ok &= step_end > start && step_end - start <= 1024;
			ok &= (start >> PAGE_SHIFT) == ((step_end - 1) >> PAGE_SHIFT);
			covered += step_end - start;
			start = step_end;
			steps++;
		}
		EXPECT_TRUE(ok);
		EXPECT_EQ(covered, end - (c.start & ~31ul));
		if (c.start == 0x100000 - 16)
			EXPECT_EQ(steps, 6); // 32 bytes, then 4 x 1024 within the page, then 896
	}
}

OVTEST(cache, user_page_copy_and_clear)
{
	struct page *from = alloc_page(GFP_KERNEL), *to = alloc_page(GFP_KERNEL);
	auto *src = static_cast<u32 *>(page_address(from));
	for (unsigned i = 0; i < PAGE_SIZE / 4; i++)
		src[i] = i * 2654435761u;
	struct vm_area_struct vma = {};
	copy_user_highpage(to, from, 0x10000000, &vma);
	EXPECT_EQ(memcmp(page_address(to), src, PAGE_SIZE), 0);
	clear_user_highpage(to, 0x10000000);
	EXPECT_EQ(memchr_inv(page_address(to), 0, PAGE_SIZE), nullptr);
	__free_page(from);
	__free_page(to);
}

namespace {

// The L2 set-up's state (the extra-features register, the outer-cache
// operations) as found, put back at the end of the scope.
class l2_state {
public:
	l2_state() : extra_(get_extra_features()), outer_(outer_cache) {}
	~l2_state()
	{
		set_extra_features(extra_);
		outer_cache = outer_;
	}

private:
	unsigned long extra_;
	struct outer_cache_fns outer_;
};

constexpr unsigned long L2_ENABLE = FEROCEON_L2_ENABLE, L2_PREFETCH_DISABLE = FEROCEON_L2_PREFETCH_DISABLE;

} // namespace

// QEMU's ARM926 has no Feroceon extra-features register.
OVTEST(cache, l2_left_on_by_the_boot_loader_is_left_alone)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	set_extra_features(get_extra_features() | L2_ENABLE | L2_PREFETCH_DISABLE);
	unsigned long cr = get_cr();
	outer_cache = {};
	ovtest_capture_start();
	feroceon_l2_init(0);
	ovtest_capture_stop();
	EXPECT_LOGGED("[Firmware Bug]: Feroceon L2: bootloader left the L2 cache on!\n");
	EXPECT_LOGGED("Feroceon L2: Cache support initialised.\n");
	EXPECT_FALSE(ovtest_captured_contains("Enabling L2"));
	EXPECT_FALSE(ovtest_captured_contains("Disabling L2 prefetch"));
	EXPECT_EQ(get_cr(), cr);
	EXPECT_EQ(get_extra_features() & (L2_ENABLE | L2_PREFETCH_DISABLE), L2_ENABLE | L2_PREFETCH_DISABLE);
	EXPECT_TRUE(outer_cache.inv_range == feroceon_l2_inv_range);
	EXPECT_TRUE(outer_cache.clean_range == feroceon_l2_clean_range);
	EXPECT_TRUE(outer_cache.flush_range == feroceon_l2_flush_range);
	EXPECT_TRUE(outer_cache.flush_all == nullptr && outer_cache.disable == nullptr);
}

OVTEST(cache, l2_off_is_switched_on_with_prefetch_off)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	set_extra_features(get_extra_features() & ~(L2_ENABLE | L2_PREFETCH_DISABLE));
	unsigned long cr = get_cr();
	ovtest_capture_start();
	feroceon_l2_init(0);
	ovtest_capture_stop();
	EXPECT_LOGGED("Feroceon L2: Disabling L2 prefetch.\nFeroceon L2: Enabling L2\n");
	EXPECT_LOGGED("Feroceon L2: Cache support initialised.\n");
	EXPECT_FALSE(ovtest_captured_contains("Firmware Bug"));
	EXPECT_EQ(get_cr(), cr); // the level-1 caches as they were
	EXPECT_EQ(get_extra_features() & (L2_ENABLE | L2_PREFETCH_DISABLE), L2_ENABLE | L2_PREFETCH_DISABLE);
}
