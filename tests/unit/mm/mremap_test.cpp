// Resizing and moving mappings, and syncing them: the refusals that leave
// the space as it was, shrinking, growing in place or by moving (the pages
// travel with their entries), a move that keeps the old range, and the
// range rules of msync.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MMAP_PRIVATE | MMAP_ANONYMOUS | MMAP_FIXED;
constexpr unsigned long RW = PROTECT_READ | PROTECT_WRITE;
constexpr unsigned long AREA = 0x10000000;

long map(unsigned long addr, unsigned long len, unsigned long prot = RW)
{
	return sys_mmap2(addr, len, prot, ANON, ~0UL, 0);
}

bool mapped(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	return vma && vma->vm_start <= addr;
}

// Faults the page at addr in for writing and fills it with a byte.
struct page *fill(user_mm &um, unsigned long addr, int byte)
{
	if (um.fault(addr, FAULT_WRITE) & VM_FAULT_ERROR)
		return nullptr;
	struct page *page = um.page_at(addr);
	memset(kmap(page), byte, P);
	kunmap(page);
	return page;
}

int first_byte(struct page *page)
{
	int b = *static_cast<unsigned char *>(kmap(page));
	kunmap(page);
	return b;
}

} // namespace

OVTEST(mremap, refusals_change_nothing)
{
	static const struct {
		const char *row;
		unsigned long addr, old_len, new_len, flags, new_addr;
		long want;
	} rows[] = {
		{"unknown flag", AREA, P, 2 * P, 0x8, 0, -EINVAL},
		{"fixed without may-move", AREA, P, P, REMAP_FIXED, AREA + 64 * P, -EINVAL},
		{"keep-old without may-move", AREA, P, P, REMAP_DONT_UNMAP, 0, -EINVAL},
		{"keep-old with another length", AREA, P, 2 * P, REMAP_DONT_UNMAP | REMAP_MAY_MOVE, 0, -EINVAL},
		{"address not page aligned", AREA + 1, P, 2 * P, 0, 0, -EINVAL},
		{"new length 0", AREA, P, 0, 0, 0, -EINVAL},
		{"nothing mapped there", AREA + 64 * P, P, 2 * P, REMAP_MAY_MOVE, 0, -EFAULT},
		{"old length past the area", AREA, 8 * P, 9 * P, REMAP_MAY_MOVE, 0, -EFAULT},
		{"duplicating a private area", AREA, 0, P, REMAP_MAY_MOVE, 0, -EINVAL},
		{"ranges overlap", AREA, 2 * P, 2 * P, REMAP_FIXED | REMAP_MAY_MOVE, AREA + P, -EINVAL},
		{"new place past user space", AREA, P, 2 * P, REMAP_FIXED | REMAP_MAY_MOVE, 0xbeffe000 + P, -EINVAL},
		{"growing into a neighbour without may-move", AREA, 4 * P, 6 * P, 0, 0, -ENOMEM},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, 4 * P), long(AREA));
		ASSERT_EQ(map(AREA + 4 * P, 2 * P, PROTECT_READ), long(AREA + 4 * P));
		struct page *page = fill(um, AREA, 0x5a);
		const s64 committed = vm_committed_as;
		EXPECT_EQ(sys_mremap(r.addr, r.old_len, r.new_len, r.flags, r.new_addr), r.want);
		EXPECT_EQ(um.mm()->map_count, 2);
		EXPECT_EQ(find_vma(um.mm(), AREA)->vm_end, AREA + 4 * P);
		EXPECT_TRUE(um.page_at(AREA) == page);
		EXPECT_EQ(vm_committed_as, committed);
	}
}

OVTEST(mremap, shrink_grow_in_place_and_move)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	const s64 committed = vm_committed_as;
	ASSERT_EQ(map(AREA, 4 * P), long(AREA));
	struct page *page = fill(um, AREA, 0x11);
	ASSERT_TRUE(page != nullptr);

	// Shrinking unmaps the tail and returns its charge.
	EXPECT_EQ(sys_mremap(AREA, 4 * P, 2 * P, 0, 0), long(AREA));
	EXPECT_FALSE(mapped(mm, AREA + 2 * P));
	EXPECT_EQ(vm_committed_as, committed + 2);
	// Growing where nothing follows stays in place.
	EXPECT_EQ(sys_mremap(AREA, 2 * P, 6 * P, 0, 0), long(AREA));
	EXPECT_EQ(find_vma(mm, AREA)->vm_end, AREA + 6 * P);
	EXPECT_EQ(vm_committed_as, committed + 6);
	EXPECT_EQ(mm->total_vm, 6ul);

	// With a neighbour in the way, the area moves: the page goes with
	// it and the old range is free.
	ASSERT_EQ(map(AREA + 6 * P, P, PROTECT_READ), long(AREA + 6 * P));
	long moved = sys_mremap(AREA, 6 * P, 8 * P, REMAP_MAY_MOVE, 0);
	ASSERT_TRUE(moved > 0 && moved != long(AREA));
	const unsigned long to = static_cast<unsigned long>(moved);
	EXPECT_FALSE(mapped(mm, AREA));
	EXPECT_EQ(find_vma(mm, to)->vm_end, to + 8 * P);
	EXPECT_TRUE(um.page_at(to) == page);
	EXPECT_EQ(first_byte(page), 0x11);
	EXPECT_EQ(um.pte(AREA), 0u);
	EXPECT_EQ(vm_committed_as, committed + 8);
	EXPECT_EQ(mm->total_vm, 9ul);

	// A move to a named place replaces what is there.
	EXPECT_EQ(sys_mremap(to, P, P, REMAP_MAY_MOVE | REMAP_FIXED, AREA + 6 * P), long(AREA + 6 * P));
	EXPECT_TRUE(um.page_at(AREA + 6 * P) == page);
	EXPECT_EQ(find_vma(mm, AREA + 6 * P)->vm_flags & VM_WRITE, VM_WRITE);
	EXPECT_FALSE(mapped(mm, to));
	EXPECT_TRUE(mapped(mm, to + P));
	um.exit();
	EXPECT_EQ(vm_committed_as, committed);
}

// Keeping the old range: it stays mapped, empty, and faults in fresh zero
// pages; the pages went to the new place.
OVTEST(mremap, keep_old_range_leaves_it_empty)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	ASSERT_EQ(map(AREA, 2 * P), long(AREA));
	struct page *page = fill(um, AREA, 0x77);
	long moved = sys_mremap(AREA, 2 * P, 2 * P, REMAP_MAY_MOVE | REMAP_DONT_UNMAP, 0);
	ASSERT_TRUE(moved > 0 && moved != long(AREA));
	const unsigned long to = static_cast<unsigned long>(moved);
	EXPECT_TRUE(um.page_at(to) == page);
	EXPECT_TRUE(mapped(mm, AREA));
	EXPECT_EQ(um.pte(AREA), 0u);
	struct page *fresh = fill(um, AREA, 0);
	ASSERT_TRUE(fresh != nullptr);
	EXPECT_TRUE(fresh != page);
	EXPECT_EQ(first_byte(page), 0x77);
}

OVTEST(msync, range_rules)
{
	user_mm um;
	ASSERT_EQ(map(AREA, 2 * P), long(AREA));
	ASSERT_EQ(map(AREA + 3 * P, 2 * P), long(AREA + 3 * P));
	static const struct {
		const char *row;
		unsigned long start, len;
		int flags;
		long want;
	} rows[] = {
		{"unknown flag", AREA, P, 0x8, -EINVAL},
		{"start not page aligned", AREA + 1, P, MSYNC_ASYNC, -EINVAL},
		{"asynchronous and synchronous", AREA, P, MSYNC_ASYNC | MSYNC_SYNC, -EINVAL},
		{"length wraps", AREA, 0u - AREA + P, MSYNC_ASYNC, -ENOMEM},
		{"empty range", AREA, 0, MSYNC_SYNC, 0},
		{"mapped areas", AREA, 2 * P, MSYNC_ASYNC, 0},
		{"across a hole", AREA, 5 * P, MSYNC_ASYNC, -ENOMEM},
		{"nothing mapped", AREA + 8 * P, P, MSYNC_SYNC, -ENOMEM},
		{"anonymous areas have nothing to write", AREA + 3 * P, 2 * P, MSYNC_SYNC, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(sys_msync(r.start, r.len, r.flags), r.want);
	}
	t->context = "invalidating a locked area";
	find_vma(um.mm(), AREA + 3 * P)->vm_flags |= VM_LOCKED;
	EXPECT_EQ(sys_msync(AREA, 5 * P, MSYNC_INVALIDATE), -EBUSY);
	find_vma(um.mm(), AREA + 3 * P)->vm_flags &= ~VM_LOCKED;
}
