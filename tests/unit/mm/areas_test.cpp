// The areas of an address space: random mappings and unmappings checked
// after every step against a page-by-page model (list, tree, gaps, lookups,
// the free-range search), the merge cases, split limits, the stack's guard
// gap and the per-thread lookup cache.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/errno.h>
#include <ovrin/mman.h>
#include <ovrin/prandom.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned NPAGES = 96;

// What each page of [BASE, BASE + NPAGES pages) holds: 0 nothing, else the
// protection it was mapped with.
struct model {
	unsigned char prot[NPAGES] = {};

	// The area expected at or after page i: the maximal run of one
	// protection (equal flags always merge for untouched anonymous memory).
	bool run_from(unsigned i, unsigned *start, unsigned *end, unsigned *p) const
	{
		while (i < NPAGES && !prot[i])
			i++;
		if (i == NPAGES)
			return false;
		*start = i;
		*p = prot[i];
		while (i < NPAGES && prot[i] == *p)
			i++;
		*end = i;
		return true;
	}
};

unsigned long gap_below(const struct vm_area_struct *vma)
{
	unsigned long start = vm_start_gap(vma);
	unsigned long prev_end = vma->vm_prev ? vma->vm_prev->vm_end : 0;
	return start > prev_end ? start - prev_end : 0;
}

// Recomputes every node's subtree gap; false at the first stale one.
bool gaps_ok(struct rb_node *node, unsigned long *max)
{
	if (!node) {
		*max = 0;
		return true;
	}
	struct vm_area_struct *vma = rb_entry(node, struct vm_area_struct, vm_rb);
	unsigned long l, r;
	if (!gaps_ok(node->rb_left, &l) || !gaps_ok(node->rb_right, &r))
		return false;
	unsigned long m = gap_below(vma);
	if (l > m)
		m = l;
	if (r > m)
		m = r;
	*max = m;
	return vma->rb_subtree_gap == m;
}

// The lowest (or highest) start of len bytes in [lo, hi) outside every
// area and its start gap, page by page.
unsigned long brute_search(struct mm_struct *mm, unsigned long len, unsigned long lo, unsigned long hi, bool topdown)
{
	unsigned long best = -ENOMEM;
	for (unsigned long a = lo; a + len <= hi && a + len > a; a += P) {
		bool free = true;
		for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
			if (a < v->vm_end && a + len > vm_start_gap(v))
				free = false;
		if (!free)
			continue;
		if (!topdown)
			return a;
		best = a;
	}
	return best;
}

void check(struct ovtest *t, user_mm &um, const model &m)
{
	struct mm_struct *mm = um.mm();
	unsigned i = 0, start, end, p;
	int count = 0;
	struct vm_area_struct *prev = nullptr;
	for (struct vm_area_struct *v = mm->mmap; v; prev = v, v = v->vm_next, count++) {
		EXPECT_TRUE(v->vm_prev == prev);
		ASSERT_TRUE(m.run_from(i, &start, &end, &p));
		EXPECT_EQ(v->vm_start, BASE + start * P);
		EXPECT_EQ(v->vm_end, BASE + end * P);
		EXPECT_EQ(v->vm_flags & VM_ACCESS_FLAGS, p);
		i = end;
	}
	EXPECT_FALSE(m.run_from(i, &start, &end, &p));
	EXPECT_EQ(mm->map_count, count);
	EXPECT_EQ(mm->highest_vm_end, prev ? prev->vm_end : 0);
	unsigned long max;
	EXPECT_TRUE(gaps_ok(mm->mm_rb.rb_node, &max));

	// Lookups at every page, holes and the space around included.
	for (unsigned long a = BASE - 2 * P; a < BASE + (NPAGES + 2) * P; a += P) {
		struct vm_area_struct *want = nullptr, *want_prev = nullptr;
		for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
			if (v->vm_end > a) {
				want = v;
				break;
			}
			want_prev = v;
		}
		struct vm_area_struct *got_prev;
		EXPECT_TRUE(find_vma(mm, a) == want);
		EXPECT_TRUE(find_vma_prev(mm, a, &got_prev) == want);
		EXPECT_TRUE(got_prev == want_prev);
	}
}

} // namespace

OVTEST(areas, random_mappings_match_a_page_model)
{
	static const unsigned long prots[] = {PROTECT_READ, PROTECT_READ | PROTECT_WRITE, PROTECT_READ | PROTECT_EXEC};
	user_mm um;
	model m;
	struct rnd_state rs;
	prandom_seed_state(&rs, 2718);
	for (int step = 0; step < 300; step++) {
		unsigned s = prandom_u32_state(&rs) % NPAGES;
		unsigned l = 1 + prandom_u32_state(&rs) % 12;
		if (s + l > NPAGES)
			l = NPAGES - s;
		if (prandom_u32_state(&rs) % 3) {
			unsigned long prot = prots[prandom_u32_state(&rs) % 3];
			unsigned long addr = vm_mmap_pgoff(nullptr, BASE + s * P, l * P, prot,
							   MMAP_PRIVATE | MMAP_ANONYMOUS | MMAP_FIXED, 0);
			ASSERT_EQ(addr, BASE + s * P);
			memset(m.prot + s, int(prot), l);
		} else {
			ASSERT_EQ(vm_munmap(BASE + s * P, l * P), 0);
			memset(m.prot + s, 0, l);
		}
		check(t, um, m);

		// The free-range search against a page-by-page one, both ways.
		struct vm_unmapped_area_info info = {};
		info.length = (1 + prandom_u32_state(&rs) % 8) * P;
		info.low_limit = BASE + (prandom_u32_state(&rs) % 16) * P;
		info.high_limit = BASE + (NPAGES - prandom_u32_state(&rs) % 16) * P;
		EXPECT_EQ(vm_unmapped_area(&info),
			  brute_search(um.mm(), info.length, info.low_limit, info.high_limit, false));
		info.flags = UNMAPPED_AREA_TOPDOWN;
		EXPECT_EQ(vm_unmapped_area(&info),
			  brute_search(um.mm(), info.length, info.low_limit, info.high_limit, true));
		if (t->failures)
			return;
	}
}

namespace {

constexpr unsigned long F = VM_READ | VM_WRITE, G = VM_READ, H = VM_READ | VM_EXEC;

struct span {
	unsigned start, end;
	unsigned long flags; // 0: no such area
};

struct merge_case {
	const char *row;
	span prev, area, next; // the area the range replaces, if any
	unsigned start, end;   // the range getting F
	bool prev_given;       // vma_merge is told the area before the range
	span result;	       // the area covering the range (flags 0: none)
	int map_count;
};

const struct vm_operations_struct closing_ops = {
	.close = [](struct vm_area_struct *) {},
};

} // namespace

OVTEST(areas, merge_cases)
{
	// Pages of one area stand for the range; prev ends at 4, next starts
	// at 6 (or the range is part of one of them).
	static const merge_case cases[] = {
		{"1: the hole between two alike", {0, 4, F}, {}, {6, 10, F}, 4, 6, true, {0, 10, F}, 1},
		{"2: after prev, next unlike", {0, 4, F}, {}, {6, 10, G}, 4, 6, true, {0, 6, F}, 2},
		{"2: after prev, next not adjacent", {0, 4, F}, {}, {7, 10, F}, 4, 6, true, {0, 6, F}, 2},
		{"3: before next, prev unlike", {0, 4, G}, {}, {6, 10, F}, 4, 6, true, {4, 10, F}, 2},
		{"4: the tail of prev joins next", {0, 6, G}, {}, {6, 10, F}, 4, 6, true, {4, 10, F}, 2},
		{"5: the head of next joins prev", {0, 4, F}, {}, {4, 10, G}, 4, 6, true, {0, 6, F}, 2},
		{"6: an area between two alike", {0, 4, F}, {4, 6, G}, {6, 10, F}, 4, 6, true, {0, 10, F}, 1},
		{"7: an area after prev", {0, 4, F}, {4, 6, G}, {6, 10, H}, 4, 6, true, {0, 6, F}, 2},
		{"8: an area before next", {0, 4, H}, {4, 6, G}, {6, 10, F}, 4, 6, true, {4, 10, F}, 2},
		{"I/O areas never merge", {0, 4, F | VM_IO}, {}, {6, 10, F | VM_IO}, 4, 6, true, {}, 2},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		user_mm um;
		struct mm_struct *mm = um.mm();
		struct vm_area_struct *prev = um.add(BASE + c.prev.start * P, BASE + c.prev.end * P, c.prev.flags);
		if (c.area.flags)
			um.add(BASE + c.area.start * P, BASE + c.area.end * P, c.area.flags);
		um.add(BASE + c.next.start * P, BASE + c.next.end * P, c.next.flags);
		unsigned long addr = BASE + c.start * P;
		unsigned long flags = c.result.flags ? c.result.flags : F | VM_IO;
		flags |= (flags & VM_ACCESS_FLAGS) << 4;
		// For a range inside prev (case 4) the area before it is prev.
		mmap_write_lock(mm);
		struct vm_area_struct *got = vma_merge(mm, prev, addr, BASE + c.end * P, flags, nullptr, nullptr,
						       addr >> PAGE_SHIFT, nullptr, nullptr);
		mmap_write_unlock(mm);
		if (!c.result.flags) {
			EXPECT_TRUE(got == nullptr);
		} else {
			ASSERT_TRUE(got != nullptr);
			EXPECT_EQ(got->vm_start, BASE + c.result.start * P);
			EXPECT_EQ(got->vm_end, BASE + c.result.end * P);
			EXPECT_EQ(got->vm_pgoff, got->vm_start >> PAGE_SHIFT);
			EXPECT_TRUE(find_vma(mm, addr) == got);
		}
		EXPECT_EQ(mm->map_count, c.map_count);
		unsigned long max;
		EXPECT_TRUE(gaps_ok(mm->mm_rb.rb_node, &max));
	}
	t->context = nullptr;

	// Neighbours whose operations have close never take the range.
	user_mm um;
	struct vm_area_struct *prev = um.add(BASE, BASE + 4 * P, F, &closing_ops);
	um.add(BASE + 6 * P, BASE + 10 * P, F, &closing_ops);
	mmap_write_lock(um.mm());
	struct vm_area_struct *got = vma_merge(um.mm(), prev, BASE + 4 * P, BASE + 6 * P, F | F << 4, nullptr, nullptr,
					       (BASE >> PAGE_SHIFT) + 4, nullptr, nullptr);
	mmap_write_unlock(um.mm());
	EXPECT_TRUE(got == nullptr);
}

OVTEST(areas, split_refuses_at_the_map_count_limit)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	struct vm_area_struct *vma = um.add(BASE, BASE + 8 * P, F);
	EXPECT_EQ(sysctl_max_map_count, 65530);
	mmap_write_lock(mm);
	const int real = mm->map_count;
	mm->map_count = sysctl_max_map_count;
	EXPECT_EQ(split_vma(mm, vma, BASE + 4 * P, 0), -ENOMEM);
	EXPECT_EQ(vma->vm_end, BASE + 8 * P);
	// munmap's own split does not ask.
	EXPECT_EQ(__split_vma(mm, vma, BASE + 4 * P, 0), 0);
	EXPECT_EQ(mm->map_count, sysctl_max_map_count + 1);
	mm->map_count = real + 1;
	mmap_write_unlock(mm);
	EXPECT_EQ(vma->vm_end, BASE + 4 * P);
	struct vm_area_struct *upper = vma->vm_next;
	ASSERT_TRUE(upper != nullptr);
	EXPECT_EQ(upper->vm_start, BASE + 4 * P);
	EXPECT_EQ(upper->vm_pgoff, (BASE >> PAGE_SHIFT) + 4);
}

// A split of an area whose pages have an anon_vma gives both halves the
// same one, and either half still finds its pages' family.
OVTEST(areas, split_shares_the_anon_vma)
{
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + 8 * P, F);
	EXPECT_EQ(um.fault(BASE + 6 * P, FAULT_WRITE), 0u);
	ASSERT_TRUE(vma->anon_vma != nullptr);
	mmap_write_lock(um.mm());
	EXPECT_EQ(split_vma(um.mm(), vma, BASE + 4 * P, 1), 0);
	mmap_write_unlock(um.mm());
	struct vm_area_struct *lower = vma->vm_prev;
	ASSERT_TRUE(lower != nullptr);
	EXPECT_TRUE(lower->anon_vma == vma->anon_vma);
	EXPECT_EQ(page_address_in_vma(um.page_at(BASE + 6 * P), vma), BASE + 6 * P);
}

OVTEST(areas, stack_start_gap)
{
	user_mm um;
	struct vm_area_struct *stack = um.add(0x80000, 0x90000, F | VM_GROWSDOWN);
	struct vm_area_struct *high = um.add(0x40000000, 0x40010000, F | VM_GROWSDOWN);
	EXPECT_EQ(stack_guard_gap, 1ul << 20);
	EXPECT_EQ(vm_start_gap(stack), 0ul);			 // would wrap
	EXPECT_EQ(vm_start_gap(high), 0x40000000ul - (1 << 20)); // the 1 MiB guard
	// The guard is not free for a new mapping.
	struct vm_unmapped_area_info info = {};
	info.flags = UNMAPPED_AREA_TOPDOWN;
	info.length = P;
	info.low_limit = 0x100000;
	info.high_limit = 0x40000000;
	EXPECT_EQ(vm_unmapped_area(&info), 0x40000000ul - (1 << 20) - P);
}

// Repeated lookups come from the thread's cache, one slot per 2 MiB region,
// until an area leaves the tree; a kernel thread never uses it.
OVTEST(areas, lookup_cache)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	struct vm_area_struct *a = um.add(0x00200000, 0x00201000, F);
	struct vm_area_struct *b = um.add(0x00600000, 0x00601000, F);
	EXPECT_TRUE(find_vma(mm, 0x00200000) == a);
	EXPECT_TRUE(find_vma(mm, 0x00600000) == b);
	EXPECT_TRUE(get_current()->vmacache.vmas[1] == a); // (addr >> 21) & 3
	EXPECT_TRUE(get_current()->vmacache.vmas[3] == b);
	EXPECT_TRUE(vmacache_find(mm, 0x00600800) == b);

	EXPECT_EQ(vm_munmap(0x00200000, P), 0);
	EXPECT_TRUE(vmacache_find(mm, 0x00600800) == nullptr); // all slots stale
	EXPECT_TRUE(get_current()->vmacache.vmas[3] == nullptr);

	get_current()->flags |= PF_KTHREAD;
	EXPECT_TRUE(find_vma(mm, 0x00600000) == b);
	EXPECT_TRUE(get_current()->vmacache.vmas[3] == nullptr);
	get_current()->flags &= ~PF_KTHREAD;
}
