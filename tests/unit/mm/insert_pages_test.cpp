// Filling user tables directly: kernel pages into an area (taken entries,
// areas and kinds of page refused), whole-area maps from a page array,
// device frames (a private map must be whole, a failure half-way leaves
// nothing), and the walk over existing entries only.
#include "ovtest.h"
#include "mm_env.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/pgtable.h>
#include <ovrin/vm_area.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long SLOT = 2ul << 20;
constexpr unsigned long SHARED_RW = VM_READ | VM_WRITE | VM_SHARED | VM_MAYWRITE;
constexpr unsigned long DEVICE_PFN = 0xf1000;

int count_entry(pte_t *, unsigned long addr, void *data)
{
	auto *seen = static_cast<unsigned long *>(data);
	if (!seen[0]++)
		seen[1] = addr;
	return 0;
}

} // namespace

OVTEST(insert_pages, kernel_pages_into_an_area)
{
	// The teardown finds the pages of a mixed map by asking whether their
	// frames are RAM: the boot map must list all of it, whatever the board.
	mmtest::ram_in_boot_map ram;
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + 4 * P, SHARED_RW);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(vm_insert_page(vma, BASE + P, page), 0);
	EXPECT_EQ(um.page_at(BASE + P), page);
	EXPECT_EQ(page_mapcount(page), 1);
	EXPECT_TRUE(vma->vm_flags & VM_MIXEDMAP);
	// The entry is taken now; outside the area nothing is done.
	EXPECT_EQ(vm_insert_page(vma, BASE + P, page), -EBUSY);
	EXPECT_EQ(vm_insert_page(vma, BASE + 4 * P, page), -EFAULT);
	EXPECT_EQ(page_count(page), 2);

	// vm_map_pages from vm_pgoff: 4 pages from index 2 of 5 do not fit.
	struct page *pages[5] = {page, page, page, page, page};
	vma->vm_pgoff = 2;
	EXPECT_EQ(vm_map_pages(vma, pages, 5), -ENXIO);
	EXPECT_EQ(vm_map_pages(vma, pages, 2), -ENXIO);
	um.exit();
	EXPECT_EQ(page_count(page), 1);
	__free_page(page);
}

OVTEST(insert_pages, device_frames_leave_no_partial_map)
{
	user_mm um;
	// A private writable map of part of an area: refused, nothing mapped.
	struct vm_area_struct *priv = um.add(BASE, BASE + 4 * P, VM_READ | VM_WRITE | VM_MAYWRITE);
	EXPECT_EQ(remap_pfn_range(priv, BASE, DEVICE_PFN, 2 * P, priv->vm_page_prot), -EINVAL);
	EXPECT_EQ(um.pte(BASE), 0u);
	// The whole of it: the area then names its first frame.
	EXPECT_EQ(remap_pfn_range(priv, BASE, DEVICE_PFN, 4 * P, priv->vm_page_prot), 0);
	EXPECT_EQ(pte_pfn(um.pte(BASE + 3 * P)), DEVICE_PFN + 3);
	EXPECT_EQ(priv->vm_pgoff, DEVICE_PFN);
	EXPECT_TRUE(priv->vm_flags & VM_PFNMAP);
	unsigned long pfn = 0;
	EXPECT_EQ(follow_pfn(priv, BASE + 2 * P, &pfn), 0);
	EXPECT_EQ(pfn, DEVICE_PFN + 2);

	// Across a table boundary with no table to be had for the second
	// slot: -ENOMEM, and the entries made in the first slot go again.
	struct vm_area_struct *dev = um.add(BASE + SLOT, BASE + 3 * SLOT, SHARED_RW);
	const unsigned long at = BASE + 2 * SLOT - 2 * P;
	ASSERT_EQ(apply_to_page_range(um.mm(), at, P, nullptr, nullptr), 0); // the first slot's table
	mmtest::snapshot before = mmtest::take_snapshot();
	{
		mmtest::wmark_guard g;
		g.set(before.free_pages * 2, before.free_pages * 2 + 10, before.free_pages * 2 + 20);
		gfp_t saved = gfp_allowed_mask;
		gfp_allowed_mask = GFP_BOOT_MASK; // fail at once, no reclaim
		mmtest::next_report_window();
		ovtest_capture_start();
		EXPECT_EQ(remap_pfn_range(dev, at, DEVICE_PFN, 4 * P, dev->vm_page_prot), -ENOMEM);
		ovtest_capture_stop();
		gfp_allowed_mask = saved;
	}
	EXPECT_EQ(um.pte(at), 0u);
	EXPECT_EQ(um.pte(at + P), 0u);
}

OVTEST(insert_pages, the_walk_over_existing_entries)
{
	user_mm um;
	um.add(BASE, BASE + 8 * P, VM_READ | VM_WRITE);
	ASSERT_EQ(um.fault(BASE + 5 * P, FAULT_WRITE), 0u);
	// The first entries are empty: only the later present one is visited.
	unsigned long seen[2] = {};
	EXPECT_EQ(apply_to_existing_page_range(um.mm(), BASE, 8 * P, count_entry, seen), 0);
	EXPECT_EQ(seen[0], 1ul);
	EXPECT_EQ(seen[1], BASE + 5 * P);
	// Every entry, made or not, for the creating walk; an empty range is
	// refused.
	seen[0] = 0;
	EXPECT_EQ(apply_to_page_range(um.mm(), BASE, 8 * P, count_entry, seen), 0);
	EXPECT_EQ(seen[0], 8ul);
	ovtest_capture_start();
	EXPECT_EQ(apply_to_existing_page_range(um.mm(), BASE, 0, count_entry, seen), -EINVAL);
	ovtest_capture_stop();
}
