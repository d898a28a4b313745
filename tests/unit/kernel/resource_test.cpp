// The resource trees: requests and inserts against existing children,
// release, adjustment and allocation, busy regions (with the muxed wait),
// the walks over the memory tree, the /proc lines and the boot options.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

namespace {

constexpr struct resource res(resource_size_t start, resource_size_t end, const char *name,
			      unsigned long flags = IORES_TYPE_MEM)
{
	return {start, end, name, flags, IORES_DESC_NONE, nullptr, nullptr, nullptr};
}

// The subtree below r as "name(start-end){children} next...", with every
// child's parent link checked on the way.
void dump_into(char *buf, size_t size, const struct resource *r, bool *links_ok)
{
	for (const struct resource *c = r->child; c; c = c->sibling) {
		if (c->parent != r)
			*links_ok = false;
		size_t len = strlen(buf);
		snprintf(buf + len, size - len, "%s%s(%x-%x)", c == r->child ? "" : " ", c->name, c->start, c->end);
		if (c->child) {
			len = strlen(buf);
			snprintf(buf + len, size - len, "{");
			dump_into(buf, size, c, links_ok);
			len = strlen(buf);
			snprintf(buf + len, size - len, "}");
		}
	}
}

const char *dump(const struct resource *root)
{
	static char buf[512];
	buf[0] = '\0';
	bool links_ok = true;
	dump_into(buf, sizeof buf, root, &links_ok);
	return links_ok ? buf : "(bad parent link)";
}

// A root with three children: A [1000-1fff], B [2000-2fff], C [3000-4fff].
struct three_children {
	struct resource root = res(0, 0xffff, "root");
	struct resource a = res(0x1000, 0x1fff, "A");
	struct resource b = res(0x2000, 0x2fff, "B");
	struct resource c = res(0x3000, 0x4fff, "C");
	three_children()
	{
		request_resource(&root, &a);
		request_resource(&root, &b);
		request_resource(&root, &c);
	}
};

// Empties the global memory tree for a test and puts it back afterwards.
struct iomem_scope {
	struct resource *saved = iomem_resource.child;
	iomem_scope() { iomem_resource.child = nullptr; }
	~iomem_scope() { iomem_resource.child = saved; }
};

} // namespace

OVTEST(resource, request_links_in_order_or_names_the_conflict)
{
	struct row {
		resource_size_t start, end;
		int conflict; // 0 none, 1 first child, 2 second child, 3 root
		const char *after;
	};
	static const row rows[] = {
		{0x1000, 0x1fff, 0, "lo(0-fff) new(1000-1fff) hi(2000-2fff)"},
		{0x3000, 0xffff, 0, "lo(0-fff) hi(2000-2fff) new(3000-ffff)"},
		{0x800, 0x17ff, 1, "lo(0-fff) hi(2000-2fff)"},
		{0xfff, 0x1000, 1, "lo(0-fff) hi(2000-2fff)"},
		{0x1800, 0x2000, 2, "lo(0-fff) hi(2000-2fff)"},
		{0x0, 0xffff, 1, "lo(0-fff) hi(2000-2fff)"},
		{0x3000, 0x10000, 3, "lo(0-fff) hi(2000-2fff)"},
		{0x2000, 0x1fff, 3, "lo(0-fff) hi(2000-2fff)"},
	};
	for (const row &r : rows) {
		struct resource root = res(0, 0xffff, "root"), lo = res(0, 0xfff, "lo"), hi = res(0x2000, 0x2fff, "hi");
		EXPECT_EQ(request_resource(&root, &hi), 0);
		EXPECT_EQ(request_resource(&root, &lo), 0);
		struct resource n = res(r.start, r.end, "new");
		struct resource *want[] = {nullptr, &lo, &hi, &root};
		EXPECT_EQ(request_resource_conflict(&root, &n), want[r.conflict]);
		EXPECT_STREQ(dump(&root), r.after);
		EXPECT_TRUE(r.conflict ? n.parent == nullptr : n.parent == &root);
	}
}

OVTEST(resource, insert_adopts_covered_children_and_refuses_partial_overlap)
{
	struct row {
		resource_size_t start, end;
		int conflict; // 0 none, 1 A, 2 B, 3 C, 4 the root
		const char *after;
	};
	static const row rows[] = {
		// Covers A and B: they move under it.
		{0x1000, 0x2fff, 0, "new(1000-2fff){A(1000-1fff) B(2000-2fff)} C(3000-4fff)"},
		// The very same range as A: A moves under it.
		{0x1000, 0x1fff, 0, "new(1000-1fff){A(1000-1fff)} B(2000-2fff) C(3000-4fff)"},
		// Inside A: goes down a level.
		{0x1800, 0x18ff, 0, "A(1000-1fff){new(1800-18ff)} B(2000-2fff) C(3000-4fff)"},
		// Covers B, ends inside C.
		{0x2000, 0x3fff, 3, "A(1000-1fff) B(2000-2fff) C(3000-4fff)"},
		// Starts inside A.
		{0x1800, 0x2fff, 1, "A(1000-1fff) B(2000-2fff) C(3000-4fff)"},
		{0x5000, 0x5fff, 0, "A(1000-1fff) B(2000-2fff) C(3000-4fff) new(5000-5fff)"},
		{0x5000, 0x10000, 4, "A(1000-1fff) B(2000-2fff) C(3000-4fff)"},
	};
	for (const row &r : rows) {
		three_children t3;
		struct resource n = res(r.start, r.end, "new");
		struct resource *want[] = {nullptr, &t3.a, &t3.b, &t3.c, &t3.root};
		EXPECT_EQ(insert_resource_conflict(&t3.root, &n), want[r.conflict]);
		EXPECT_STREQ(dump(&t3.root), r.after);
	}

	three_children t3;
	struct resource n = res(0x1000, 0x2fff, "new");
	EXPECT_EQ(insert_resource(&t3.root, &n), 0);
	ovtest_capture_start();
	EXPECT_EQ(insert_resource(&t3.root, &n), -EBUSY); // twice
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	EXPECT_STREQ(dump(&t3.root), "new(1000-2fff){A(1000-1fff) B(2000-2fff)} C(3000-4fff)");
}

OVTEST(resource, expand_to_fit_grows_over_each_conflict)
{
	three_children t3;
	struct resource n = res(0x1800, 0x27ff, "wide");
	ovtest_capture_start();
	insert_resource_expand_to_fit(&t3.root, &n);
	ovtest_capture_stop();
	EXPECT_LOGGED("Expanded resource wide due to conflict with A\n");
	EXPECT_LOGGED("Expanded resource wide due to conflict with B\n");
	EXPECT_STREQ(dump(&t3.root), "wide(1000-2fff){A(1000-1fff) B(2000-2fff)} C(3000-4fff)");
	// Already in a tree: left alone.
	insert_resource_expand_to_fit(&t3.root, &n);
	EXPECT_STREQ(dump(&t3.root), "wide(1000-2fff){A(1000-1fff) B(2000-2fff)} C(3000-4fff)");
}

OVTEST(resource, release_takes_the_subtree_remove_lifts_the_children)
{
	three_children t3;
	struct resource w = res(0x1000, 0x2fff, "W");
	ASSERT_EQ(insert_resource(&t3.root, &w), 0);
	EXPECT_EQ(release_resource(&w), 0);
	EXPECT_STREQ(dump(&t3.root), "C(3000-4fff)");
	EXPECT_STREQ(dump(&w), "A(1000-1fff) B(2000-2fff)");
	EXPECT_TRUE(w.parent == nullptr);
	// Not in any tree now, nor in its old parent's list.
	EXPECT_EQ(release_resource(&w), -EINVAL);
	EXPECT_EQ(remove_resource(&w), -EINVAL);
	w.parent = &t3.root;
	EXPECT_EQ(release_resource(&w), -EINVAL);

	three_children u;
	struct resource v = res(0x1000, 0x2fff, "W");
	ASSERT_EQ(insert_resource(&u.root, &v), 0);
	EXPECT_EQ(remove_resource(&v), 0);
	EXPECT_STREQ(dump(&u.root), "A(1000-1fff) B(2000-2fff) C(3000-4fff)");
	EXPECT_TRUE(v.parent == nullptr);
}

OVTEST(resource, release_child_resources_keeps_sizes_at_zero)
{
	three_children t3;
	struct resource inner = res(0x1100, 0x11ff, "inner");
	ASSERT_EQ(request_resource(&t3.a, &inner), 0);
	release_child_resources(&t3.root);
	EXPECT_TRUE(t3.root.child == nullptr);
	const struct resource *all[] = {&t3.a, &t3.b, &t3.c, &inner};
	const resource_size_t ends[] = {0xfff, 0xfff, 0x1fff, 0xff};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(all[i]->start, 0u);
		EXPECT_EQ(all[i]->end, ends[i]);
		EXPECT_TRUE(all[i]->parent == nullptr && all[i]->sibling == nullptr);
	}
	EXPECT_TRUE(t3.a.child == nullptr);
}

OVTEST(resource, adjust_stays_between_neighbours_and_around_children)
{
	struct row {
		resource_size_t start, size;
		int result;
	};
	static const row rows[] = {
		{0x2000, 0x1000, 0},	  // unchanged
		{0x2000, 0x800, 0},	  // shrink, child still inside
		{0x2000, 0x1001, -EBUSY}, // reaches C
		{0x1fff, 0x1001, -EBUSY}, // starts on A's last byte
		{0x2100, 0xf00, 0},	  // child at 2100 still inside
		{0x2200, 0xe00, -EBUSY},  // child would fall outside
	};
	for (const row &r : rows) {
		three_children t3;
		struct resource child = res(0x2100, 0x21ff, "child");
		ASSERT_EQ(request_resource(&t3.b, &child), 0);
		EXPECT_EQ(adjust_resource(&t3.b, r.start, r.size), r.result);
		if (r.result == 0) {
			EXPECT_EQ(t3.b.start, r.start);
			EXPECT_EQ(t3.b.end, r.start + r.size - 1);
		} else {
			EXPECT_EQ(t3.b.start, 0x2000u);
			EXPECT_EQ(t3.b.end, 0x2fffu);
		}
	}
	// The first child may grow down to its parent's start; without a
	// parent only the children bound it.
	three_children t3;
	EXPECT_EQ(adjust_resource(&t3.a, 0, 0x2001), -EBUSY);
	EXPECT_EQ(adjust_resource(&t3.a, 0, 0x2000), 0);
	EXPECT_EQ(t3.a.start, 0u);
	EXPECT_EQ(adjust_resource(&t3.root, 0x1000, 0x10000), -EBUSY);
	EXPECT_EQ(adjust_resource(&t3.root, 0, 0x10000000), 0);
}

namespace {

resource_size_t align_to_0x800_past(void *data, const struct resource *avail, resource_size_t, resource_size_t)
{
	(*static_cast<int *>(data))++;
	return avail->start + 0x800;
}

} // namespace

OVTEST(resource, allocate_finds_the_first_gap_that_fits)
{
	struct row {
		resource_size_t size, min, max, align;
		bool custom;
		int result;
		resource_size_t start;
	};
	// Children at [0-fff] and [3000-3fff] under [0-ffff].
	static const row rows[] = {
		{0x1000, 0, 0xffff, 0x1000, false, 0, 0x1000}, {0x2000, 0, 0xffff, 1, false, 0, 0x1000},
		{0x2001, 0, 0xffff, 1, false, 0, 0x4000},      {0x1000, 0x2000, 0xffff, 1, false, 0, 0x2000},
		{0x1000, 0, 0xffff, 0x4000, false, 0, 0x4000}, {0x2001, 0, 0x2fff, 1, false, -EBUSY, 0},
		{0xc001, 0, 0xffff, 1, false, -EBUSY, 0},      {0x1000, 0, 0x17ff, 1, false, -EBUSY, 0},
		{0x800, 0, 0xffff, 1, true, 0, 0x1800},
	};
	for (const row &r : rows) {
		struct resource root = res(0, 0xffff, "root"), lo = res(0, 0xfff, "lo"),
				mid = res(0x3000, 0x3fff, "mid");
		request_resource(&root, &lo);
		request_resource(&root, &mid);
		struct resource n = res(0, 0, "new");
		int calls = 0;
		EXPECT_EQ(allocate_resource(&root, &n, r.size, r.min, r.max, r.align,
					    r.custom ? align_to_0x800_past : nullptr, &calls),
			  r.result);
		if (r.result == 0) {
			EXPECT_EQ(n.start, r.start);
			EXPECT_EQ(n.end, r.start + r.size - 1);
			EXPECT_TRUE(n.parent == &root);
		} else {
			EXPECT_TRUE(n.parent == nullptr);
		}
		EXPECT_TRUE(!r.custom || calls > 0);
	}

	// Re-allocation: grows in place when its own range and the gap after
	// it hold the new size, else moves.
	struct resource root = res(0, 0xffff, "root"), lo = res(0, 0xfff, "lo"), mid = res(0x3000, 0x3fff, "mid");
	request_resource(&root, &lo);
	request_resource(&root, &mid);
	struct resource n = res(0x1000, 0x17ff, "new");
	ASSERT_EQ(request_resource(&root, &n), 0);
	EXPECT_EQ(allocate_resource(&root, &n, 0x2000, 0, 0xffff, 1, nullptr, nullptr), 0);
	EXPECT_STREQ(dump(&root), "lo(0-fff) new(1000-2fff) mid(3000-3fff)");
	EXPECT_EQ(allocate_resource(&root, &n, 0x3000, 0, 0xffff, 1, nullptr, nullptr), 0);
	EXPECT_STREQ(dump(&root), "lo(0-fff) mid(3000-3fff) new(4000-6fff)");
	// With a child it may not move.
	struct resource kid = res(0x4000, 0x40ff, "kid");
	ASSERT_EQ(request_resource(&n, &kid), 0);
	EXPECT_EQ(allocate_resource(&root, &n, 0x3000, 0x8000, 0xffff, 1, nullptr, nullptr), -EBUSY);
	EXPECT_STREQ(dump(&root), "lo(0-fff) mid(3000-3fff) new(4000-6fff){kid(4000-40ff)}");

	EXPECT_TRUE(lookup_resource(&root, 0x3000) == &mid);
	EXPECT_TRUE(lookup_resource(&root, 0x3001) == nullptr);
	struct resource sized = res(0x4000, 0x7fff, "s", IORES_TYPE_MEM | IORES_SIZEALIGN);
	struct resource started = res(0x4000, 0x7fff, "s", IORES_TYPE_MEM | IORES_STARTALIGN);
	EXPECT_EQ(resource_alignment(&sized), 0x4000u);
	EXPECT_EQ(resource_alignment(&started), 0x4000u);
	started.start = 0x5000;
	EXPECT_EQ(resource_alignment(&started), 0x5000u);
	EXPECT_EQ(resource_alignment(&mid), 0u);
}

OVTEST(resource, busy_regions_descend_into_windows_and_release_exactly)
{
	struct resource root = res(0, 0xffffffff, "root");
	struct resource win = res(0x10000, 0x1ffff, "win");
	win.desc = IORES_DESC_RESERVED;
	ASSERT_EQ(request_resource(&root, &win), 0);

	struct resource *r = __request_region(&root, 0x10100, 0x100, "dev", 0);
	ASSERT_TRUE(r != nullptr);
	EXPECT_TRUE(r->parent == &win);
	EXPECT_EQ(r->flags, IORES_TYPE_MEM | IORES_BUSY);
	EXPECT_EQ(r->desc, (unsigned long)IORES_DESC_RESERVED);
	EXPECT_STREQ(dump(&root), "win(10000-1ffff){dev(10100-101ff)}");

	// A busy region is not descended into.
	EXPECT_TRUE(__request_region(&root, 0x10100, 0x100, "again", 0) == nullptr);
	EXPECT_TRUE(__request_region(&root, 0x10180, 0x10, "inside", 0) == nullptr);
	EXPECT_TRUE(__request_region(&root, 0x10100, 0x100, "muxed", IORES_MUXED) == nullptr);

	// Only an exact match is released.
	ovtest_capture_start();
	__release_region(&root, 0x10100, 0x80);
	ovtest_capture_stop();
	EXPECT_LOGGED("Trying to free nonexistent resource <0000000000010100-000000000001017f>\n");
	EXPECT_STREQ(dump(&root), "win(10000-1ffff){dev(10100-101ff)}");
	__release_region(&root, 0x10100, 0x100);
	EXPECT_STREQ(dump(&root), "win(10000-1ffff)");

	// Device-private memory in the way is named.
	win.desc = IORES_DESC_DEVICE_PRIVATE_MEMORY;
	win.flags |= IORES_BUSY;
	ovtest_capture_start();
	EXPECT_TRUE(__request_region(&root, 0x10000, 0x10, "dev", 0) == nullptr);
	pr_cont("\n"); // the warning leaves its line open
	ovtest_capture_stop();
	EXPECT_LOGGED("resource: Unaddressable device win [mem 0x00010000-0x0001ffff] conflicts with [mem "
		      "0x00010000-0x0001000f]");
}

namespace {
struct resource *held, *mine;
constinit struct resource muxed_root = res(0, 0xffff, "ports", IORES_TYPE_IO);
} // namespace

OVTEST(resource, muxed_request_waits_for_the_holder)
{
	actors::scene s;
	s.run(s.B, [] { held = __request_region(&muxed_root, 0x60, 0x10, "holder", IORES_MUXED); });
	ASSERT_TRUE(held != nullptr);
	mine = nullptr;
	s.run(s.A, [] { mine = __request_region(&muxed_root, 0x60, 0x10, "waiter", IORES_MUXED); });
	EXPECT_TRUE(s.A.busy()); // asleep until the holder lets go
	EXPECT_FALSE(list_empty(&muxed_resource_wait.head));
	s.run(s.B, [] { __release_region(&muxed_root, 0x60, 0x10); });
	ASSERT_TRUE(!s.A.busy());
	EXPECT_EQ(s.A.sleeps(), 1UL);
	ASSERT_TRUE(mine != nullptr);
	EXPECT_STREQ(dump(&muxed_root), "waiter(60-6f)");
	EXPECT_TRUE(list_empty(&muxed_resource_wait.head));
	__release_region(&muxed_root, 0x60, 0x10);
	EXPECT_STREQ(dump(&muxed_root), "");
}

namespace {
struct memory_map {
	iomem_scope scope;
	struct resource ram0 = res(0x00000000, 0x0fffffff, "System RAM", IORES_SYSTEM_RAM_BUSY);
	struct resource code = res(0x00008000, 0x000fffff, "Kernel code", IORES_SYSTEM_RAM);
	struct resource regs = res(0xf1000000, 0xf10fffff, "regs");
	struct resource uart = res(0xf1012000, 0xf10120ff, "uart", IORES_TYPE_MEM | IORES_BUSY);
	// A window whose RAM child covers all of it.
	struct resource pmem = res(0x20000000, 0x2fffffff, "pmem");
	struct resource pmem_ram = res(0x20000000, 0x2fffffff, "System RAM", IORES_SYSTEM_RAM_BUSY);
	struct resource top = res(0xfffff000, 0xffffffff, "System RAM", IORES_SYSTEM_RAM_BUSY);
	memory_map()
	{
		request_resource(&iomem_resource, &ram0);
		request_resource(&ram0, &code);
		request_resource(&iomem_resource, &regs);
		request_resource(&regs, &uart);
		request_resource(&iomem_resource, &pmem);
		request_resource(&pmem, &pmem_ram);
		request_resource(&iomem_resource, &top);
	}
};

struct seen_ranges {
	char text[256];
	int stop_after; // 0: never
	int calls;
};

int record_range(struct resource *r, void *arg)
{
	auto *s = static_cast<seen_ranges *>(arg);
	size_t len = strlen(s->text);
	snprintf(s->text + len, sizeof s->text - len, "[%x-%x]", r->start, r->end);
	return ++s->calls == s->stop_after ? 7 : 0;
}

int record_pfns(unsigned long pfn, unsigned long n, void *arg)
{
	auto *s = static_cast<seen_ranges *>(arg);
	size_t len = strlen(s->text);
	snprintf(s->text + len, sizeof s->text - len, "[%lx+%lx]", pfn, n);
	++s->calls;
	return 0;
}
} // namespace

OVTEST(resource, walks_clip_and_stop_on_a_result)
{
	memory_map map;
	struct row {
		int which; // 0 system RAM, 1 busy memory, 2 desc
		resource_size_t start, end;
		int stop_after;
		int result;
		const char *seen;
	};
	static const row rows[] = {
		{0, 0, 0xffffffff, 0, 0, "[0-fffffff][20000000-2fffffff][fffff000-ffffffff]"},
		{0, 0x8000000, 0x27ffffff, 0, 0, "[8000000-fffffff][20000000-27ffffff]"},
		{0, 0x30000000, 0xefffffff, 0, -EINVAL, ""},
		{0, 0, 0xffffffff, 2, 7, "[0-fffffff][20000000-2fffffff]"},
		{1, 0xf0000000, 0xffffffff, 0, 0, "[f1012000-f10120ff][fffff000-ffffffff]"},
		{0, 0x10, 0x10, 0, -EINVAL, ""},
	};
	for (const row &r : rows) {
		seen_ranges s = {};
		s.stop_after = r.stop_after;
		int got = r.which == 0 ? walk_system_ram_res(r.start, r.end, &s, record_range)
				       : walk_mem_res(r.start, r.end, &s, record_range);
		EXPECT_EQ(got, r.result);
		EXPECT_STREQ(s.text, r.seen);
	}

	// By desc: only the reserved window's range.
	map.regs.desc = IORES_DESC_RESERVED;
	seen_ranges s = {};
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_RESERVED, IORES_TYPE_MEM, 0, 0xffffffff, &s, record_range), 0);
	EXPECT_STREQ(s.text, "[f1000000-f10fffff]");

	// Whole frames only: the range starting mid-frame loses its first one.
	map.pmem_ram.start = 0x20000800;
	seen_ranges p = {};
	EXPECT_EQ(walk_system_ram_range(0x1fff0, 0x20, &p, record_pfns), 0);
	EXPECT_STREQ(p.text, "[20001+f]");
	seen_ranges q = {};
	EXPECT_EQ(walk_system_ram_range(0xfffff, 1, &q, record_pfns), 0);
	EXPECT_STREQ(q.text, "[fffff+1]");
	seen_ranges none = {};
	EXPECT_EQ(walk_system_ram_range(0x10000, 0, &none, record_pfns), -EINVAL);
	EXPECT_EQ(none.calls, 0);

	EXPECT_EQ(page_is_ram(0x10), 1);
	EXPECT_EQ(page_is_ram(0xf1012), 0);
	EXPECT_EQ(page_is_ram(0x30000), 0);
	EXPECT_EQ(page_is_ram(0xfffff), 1);
}

OVTEST(resource, region_intersects_counts_matching_cover)
{
	memory_map map;
	struct row {
		resource_size_t start;
		size_t size;
		int result;
	};
	static const row rows[] = {
		{0x1000, 0x1000, REGION_INTERSECTS},
		{0x0ffff000, 0x2000, REGION_INTERSECTS}, // the rest lies in no resource
		{0xf1000000, 0x1000, REGION_DISJOINT},
		{0x0ff00000, 0xf2000000 - 0x0ff00000, REGION_MIXED},
		{0x20000000, 0x1000, REGION_INTERSECTS}, // the window's RAM child covers it
		{0x30000000, 0x1000, REGION_DISJOINT},
	};
	for (const row &r : rows)
		EXPECT_EQ(region_intersects(r.start, r.size, IORES_SYSTEM_RAM, IORES_DESC_NONE), r.result);
	// A child covering only part of the window leaves the window "other".
	map.pmem_ram.start = 0x20001000;
	EXPECT_EQ(region_intersects(0x20000000, 0x2000, IORES_SYSTEM_RAM, IORES_DESC_NONE), REGION_MIXED);
}

OVTEST(resource, sanity_check_and_exclusive_pages)
{
	memory_map map;
	EXPECT_EQ(iomem_map_sanity_check(0xf1000000, 0x100000), 0);
	EXPECT_EQ(iomem_map_sanity_check(0xf1012000, 0x2000), 0);
	ovtest_capture_start();
	EXPECT_EQ(iomem_map_sanity_check(0xf10ff000, 0x2000), -1);
	ovtest_capture_stop();
	EXPECT_LOGGED("resource sanity check: requesting [mem 0xf10ff000-0xf1100fff], which spans more than regs "
		      "[mem 0xf1000000-0xf10fffff]\n");
	// Busy ranges are a driver's business, not a device window.
	EXPECT_EQ(iomem_map_sanity_check(0x0ffff000, 0x2000), 0);

	EXPECT_TRUE(iomem_is_exclusive(0xf1012080));
	EXPECT_TRUE(iomem_is_exclusive(0x1000));
	EXPECT_TRUE(iomem_is_exclusive(0xffffffff));
	EXPECT_FALSE(iomem_is_exclusive(0xf1000000));
	EXPECT_FALSE(iomem_is_exclusive(0x30000000));
	strict_iomem_checks = 0;
	EXPECT_FALSE(iomem_is_exclusive(0xf1012080));
	strict_iomem_checks = 1;
}

namespace {
// Everything r_show prints for the tree below root, read as the opener.
const char *show_tree(struct resource *root, const struct cred *opener_cred)
{
	static char text[1024];
	struct file opener = {};
	opener.f_cred = opener_cred;
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof text;
	m.file = &opener;
	m.private_ = root;
	loff_t pos = 0;
	for (void *v = resource_op.start(&m, &pos); v; v = resource_op.next(&m, v, &pos))
		resource_op.show(&m, v);
	resource_op.stop(&m, nullptr);
	text[m.count < m.size ? m.count : m.size - 1] = '\0';
	return text;
}
} // namespace

OVTEST(resource, proc_lines_hide_addresses_from_the_unprivileged)
{
	struct cred admin = {}, user = {};
	admin.cap_effective.val = 1ULL << CAP_SYS_ADMIN;
	user.cap_effective.val = ~(1ULL << CAP_SYS_ADMIN);

	struct resource ports = res(0, 0xffff, "ports", IORES_TYPE_IO);
	struct resource lvl[7] = {
		res(0x100, 0x1ff, "l0", IORES_TYPE_IO),	   res(0x100, 0x1ff, "l1", IORES_TYPE_IO),
		res(0x100, 0x17f, "l2", IORES_TYPE_IO),	   res(0x100, 0x13f, "l3", IORES_TYPE_IO),
		res(0x100, 0x11f, "l4", IORES_TYPE_IO),	   res(0x100, 0x10f, "l5", IORES_TYPE_IO),
		res(0x100, 0x107, nullptr, IORES_TYPE_IO),
	};
	struct resource *parent = &ports;
	for (auto &r : lvl) {
		ASSERT_EQ(request_resource(parent, &r), 0);
		parent = &r;
	}
	struct resource after = res(0x3f8, 0x3ff, "serial", IORES_TYPE_IO);
	ASSERT_EQ(request_resource(&ports, &after), 0);
	// Four digits below 0x10000; at most ten spaces of indentation.
	EXPECT_STREQ(show_tree(&ports, &admin), "0100-01ff : l0\n"
						"  0100-01ff : l1\n"
						"    0100-017f : l2\n"
						"      0100-013f : l3\n"
						"        0100-011f : l4\n"
						"          0100-010f : l5\n"
						"          0100-0107 : <BAD>\n"
						"03f8-03ff : serial\n");

	memory_map map;
	static const char privileged[] = "00000000-0fffffff : System RAM\n"
					 "  00008000-000fffff : Kernel code\n"
					 "20000000-2fffffff : pmem\n"
					 "  20000000-2fffffff : System RAM\n"
					 "f1000000-f10fffff : regs\n"
					 "  f1012000-f10120ff : uart\n"
					 "fffff000-ffffffff : System RAM\n";
	static const char unprivileged[] = "00000000-00000000 : System RAM\n"
					   "  00000000-00000000 : Kernel code\n"
					   "00000000-00000000 : pmem\n"
					   "  00000000-00000000 : System RAM\n"
					   "00000000-00000000 : regs\n"
					   "  00000000-00000000 : uart\n"
					   "00000000-00000000 : System RAM\n";
	EXPECT_STREQ(show_tree(&iomem_resource, &admin), privileged);
	EXPECT_STREQ(show_tree(&iomem_resource, &user), unprivileged);

	// Starting at a later position picks up the n-th record in pre-order.
	struct seq_file m = {};
	m.private_ = &iomem_resource;
	loff_t pos = 3;
	EXPECT_TRUE(r_start(&m, &pos) == &map.pmem_ram);
	pos = 7;
	EXPECT_TRUE(r_start(&m, &pos) == nullptr);
}

OVTEST(resource, reserve_option_claims_up_to_four_ranges)
{
	iomem_scope scope;
	struct resource *saved_ports = ioport_resource.child;
	ioport_resource.child = nullptr;

	static char option[] = "reserve=0x100,16,0x200,8,0xf2000000,0x1000,0x300,0,0x400,4,0x500,4";
	EXPECT_TRUE(obsolete_checksetup(option));
	EXPECT_STREQ(dump(&ioport_resource), "reserved(100-10f) reserved(200-207) reserved(400-403)");
	EXPECT_STREQ(dump(&iomem_resource), "reserved(f2000000-f2000fff)");
	EXPECT_EQ(ioport_resource.child->flags, IORES_TYPE_IO | IORES_BUSY);
	EXPECT_EQ(iomem_resource.child->flags, IORES_TYPE_MEM | IORES_BUSY);

	ioport_resource.child = saved_ports;

	static char relaxed[] = "iomem=relaxed";
	static char strict[] = "iomem=strict";
	EXPECT_TRUE(obsolete_checksetup(relaxed));
	EXPECT_EQ(strict_iomem_checks, 0);
	EXPECT_TRUE(obsolete_checksetup(strict));
	EXPECT_EQ(strict_iomem_checks, 1);
}

OVTEST(resource, split_reservation_goes_around_claims)
{
	struct resource root = res(0, 0xffff, "root");
	struct resource claim = res(0x2000, 0x2fff, "claim", IORES_TYPE_MEM | IORES_BUSY);
	ASSERT_EQ(request_resource(&root, &claim), 0);
	reserve_region_with_split(&root, 0x1000, 0x3fff, "split");
	EXPECT_STREQ(dump(&root), "split(1000-1fff) claim(2000-2fff) split(3000-3fff)");
	EXPECT_EQ(root.child->flags, IORES_TYPE_MEM | IORES_BUSY);
	// Already claimed as a whole: nothing added.
	reserve_region_with_split(&root, 0x2100, 0x21ff, "none");
	EXPECT_STREQ(dump(&root), "split(1000-1fff) claim(2000-2fff) split(3000-3fff)");

	ovtest_capture_start();
	reserve_region_with_split(&root, 0xf000, 0x10fff, "clipped");
	reserve_region_with_split(&root, 0x20000, 0x20fff, "outside");
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"resource: requested range [0xf000-0x10fff] not in root [mem 0x00000000-0x0000ffff flags 0x200]\n");
	EXPECT_LOGGED("resource: fixing request to [0xf000-0xffff]\n");
	EXPECT_LOGGED("resource: requested range [0x20000-0x20fff] not in root");
	EXPECT_STREQ(dump(&root), "split(1000-1fff) claim(2000-2fff) split(3000-3fff) clipped(f000-ffff)");

	// The pieces are the tree's own: releasing them frees them.
	__release_region(&root, 0x1000, 0x1000);
	__release_region(&root, 0x3000, 0x1000);
	__release_region(&root, 0xf000, 0x1000);
	EXPECT_STREQ(dump(&root), "claim(2000-2fff)");
}

OVTEST(resource, list_entries_point_at_their_resource)
{
	struct list_head head = LIST_HEAD_INIT(head);
	struct resource outside = res(1, 2, "o");
	struct resource_entry *own = resource_list_create_entry(nullptr, 16);
	struct resource_entry *other = resource_list_create_entry(&outside, 0);
	ASSERT_TRUE(own && other);
	EXPECT_TRUE(own->res == &own->__res);
	EXPECT_TRUE(other->res == &outside);
	list_add_tail(&own->node, &head);
	list_add_tail(&other->node, &head);
	resource_list_free(&head);
	EXPECT_TRUE(list_empty(&head));
}
