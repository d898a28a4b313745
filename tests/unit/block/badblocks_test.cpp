// Bad-block lists: extents merged and split as ranges are set and cleared,
// the widening and narrowing of ranges to blocks, a full table, and the
// text of the sysfs file in both directions.
#include "ovtest.h"

#include <ovrin/badblocks.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct extent {
	u64 start;
	unsigned len;
	bool ack;
};

// A list of the given shift, freed with the fixture.
struct bb_list {
	struct badblocks bb = {};
	explicit bb_list(int shift = 0)
	{
		badblocks_init(&bb, 1);
		bb.shift = shift;
	}
	~bb_list() { badblocks_exit(&bb); }
	bb_list(const bb_list &) = delete;
	bb_list &operator=(const bb_list &) = delete;

	template <size_t N>
	bool holds(const extent (&want)[N]) const
	{
		if (size_t(bb.count) != N)
			return false;
		int i = 0;
		for (const extent &e : want) {
			u64 v = bb.page[i++];
			if (BB_OFFSET(v) != e.start || BB_LEN(v) != e.len || BB_ACK(v) != e.ack)
				return false;
		}
		return true;
	}

	// Every one of the 512 slots taken by one-block extents two apart,
	// from start on.
	void fill(u64 start)
	{
		for (int i = 0; i < MAX_BADBLOCKS; i++)
			bb.page[i] = BB_MAKE(start + 2 * u64(i), 1, 1);
		bb.count = MAX_BADBLOCKS;
	}
};

} // namespace

// Adjacent and overlapping ranges join up to 512 blocks an extent; a long
// range is stored in ascending pieces; acknowledged bits are kept apart.
OVTEST(badblocks, set_merges_and_splits)
{
	{
		bb_list l;
		EXPECT_EQ(badblocks_set(&l.bb, 100, 10, 1), 0);
		EXPECT_EQ(badblocks_set(&l.bb, 110, 10, 1), 0);
		EXPECT_TRUE(l.holds({{100, 20, true}}));
		EXPECT_EQ(l.bb.changed, 1);
		EXPECT_EQ(l.bb.unacked_exist, 0);
	}
	{
		bb_list l;
		EXPECT_EQ(badblocks_set(&l.bb, 0, 1000, 1), 0);
		EXPECT_TRUE(l.holds({{0, 512, true}, {512, 488, true}}));
	}
	{
		// A new unacknowledged range inside an acknowledged one makes
		// the merged extent unacknowledged.
		bb_list l;
		badblocks_set(&l.bb, 100, 20, 1);
		badblocks_set(&l.bb, 105, 2, 0);
		EXPECT_TRUE(l.holds({{100, 20, false}}));
		EXPECT_EQ(l.bb.unacked_exist, 1);
		// Covering it whole again acknowledged clears the flag.
		badblocks_set(&l.bb, 100, 20, 1);
		EXPECT_TRUE(l.holds({{100, 20, true}}));
		EXPECT_EQ(l.bb.unacked_exist, 0);
	}
	{
		// A disabled list records nothing.
		struct badblocks bb = {};
		ASSERT_EQ(badblocks_init(&bb, 0), 0);
		EXPECT_EQ(badblocks_set(&bb, 0, 8, 1), 1);
		EXPECT_EQ(bb.count, 0);
		badblocks_exit(&bb);
	}
}

// Clearing inside an extent splits it; a split that needs a slot in a
// full table is refused and leaves the table as it was.
OVTEST(badblocks, clear_splits_or_refuses)
{
	bb_list l;
	badblocks_set(&l.bb, 100, 20, 1);
	EXPECT_EQ(badblocks_clear(&l.bb, 104, 2), 0);
	EXPECT_TRUE(l.holds({{100, 4, true}, {106, 14, true}}));
	EXPECT_EQ(badblocks_clear(&l.bb, 90, 20), 0);
	EXPECT_TRUE(l.holds({{110, 10, true}}));

	// A full table whose last extent is [1022, 1032): clearing its middle
	// needs one more slot.
	bb_list full;
	full.fill(0);
	full.bb.page[MAX_BADBLOCKS - 1] = BB_MAKE(1022, 10, 1);
	u64 before[MAX_BADBLOCKS];
	memcpy(before, full.bb.page, sizeof before);
	EXPECT_EQ(badblocks_clear(&full.bb, 1024, 2), -ENOSPC);
	EXPECT_EQ(full.bb.count, MAX_BADBLOCKS);
	EXPECT_EQ(memcmp(before, full.bb.page, sizeof before), 0);
	// A set that cannot fit its new extent reports it.
	EXPECT_EQ(badblocks_set(&full.bb, 5000, 1, 1), 1);
}

// With 8-sector blocks a set widens to whole blocks and a clear narrows to
// them, so a partly covered block stays recorded.
OVTEST(badblocks, block_shift)
{
	bb_list l(3);
	EXPECT_EQ(badblocks_set(&l.bb, 9, 1, 1), 0);
	EXPECT_TRUE(l.holds({{1, 1, true}}));
	EXPECT_EQ(badblocks_clear(&l.bb, 9, 1), 0);
	EXPECT_TRUE(l.holds({{1, 1, true}}));
	sector_t first = 0;
	int len = 0;
	EXPECT_EQ(badblocks_check(&l.bb, 15, 1, &first, &len), 1);
	EXPECT_EQ(first, sector_t(1));
	EXPECT_EQ(len, 1);
	EXPECT_EQ(badblocks_check(&l.bb, 16, 8, &first, &len), 0);
	EXPECT_EQ(badblocks_clear(&l.bb, 8, 8), 0);
	EXPECT_EQ(l.bb.count, 0);
}

// A check tells acknowledged from unacknowledged extents and names the
// lowest one it meets.
OVTEST(badblocks, check_reports_lowest_extent)
{
	bb_list l;
	badblocks_set(&l.bb, 10, 5, 1);
	badblocks_set(&l.bb, 30, 5, 0);
	static const struct {
		sector_t s;
		int n;
		int rv;
		sector_t first;
	} rows[] = {{0, 10, 0, 0},    {0, 11, 1, 10},  {15, 15, 0, 0}, {15, 16, -1, 30},
		    {14, 17, -1, 10}, {31, 1, -1, 30}, {35, 10, 0, 0}};
	for (const auto &r : rows) {
		sector_t first = 0;
		int len = 0;
		EXPECT_EQ(badblocks_check(&l.bb, r.s, r.n, &first, &len), r.rv);
		if (r.rv)
			EXPECT_EQ(first, r.first);
	}
	// Acknowledging everything waits until the owner has seen the changes.
	ack_all_badblocks(&l.bb);
	EXPECT_EQ(l.bb.unacked_exist, 1);
	l.bb.changed = 0;
	ack_all_badblocks(&l.bb);
	EXPECT_EQ(l.bb.unacked_exist, 0);
	sector_t first;
	int len;
	EXPECT_EQ(badblocks_check(&l.bb, 30, 1, &first, &len), 1);
}

// The sysfs text: "sector length" with an optional newline, nothing else.
OVTEST(badblocks, store_text)
{
	static const struct {
		const char *text;
		ssize_t rv;
	} rows[] = {{"100 8", 5},	 {"100 8\n", 6},   {"100 0", -EINVAL}, {"100 -4", -EINVAL},
		    {"100 8x", -EINVAL}, {"abc", -EINVAL}, {"100", -EINVAL}};
	for (const auto &r : rows) {
		bb_list l;
		EXPECT_EQ(badblocks_store(&l.bb, r.text, strlen(r.text), 0), r.rv);
		if (r.rv > 0)
			EXPECT_TRUE(l.holds({{100, 8, true}}));
		else
			EXPECT_EQ(l.bb.count, 0);
	}
	bb_list l;
	EXPECT_EQ(badblocks_store(&l.bb, "7 1", 3, 1), 3);
	EXPECT_TRUE(l.holds({{7, 1, false}}));
	l.fill(1000);
	EXPECT_EQ(badblocks_store(&l.bb, "5 1", 3, 0), -ENOSPC);
}

// The listing: every entry, or only unacknowledged ones (an empty such
// listing clears the flag); a full table of long lines stays inside the
// page and reports what it wrote.
OVTEST(badblocks, show)
{
	char *page = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	ASSERT_TRUE(page != nullptr);
	{
		bb_list l;
		badblocks_set(&l.bb, 100, 8, 1);
		badblocks_set(&l.bb, 200, 1, 0);
		EXPECT_EQ(badblocks_show(&l.bb, page, 0), 12);
		EXPECT_STREQ(page, "100 8\n200 1\n");
		EXPECT_EQ(badblocks_show(&l.bb, page, 1), 6);
		EXPECT_STREQ(page, "200 1\n");
		badblocks_set(&l.bb, 200, 1, 1);
		l.bb.unacked_exist = 1;
		EXPECT_EQ(badblocks_show(&l.bb, page, 1), 0);
		EXPECT_EQ(l.bb.unacked_exist, 0);
	}
	{
		bb_list l(3);
		l.bb.count = MAX_BADBLOCKS;
		for (int i = 0; i < MAX_BADBLOCKS; i++)
			l.bb.page[i] = BB_MAKE((u64(1) << 50) + 1024 * u64(i), 512, 1);
		memset(page, 'x', PAGE_SIZE);
		ssize_t n = badblocks_show(&l.bb, page, 0);
		EXPECT_LT(n, ssize_t(PAGE_SIZE));
		EXPECT_EQ(ssize_t(strnlen(page, PAGE_SIZE)), n);
	}
	kfree(page);
}
