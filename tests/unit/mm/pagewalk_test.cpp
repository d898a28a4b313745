// The page-table walker over a test space: holes with and without areas,
// raw-frame areas, the steering of the walk by a first-level callback, and
// the refusal of an empty range.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/pagewalk.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

struct walk_log {
	unsigned holes;
	unsigned long hole_start, hole_end;
	int hole_depth;
	unsigned pmds;
	unsigned ptes;
	unsigned tests;
	// What the first-level callback asks: its first call, then its later ones.
	enum page_walk_action first, later;
	int test_result;
};

int log_hole(unsigned long addr, unsigned long next, int depth, struct mm_walk *walk)
{
	auto *log = static_cast<walk_log *>(walk->private_data);
	if (!log->holes++)
		log->hole_start = addr;
	log->hole_end = next;
	log->hole_depth = depth;
	return 0;
}

int log_pmd(pmd_t *, unsigned long, unsigned long, struct mm_walk *walk)
{
	auto *log = static_cast<walk_log *>(walk->private_data);
	walk->action = log->pmds++ ? log->later : log->first;
	return 0;
}

int log_pte(pte_t *, unsigned long, unsigned long, struct mm_walk *walk)
{
	static_cast<walk_log *>(walk->private_data)->ptes++;
	return 0;
}

int log_test(unsigned long, unsigned long, struct mm_walk *walk)
{
	auto *log = static_cast<walk_log *>(walk->private_data);
	log->tests++;
	return log->test_result;
}

constinit const struct mm_walk_ops all_ops = {
	.pmd_entry = log_pmd,
	.pte_entry = log_pte,
	.pte_hole = log_hole,
};

constinit const struct mm_walk_ops tested_ops = {
	.pmd_entry = log_pmd,
	.pte_entry = log_pte,
	.pte_hole = log_hole,
	.test_walk = log_test,
};

} // namespace

OVTEST(pagewalk, holes_without_areas_and_without_tables)
{
	user_mm um;
	walk_log log = {};
	// Nothing mapped at all: one hole over the whole range, depth -1.
	EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE + 5 * P, &all_ops, &log), 0);
	EXPECT_EQ(log.holes, 1u);
	EXPECT_EQ(log.hole_start, BASE);
	EXPECT_EQ(log.hole_end, BASE + 5 * P);
	EXPECT_EQ(log.hole_depth, -1);
	EXPECT_EQ(log.ptes, 0u);

	// An area without tables: a hole of depth 0 for its part only.
	um.add(BASE + 2 * P, BASE + 4 * P, RW);
	log = {};
	EXPECT_EQ(walk_page_range(um.mm(), BASE + 2 * P, BASE + 4 * P, &all_ops, &log), 0);
	EXPECT_EQ(log.holes, 1u);
	EXPECT_EQ(log.hole_depth, 0);

	// An empty range: refused before any callback.
	log = {};
	EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE, &all_ops, &log), -EINVAL);
	EXPECT_EQ(log.holes + log.pmds + log.ptes, 0u);
}

OVTEST(pagewalk, the_first_level_callback_steers_the_walk)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW);
	ASSERT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	static const struct {
		const char *what;
		enum page_walk_action first, later;
		unsigned pmds, ptes;
	} cases[] = {
		{"subtree: every entry of the table", ACTION_SUBTREE, ACTION_SUBTREE, 1, 4},
		{"continue: no entry", ACTION_CONTINUE, ACTION_CONTINUE, 1, 0},
		{"again: the callback runs twice, then descends", ACTION_AGAIN, ACTION_SUBTREE, 2, 4},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		walk_log log = {};
		log.first = c.first;
		log.later = c.later;
		EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE + 4 * P, &all_ops, &log), 0);
		EXPECT_EQ(log.pmds, c.pmds);
		EXPECT_EQ(log.ptes, c.ptes);
	}
	t->context = nullptr;
}

OVTEST(pagewalk, raw_frame_areas_and_the_area_test)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	um.add(BASE + 2 * P, BASE + 4 * P, RW | VM_PFNMAP | VM_IO);
	um.add(BASE + 4 * P, BASE + 6 * P, RW);
	ASSERT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	ASSERT_EQ(um.fault(BASE + 4 * P, FAULT_WRITE), 0u);

	// Without a test the raw area is a hole of depth -1.
	walk_log log = {};
	EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE + 6 * P, &all_ops, &log), 0);
	EXPECT_EQ(log.holes, 1u);
	EXPECT_EQ(log.hole_start, BASE + 2 * P);
	EXPECT_EQ(log.hole_end, BASE + 4 * P);
	EXPECT_EQ(log.hole_depth, -1);
	EXPECT_EQ(log.ptes, 4u);

	// A test answering 1 skips every area and goes on; a negative one
	// stops the walk with its value.
	log = {};
	log.test_result = 1;
	EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE + 6 * P, &tested_ops, &log), 0);
	EXPECT_EQ(log.tests, 3u);
	EXPECT_EQ(log.ptes + log.holes, 0u);
	log = {};
	log.test_result = -EIO;
	EXPECT_EQ(walk_page_range(um.mm(), BASE, BASE + 6 * P, &tested_ops, &log), -EIO);
	EXPECT_EQ(log.tests, 1u);
}
