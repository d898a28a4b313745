// Text forms of bitmaps: hexadecimal masks and range lists, valid and
// invalid, and the page printer.
#include "ovtest.h"

#include <ovrin/bitmap.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

struct parse_case {
	const char *text;
	int nbits;
	int ret;
	unsigned long w0, w1, w2; // expected words below nbits when ret == 0
};

constexpr parse_case mask_cases[] = {
	{"", 64, 0, 0, 0, 0},
	{"1,00000003", 64, 0, 3, 1, 0},
	{"ff", 8, 0, 0xff, 0, 0},
	{"1ff", 8, -EOVERFLOW, 0, 0, 0},
	{"  dead,BEEF ,\t", 64, 0, 0xbeef, 0xdead, 0},
	{"123456789", 64, -EOVERFLOW, 0, 0, 0},
	{"00000000f", 64, -EOVERFLOW, 0, 0, 0},
	{"g", 64, -EINVAL, 0, 0, 0},
	{"12g4", 64, -EINVAL, 0, 0, 0},
	{"g12345678", 64, -EINVAL, 0, 0, 0},
	{"1,2,3", 64, -EOVERFLOW, 0, 0, 0},
	{"1,2,3", 65, 0, 3, 2, 1},
	{"2,0,0", 65, -EOVERFLOW, 0, 0, 0},
	{"3,0", 65, 0, 0, 3, 0},
	{"1,0\nffff", 64, 0, 0, 1, 0},
	{"80000000", 31, -EOVERFLOW, 0, 0, 0},
	{"7fffffff", 31, 0, 0x7fffffff, 0, 0},
	{"5", 95, 0, 5, 0, 0},
	{"", 0, 0, 0, 0, 0},
	{"1", 0, -EOVERFLOW, 0, 0, 0},
};

constexpr parse_case list_cases[] = {
	{"", 64, 0, 0, 0, 0},
	{"3", 64, 0, 0x8, 0, 0},
	{"1,3-4", 64, 0, 0x1a, 0, 0},
	{"0-9:2/4", 64, 0, 0x333, 0, 0},
	{"0-31:1/32, 40-47 ,63\n99", 64, 0, 1, 0x8000ff00, 0},
	{"32-94:1/31", 95, 0, 0, 0x80000001, 0x40000000},
	{"5-3", 64, -EINVAL, 0, 0, 0},
	{"0-64", 64, -ERANGE, 0, 0, 0},
	{"64", 64, -ERANGE, 0, 0, 0},
	{"0-63", 64, 0, ~0UL, ~0UL, 0},
	{"a", 64, -EINVAL, 0, 0, 0},
	{"-3", 64, -EINVAL, 0, 0, 0},
	{"3x", 64, -EINVAL, 0, 0, 0},
	{"1-x", 64, -EINVAL, 0, 0, 0},
	{"1-5;2/3", 64, -EINVAL, 0, 0, 0},
	{"1-5:2", 64, -EINVAL, 0, 0, 0},
	{"1-5:2-3", 64, -EINVAL, 0, 0, 0},
	{"0-9:0/0", 64, -EINVAL, 0, 0, 0},
	{"0-9:5/4", 64, -EINVAL, 0, 0, 0},
	{"0-9:4/4", 64, 0, 0x3ff, 0, 0},
	{"4294967295", 64, -ERANGE, 0, 0, 0},
	{"4294967296", 64, -EOVERFLOW, 0, 0, 0},
	{"99999999999999999999", 64, -EOVERFLOW, 0, 0, 0},
	// A huge group must not wrap around and set a bit below the region.
	{"1-5:1/4294967295", 64, 0, 0x2, 0, 0},
	{"2-6:1/4294967294", 64, 0, 0x4, 0, 0},
};

} // namespace

OVTEST(bitmap_str, parse_mask)
{
	for (const parse_case &c : mask_cases) {
		t->context = c.text;
		unsigned long w[3] = {0x5a5a5a5a, 0x5a5a5a5a, 0x5a5a5a5a};
		EXPECT_EQ(bitmap_parse(c.text, unsigned(strlen(c.text)), w, c.nbits), c.ret);
		if (c.ret == 0) {
			unsigned long want[3] = {c.w0, c.w1, c.w2};
			EXPECT_TRUE(bitmap_equal(w, want, unsigned(c.nbits)));
		}
	}
}

OVTEST(bitmap_str, parse_mask_stops_at_buflen)
{
	unsigned long w[2] = {~0UL, ~0UL};
	EXPECT_EQ(bitmap_parse("12345zz", 5, w, 64), 0);
	EXPECT_EQ(w[0], 0x12345UL);
	EXPECT_EQ(w[1], 0UL);
	// A given word that is not the last is cleared above nothing: a short
	// text clears the rest, tail bits included.
	unsigned long v[3] = {~0UL, ~0UL, ~0UL};
	EXPECT_EQ(bitmap_parse("1", 1, v, 70), 0);
	EXPECT_EQ(v[0], 1UL);
	EXPECT_EQ(v[1], 0UL);
	EXPECT_EQ(v[2], 0UL);
}

OVTEST(bitmap_str, parselist)
{
	for (const parse_case &c : list_cases) {
		t->context = c.text;
		unsigned long w[3] = {0x5a5a5a5a, 0x5a5a5a5a, 0x5a5a5a5a};
		EXPECT_EQ(bitmap_parselist(c.text, w, c.nbits), c.ret);
		if (c.ret == 0) {
			unsigned long want[3] = {c.w0, c.w1, c.w2};
			EXPECT_TRUE(bitmap_equal(w, want, unsigned(c.nbits)));
		}
	}
}

// Regions before a failing one stay applied; the mask was cleared first.
OVTEST(bitmap_str, parselist_keeps_earlier_regions)
{
	unsigned long w[2] = {~0UL, ~0UL};
	EXPECT_EQ(bitmap_parselist("1,4-5,70", w, 64), -ERANGE);
	EXPECT_EQ(w[0], 0x32UL);
	EXPECT_EQ(w[1], 0UL);
}

namespace {

// The mask printers are the formatter's "%*pb" and "%*pbl" extensions.
char pagebuf[8192] __aligned(4096);

} // namespace

OVTEST(bitmap_str, print_to_pagebuf)
{
	unsigned long w[3] = {0x0000f00f, 0x1, 0};
	EXPECT_EQ(bitmap_print_to_pagebuf(true, pagebuf, w, 40), 13);
	EXPECT_STREQ(pagebuf, "0-3,12-15,32\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, pagebuf, w, 40), 12);
	EXPECT_STREQ(pagebuf, "01,0000f00f\n");

	// Only the rest of buf's pagebuf is used.
	char *near_end = pagebuf + 4096 - 6;
	int n = bitmap_print_to_pagebuf(false, near_end, w, 40);
	EXPECT_EQ(n, 5);
	EXPECT_STREQ(near_end, "01,00");
	EXPECT_EQ(pagebuf[4096], '\0');
}

OVTEST(bitmap_str, user_text_parses_as_the_kernel_text_does)
{
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	unsigned long w[2] = {};
	// Only ulen bytes count.
	EXPECT_EQ(bitmap_parselist_user(ovtest_user("0-3,8,9"), 5, w, 64), 0);
	EXPECT_EQ(w[0], 0x10fUL);
	EXPECT_EQ(bitmap_parse_user(ovtest_user("1,00000003\n"), 11, w, 64), 0);
	EXPECT_EQ(w[0], 3UL);
	EXPECT_EQ(w[1], 1UL);
	EXPECT_EQ(bitmap_parselist_user(user_ptr<const char>(USER_DS - 2), 5, w, 64), -EFAULT);
	EXPECT_EQ(bitmap_parse_user(user_ptr<const char>(USER_DS - 2), 5, w, 64), -EFAULT);
	EXPECT_EQ(w[0], 3UL);
	set_fs(old_fs);
}
