// The move of the argument area to the loader's stack top: its pages go
// down with their entries, and when memory for a page table runs out
// part-way no page is lost: each is still mapped, at its old place or its
// new one, and goes when the space goes.
#include "ovtest.h"
#include "../image/image.h"
#include "../mm/user_mm.h"

#include <asm/elf.h>
#include <ovrin/binfmts.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/resource.h>
#include <ovrin/swap.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
// Two argument pages below OLD_TOP, moved to end at NEW_TOP: 16 MiB lower,
// under first-level entries that have no table yet.
constexpr unsigned long OLD_TOP = 0x21000000;
constexpr unsigned long NEW_TOP = 0x20000000;
constexpr unsigned long SHIFT = OLD_TOP - NEW_TOP;
constexpr unsigned long STACK = VM_READ | VM_WRITE | VM_GROWSDOWN | VM_ACCOUNT;

} // namespace

OVTEST(exec_stack, argument_pages_move_down_or_stay_mapped)
{
	static const struct {
		const char *row;
		int table_failures;
		int result;
		unsigned long moved; // pages found at the new place
	} rows[] = {
		{"room", 0, 0, 2},
		{"no page table for the new place", 1, -ENOMEM, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct page *pages[2];
		{
			user_mm um;
			struct vm_area_struct *vma = um.add(OLD_TOP - 2 * P, OLD_TOP, STACK);
			ASSERT_TRUE(vma != nullptr);
			for (int i = 0; i < 2; i++) {
				ASSERT_EQ(um.fault(OLD_TOP - (2 - i) * P, FAULT_WRITE), 0u);
				pages[i] = um.page_at(OLD_TOP - (2 - i) * P);
				ASSERT_TRUE(pages[i] != nullptr);
				get_page(pages[i]);
			}
			struct ovrin_binprm bprm = {};
			bprm.vma = vma;
			bprm.p = OLD_TOP - 100;
			bprm.exec = OLD_TOP - 50;
			bprm.filename = "stack";
			bprm.rlim_stack = {8 << 20, RLIM_INFINITY};
			unit_pte_alloc_fail = r.table_failures;
			EXPECT_EQ(setup_arg_pages(&bprm, NEW_TOP, EXSTACK_DISABLE_X), r.result);
			unit_pte_alloc_fail = 0;
			EXPECT_EQ(mmtest::present_entries(um, NEW_TOP - 2 * P, NEW_TOP), r.moved);
			EXPECT_EQ(mmtest::present_entries(um, NEW_TOP - 2 * P, NEW_TOP) +
					  mmtest::present_entries(um, OLD_TOP - 2 * P, OLD_TOP),
				  2ul);
			if (r.result == 0) {
				EXPECT_EQ(bprm.p, OLD_TOP - 100 - SHIFT);
				EXPECT_TRUE(um.page_at(NEW_TOP - 2 * P) == pages[0]);
				EXPECT_TRUE(um.page_at(NEW_TOP - P) == pages[1]);
			}
		}
		// The space is gone: only the references taken here are left
		// (once the LRU's add vector has let go of its own).
		lru_add_drain();
		for (struct page *page : pages) {
			EXPECT_EQ(page_count(page), 1);
			EXPECT_EQ(page_mapcount(page), 0);
			put_page(page);
		}
	}
}
