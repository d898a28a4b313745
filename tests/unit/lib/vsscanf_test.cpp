// Formatted scanning: conversions, widths, qualifiers, sets, and where a
// scan stops.
#include "ovtest.h"

#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// sscanf without the compiler's format check, for deliberately odd formats.
int sscanf_raw(const char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsscanf(buf, fmt, ap);
	va_end(ap);
	return n;
}

} // namespace

OVTEST(vsscanf, numbers_strings_and_positions)
{
	int i = 0, n = -1;
	char s[16] = "";
	EXPECT_EQ(sscanf("12 abc", "%d %s", &i, s), 2);
	EXPECT_EQ(i, 12);
	EXPECT_STREQ(s, "abc");

	EXPECT_EQ(sscanf("12 abc", "%d%n", &i, &n), 1);
	EXPECT_EQ(n, 2);

	unsigned u = 0;
	int neg = 0, oct = 0;
	unsigned hex = 0;
	EXPECT_EQ(sscanf("  -7 0x1F 017 ff", "%d %i %o %x", &neg, &i, &oct, &hex), 4);
	EXPECT_EQ(neg, -7);
	EXPECT_EQ(i, 31);
	EXPECT_EQ(oct, 15);
	EXPECT_EQ(hex, 0xffU);

	EXPECT_EQ(sscanf("4294967295", "%u", &u), 1);
	EXPECT_EQ(u, 4294967295U);

	// White space in the format matches none as well as some.
	EXPECT_EQ(sscanf("1,2", "%d , %d", &i, &n), 2);
	EXPECT_EQ(n, 2);
	// A literal that does not match stops the scan.
	EXPECT_EQ(sscanf("1;2", "%d,%d", &i, &n), 1);
	// A number that does not start with a digit stops the scan.
	EXPECT_EQ(sscanf("x", "%d", &i), 0);
	EXPECT_EQ(sscanf("-x", "%d", &i), 0);
	EXPECT_EQ(sscanf("-5", "%u", &u), 0);
	EXPECT_EQ(sscanf("9", "%o", &i), 0);
	EXPECT_EQ(sscanf("g", "%x", &hex), 0);
	// The end of the input stops it too.
	EXPECT_EQ(sscanf("5", "%d %d", &i, &n), 1);
	EXPECT_EQ(sscanf("", "%d", &i), 0);
}

OVTEST(vsscanf, widths_and_qualifiers)
{
	int a = 0, b = 0;
	EXPECT_EQ(sscanf("12345", "%2d%3d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	EXPECT_EQ(sscanf("-12345", "%3d", &a), 1);
	EXPECT_EQ(a, -12);
	EXPECT_EQ(sscanf("-1", "%1d", &a), 0); // a sign alone is no number

	signed char hh = 0;
	unsigned char uhh = 0;
	short h = 0;
	unsigned short uh = 0;
	long l = 0;
	long long ll = 0;
	unsigned long long ull = 0;
	size_t z = 0;
	EXPECT_EQ(sscanf("-1 255 -2 65535 -3 -4 18446744073709551615 7", "%hhd %hhu %hd %hu %ld %lld %llu %zu", &hh,
			 &uhh, &h, &uh, &l, &ll, &ull, &z),
		  8);
	EXPECT_EQ(hh, -1);
	EXPECT_EQ(uhh, 255);
	EXPECT_EQ(h, -2);
	EXPECT_EQ(uh, 65535);
	EXPECT_EQ(l, -3L);
	EXPECT_EQ(ll, -4LL);
	EXPECT_EQ(ull, ~0ULL);
	EXPECT_EQ(z, 7U);

	// Narrow stores write only their own bytes.
	unsigned char bytes[4] = {0xaa, 0xaa, 0xaa, 0xaa};
	EXPECT_EQ(sscanf("5", "%hhu", &bytes[1]), 1);
	EXPECT_EQ(bytes[0], 0xaa);
	EXPECT_EQ(bytes[1], 5);
	EXPECT_EQ(bytes[2], 0xaa);

	char s[8];
	EXPECT_EQ(sscanf("abcdef", "%3s", s), 1);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(sscanf_raw("abc", "%0s", s), 0); // a width must be positive
}

OVTEST(vsscanf, chars_sets_skips_and_percent)
{
	char c[4] = {'z', 'z', 'z', 'z'};
	EXPECT_EQ(sscanf("xy", "%c", c), 1);
	EXPECT_EQ(c[0], 'x');
	EXPECT_EQ(c[1], 'z'); // no terminator for %c
	EXPECT_EQ(sscanf(" ab", "%2c", c), 1);
	EXPECT_EQ(c[0], ' ');
	EXPECT_EQ(c[1], 'a');

	char set[8];
	int n = 0;
	EXPECT_EQ(sscanf("abcxyz", "%7[abc]%n", set, &n), 1);
	EXPECT_STREQ(set, "abc");
	EXPECT_EQ(n, 3);
	EXPECT_EQ(sscanf("abcabcabc", "%4[abc]", set), 1);
	EXPECT_STREQ(set, "abca");
	EXPECT_EQ(sscanf("hello,world", "%7[^,]", set), 1);
	EXPECT_STREQ(set, "hello");
	EXPECT_EQ(sscanf("xyz", "%7[abc]", set), 0);	// first character not in the set
	EXPECT_EQ(sscanf_raw("abc", "%[abc]", set), 0); // a set needs a width
	EXPECT_EQ(sscanf_raw("abc", "%7[abc", set), 0); // and a closing bracket

	int a = 0, b = 0;
	EXPECT_EQ(sscanf_raw("skip 5", "%*s %d", &a), 1);
	EXPECT_EQ(a, 5);
	EXPECT_EQ(sscanf_raw("x 5", "%*[x] %d", &a), 0); // a skipped set stops the scan

	EXPECT_EQ(sscanf("50% 3", "%d%% %d", &a, &b), 2);
	EXPECT_EQ(b, 3);
	EXPECT_EQ(sscanf("50 3", "%d%% %d", &a, &b), 1);

	EXPECT_EQ(sscanf_raw("5", "%d%y", &a), 1); // unknown conversion stops
}
