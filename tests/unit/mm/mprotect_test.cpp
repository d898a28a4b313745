// Changing the access of mapped ranges: the refusals (and what is left
// changed when the walk stops part-way), areas split and merged back, the
// commit charge of a private area made writable, and the entries of pages
// already mapped rewritten in place.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/pgtable.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MMAP_PRIVATE | MMAP_ANONYMOUS | MMAP_FIXED;
constexpr unsigned long RW = PROTECT_READ | PROTECT_WRITE;
constexpr unsigned long AREA = 0x10000000;

long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags = ANON)
{
	return sys_mmap2(addr, len, prot, flags, ~0UL, 0);
}

unsigned long access_of(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	return vma && vma->vm_start <= addr ? vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC) : ~0UL;
}

} // namespace

OVTEST(mprotect, refusals_change_nothing)
{
	static const struct {
		const char *row;
		unsigned long start, len, prot;
		long want;
	} rows[] = {
		{"start not page aligned", AREA + 1, P, PROTECT_READ, -EINVAL},
		{"both growth directions", AREA, P, PROTECT_READ | PROTECT_GROWSDOWN | PROTECT_GROWSUP, -EINVAL},
		{"unknown protection bit", AREA, P, PROTECT_READ | 0x10, -EINVAL},
		{"end wraps", AREA, 0u - AREA, PROTECT_READ, -ENOMEM},
		{"nothing mapped there", AREA + 64 * P, P, PROTECT_READ, -ENOMEM},
		{"range starts in a hole", AREA - P, 2 * P, PROTECT_READ, -ENOMEM},
		{"downward growth of an area that does not grow", AREA, P, PROTECT_READ | PROTECT_GROWSDOWN, -EINVAL},
		{"upward growth (no such areas)", AREA, P, PROTECT_READ | PROTECT_GROWSUP, -EINVAL},
		{"length 0", AREA + 1 * P, 0, PROTECT_READ, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, 4 * P, RW), long(AREA));
		const s64 committed = vm_committed_as;
		EXPECT_EQ(sys_mprotect(r.start, r.len, r.prot), r.want);
		EXPECT_EQ(um.mm()->map_count, 1);
		EXPECT_EQ(access_of(um.mm(), AREA), VM_READ | VM_WRITE);
		EXPECT_EQ(vm_committed_as, committed);
	}
}

// A hole stops the walk: the area before it keeps its new protection.
OVTEST(mprotect, a_hole_ends_the_walk_after_the_first_area)
{
	user_mm um;
	ASSERT_EQ(map(AREA, 2 * P, RW), long(AREA));
	ASSERT_EQ(map(AREA + 3 * P, 2 * P, RW), long(AREA + 3 * P));
	EXPECT_EQ(sys_mprotect(AREA, 5 * P, PROTECT_READ), -ENOMEM);
	EXPECT_EQ(access_of(um.mm(), AREA), VM_READ);
	EXPECT_EQ(access_of(um.mm(), AREA + 3 * P), VM_READ | VM_WRITE);
}

// Writing needs the area's may-write: a shared mapping of a file opened
// read-only never gets it.
OVTEST(mprotect, write_to_a_read_only_shared_file_mapping)
{
	user_mm um;
	struct file *file = mmtest::open_scripted_file(FMODE_READ);
	unsigned long populate;
	struct mm_struct *mm = um.mm();
	mmap_write_lock(mm);
	unsigned long addr = do_mmap(file, 0, 2 * P, PROTECT_READ, MMAP_SHARED, 0, &populate, nullptr);
	mmap_write_unlock(mm);
	ASSERT_TRUE(addr < 0xc0000000);
	EXPECT_EQ(sys_mprotect(addr, 2 * P, RW), -EACCES);
	EXPECT_EQ(access_of(mm, addr), VM_READ);
	// Taking access away is always allowed.
	EXPECT_EQ(sys_mprotect(addr, 2 * P, PROTECT_NONE), 0);
	EXPECT_EQ(access_of(mm, addr), 0ul);
}

OVTEST(mprotect, middle_splits_in_three_and_merges_back)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	ASSERT_EQ(map(AREA, 6 * P, RW), long(AREA));
	EXPECT_EQ(sys_mprotect(AREA + 2 * P, 2 * P, PROTECT_READ), 0);
	EXPECT_EQ(mm->map_count, 3);
	struct vm_area_struct *mid = find_vma(mm, AREA + 2 * P);
	EXPECT_EQ(mid->vm_start, AREA + 2 * P);
	EXPECT_EQ(mid->vm_end, AREA + 4 * P);
	EXPECT_EQ(mid->vm_flags & (VM_READ | VM_WRITE), VM_READ);
	EXPECT_EQ(access_of(mm, AREA), VM_READ | VM_WRITE);
	EXPECT_EQ(access_of(mm, AREA + 5 * P), VM_READ | VM_WRITE);

	EXPECT_EQ(sys_mprotect(AREA + 2 * P, 2 * P, RW), 0);
	EXPECT_EQ(mm->map_count, 1);
	EXPECT_EQ(find_vma(mm, AREA)->vm_end, AREA + 6 * P);
	// A range over several areas changes each of them.
	ASSERT_EQ(map(AREA + 6 * P, 2 * P, PROTECT_READ), long(AREA + 6 * P));
	EXPECT_EQ(sys_mprotect(AREA + 4 * P, 4 * P, PROTECT_READ | PROTECT_EXEC), 0);
	EXPECT_EQ(access_of(mm, AREA + 4 * P), VM_READ | VM_EXEC);
	EXPECT_EQ(access_of(mm, AREA + 7 * P), VM_READ | VM_EXEC);
	// The part that was charged and the part that was not stay apart.
	EXPECT_EQ(mm->map_count, 3);
}

// A private area made writable is charged once; read-only again returns
// nothing, so writable again charges nothing more.
OVTEST(mprotect, commit_charge_of_a_private_area)
{
	user_mm um;
	const s64 committed = vm_committed_as;
	ASSERT_EQ(map(AREA, 4 * P, PROTECT_READ), long(AREA));
	EXPECT_EQ(vm_committed_as, committed);
	EXPECT_EQ(sys_mprotect(AREA, 4 * P, RW), 0);
	EXPECT_EQ(vm_committed_as, committed + 4);
	EXPECT_EQ(sys_mprotect(AREA, 4 * P, PROTECT_READ), 0);
	EXPECT_EQ(sys_mprotect(AREA, 4 * P, RW), 0);
	EXPECT_EQ(vm_committed_as, committed + 4);
	um.exit();
	EXPECT_EQ(vm_committed_as, committed);
}

// Pages already mapped get the new access in their entries at once: a
// read-only page is no longer writable through the old entry, an
// inaccessible one is out of user reach, and the page becomes writable
// again through a write fault once the area allows it.
OVTEST(mprotect, mapped_entries_follow_the_new_access)
{
	user_mm um;
	ASSERT_EQ(map(AREA, 2 * P, RW), long(AREA));
	ASSERT_EQ(um.fault(AREA, FAULT_WRITE), 0u);
	struct page *page = um.page_at(AREA);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(pte_write(um.pte(AREA)));
	lru_add_drain(); // the add vector's reference would look like a sharer

	EXPECT_EQ(sys_mprotect(AREA, 2 * P, PROTECT_READ), 0);
	pte_t ro = um.pte(AREA);
	EXPECT_TRUE(pte_present(ro));
	EXPECT_FALSE(pte_write(ro));
	EXPECT_TRUE(pte_dirty(ro));
	EXPECT_TRUE(um.page_at(AREA) == page);

	EXPECT_EQ(sys_mprotect(AREA, 2 * P, PROTECT_NONE), 0);
	EXPECT_EQ(um.pte(AREA) & L_PTE_USER, 0u); // kept, but out of user reach
	EXPECT_EQ(sys_mprotect(AREA, 2 * P, RW), 0);
	EXPECT_EQ(um.fault(AREA, FAULT_WRITE) & VM_FAULT_ERROR, 0u);
	EXPECT_TRUE(pte_write(um.pte(AREA)));
	EXPECT_TRUE(um.page_at(AREA) == page);
}
