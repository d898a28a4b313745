// The heap break, stack growth and re-mapping of file pages: what a brk
// request leaves as the break and the areas, when a stack may grow down
// next to the area below, and which re-mapping requests are refused.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long HEAP = 0x00100000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

} // namespace

OVTEST(brk, the_break_moves_or_stays)
{
	static const struct {
		const char *row;
		unsigned long request;
		unsigned long brk;	// the break afterwards (and the result)
		unsigned long heap_end; // end of the heap area (0: none)
	} rows[] = {
		{"below start_brk", HEAP - P, HEAP + 100, HEAP + P},
		{"same page", HEAP + 2000, HEAP + 2000, HEAP + P},
		{"grows", HEAP + 3 * P + 1, HEAP + 3 * P + 1, HEAP + 4 * P},
		{"shrinks", HEAP + 1, HEAP + 1, HEAP + P},
		{"down to start_brk", HEAP, HEAP, 0},
		// The next area starts at HEAP + 8 pages: the heap must stay a
		// page away from it.
		{"into the page below an area", HEAP + 7 * P + 1, HEAP + 100, HEAP + P},
		{"up to the page below an area", HEAP + 7 * P, HEAP + 7 * P, HEAP + 7 * P},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		struct mm_struct *mm = um.mm();
		mm->start_brk = HEAP;
		mm->brk = HEAP;
		um.add(HEAP + 8 * P, HEAP + 9 * P, RW);
		ASSERT_EQ(sys_brk(HEAP + 100), long(HEAP + 100));
		unsigned long total = mm->total_vm;
		EXPECT_EQ(sys_brk(r.request), long(r.brk));
		EXPECT_EQ(mm->brk, r.brk);
		struct vm_area_struct *heap = find_vma(mm, HEAP);
		if (r.heap_end) {
			ASSERT_TRUE(heap != nullptr);
			EXPECT_EQ(heap->vm_start, HEAP);
			EXPECT_EQ(heap->vm_end, r.heap_end);
			EXPECT_EQ(mm->total_vm, total + (r.heap_end - HEAP - P) / P);
		} else {
			EXPECT_EQ(heap->vm_start, HEAP + 8 * P); // only the other area
		}
	}
	t->context = nullptr;
}

OVTEST(stack_growth, the_guard_gap_and_the_lowest_address)
{
	constexpr unsigned long STACK = VM_READ | VM_WRITE | VM_GROWSDOWN;
	constexpr unsigned long GAP = 256 * P; // stack_guard_gap's default
	constexpr unsigned long TOP = 0x20000000;
	static const struct {
		const char *row;
		unsigned long below_flags; // the area under the stack (0: none)
		unsigned long below_end;
		unsigned long address;
		int result;
	} rows[] = {
		{"accessible area within the gap", VM_READ, TOP - GAP, TOP - 2 * P, -ENOMEM},
		{"accessible area a gap away", VM_READ, TOP - 2 * P - GAP, TOP - 2 * P, 0},
		{"PROT_NONE area right below", VM_NONE, TOP - 3 * P, TOP - 3 * P, 0},
		{"no area", 0, 0, TOP - 16 * P, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		if (r.below_end)
			um.add(r.below_end - P, r.below_end, r.below_flags);
		struct vm_area_struct *stack = um.add(TOP, TOP + 4 * P, STACK);
		stack->vm_pgoff = TOP >> PAGE_SHIFT;
		unsigned long total = um.mm()->total_vm;
		EXPECT_EQ(expand_stack(stack, r.address + 12), r.result);
		unsigned long start = r.result ? TOP : r.address;
		EXPECT_EQ(stack->vm_start, start);
		EXPECT_EQ(stack->vm_pgoff, start >> PAGE_SHIFT);
		EXPECT_EQ(um.mm()->total_vm - total, (TOP - start) / P);
	}

	t->context = "below mmap_min_addr";
	user_mm um;
	struct vm_area_struct *stack = um.add(mmap_min_addr + P, mmap_min_addr + 4 * P, STACK);
	stack->vm_pgoff = stack->vm_start >> PAGE_SHIFT;
	EXPECT_EQ(expand_stack(stack, mmap_min_addr - P), -EPERM);
	EXPECT_EQ(expand_stack(stack, mmap_min_addr), 0);
	EXPECT_EQ(stack->vm_start, mmap_min_addr);
	t->context = nullptr;
}

OVTEST(remap_file_pages, only_shared_file_mappings_are_remapped)
{
	constexpr unsigned long AT = 0x30000000;
	static const struct {
		const char *row;
		unsigned long map_flags; // 0: an anonymous area
		unsigned long start, size, prot, pgoff;
		long result;
	} rows[] = {
		{"shared file mapping", MMAP_SHARED, AT + P, P, 0, 7, 0},
		{"protection given", MMAP_SHARED, AT, P, PROTECT_READ, 0, -EINVAL},
		{"private file mapping", MMAP_PRIVATE, AT, P, 0, 0, -EINVAL},
		{"anonymous area", 0, AT, P, 0, 0, -EINVAL},
		{"past the area", MMAP_SHARED, AT + P, 4 * P, 0, 0, -EINVAL},
		{"empty range", MMAP_SHARED, AT, 100, 0, 0, -EINVAL},
		{"offset wraps", MMAP_SHARED, AT, 2 * P, 0, ~0UL, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		if (r.map_flags) {
			struct file *file = mmtest::open_scripted_file(FMODE_READ | FMODE_WRITE);
			unsigned long populate;
			mmap_write_lock(um.mm());
			unsigned long addr = do_mmap(file, AT, 2 * P, PROTECT_READ | PROTECT_WRITE,
						     r.map_flags | MMAP_FIXED, 0, &populate, nullptr);
			mmap_write_unlock(um.mm());
			ASSERT_EQ(addr, AT);
		} else {
			um.add(AT, AT + 2 * P, RW);
		}
		EXPECT_EQ(sys_remap_file_pages(r.start, r.size, r.prot, r.pgoff, 0), r.result);
		if (r.result == 0) {
			struct vm_area_struct *vma = find_vma(um.mm(), r.start);
			ASSERT_TRUE(vma != nullptr);
			EXPECT_EQ(vma->vm_start, r.start);
			EXPECT_EQ(vma->vm_pgoff, r.pgoff);
			EXPECT_TRUE((vma->vm_flags & (VM_SHARED | VM_WRITE)) == (VM_SHARED | VM_WRITE));
		}
	}
	t->context = nullptr;
}
