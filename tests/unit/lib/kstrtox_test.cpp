// Strict integer parsing: bases, ranges, overflow, the trailing newline and
// the result left alone on failure.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/uaccess.h>

namespace {

struct ull_case {
	const char *s;
	unsigned base;
	int ret;
	unsigned long long val;
};

constexpr ull_case ull_cases[] = {
	{"0", 10, 0, 0},
	{"42", 10, 0, 42},
	{"42\n", 10, 0, 42},
	{"+42", 10, 0, 42},
	{"42 ", 10, -EINVAL, 0},
	{"42\n\n", 10, -EINVAL, 0},
	{"", 10, -EINVAL, 0},
	{"\n", 10, -EINVAL, 0},
	{"+", 10, -EINVAL, 0},
	{"-1", 10, -EINVAL, 0},
	{"++1", 10, -EINVAL, 0},
	{" 1", 10, -EINVAL, 0},
	{"0x1F", 0, 0, 31},
	{"0X1f", 0, 0, 31},
	{"0x", 0, -EINVAL, 0}, // octal 0 followed by x
	{"0xg", 0, -EINVAL, 0},
	{"017", 0, 0, 15},
	{"018", 0, -EINVAL, 0},
	{"08", 10, 0, 8},
	{"ff", 16, 0, 255},
	{"0xff", 16, 0, 255},
	{"0x", 16, -EINVAL, 0},
	{"FF", 16, 0, 255},
	{"g", 16, -EINVAL, 0},
	{"777", 8, 0, 511},
	{"8", 8, -EINVAL, 0},
	{"z", 36, -EINVAL, 0}, // only hexadecimal letters are digits
	{"18446744073709551615", 10, 0, ULLONG_MAX},
	{"18446744073709551616", 10, -ERANGE, 0},
	{"99999999999999999999", 10, -ERANGE, 0},
	{"0xffffffffffffffff", 0, 0, ULLONG_MAX},
	{"0x10000000000000000", 0, -ERANGE, 0},
	{"1777777777777777777777", 8, 0, ULLONG_MAX},
	{"2000000000000000000000", 8, -ERANGE, 0},
	{"00000000000000000000000000042", 10, 0, 42}, // leading zeros never overflow
};

} // namespace

OVTEST(kstrtox, kstrtoull_table)
{
	for (const ull_case &c : ull_cases) {
		t->context = c.s;
		unsigned long long v = 0xdeadULL;
		EXPECT_EQ(kstrtoull(c.s, c.base, &v), c.ret);
		EXPECT_EQ(v, c.ret == 0 ? c.val : 0xdeadULL);
	}
}

OVTEST(kstrtox, kstrtoll_sign_and_limits)
{
	struct {
		const char *s;
		unsigned base;
		int ret;
		long long val;
	} cases[] = {
		{"-9223372036854775808", 10, 0, LLONG_MIN},
		{"9223372036854775807", 10, 0, LLONG_MAX},
		{"9223372036854775808", 10, -ERANGE, 0},
		{"-9223372036854775809", 10, -ERANGE, 0},
		{"-18446744073709551616", 10, -ERANGE, 0},
		{"-0", 10, 0, 0},
		{"-42\n", 10, 0, -42},
		{"+42", 10, 0, 42},
		{"-+42", 10, -EINVAL, 0}, // no "+" after the sign
		{"--1", 10, -EINVAL, 0},
		{"-", 10, -EINVAL, 0},
		{"-0x10", 16, 0, -16},
		{"-0x10", 0, 0, -16},
		{"-010", 0, 0, -8},
	};
	for (auto &c : cases) {
		t->context = c.s;
		long long v = 7;
		EXPECT_EQ(kstrtoll(c.s, c.base, &v), c.ret);
		EXPECT_EQ(v, c.ret == 0 ? c.val : 7LL);
	}
}

OVTEST(kstrtox, narrow_types_check_their_range)
{
	u8 u8v = 1;
	EXPECT_EQ(kstrtou8("255", 10, &u8v), 0);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(kstrtou8("-1", 10, &u8v), -EINVAL);

	s8 s8v = 0;
	EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("128", 10, &s8v), -ERANGE);
	EXPECT_EQ(kstrtos8("-129", 10, &s8v), -ERANGE);

	u16 u16v = 0;
	EXPECT_EQ(kstrtou16("0xffff", 0, &u16v), 0);
	EXPECT_EQ(u16v, 0xffff);
	EXPECT_EQ(kstrtou16("65536", 10, &u16v), -ERANGE);

	s16 s16v = 0;
	EXPECT_EQ(kstrtos16("-32768", 10, &s16v), 0);
	EXPECT_EQ(s16v, -32768);
	EXPECT_EQ(kstrtos16("32768", 10, &s16v), -ERANGE);

	unsigned int ui = 0;
	EXPECT_EQ(kstrtouint("42\n", 10, &ui), 0);
	EXPECT_EQ(ui, 42U);
	EXPECT_EQ(kstrtouint("42 ", 10, &ui), -EINVAL);
	EXPECT_EQ(kstrtouint("4294967295", 10, &ui), 0);
	EXPECT_EQ(ui, 4294967295U);
	EXPECT_EQ(kstrtouint("4294967296", 10, &ui), -ERANGE);

	int i = 0;
	EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT_MIN);
	EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
	EXPECT_EQ(kstrtoint("-2147483649", 10, &i), -ERANGE);

	unsigned long ul = 0;
	EXPECT_EQ(kstrtoul("0x80000000", 0, &ul), 0);
	EXPECT_EQ(ul, 0x80000000UL);
	long l = 0;
	EXPECT_EQ(kstrtol("-0x80000000", 16, &l), 0);
	EXPECT_EQ(l, LONG_MIN);
	EXPECT_EQ(kstrtol("0x80000000", 16, &l), -ERANGE);
}

OVTEST(kstrtox, kstrtobool_words)
{
	struct {
		const char *s;
		int ret;
		bool val;
	} cases[] = {
		{"y", 0, true},	  {"Y", 0, true},	{"1", 0, true},	    {"yes", 0, true},	{"n", 0, false},
		{"N", 0, false},  {"0", 0, false},	{"no\n", 0, false}, {"on", 0, true},	{"ON", 0, true},
		{"oN", 0, true},  {"off", 0, false},	{"OF", 0, false},   {"o", -EINVAL, 0},	{"ox", -EINVAL, 0},
		{"", -EINVAL, 0}, {"true", -EINVAL, 0}, {"2", -EINVAL, 0},  {" y", -EINVAL, 0},
	};
	for (auto &c : cases) {
		t->context = c.s;
		bool v = !c.val;
		EXPECT_EQ(kstrtobool(c.s, &v), c.ret);
		if (c.ret == 0)
			EXPECT_EQ(v, c.val);
	}
	bool v = true;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
	EXPECT_TRUE(v);
}

OVTEST(kstrtox, parse_integer_reports_count_and_overflow)
{
	unsigned long long v;
	EXPECT_EQ(_parse_integer("123abc", 10, &v), 3U);
	EXPECT_EQ(v, 123ULL);
	EXPECT_EQ(_parse_integer("123abcg", 16, &v), 6U);
	EXPECT_EQ(v, 0x123abcULL);
	EXPECT_EQ(_parse_integer("x", 10, &v), 0U);
	unsigned rv = _parse_integer("184467440737095516150", 10, &v);
	EXPECT_EQ(rv & ~KSTRTOX_OVERFLOW, 21U);
	EXPECT_NE(rv & KSTRTOX_OVERFLOW, 0U);
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 2), 2U);
	EXPECT_EQ(v, 12ULL);

	unsigned base = 0;
	const char *s = _parse_integer_fixup_radix("0x1f", &base);
	EXPECT_EQ(base, 16U);
	EXPECT_STREQ(s, "1f");
	base = 0;
	s = _parse_integer_fixup_radix("0xz", &base);
	EXPECT_EQ(base, 8U);
	EXPECT_STREQ(s, "0xz");
	base = 0;
	_parse_integer_fixup_radix("9", &base);
	EXPECT_EQ(base, 10U);
}

OVTEST(kstrtox, user_text_is_copied_bounded_then_parsed)
{
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	// 34 characters are read for 32-bit results: "4" and 40 zeros is cut
	// to 34 digits, which still overflow.
	static char overlong[42];
	overlong[0] = '4';
	for (int i = 1; i < 41; i++)
		overlong[i] = '0';
	struct row {
		const char *what;
		const char *text;
		size_t count;
		int ret;
		unsigned int val;
	} rows[] = {
		{"a trailing newline", "77\n", 3, 0, 77},	  {"only the count is read", "1234", 2, 0, 12},
		{"a prefix decides the base", "0x1f", 4, 0, 31},  {"overlong text", overlong, 41, -ERANGE, 0},
		{"junk within the bound", "12 3", 4, -EINVAL, 0}, {"nothing", "", 0, -EINVAL, 0},
	};
	for (const row &r : rows) {
		t->context = r.what;
		unsigned int v = 0;
		EXPECT_EQ(kstrtouint_from_user(ovtest_user(r.text), r.count, 0, &v), r.ret);
		EXPECT_EQ(v, r.val);
	}
	t->context = nullptr;

	unsigned int v = 5;
	EXPECT_EQ(kstrtouint_from_user(user_ptr<const char>(USER_DS - 2), 4, 0, &v), -EFAULT);
	EXPECT_EQ(v, 5u);
	unsigned long long big = 0;
	EXPECT_EQ(kstrtoull_from_user(ovtest_user("18446744073709551615\n"), 21, 10, &big), 0);
	EXPECT_EQ(big, ~0ULL);
	s8 small = 0;
	EXPECT_EQ(kstrtos8_from_user(ovtest_user("-128"), 4, 10, &small), 0);
	EXPECT_EQ(small, -128);
	bool b = false;
	EXPECT_EQ(kstrtobool_from_user(ovtest_user("yes please"), 10, &b), 0);
	EXPECT_TRUE(b);
	set_fs(old_fs);
}
