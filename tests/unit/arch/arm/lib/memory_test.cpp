// The ARM block routines against byte-loop references: memcpy, memmove and
// memset over every size up to 300 and every alignment that changes their
// path, the word fills, copy_page and the byte searches.
#include "ovtest.h"

#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr size_t MAX_N = 300;
constexpr size_t GUARD = 40;
constexpr size_t AREA = 1024;

u8 src_area[AREA] __aligned(64);
u8 dst_area[AREA] __aligned(64);
u8 ref_area[AREA] __aligned(64);

// Bytes that differ from their neighbours and from the fill below, so a
// byte moved to the wrong place shows.
u8 pattern(size_t i)
{
	return u8(i * 151 + (i >> 8) * 7 + 1);
}

u8 fill(size_t i)
{
	return u8(0xe0 ^ (i * 3));
}

void ref_fill(u8 *area, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		area[i] = fill(i);
}

void ref_memmove(u8 *d, const u8 *s, size_t n)
{
	if (d < s)
		for (size_t i = 0; i < n; i++)
			d[i] = s[i];
	else
		while (n--)
			d[n] = s[n];
}

// First index in [from, to) where a and b differ, or to.
size_t first_diff(const u8 *a, const u8 *b, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		if (a[i] != b[i])
			return i;
	return to;
}

// Names the failing case for the report (one at a time: tests stop at the
// first failing case).
const char *case_name(const char *what, size_t n, long a, long b)
{
	static char text[48];
	snprintf(text, sizeof text, "%s n=%u %ld/%ld", what, unsigned(n), a, b);
	return text;
}

} // namespace

OVTEST(arm_memory, memcpy_all_sizes_and_alignments)
{
	for (size_t i = 0; i < AREA; i++)
		src_area[i] = pattern(i);
	ref_fill(dst_area, 0, AREA);
	ref_fill(ref_area, 0, AREA);
	for (size_t n = 0; n <= MAX_N; n++)
		for (size_t so = 0; so < 4; so++)
			for (size_t doff = 0; doff < 32; doff++) {
				u8 *d = dst_area + GUARD + doff;
				void *ret = memcpy(d, src_area + so, n);
				for (size_t i = 0; i < n; i++)
					ref_area[GUARD + doff + i] = src_area[so + i];
				size_t end = GUARD + 32 + MAX_N + GUARD;
				size_t bad = first_diff(dst_area, ref_area, GUARD - 8, end);
				if (ret != d || bad != end) {
					t->context = case_name("memcpy", n, so, doff);
					EXPECT_EQ(ret, static_cast<void *>(d));
					EXPECT_EQ(bad, end);
					return;
				}
				ref_fill(dst_area, GUARD + doff, GUARD + doff + n);
				ref_fill(ref_area, GUARD + doff, GUARD + doff + n);
			}
	EXPECT_EQ(reinterpret_cast<void *>(mmiocpy), reinterpret_cast<void *>(memcpy));
}

OVTEST(arm_memory, memmove_overlaps_both_ways)
{
	static const int deltas[] = {-97, -65, -64, -33, -32, -31, -9, -8, -7, -6, -5, -4, -3, -2, -1,	0,   1,
				     2,	  3,   4,   5,	 6,   7,   8,  9,  31, 32, 33, 64, 65, 97, 301, -301};
	constexpr size_t BASE = 360;
	for (size_t i = 0; i < AREA; i++)
		dst_area[i] = ref_area[i] = pattern(i);
	for (size_t n = 0; n <= MAX_N; n++)
		for (int delta : deltas)
			for (size_t so = 0; so < 4; so++) {
				u8 *s = dst_area + BASE + so, *d = s + delta;
				void *ret = memmove(d, s, n);
				ref_memmove(ref_area + BASE + so + delta, ref_area + BASE + so, n);
				size_t lo = BASE + so + (delta < 0 ? delta : 0) - 8;
				size_t hi = BASE + so + (delta > 0 ? delta : 0) + n + 8;
				size_t bad = first_diff(dst_area, ref_area, lo, hi);
				if (ret != d || bad != hi) {
					t->context = case_name("memmove", n, delta, long(so));
					EXPECT_EQ(ret, static_cast<void *>(d));
					EXPECT_EQ(bad, hi);
					return;
				}
				for (size_t i = lo; i < hi; i++)
					dst_area[i] = ref_area[i] = pattern(i);
			}
}

OVTEST(arm_memory, memset_all_sizes_and_alignments)
{
	static const int values[] = {0, 0x5c, 0x1a5, -1};
	ref_fill(dst_area, 0, AREA);
	ref_fill(ref_area, 0, AREA);
	for (int c : values)
		for (size_t n = 0; n <= MAX_N; n++)
			for (size_t doff = 0; doff < 32; doff++) {
				u8 *d = dst_area + GUARD + doff;
				void *ret = memset(d, c, n);
				for (size_t i = 0; i < n; i++)
					ref_area[GUARD + doff + i] = u8(c);
				size_t end = GUARD + 32 + MAX_N + GUARD;
				size_t bad = first_diff(dst_area, ref_area, 0, end);
				if (ret != d || bad != end) {
					t->context = case_name("memset", n, long(doff), c);
					EXPECT_EQ(ret, static_cast<void *>(d));
					EXPECT_EQ(bad, end);
					return;
				}
				ref_fill(dst_area, GUARD + doff, GUARD + doff + n);
				ref_fill(ref_area, GUARD + doff, GUARD + doff + n);
			}
	EXPECT_EQ(reinterpret_cast<void *>(mmioset), reinterpret_cast<void *>(memset));
}

OVTEST(arm_memory, word_fills_keep_pattern_and_bounds)
{
	static u32 w[128] __aligned(32);
	for (size_t off = 0; off < 8; off++)
		for (size_t count = 0; count <= 100; count++) {
			for (size_t i = 0; i < ARRAY_SIZE(w); i++)
				w[i] = 0x11111111;
			EXPECT_EQ(memset32(w + off, 0xdeadbeef, count), static_cast<void *>(w + off));
			for (size_t i = 0; i < ARRAY_SIZE(w); i++) {
				u32 want = i >= off && i < off + count ? 0xdeadbeef : 0x11111111;
				if (w[i] != want) {
					t->context = case_name("memset32", count, off, i);
					EXPECT_EQ(w[i], want);
					return;
				}
			}
		}

	static u64 q[64] __aligned(32);
	const u64 v = 0x0123456789abcdefull;
	for (size_t off = 0; off < 4; off++)
		for (size_t count = 0; count <= 50; count++) {
			for (size_t i = 0; i < ARRAY_SIZE(q); i++)
				q[i] = 0x2222222222222222ull;
			EXPECT_EQ(memset64(q + off, v, count), static_cast<void *>(q + off));
			for (size_t i = 0; i < ARRAY_SIZE(q); i++) {
				u64 want = i >= off && i < off + count ? v : 0x2222222222222222ull;
				if (q[i] != want) {
					t->context = case_name("memset64", count, off, i);
					EXPECT_EQ(q[i], want);
					return;
				}
			}
		}
}

OVTEST(arm_memory, copy_page_copies_exactly_one_page)
{
	static u8 from[4096 + 64] __aligned(32);
	static u8 to[4096 + 64] __aligned(32);
	for (size_t i = 0; i < sizeof from; i++) {
		from[i] = pattern(i);
		to[i] = 0x77;
	}
	copy_page(to + 32, from + 32);
	EXPECT_EQ(first_diff(to + 32, from + 32, 0, 4096), 4096u);
	for (size_t i = 0; i < 32; i++) {
		EXPECT_EQ(to[i], 0x77);
		EXPECT_EQ(to[4096 + 32 + i], 0x77);
	}
}

OVTEST(arm_memory, byte_searches)
{
	static const char s[] = "xAyAz";
	static const struct {
		const char *name;
		int c;
		int chr, rchr, mem; // expected offsets, -1 for null
	} rows[] = {
		{"plain", 'A', 1, 3, 1},
		{"absent", 'q', -1, -1, -1},
		{"terminator", 0, 5, 5, 5},
		{"first byte", 'x', 0, 0, 0},
		// strchr reduces c to a byte; memchr and strrchr never match
		// a value outside 0..255.
		{"0x141", 0x141, 1, -1, -1},
		{"0x100", 0x100, 5, -1, -1},
		{"negative", -0xbf, 1, -1, -1},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		const char *chr = strchr(s, r.c), *rchr = strrchr(s, r.c);
		const void *mem = memchr(s, r.c, sizeof s);
		EXPECT_EQ(chr, r.chr < 0 ? nullptr : s + r.chr);
		EXPECT_EQ(rchr, r.rchr < 0 ? nullptr : s + r.rchr);
		EXPECT_EQ(mem, r.mem < 0 ? nullptr : static_cast<const void *>(s + r.mem));
	}
	t->context = nullptr;
	EXPECT_EQ(memchr(s, 'z', 4), nullptr);
	EXPECT_EQ(memchr(s, 'z', 5), static_cast<const void *>(s + 4));
	EXPECT_EQ(memchr(s, 'x', 0), nullptr);
	static const u8 high[] = {0x10, 0xff, 0x80, 0};
	EXPECT_EQ(memchr(high, 0xff, 3), static_cast<const void *>(high + 1));
	EXPECT_EQ(strrchr(reinterpret_cast<const char *>(high), 0x80), reinterpret_cast<const char *>(high + 2));
}
