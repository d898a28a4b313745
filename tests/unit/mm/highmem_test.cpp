// Permanent maps of high-memory pages: slot reuse and reference counts,
// page_address through the hash, the batched flush of idle slots,
// kmap_to_page and unbalanced unmaps.  The test RAM has no high zone, so
// the fixture marks some of its pages as high memory while it holds them.
#include "mmu_on.h"
#include "vmalloc_fixture.h"
#include "../../../mm/internal.h"

#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmzone.h>

using namespace vmtest;

namespace {

template <unsigned N>
struct high_pages {
	struct page *pages[N];
	high_pages()
	{
		for (auto &p : pages) {
			p = alloc_page(GFP_KERNEL);
			set_page_zone(p, ZONE_HIGHMEM);
		}
	}
	~high_pages()
	{
		kmap_flush_unused();
		for (auto p : pages) {
			set_page_zone(p, ZONE_NORMAL);
			__free_page(p);
		}
	}
};

unsigned long slot_of(void *addr)
{
	return PKMAP_NR(reinterpret_cast<unsigned long>(addr));
}

} // namespace

OVTEST(highmem, same_page_twice_shares_a_slot_until_both_unmap)
{
	high_pages<1> hp;
	struct page *pg = hp.pages[0];
	EXPECT_EQ(page_address(pg), (void *)nullptr);
	void *a = kmap(pg);
	void *b = kmap(pg);
	ASSERT_TRUE(a);
	EXPECT_EQ(a, b);
	EXPECT_GE(reinterpret_cast<unsigned long>(a), PKMAP_BASE);
	EXPECT_LT(reinterpret_cast<unsigned long>(a), PKMAP_BASE + LAST_PKMAP * PAGE_SIZE);
	EXPECT_EQ(page_address(pg), a);
	EXPECT_EQ(pkmap_page_table[slot_of(a)], pfn_pte(page_to_pfn(pg), PAGE_KERNEL));
	EXPECT_EQ(kmap_to_page(a), pg);

	kunmap(pg);
	kmap_flush_unused(); // one user left: the slot stays
	EXPECT_EQ(page_address(pg), a);
	kunmap(pg);
	EXPECT_EQ(page_address(pg), a); // idle, mapped until the next flush

	unsigned long flushes = unit_tlb_flushes;
	kmap_flush_unused();
	EXPECT_EQ(page_address(pg), (void *)nullptr);
	EXPECT_EQ(pkmap_page_table[slot_of(a)], 0U);
	EXPECT_EQ(unit_tlb_flushes, flushes + 1);
	EXPECT_EQ(unit_tlb_flush_start, PKMAP_BASE);
	EXPECT_EQ(unit_tlb_flush_end, PKMAP_BASE + LAST_PKMAP * PAGE_SIZE);

	// A flush with no idle slot flushes no TLB entries.
	kmap_flush_unused();
	EXPECT_EQ(unit_tlb_flushes, flushes + 1);
}

// An interrupt may unmap or reuse a slot (kunmap_high, kmap_high_get) at
// any moment: the process-context side must not recycle slots with
// interrupts open, and gives them back open afterwards.
OVTEST(highmem, slots_are_recycled_with_interrupts_masked)
{
	high_pages<1> hp;
	unsigned long flags;
	local_save_flags(flags);
	local_irq_enable();
	void *a = kmap_high(hp.pages[0]);
	bool open_after_map = !irqs_disabled();
	kunmap_high(hp.pages[0]);
	unsigned long flushes = unit_tlb_flushes;
	unit_tlb_flush_irqs_off = false;
	kmap_flush_unused();
	bool open_after_flush = !irqs_disabled();
	local_irq_restore(flags);

	ASSERT_TRUE(a);
	EXPECT_TRUE(open_after_map);
	EXPECT_EQ(unit_tlb_flushes, flushes + 1);
	EXPECT_TRUE(unit_tlb_flush_irqs_off);
	EXPECT_TRUE(open_after_flush);
}

OVTEST(highmem, idle_slots_are_reused_only_after_the_search_wraps)
{
	high_pages<2> hp;
	void *a = kmap_high(hp.pages[0]);
	kunmap_high(hp.pages[0]);
	void *b = kmap_high(hp.pages[1]);
	EXPECT_EQ(slot_of(b), (slot_of(a) + 1) % LAST_PKMAP);
	if (slot_of(b) != 0)
		EXPECT_EQ(page_address(hp.pages[0]), a); // not flushed yet
	kunmap_high(hp.pages[1]);
}

OVTEST(highmem, every_slot_can_be_held_at_once)
{
	static struct page *pages[LAST_PKMAP];
	static bool used[LAST_PKMAP];
	for (unsigned i = 0; i < LAST_PKMAP; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(pages[i]);
		set_page_zone(pages[i], ZONE_HIGHMEM);
		used[i] = false;
	}
	bool distinct = true;
	for (auto p : pages) {
		unsigned long s = slot_of(kmap_high(p));
		distinct &= s < LAST_PKMAP && !used[s];
		if (s < LAST_PKMAP)
			used[s] = true;
	}
	EXPECT_TRUE(distinct);
	// kmap_high_get takes one more reference on a mapped page only.
	EXPECT_EQ(kmap_high_get(pages[7]), page_address(pages[7]));
	kunmap_high(pages[7]);
	for (auto p : pages)
		kunmap_high(p);
	kmap_flush_unused();
	for (auto p : pages) {
		EXPECT_EQ(page_address(p), (void *)nullptr);
		set_page_zone(p, ZONE_NORMAL);
		__free_page(p);
	}
}

OVTEST(highmem, unbalanced_use_stops_with_bug)
{
	high_pages<1> hp;
	EXPECT_EQ(kmap_high_get(hp.pages[0]), (void *)nullptr);
	EXPECT_BUG(kunmap_high(hp.pages[0]));
	kmap_high(hp.pages[0]);
	kunmap_high(hp.pages[0]);
	EXPECT_BUG(kunmap_high(hp.pages[0])); // one unmap too many
	struct page *low = alloc_page(GFP_KERNEL);
	EXPECT_BUG(set_page_address(low, reinterpret_cast<void *>(PKMAP_BASE)));
	EXPECT_EQ(kmap_to_page(page_address(low)), low);
	__free_page(low);
}

OVTEST(highmem, atomic_maps_stack_fixmap_slots_and_reuse_permanent_maps)
{
	high_pages<3> hp;
	struct page *low = alloc_page(GFP_KERNEL);
	EXPECT_EQ(kmap_atomic(low), page_address(low));
	EXPECT_EQ(kmap_atomic_pfn(page_to_pfn(low)), page_address(low));
	kunmap_atomic(page_address(low));
	kunmap_atomic(page_address(low));
	EXPECT_EQ(__kmap_atomic_idx, 0);

	void *a = kmap_atomic(hp.pages[0]);
	void *b = kmap_atomic(hp.pages[1]);
	EXPECT_EQ(reinterpret_cast<unsigned long>(a), 0xffefe000UL); // slot 1
	EXPECT_EQ(reinterpret_cast<unsigned long>(b), 0xffefd000UL); // slot 2
	EXPECT_EQ(pte_of(b), pfn_pte(page_to_pfn(hp.pages[1]), PAGE_KERNEL));
	EXPECT_EQ(__kmap_atomic_idx, 2);
	kunmap_atomic(b);
	kunmap_atomic(a);
	EXPECT_EQ(__kmap_atomic_idx, 0);

	// A page with a permanent map is reached through it, with a reference.
	void *perm = kmap_high(hp.pages[2]);
	EXPECT_EQ(kmap_atomic(hp.pages[2]), perm);
	EXPECT_EQ(__kmap_atomic_idx, 0);
	kunmap_high(hp.pages[2]);
	EXPECT_EQ(page_address(hp.pages[2]), perm);
	kunmap_atomic(perm); // the last user: idle now
	kmap_flush_unused();
	EXPECT_EQ(page_address(hp.pages[2]), (void *)nullptr);
	__free_page(low);
}

// A new page is cleared (init_on_alloc); a high page has no address of its
// own, so the clear goes through an atomic map, never through page 0.
OVTEST(highmem, new_high_pages_are_cleared_through_an_atomic_map)
{
	static u32 null_page[PAGE_SIZE / 4] __aligned(PAGE_SIZE);
	high_pages<1> hp;
	struct page *pg = hp.pages[0];
	// With the MMU off a frame is reached at its physical address.
	u32 *frame = reinterpret_cast<u32 *>(page_to_pfn(pg) << PAGE_SHIFT);
	memset32(frame, 0xa5a5a5a5, PAGE_SIZE / 4);
	memset32(null_page, 0x5a5a5a5a, PAGE_SIZE / 4);
	// The fixmap's second-level table exists before the MMU goes on.
	kunmap_atomic(kmap_atomic(pg));
	ASSERT_TRUE(init_on_alloc && !init_on_free);
	{
		mmtest::mmu_on on(null_page);
		prep_new_page(pg, 0, GFP_KERNEL, 0);
	}
	bool cleared = true, untouched = true;
	for (unsigned i = 0; i < PAGE_SIZE / 4; i++) {
		cleared &= frame[i] == 0;
		untouched &= null_page[i] == 0x5a5a5a5a;
	}
	EXPECT_TRUE(cleared);
	EXPECT_TRUE(untouched);
	EXPECT_EQ(__kmap_atomic_idx, 0);
}

// The same high page mapped twice with atomic maps: two nested slots, both
// reaching the page, released in reverse order only.
OVTEST(highmem, nested_atomic_maps_of_one_page_take_two_slots)
{
	high_pages<1> hp;
	struct page *pg = hp.pages[0];
	u32 *frame = reinterpret_cast<u32 *>(page_to_pfn(pg) << PAGE_SHIFT);
	frame[0] = 0x11111111;
	u32 through_inner = 0, through_outer = 0;
	EXPECT_FALSE(faulthandler_disabled());
	void *outer = kmap_atomic(pg);
	void *inner = kmap_atomic(pg);
	EXPECT_EQ(__kmap_atomic_idx, 2);
	// The holder must not sleep: page faults are off while either is held.
	EXPECT_TRUE(faulthandler_disabled());
	EXPECT_NE(outer, inner);
	EXPECT_EQ(pte_of(outer), pte_of(inner));
	{
		mmtest::mmu_on on;
		through_inner = *static_cast<volatile u32 *>(inner);
		*static_cast<volatile u32 *>(outer) = 0x22222222;
		through_outer = *static_cast<volatile u32 *>(inner);
	}
	EXPECT_EQ(through_inner, 0x11111111u);
	EXPECT_EQ(through_outer, 0x22222222u);
	EXPECT_BUG(kunmap_atomic(outer)); // the outer slot is not the top one
	kunmap_atomic(inner);
	EXPECT_EQ(__kmap_atomic_idx, 1);
	EXPECT_TRUE(faulthandler_disabled());
	kunmap_atomic(outer);
	EXPECT_EQ(__kmap_atomic_idx, 0);
	EXPECT_FALSE(faulthandler_disabled());
	EXPECT_EQ(frame[0], 0x22222222u);
}
