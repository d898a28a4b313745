// Bitmap operations over sizes that do not fill their last word: results
// below nbits, clean tails where the operation masks them, nothing written
// past the last word, and queries blind to dirty tails.
#include "ovtest.h"

#include <ovrin/bitmap.h>
#include <ovrin/errno.h>

namespace {

constexpr unsigned long GUARD = 0xdeadbeef;
constexpr unsigned sizes[] = {1, 7, 31, 32, 33, 63, 64, 65, 95};

// Up to 3 words followed by a guard word that no operation may touch.
struct bm {
	unsigned long w[4] = {0, 0, 0, GUARD};
	bool guard_ok() const { return w[3] == GUARD; }
	bool bit(unsigned i) const { return (w[i / 32] >> (i % 32)) & 1; }
	bool tail_clean(unsigned nbits) const
	{
		return nbits % 32 == 0 || !(w[nbits / 32] & ~BITMAP_LAST_WORD_MASK(nbits));
	}
};

// A fixed pseudo-random pattern over all three words (tails included).
bm pattern(u32 seed)
{
	bm b;
	for (int i = 0; i < 3; i++) {
		seed = seed * 1664525u + 1013904223u;
		b.w[i] = seed;
	}
	return b;
}

template <unsigned N>
bm with_bits(const unsigned (&list)[N])
{
	bm b;
	for (unsigned i : list)
		__set_bit(i, b.w);
	return b;
}

// Copies a into b below nbits and sets every tail bit of b.
bm dirty_tail_copy(const bm &a, unsigned nbits)
{
	bm b = a;
	if (nbits % 32)
		b.w[nbits / 32] |= ~BITMAP_LAST_WORD_MASK(nbits);
	return b;
}

} // namespace

OVTEST(bitmap, logic_ops_against_bits)
{
	for (unsigned nbits : sizes) {
		t->context = "size";
		bm a = pattern(nbits), b = pattern(nbits * 7 + 1);
		bm d;
		int any = bitmap_and(d.w, a.w, b.w, nbits);
		int expect_any = 0;
		for (unsigned i = 0; i < nbits; i++) {
			EXPECT_EQ(d.bit(i), a.bit(i) && b.bit(i));
			expect_any |= a.bit(i) && b.bit(i);
		}
		EXPECT_EQ(any, expect_any);
		EXPECT_TRUE(d.tail_clean(nbits));
		EXPECT_TRUE(d.guard_ok());

		bm n;
		bitmap_andnot(n.w, a.w, b.w, nbits);
		for (unsigned i = 0; i < nbits; i++)
			EXPECT_EQ(n.bit(i), a.bit(i) && !b.bit(i));
		EXPECT_TRUE(n.tail_clean(nbits));
		EXPECT_TRUE(n.guard_ok());

		bm o, x, c, r;
		bitmap_or(o.w, a.w, b.w, nbits);
		bitmap_xor(x.w, a.w, b.w, nbits);
		bitmap_complement(c.w, a.w, nbits);
		bm mask = pattern(99);
		bitmap_replace(r.w, a.w, b.w, mask.w, nbits);
		for (unsigned i = 0; i < nbits; i++) {
			EXPECT_EQ(o.bit(i), a.bit(i) || b.bit(i));
			EXPECT_EQ(x.bit(i), a.bit(i) != b.bit(i));
			EXPECT_EQ(c.bit(i), !a.bit(i));
			EXPECT_EQ(r.bit(i), mask.bit(i) ? b.bit(i) : a.bit(i));
		}
		EXPECT_TRUE(o.guard_ok() && x.guard_ok() && c.guard_ok() && r.guard_ok());
	}
}

// Dirty tails never change an answer.
OVTEST(bitmap, queries_ignore_tail_bits)
{
	for (unsigned nbits : sizes) {
		t->context = "size";
		bm a = pattern(nbits + 3);
		bm clean;
		bitmap_copy_clear_tail(clean.w, a.w, nbits);
		EXPECT_TRUE(clean.tail_clean(nbits));
		bm dirty = dirty_tail_copy(clean, nbits);

		int w = 0;
		for (unsigned i = 0; i < nbits; i++)
			w += a.bit(i);
		EXPECT_EQ(bitmap_weight(dirty.w, nbits), w);
		EXPECT_TRUE(bitmap_equal(clean.w, dirty.w, nbits));
		EXPECT_TRUE(bitmap_subset(dirty.w, clean.w, nbits));
		bm zero, full;
		bm zero_dirty = dirty_tail_copy(zero, nbits);
		bitmap_fill(full.w, nbits);
		EXPECT_TRUE(full.tail_clean(nbits));
		EXPECT_TRUE(bitmap_empty(zero_dirty.w, nbits));
		EXPECT_FALSE(bitmap_intersects(zero_dirty.w, dirty.w, nbits));
		EXPECT_TRUE(bitmap_full(full.w, nbits));
		EXPECT_EQ(bitmap_weight(full.w, nbits), int(nbits));
		EXPECT_TRUE(bitmap_or_equal(zero_dirty.w, clean.w, dirty.w, nbits));

		// One differing bit at the top of the range is seen.
		bm other = clean;
		__change_bit(nbits - 1, other.w);
		EXPECT_FALSE(bitmap_equal(clean.w, other.w, nbits));
		EXPECT_FALSE(bitmap_or_equal(zero.w, clean.w, other.w, nbits));
		bm single;
		__set_bit(nbits - 1, single.w);
		EXPECT_TRUE(bitmap_intersects(single.w, full.w, nbits));
		EXPECT_EQ(bitmap_subset(single.w, clean.w, nbits), int(clean.bit(nbits - 1)));
	}
}

OVTEST(bitmap, set_and_clear_ranges)
{
	struct {
		unsigned start, len;
	} const rows[] = {{0, 0},  {0, 1},   {5, 3},   {31, 1}, {31, 2}, {0, 32},
			  {1, 31}, {30, 40}, {32, 64}, {3, 92}, {94, 1}};
	for (const auto &row : rows) {
		t->context = "range";
		bm s;
		bitmap_set(s.w, row.start, row.len);
		bm c;
		bitmap_fill(c.w, 96);
		bitmap_clear(c.w, row.start, row.len);
		for (unsigned i = 0; i < 96; i++) {
			bool in = i >= row.start && i < row.start + row.len;
			EXPECT_EQ(s.bit(i), in);
			EXPECT_EQ(c.bit(i), !in);
		}
		EXPECT_TRUE(s.guard_ok() && c.guard_ok());
	}
}

OVTEST(bitmap, shifts_against_bits)
{
	const unsigned shifts[] = {0, 1, 5, 31, 32, 33, 64, 70, 100};
	for (unsigned nbits : sizes)
		for (unsigned sh : shifts) {
			t->context = "size x shift";
			bm src = dirty_tail_copy(pattern(nbits * 31 + sh), nbits);
			bm r, l;
			bitmap_shift_right(r.w, src.w, sh, nbits);
			bitmap_shift_left(l.w, src.w, sh, nbits);
			for (unsigned i = 0; i < nbits; i++) {
				EXPECT_EQ(r.bit(i), i + sh < nbits && src.bit(i + sh));
				EXPECT_EQ(l.bit(i), i >= sh && src.bit(i - sh));
			}
			EXPECT_TRUE(r.tail_clean(nbits));
			EXPECT_TRUE(l.tail_clean(nbits));
			EXPECT_TRUE(r.guard_ok() && l.guard_ok());
			// In place gives the same result.
			bm inplace = src;
			bitmap_shift_right(inplace.w, inplace.w, sh, nbits);
			EXPECT_TRUE(bitmap_equal(inplace.w, r.w, nbits));
			inplace = src;
			bitmap_shift_left(inplace.w, inplace.w, sh, nbits);
			EXPECT_TRUE(bitmap_equal(inplace.w, l.w, nbits));
		}
}

OVTEST(bitmap, cut)
{
	bm a, d;
	a.w[0] = 0b10110110;
	bitmap_cut(d.w, a.w, 2, 3, 8);
	EXPECT_EQ(d.w[0], 0b00010110UL);

	// Across words, in place, against the bits; the dirty tail must not
	// slide into the range.
	struct {
		unsigned first, cut, nbits;
	} const rows[] = {{0, 1, 95}, {5, 40, 95}, {31, 2, 65}, {33, 31, 70}, {10, 0, 40}, {3, 60, 63}};
	for (const auto &row : rows) {
		t->context = "first/cut/nbits";
		bm src = dirty_tail_copy(pattern(row.first + row.cut), row.nbits);
		bm out = src;
		bitmap_cut(out.w, out.w, row.first, row.cut, row.nbits);
		for (unsigned i = 0; i < row.nbits; i++) {
			bool want = i < row.first ? src.bit(i) : i + row.cut < row.nbits ? src.bit(i + row.cut) : false;
			EXPECT_EQ(out.bit(i), want);
		}
		EXPECT_TRUE(out.guard_ok());
	}
}

OVTEST(bitmap, find_next_zero_area)
{
	bm m = with_bits({0u, 1u, 2u, 9u, 20u});
	struct {
		unsigned long start;
		unsigned nr;
		unsigned long align_mask, align_offset, want;
	} const rows[] = {
		{0, 1, 0, 0, 3},  {0, 6, 0, 0, 3}, {0, 7, 0, 0, 10}, {0, 4, 3, 0, 4},
		{0, 2, 7, 0, 16}, {5, 4, 0, 0, 5}, {0, 4, 3, 1, 3},  {0, 12, 0, 0, 21},
	};
	for (const auto &r : rows) {
		t->context = "area";
		EXPECT_EQ(bitmap_find_next_zero_area_off(m.w, 40, r.start, r.nr, r.align_mask, r.align_offset), r.want);
	}
	// Nothing fits: the answer plus nr lies past the size.
	unsigned long none = bitmap_find_next_zero_area(m.w, 40, 0, 20, 0);
	EXPECT_GT(none + 20, 40UL);
	EXPECT_GT(none, 40UL - 20);
}

OVTEST(bitmap, regions)
{
	bm m;
	__set_bit(2, m.w);
	EXPECT_EQ(bitmap_find_free_region(m.w, 16, 3), 8);
	EXPECT_EQ(m.w[0], 0xff04UL);
	EXPECT_EQ(bitmap_find_free_region(m.w, 16, 3), -ENOMEM);
	EXPECT_EQ(bitmap_allocate_region(m.w, 0, 1), 0);
	EXPECT_EQ(bitmap_allocate_region(m.w, 0, 2), -EBUSY);
	EXPECT_EQ(m.w[0], 0xff07UL);
	bitmap_release_region(m.w, 8, 3);
	EXPECT_EQ(bitmap_find_free_region(m.w, 16, 2), 4);

	// Regions larger than a word span whole words.
	bm big;
	__set_bit(40, big.w);
	EXPECT_EQ(bitmap_find_free_region(big.w, 96, 5), 0);
	EXPECT_EQ(bitmap_find_free_region(big.w, 96, 5), 64);
	EXPECT_EQ(big.w[0], ~0UL);
	EXPECT_EQ(big.w[2], ~0UL);
	EXPECT_EQ(bitmap_find_free_region(big.w, 96, 6), -ENOMEM);
	EXPECT_TRUE(big.guard_ok());
}

OVTEST(find_bit, last_and_and_clump)
{
	bm e;
	EXPECT_EQ(find_last_bit(e.w, 70), 70UL);
	EXPECT_EQ(find_last_bit(e.w, 0), 0UL);
	bm m = with_bits({3u, 40u, 64u});
	bm dirty = dirty_tail_copy(m, 65);
	EXPECT_EQ(find_last_bit(dirty.w, 65), 64UL);
	EXPECT_EQ(find_last_bit(m.w, 64), 40UL);
	EXPECT_EQ(find_last_bit(m.w, 4), 3UL);
	EXPECT_EQ(find_last_bit(m.w, 2), 2UL);

	bm n = with_bits({40u, 41u, 64u, 90u});
	EXPECT_EQ(find_next_and_bit(m.w, n.w, 95, 0), 40UL);
	EXPECT_EQ(find_next_and_bit(m.w, n.w, 95, 41), 64UL);
	EXPECT_EQ(find_next_and_bit(m.w, n.w, 64, 41), 64UL);
	EXPECT_EQ(find_next_and_bit(m.w, n.w, 95, 95), 95UL);
	EXPECT_EQ(find_next_and_bit(m.w, n.w, 95, 200), 95UL);
	EXPECT_EQ(find_next_and_bit(n.w, nullptr, 95, 65), 90UL);
	EXPECT_EQ(find_next_and_bit(n.w, nullptr, 90, 65), 90UL);

	bm c = with_bits({9u, 12u, 15u, 33u, 70u, 71u});
	unsigned long clump = 0;
	EXPECT_EQ(find_next_clump8(&clump, c.w, 72, 0), 8UL);
	EXPECT_EQ(clump, 0x92UL);
	EXPECT_EQ(find_next_clump8(&clump, c.w, 72, 16), 32UL);
	EXPECT_EQ(clump, 0x02UL);
	// The last clump holds only bits below the size.
	EXPECT_EQ(find_next_clump8(&clump, c.w, 71, 40), 64UL);
	EXPECT_EQ(clump, 0x40UL);
	EXPECT_EQ(find_next_clump8(&clump, c.w, 70, 40), 70UL);

	unsigned long start;
	unsigned n_clumps = 0;
	for_each_set_clump8(start, clump, c.w, 72)
		n_clumps++;
	EXPECT_EQ(n_clumps, 3u);
}

OVTEST(bitmap, hweight_and_memweight)
{
	EXPECT_EQ(hweight32(0), 0u);
	EXPECT_EQ(hweight32(0xffffffffu), 32u);
	EXPECT_EQ(hweight32(0x80000001u), 2u);
	EXPECT_EQ(hweight16(0xfff0), 12u);
	EXPECT_EQ(hweight16(0x10000), 0u); // only the low 16 bits count
	EXPECT_EQ(hweight8(0x1ff), 8u);
	EXPECT_EQ(hweight64(0xf0000000000000ffULL), 12UL);

	static u8 buf[40] __aligned(4);
	for (unsigned i = 0; i < sizeof buf; i++)
		buf[i] = u8(i * 37 + 1);
	for (unsigned start = 0; start < 4; start++)
		for (unsigned len = 0; len < 30; len += 3) {
			t->context = "start/len";
			size_t want = 0;
			for (unsigned i = start; i < start + len; i++)
				want += hweight8(buf[i]);
			EXPECT_EQ(memweight(buf + start, len), want);
		}
	t->context = nullptr;
	// An aligned middle of 2^28 - 4 bytes is refused before it is read.
	EXPECT_BUG(memweight(buf, 268435452));
}

OVTEST(bitmap, alloc_and_zalloc)
{
	unsigned long *z = bitmap_zalloc(70, GFP_KERNEL);
	ASSERT_TRUE(z != nullptr);
	EXPECT_TRUE(bitmap_empty(z, 70));
	bitmap_fill(z, 70);
	EXPECT_EQ(bitmap_weight(z, 70), 70);
	bitmap_free(z);
	unsigned long *a = bitmap_alloc(1, GFP_KERNEL);
	ASSERT_TRUE(a != nullptr);
	bitmap_free(a);
	bitmap_free(nullptr);
}
