// The special mappings of a process: the fixed vectors-page area and the
// signal page mapped at exec (where it goes, the failure paths, and the
// move hook).
#include "ovtest.h"
#include "../../../mm/user_mm.h"

#include <asm/elf.h>
#include <asm/sigframe.h>
#include <ovrin/errno.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <stubs/mm_special.h>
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
		memset(&stub_mm_special, 0, sizeof(stub_mm_special));
		stub_mm_special.install_error = row.failure == MAP_FAILS ? -ENOMEM : 0;
		if (row.failure == NO_ROOM)
			mm.get_unmapped_area = no_room;
		if (row.failure == LOCK_FAILS) {
			// Another holder, and a kill while waiting behind it.
			mmap_read_lock(&mm);
			stub_set_signal(task, true, true);
		}

		EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), row.want);
		if (row.failure == LOCK_FAILS) {
			stub_set_signal(task, false, false);
			mmap_read_unlock(&mm);
		}
		EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
		if (row.want == 0) {
			EXPECT_EQ(stub_mm_special.installs, 1U);
			EXPECT_EQ(stub_mm_special.flags, 0x75UL);
			EXPECT_STREQ(stub_mm_special.mapping->name, "[sigpage]");
			EXPECT_EQ(mm.context.sigpage, stub_mm_special.addr);
			EXPECT_GE(stub_mm_special.addr, row.lo);
			EXPECT_LE(stub_mm_special.addr, row.hi);
			EXPECT_EQ(stub_mm_special.addr & 0xfff, 0UL);
		} else {
			EXPECT_EQ(stub_mm_special.installs, 0U);
			EXPECT_EQ(mm.context.sigpage, 0x1234UL);
		}
	}

	// The user moves the page: returns go to its new place.
	mmtest::user_mm um;
	struct mm_struct &mm = *um.mm();
	mm.start_stack = 0xbe000000;
	memset(&stub_mm_special, 0, sizeof(stub_mm_special));
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	ASSERT_TRUE(stub_mm_special.mapping != nullptr);
	struct vm_area_struct moved = {};
	moved.vm_start = 0x50000000;
	moved.vm_end = 0x50001000;
	moved.vm_mm = &mm;
	stub_mm_special.mapping->mremap(stub_mm_special.mapping, &moved);
	EXPECT_EQ(mm.context.sigpage, 0x50000000UL);

	// The page itself is made once and shared by every process.
	unsigned long offset = signal_return_offset;
	void *page = *stub_mm_special.mapping->pages;
	EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	EXPECT_EQ(signal_return_offset, offset);
	EXPECT_EQ(*stub_mm_special.mapping->pages, page);
	EXPECT_EQ(static_cast<u32 *>(page)[offset / 4], 0xe3a07077U);
}
