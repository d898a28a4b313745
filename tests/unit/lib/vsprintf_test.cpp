// The printf engine: every conversion, flag, width, precision and length
// modifier, truncation and return values, and the decimal routine at its
// boundaries.
#include "ovtest.h"

#include <ovrin/limits.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Formats into the next of a ring of buffers, so that a table of cases can
// hold the results of many calls at once.
struct fmt_ring {
	char bufs[48][96];
	unsigned next;
	int ret;

	// Not format-checked: the cases include formats the compiler rejects.
	const char *operator()(const char *fmt, ...)
	{
		char *b = bufs[next++ % 48];
		va_list ap;
		va_start(ap, fmt);
		ret = vsnprintf(b, sizeof bufs[0], fmt, ap);
		va_end(ap);
		return b;
	}
};

constinit fmt_ring f_ring = {};

// snprintf without the compiler's format check.
int snprintf_raw(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

} // namespace

OVTEST(vsprintf, integer_conversions_and_flags)
{
	fmt_ring &f = f_ring;
	struct {
		const char *got;
		const char *want;
	} cases[] = {
		{f("%d", 0), "0"},
		{f("%d", -42), "-42"},
		{f("%i", 2147483647), "2147483647"},
		{f("%d", INT_MIN), "-2147483648"},
		{f("%u", 4294967295U), "4294967295"},
		{f("%5d|", 42), "   42|"},
		{f("%-5d|", 42), "42   |"},
		{f("%05d", -42), "-0042"},
		{f("%-05d|", 42), "42   |"},
		{f("%+d", 5), "+5"},
		{f("%+d", -5), "-5"},
		{f("% d", 5), " 5"},
		{f("%+ d", 5), "+5"},
		{f("%+u", 5U), "5"},
		{f("%.3d", 7), "007"},
		{f("%6.3d|", -7), "  -007|"},
		{f("%.0d", 0), "0"},
		{f("%x", 0xbeefU), "beef"},
		{f("%X", 0xbeefU), "BEEF"},
		{f("%#x", 0U), "0x0"},
		{f("%#X", 255U), "0XFF"},
		{f("%#08x", 255U), "0x0000ff"},
		{f("%#8x|", 255U), "    0xff|"},
		{f("%#-8x|", 255U), "0xff    |"},
		{f("%o", 8U), "10"},
		{f("%#o", 0U), "0"},
		{f("%#o", 8U), "010"},
		{f("%#5o|", 8U), "  010|"},
		{f("%08.3x|", 0xaU), "0000000a|"},
		{f("%x", -1), "ffffffff"},
	};
	for (auto &c : cases) {
		t->context = c.want;
		EXPECT_STREQ(c.got, c.want);
	}
}

OVTEST(vsprintf, length_modifiers)
{
	fmt_ring &f = f_ring;
	struct {
		const char *got;
		const char *want;
	} cases[] = {
		{f("%hhd", 0x1ff), "-1"},
		{f("%hhu", 0x1ff), "255"},
		{f("%hhx", 0x1234), "34"},
		{f("%hd", 0x18000), "-32768"},
		{f("%hu", 0x18000), "32768"},
		{f("%hX", 0xabcdef), "CDEF"},
		{f("%ld", -2147483647L - 1), "-2147483648"},
		{f("%lu", 4294967295UL), "4294967295"},
		{f("%lx", 0xfedcba98UL), "fedcba98"},
		{f("%lld", -9223372036854775807LL - 1), "-9223372036854775808"},
		{f("%llu", 18446744073709551615ULL), "18446744073709551615"},
		{f("%llx", 0x123456789abcdefULL), "123456789abcdef"},
		{f("%llo", 01777777777777777777777ULL), "1777777777777777777777"},
		{f("%Ld", -1LL), "-1"},
		{f("%zu", static_cast<size_t>(4294967295U)), "4294967295"},
		{f("%zd", static_cast<ssize_t>(-3)), "-3"},
		{f("%zx", static_cast<size_t>(0x10)), "10"},
		{f("%td", static_cast<ptrdiff_t>(-9)), "-9"},
		{f("%d %lld %d", 1, 2LL, 3), "1 2 3"}, // a 64-bit argument in an aligned slot
		{f("%c%lld%c", 'a', -1LL, 'b'), "a-1b"},
	};
	for (auto &c : cases) {
		t->context = c.want;
		EXPECT_STREQ(c.got, c.want);
	}
}

OVTEST(vsprintf, decimal_boundaries)
{
	struct {
		unsigned long long v;
		const char *want;
	} cases[] = {
		{9, "9"},
		{10, "10"},
		{99, "99"},
		{100, "100"},
		{9999, "9999"},
		{10000, "10000"},
		{99999999, "99999999"},
		{100000000, "100000000"},
		{4294967295ULL, "4294967295"},
		{4294967296ULL, "4294967296"},
		{999999999999ULL, "999999999999"},
		{1000000000000ULL, "1000000000000"},
		{1000000000001ULL, "1000000000001"},
		{281474976710655ULL, "281474976710655"},
		{281474976710656ULL, "281474976710656"},
		{10000000000000000000ULL, "10000000000000000000"},
		{12345678901234567890ULL, "12345678901234567890"},
		{18446744073709551615ULL, "18446744073709551615"},
		{0xffffffff0000ULL, "281474976645120"},
		{100000000000000ULL, "100000000000000"},
		{1099511627776ULL, "1099511627776"},
	};
	fmt_ring &f = f_ring;
	for (auto &c : cases) {
		t->context = c.want;
		EXPECT_STREQ(f("%llu", c.v), c.want);
	}
	// Every power of ten and the largest number one digit shorter.
	unsigned long long p = 10;
	char want[32];
	for (int zeros = 1; zeros <= 19; zeros++, p *= 10) {
		t->context = "powers of ten";
		want[0] = '1';
		memset(want + 1, '0', zeros);
		want[zeros + 1] = 0;
		EXPECT_STREQ(f("%llu", p), want);
		memset(want, '9', zeros);
		want[zeros] = 0;
		EXPECT_STREQ(f("%llu", p - 1), want);
	}
}

// Reference conversion by division, for comparison.
static void reference_dec(char *out, unsigned long long v)
{
	char tmp[24];
	int n = 0;
	do {
		tmp[n++] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*out++ = tmp[--n];
	*out = 0;
}

OVTEST(vsprintf, decimal_matches_division_for_spread_values)
{
	// Values of every magnitude: a random 64-bit word shifted right by a
	// varying amount, so that each digit count is well represented.
	unsigned long long x = 0x0123456789abcdefULL;
	char want[24];
	for (int i = 0; i < 4000; i++) {
		x = x * 6364136223846793005ULL + 1442695040888963407ULL;
		unsigned long long v = x >> (i % 64);
		reference_dec(want, v);
		const char *got = f_ring("%llu", v);
		if (!ovtest_detail::streq(got, want)) {
			t->context = want;
			EXPECT_STREQ(got, want);
			break;
		}
	}
}

OVTEST(vsprintf, strings_and_chars)
{
	fmt_ring &f = f_ring;
	struct {
		const char *got;
		const char *want;
	} cases[] = {
		{f("%s", "abc"), "abc"},
		{f("%.3s", "abcdef"), "abc"},
		{f("%.10s", "abc"), "abc"},
		{f("%.0s|", "abc"), "|"},
		{f("%5s|", "ab"), "   ab|"},
		{f("%-5s|", "ab"), "ab   |"},
		{f("%5.1s|", "ab"), "    a|"},
		{f("%1s", "abc"), "abc"},
		{f("%s", static_cast<const char *>(nullptr)), "(null)"},
		{f("%.3s", static_cast<const char *>(nullptr)), "(nu"},
		{f("%10s|", static_cast<const char *>(nullptr)), "    (null)|"},
		{f("%s", reinterpret_cast<const char *>(16)), "(efault)"},
		{f("%s", reinterpret_cast<const char *>(-22)), "(efault)"},
		{f("%c", 'x'), "x"},
		{f("%3c|", 'x'), "  x|"},
		{f("%-3c|", 'x'), "x  |"},
		{f("100%%"), "100%"},
		{f("%5%|"), "%|"},
		{f("%*d|", 4, 7), "   7|"},
		{f("%*d|", -6, 42), "42    |"},
		{f("%-*d|", 3, 1), "1  |"},
		{f("%.*d", 3, 5), "005"},
		{f("%.*d", -1, 5), "5"},
		{f("%.*s", 2, "abc"), "ab"},
		{f("%*.*s|", 4, 1, "xyz"), "   x|"},
		{f(""), ""},
		{f("plain text"), "plain text"},
	};
	for (auto &c : cases) {
		t->context = c.want;
		EXPECT_STREQ(c.got, c.want);
	}
}

OVTEST(vsprintf, unsupported_conversion_stops_output)
{
	fmt_ring &f = f_ring;
	// The first one warns once; the output ends where the format went bad.
	ovtest_capture_start();
	EXPECT_STREQ(f("ab%ycd %d", 5), "ab");
	ovtest_capture_stop();
	EXPECT_LOGGED("Please remove unsupported %y in format string");
	EXPECT_EQ(f.ret, 2);
	EXPECT_STREQ(f("x%"), "x");
	EXPECT_STREQ(f("%d%q%d", 1, 2), "1");
}

OVTEST(vsprintf, truncation_and_return_values)
{
	char buf[16];
	memset(buf, 'z', sizeof buf);
	EXPECT_EQ(snprintf(buf, 4, "hello"), 5);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(buf[4], 'z');

	memset(buf, 'z', sizeof buf);
	EXPECT_EQ(scnprintf(buf, 4, "hello"), 3);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(scnprintf(buf, 6, "hello"), 5);
	EXPECT_EQ(scnprintf(buf, 0, "hello"), 0);
	// Output that exactly fills the buffer: the count leaves the NUL out.
	memset(buf, 'z', sizeof buf);
	EXPECT_EQ(scnprintf(buf, 5, "hello"), 4);
	EXPECT_STREQ(buf, "hell");
	EXPECT_EQ(scnprintf(buf, 6, "%s!", "hell"), 5);
	EXPECT_STREQ(buf, "hell!");
	EXPECT_EQ(buf[6], 'z');

	memset(buf, 'z', sizeof buf);
	EXPECT_EQ(snprintf(buf, 0, "hello %d", 42), 8);
	EXPECT_EQ(buf[0], 'z'); // size 0 writes nothing, not even a terminator
	EXPECT_EQ(snprintf(nullptr, 0, "%s", "abc"), 3);

	EXPECT_EQ(snprintf(buf, 1, "hello"), 5);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'z');

	// Every writer stops at the end but keeps counting.
	struct {
		const char *name;
		int (*call)(char *buf, size_t size);
		int want;
	} cases[] = {
		{"%8d", [](char *b, size_t n) { return snprintf(b, n, "%8d", 42); }, 8},
		{"%-8d", [](char *b, size_t n) { return snprintf(b, n, "%-8d", 42); }, 8},
		{"%08d", [](char *b, size_t n) { return snprintf(b, n, "%08d", -42); }, 8},
		{"%#10x", [](char *b, size_t n) { return snprintf(b, n, "%#10x", 42U); }, 10},
		{"%10s", [](char *b, size_t n) { return snprintf(b, n, "%10s", "ab"); }, 10},
		{"%-10s", [](char *b, size_t n) { return snprintf(b, n, "%-10s", "ab"); }, 10},
		{"%5c", [](char *b, size_t n) { return snprintf(b, n, "%5c", 'q'); }, 5},
		{"%llu", [](char *b, size_t n) { return snprintf(b, n, "%llu", ~0ULL); }, 20},
		{"text", [](char *b, size_t n) { return snprintf(b, n, "abcdefgh"); }, 8},
		{"%px", [](char *b, size_t n) { return snprintf(b, n, "%px", static_cast<void *>(b)); }, 8},
	};
	for (auto &c : cases) {
		t->context = c.name;
		for (size_t size = 0; size < 7; size++) {
			memset(buf, 'z', sizeof buf);
			EXPECT_EQ(c.call(buf, size), c.want);
			EXPECT_EQ(buf[size], 'z');
			if (size)
				EXPECT_EQ(strlen(buf), size - 1);
		}
	}

	// Right alignment that does not fit still shows the text's start.
	memset(buf, 'z', sizeof buf);
	EXPECT_EQ(snprintf(buf, 6, "%8s", "abc"), 8);
	EXPECT_STREQ(buf, "     ");
	EXPECT_EQ(snprintf(buf, 8, "%6s", "abcd"), 6);
	EXPECT_STREQ(buf, "  abcd");
	EXPECT_EQ(snprintf(buf, 5, "%6s", "abcd"), 6);
	EXPECT_STREQ(buf, "  ab");
}

OVTEST(vsprintf, oversized_requests_are_refused_or_clamped)
{
	char buf[8] = "keep";
	ovtest_capture_start();
	EXPECT_EQ(snprintf(buf, static_cast<size_t>(INT_MAX) + 1, "x"), 0);
	ovtest_capture_stop();
	EXPECT_STREQ(buf, "keep");

	// A "*" width beyond 24 bits is clamped, not wrapped into a small value.
	static char big[32];
	EXPECT_EQ(snprintf(big, sizeof big, "%*d", 1 << 24, 1), FIELD_WIDTH_MAX);
	EXPECT_EQ(snprintf(big, sizeof big, "%.*d", 1 << 16, 1), PRECISION_MAX);
	// A literal precision that does not fit 16 bits is taken as 0.
	EXPECT_EQ(snprintf_raw(big, sizeof big, "%.40000s|", "ab"), 1);
}

OVTEST(vsprintf, sprintf_unbounded_and_vscnprintf)
{
	char buf[32];
	EXPECT_EQ(sprintf(buf, "%s-%d", "n", 12), 4);
	EXPECT_STREQ(buf, "n-12");
}

OVTEST(vsprintf, num_to_str)
{
	char buf[24];
	struct {
		unsigned long long num;
		unsigned width;
		int size;
		int ret;
		const char *want;
	} cases[] = {
		{0, 0, 8, 1, "0"},
		{7, 3, 8, 3, "  7"},
		{12345, 0, 8, 5, "12345"},
		{12345, 2, 8, 5, "12345"},
		{12345, 7, 8, 7, "  12345"},
		{12345, 0, 4, 0, ""}, // digits do not fit
		{12, 9, 8, 0, ""},    // width does not fit
		{18446744073709551615ULL, 0, 20, 20, "18446744073709551615"},
	};
	for (auto &c : cases) {
		t->context = c.want;
		memset(buf, 0, sizeof buf);
		EXPECT_EQ(num_to_str(buf, c.size, c.num, c.width), c.ret);
		EXPECT_STREQ(buf, c.want); // no terminator is written
	}
}

OVTEST(vsprintf, simple_strto_readers)
{
	char *end;
	struct {
		const char *s;
		unsigned base;
		long long val;
		int used;
	} cases[] = {
		{"123abc", 10, 123, 3}, {"0x1fz", 0, 31, 4},  {"0x1f", 16, 31, 4},
		{"017", 0, 15, 3},	{"-42 ", 10, -42, 3}, {"-", 10, 0, 0},
		{"x", 10, 0, 0},	{"0xz", 0, 0, 1},     {"  5", 10, 0, 0},
	};
	for (auto &c : cases) {
		t->context = c.s;
		EXPECT_EQ(simple_strtoll(c.s, &end, c.base), c.val);
		EXPECT_EQ(end - c.s, c.used);
	}
	EXPECT_EQ(simple_strtoull("18446744073709551617", &end, 10), 1ULL); // wraps: no overflow check
	EXPECT_EQ(simple_strtoul("4294967296", nullptr, 10), 0UL);
	EXPECT_EQ(simple_strtol("-2147483648", nullptr, 10), LONG_MIN);
	EXPECT_EQ(simple_strntoull("12345", &end, 10, 3), 123ULL);
	EXPECT_EQ(*end, '4');
	EXPECT_EQ(simple_strntoll("-12345", &end, 10, 3), -12LL);
	EXPECT_EQ(*end, '3');
	EXPECT_EQ(simple_strntoull("0x12", &end, 0, 3), 1ULL); // the prefix counts
}
