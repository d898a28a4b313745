// Pinning user pages: references and pins on pages faulted in through
// the areas' own rules, forced access by a debugger to private and shared
// read-only mappings, refused flag combinations, a walk stopping at a
// hole, population of ranges past a failing area, and the dump walk's
// holes.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/frame_vector.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>
#include <ovrin/pgtable.h>
#include <ovrin/vmstat.h>

using mmtest::script;
using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

long node_stat(enum node_stat_item item)
{
	return long(global_node_page_state(item));
}

} // namespace

OVTEST(gup, a_pin_is_1024_references_and_unpinning_gives_them_back)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE);
	ASSERT_TRUE(page != nullptr);
	int refs = page_ref_count(page);
	long acquired = node_stat(NR_FOLL_PIN_ACQUIRED), released = node_stat(NR_FOLL_PIN_RELEASED);

	struct page *pages[2] = {};
	EXPECT_EQ(pin_user_pages_fast(BASE, 1, GUP_WRITE, pages), 1);
	EXPECT_EQ(pages[0], page);
	EXPECT_EQ(page_ref_count(page), refs + PIN_REFERENCE_BIAS);
	EXPECT_EQ(node_stat(NR_FOLL_PIN_ACQUIRED) - acquired, 1);
	EXPECT_EQ(atomic_read(&um.mm()->has_pinned), 1);
	unpin_user_page(page);
	EXPECT_EQ(page_ref_count(page), refs);
	EXPECT_EQ(node_stat(NR_FOLL_PIN_RELEASED) - released, 1);

	// A get takes one reference; the missing second page is faulted in.
	EXPECT_EQ(get_user_pages_fast(BASE, 2, GUP_WRITE, pages), 2);
	EXPECT_EQ(page_ref_count(page), refs + 1);
	EXPECT_EQ(pages[1], um.page_at(BASE + P));
	put_page(pages[0]);
	put_page(pages[1]);

	// The fast-only forms never walk: no page, no error.
	EXPECT_EQ(get_user_pages_fast_only(BASE, 1, 0, pages), 0);
}

OVTEST(gup, refused_flag_combinations)
{
	user_mm um;
	um.add(BASE, BASE + P, RW);
	struct page *pages[1];
	mmap_read_lock(um.mm());
	EXPECT_EQ(get_user_pages(BASE, 1, GUP_PIN, pages, nullptr), long(-EINVAL));
	EXPECT_EQ(pin_user_pages(BASE, 1, GUP_GET, pages, nullptr), long(-EINVAL));
	mmap_read_unlock(um.mm());
	EXPECT_EQ(get_user_pages_fast(BASE, 1, GUP_LONGTERM, pages), -EINVAL);
	EXPECT_EQ(get_user_pages_fast(BASE, 1, GUP_DUMP, pages), -EINVAL);
	EXPECT_FALSE(pte_present(um.pte(BASE)));
}

OVTEST(gup, access_rules_of_the_area)
{
	static const struct {
		const char *row;
		unsigned long flags;
		unsigned int gup;
		long result;
	} rows[] = {
		{"write to a read-only area", VM_READ, GUP_WRITE, -EFAULT},
		// A debugger's breakpoint: forced through copy-on-write.
		{"forced write, private read-only", VM_READ | VM_MAYWRITE, GUP_WRITE | GUP_FORCE, 1},
		// Never through a read-only shared mapping.
		{"forced write, shared read-only", VM_READ | VM_MAYWRITE | VM_SHARED | VM_MAYSHARE,
		 GUP_WRITE | GUP_FORCE, -EFAULT},
		{"read of an inaccessible area", VM_MAYREAD, 0, -EFAULT},
		{"forced read, may read", VM_MAYREAD, GUP_FORCE, 1},
		{"forced read, may not read", 0, GUP_FORCE, -EFAULT},
		{"I/O area", RW | VM_IO, 0, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		um.add(BASE, BASE + P, r.flags, &mmtest::scripted_ops);
		struct page *page = nullptr;
		mmap_read_lock(um.mm());
		long got = get_user_pages(BASE, 1, r.gup, &page, nullptr);
		mmap_read_unlock(um.mm());
		EXPECT_EQ(got, r.result);
		if (got == 1) {
			// A forced write gets a private copy; the file page stays
			// as it was.
			if (r.gup & GUP_WRITE) {
				EXPECT_NE(page, um.file_page());
				EXPECT_TRUE(PageAnon(page));
				EXPECT_EQ(um.page_at(BASE), page);
				EXPECT_FALSE(pte_write(um.pte(BASE)));
			} else {
				EXPECT_EQ(page, um.file_page());
			}
			put_page(page);
		}
	}
	t->context = nullptr;
}

OVTEST(gup, a_walk_returns_the_pages_before_a_hole)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	um.add(BASE + 3 * P, BASE + 4 * P, RW);
	struct page *pages[4] = {};
	EXPECT_EQ(get_user_pages_fast(BASE, 4, 0, pages), 2);
	put_page(pages[0]);
	put_page(pages[1]);
	// Nothing at the start: the error itself.
	EXPECT_EQ(get_user_pages_fast(BASE + 2 * P, 2, 0, pages), -EFAULT);
	// Above the address limit.
	EXPECT_EQ(get_user_pages_fast(0xbf000000 - P, 2, 0, pages), -EFAULT);
}

OVTEST(gup, populate_and_dump)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	// A file area whose fault fails sits between two anonymous ones.
	um.add(BASE + 2 * P, BASE + 3 * P, VM_READ, &mmtest::scripted_ops);
	um.add(BASE + 3 * P, BASE + 5 * P, RW);
	script.result = VM_FAULT_SIGBUS;
	EXPECT_EQ(__mm_populate(BASE, 5 * P, 0), -EFAULT);
	EXPECT_TRUE(pte_present(um.pte(BASE + P)));
	EXPECT_FALSE(pte_present(um.pte(BASE + 3 * P)));
	EXPECT_EQ(__mm_populate(BASE, 5 * P, 1), 0);
	EXPECT_TRUE(pte_present(um.pte(BASE + 4 * P)));
	// A private writable area is populated with its own pages, not the
	// zero page.
	EXPECT_TRUE(pte_write(um.pte(BASE + 4 * P)));

	// The dump leaves out a hole never touched and the zero page.
	user_mm dump;
	dump.add(BASE, BASE + 2 * P, RW);
	EXPECT_TRUE(get_dump_page(BASE) == nullptr);
	EXPECT_FALSE(pte_present(dump.pte(BASE)));
	EXPECT_EQ(dump.fault(BASE, 0), 0u); // the zero page
	EXPECT_TRUE(get_dump_page(BASE) == nullptr);
	EXPECT_EQ(dump.fault(BASE + P, FAULT_WRITE), 0u);
	struct page *page = get_dump_page(BASE + P);
	EXPECT_EQ(page, dump.page_at(BASE + P));
	if (page)
		put_page(page);
}

OVTEST(gup, frame_vectors_pin_and_convert)
{
	EXPECT_TRUE(frame_vector_create(0) == nullptr);
	user_mm um;
	um.add(BASE, BASE + 3 * P, RW);
	um.add(BASE + 8 * P, BASE + 9 * P, RW | VM_IO);
	struct frame_vector *vec = frame_vector_create(4);
	ASSERT_TRUE(vec != nullptr);
	// Cut to the capacity (with a warning), then stopped by the hole.
	EXPECT_EQ(get_vaddr_frames(BASE, 8, GUP_WRITE, vec), 3);
	EXPECT_EQ(vec->nr_frames, 3u);
	struct page *first = frame_vector_pages(vec)[0];
	EXPECT_EQ(first, um.page_at(BASE));
	int pinned = page_ref_count(first);
	put_vaddr_frames(vec);
	EXPECT_EQ(page_ref_count(first), pinned - PIN_REFERENCE_BIAS);
	EXPECT_EQ(vec->nr_frames, 0u);

	// Frame numbers; one that names no memory is refused and nothing
	// changes.
	vec->ptrs[0] = first;
	vec->nr_frames = 1;
	frame_vector_to_pfns(vec);
	EXPECT_TRUE(vec->is_pfns);
	EXPECT_EQ(frame_vector_pfns(vec)[0], page_to_pfn(first));
	frame_vector_pfns(vec)[0] = 0xfffff;
	EXPECT_EQ(frame_vector_to_pages(vec), -EINVAL);
	EXPECT_TRUE(vec->is_pfns);
	vec->nr_frames = 0;
	// An I/O area has no pages to pin; a hole has nothing at all.
	EXPECT_EQ(get_vaddr_frames(BASE + 8 * P, 1, 0, vec), -EFAULT);
	EXPECT_EQ(get_vaddr_frames(BASE + 5 * P, 1, 0, vec), -EFAULT);
	frame_vector_destroy(vec);
}
