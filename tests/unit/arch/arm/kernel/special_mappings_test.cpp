// The special mappings of a process: the fixed vectors-page area and the
// signal page mapped at exec (where it goes, the failure paths, and the
// move hook).
#include "ovtest.h"
#include "../../../mm/user_mm.h"

#include <asm/elf.h>
#include <asm/sigframe.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <stubs/sched.h>

OVTEST(special_mappings, vectors_area)
{
	EXPECT_EQ(get_gate_vma(nullptr), &gate_vma);
	EXPECT_EQ(gate_vma.vm_flags, 0x55UL);
	EXPECT_FALSE(in_gate_area_no_mm(0xfffeffff));
	EXPECT_TRUE(in_gate_area_no_mm(0xffff0000));
	EXPECT_TRUE(in_gate_area(nullptr, 0xffff0fff));
	EXPECT_FALSE(in_gate_area(nullptr, 0xffff1000));
	EXPECT_STREQ(arch_vma_name(&gate_vma), "[vectors]");
	struct vm_area_struct other = gate_vma;
	EXPECT_TRUE(arch_vma_name(&other) == nullptr);
}

namespace {

unsigned long no_room(struct file *, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return -ENOMEM;
}

// An address already taken: the insertion of the area fails.
unsigned long taken(struct file *, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return 0x30000000;
}

struct vm_area_struct *sigpage_area(struct mm_struct *mm)
{
	struct vm_area_struct *vma = find_vma(mm, mm->context.sigpage);
	return vma && vma->vm_start == mm->context.sigpage ? vma : nullptr;
}

} // namespace

OVTEST(special_mappings, signal_page_at_exec)
{
	enum { OK, LOCK_FAILS, NO_ROOM, MAP_FAILS };
	static const struct {
		const char *name;
		unsigned long start_stack;
		int failure;
		unsigned long lo, hi; // where the page may go
		int want;
	} rows[] = {
		{"hint above the stack", 0xbe800123, OK, 0xbe801000, 0xbefff000, 0},
		{"one page left", 0xbeffe001, OK, 0xbefff000, 0xbefff000, 0},
		// Without a hint the search gives the top below the mmap base.
		{"stack above the last page: no hint", 0xbefff800, OK, 0x3ffff000, 0x3ffff000, 0},
		{"fatal signal while waiting for the lock", 0xbe800000, LOCK_FAILS, 0, 0, -EINTR},
		{"no free area", 0xbe800000, NO_ROOM, 0, 0, -ENOMEM},
		{"mapping fails", 0xbe800000, MAP_FAILS, 0, 0, -ENOMEM},
	};
	struct task_struct *task = get_current();
	for (const auto &row : rows) {
		t->context = row.name;
		mmtest::user_mm um;
		struct mm_struct &mm = *um.mm();
		mm.start_stack = row.start_stack;
		mm.context.sigpage = 0x1234;
		if (row.failure == NO_ROOM)
			mm.get_unmapped_area = no_room;
		if (row.failure == MAP_FAILS) {
			um.add(0x30000000, 0x30001000, VM_READ);
			mm.get_unmapped_area = taken;
		}
		if (row.failure == LOCK_FAILS) {
			// Another holder, and a kill while waiting behind it.
			mmap_read_lock(&mm);
			stub_set_signal(task, true, true);
		}
		int areas = mm.map_count;

		EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), row.want);
		if (row.failure == LOCK_FAILS) {
			stub_set_signal(task, false, false);
			mmap_read_unlock(&mm);
		}
		EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
		if (row.want == 0) {
			struct vm_area_struct *vma = sigpage_area(&mm);
			ASSERT_TRUE(vma != nullptr);
			EXPECT_EQ(vma->vm_end - vma->vm_start, PAGE_SIZE * 1UL);
			EXPECT_EQ(vma->vm_flags, 0x75UL | VM_DONTEXPAND);
			EXPECT_STREQ(vma->vm_ops->name(vma), "[sigpage]");
			EXPECT_GE(mm.context.sigpage, row.lo);
			EXPECT_LE(mm.context.sigpage, row.hi);
			EXPECT_EQ(mm.context.sigpage & 0xfff, 0UL);
			EXPECT_EQ(mm.map_count, areas + 1);
		} else {
			EXPECT_EQ(mm.context.sigpage, 0x1234UL);
			EXPECT_EQ(mm.map_count, areas);
		}
	}

	// The page is faulted in from the array; nothing lies beyond it.
	mmtest::user_mm um;
	struct mm_struct &mm = *um.mm();
	mm.start_stack = 0xbe000000;
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	struct vm_area_struct *vma = sigpage_area(&mm);
	ASSERT_TRUE(vma != nullptr);
	EXPECT_EQ(um.fault(mm.context.sigpage, 0), 0u);
	struct page *page = um.page_at(mm.context.sigpage);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(static_cast<u32 *>(page_address(page))[signal_return_offset / 4], 0xe3a07077U);
	struct vm_fault vmf = {.vma = vma, .pgoff = 1};
	EXPECT_EQ(vma->vm_ops->fault(&vmf), unsigned(VM_FAULT_SIGBUS));

	// The user moves the page: returns go to its new place.
	struct vm_area_struct moved = *vma;
	moved.vm_start = 0x50000000;
	moved.vm_end = 0x50001000;
	EXPECT_EQ(vma->vm_ops->mremap(&moved), 0);
	EXPECT_EQ(mm.context.sigpage, 0x50000000UL);

	// The page itself is made once and shared by every process.
	unsigned long offset = signal_return_offset;
	mmtest::user_mm other;
	other.mm()->start_stack = 0xbe000000;
	EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	EXPECT_EQ(signal_return_offset, offset);
	EXPECT_EQ(other.fault(other.mm()->context.sigpage, 0), 0u);
	EXPECT_EQ(other.page_at(other.mm()->context.sigpage), page);
}

namespace {

vm_fault_t own_fault(const struct vm_special_mapping *, struct vm_area_struct *, struct vm_fault *)
{
	return VM_FAULT_SIGSEGV;
}

} // namespace

OVTEST(special_mappings, page_array_and_own_handler)
{
	mmtest::user_mm um;
	struct page *pages[3] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), nullptr};
	constexpr unsigned long AT = 0x20000000;
	ASSERT_EQ(install_special_mapping(um.mm(), AT, 4 * PAGE_SIZE, VM_READ | VM_MAYREAD, pages), 0);
	EXPECT_EQ(um.fault(AT, 0), 0u);
	EXPECT_EQ(um.fault(AT + PAGE_SIZE, 0), 0u);
	EXPECT_EQ(um.page_at(AT + PAGE_SIZE), pages[1]);
	EXPECT_EQ(um.fault(AT + 2 * PAGE_SIZE, 0), unsigned(VM_FAULT_SIGBUS));
	// Overlapping an area: refused, nothing added.
	EXPECT_EQ(install_special_mapping(um.mm(), AT, PAGE_SIZE, VM_READ, pages), -ENOMEM);

	static struct vm_special_mapping own = {.name = "[own]", .fault = own_fault};
	struct vm_area_struct *vma = _install_special_mapping(um.mm(), AT + 8 * PAGE_SIZE, PAGE_SIZE, VM_READ, &own);
	ASSERT_TRUE(!IS_ERR(vma));
	EXPECT_TRUE(vma_is_special_mapping(vma, &own));
	EXPECT_FALSE(vma_is_special_mapping(find_vma(um.mm(), AT), &own));
	EXPECT_EQ(um.fault(AT + 8 * PAGE_SIZE, 0), unsigned(VM_FAULT_SIGSEGV));
	um.exit();
	__free_page(pages[0]);
	__free_page(pages[1]);
}
