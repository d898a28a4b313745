// The portable string library: bounded copies, comparisons, searches,
// matching, the character classes, and the fatal caller errors.
#include "ovtest.h"

#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/string.h>

namespace {

constexpr u8 CANARY = 0xa5;

// A destination buffer pre-filled with canary bytes, so that tests see every
// byte a routine wrote and every byte it should have left alone.
struct canary_buf {
	char b[48] __aligned(8);
	canary_buf() { memset(b, CANARY, sizeof b); }
	bool untouched_from(size_t i) const
	{
		for (; i < sizeof b; i++)
			if (u8(b[i]) != CANARY)
				return false;
		return true;
	}
};

int sign(int v)
{
	return v < 0 ? -1 : v > 0;
}

} // namespace

OVTEST(string, strscpy_table)
{
	static const struct {
		const char *name, *src;
		size_t count, dst_off, src_off;
		ssize_t ret;
		const char *result;
	} rows[] = {
		{"fits", "abc", 4, 0, 0, 3, "abc"},
		{"truncated", "abc", 3, 0, 0, -E2BIG, "ab"},
		{"empty src", "", 5, 0, 0, 0, ""},
		{"count 1", "abc", 1, 0, 0, -E2BIG, ""},
		{"count 0", "abc", 0, 0, 0, -E2BIG, nullptr},
		{"word path, zero in byte 0", "abcd", 16, 0, 0, 4, "abcd"},
		{"word path, zero in byte 1", "abcde", 16, 0, 0, 5, "abcde"},
		{"word path, zero in byte 3", "abcdefg", 16, 0, 0, 7, "abcdefg"},
		{"word path, exact fit", "abcdefg", 8, 0, 0, 7, "abcdefg"},
		{"word path, truncated in word", "abcdefgh", 8, 0, 0, -E2BIG, "abcdefg"},
		{"word path, truncated in tail", "abcdefghij", 10, 0, 0, -E2BIG, "abcdefghi"},
		{"unaligned dst", "hello world", 32, 1, 0, 11, "hello world"},
		{"unaligned src", "hello world", 32, 0, 3, 8, "lo world"},
		{"high bytes", "\x80\xff\x01\x7f", 8, 0, 0, 4, "\x80\xff\x01\x7f"},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		canary_buf d;
		static char src[32] __aligned(8);
		memset(src, 0x5a, sizeof src);
		strcpy(src, r.src);
		EXPECT_EQ(strscpy(d.b + r.dst_off, src + r.src_off, r.count), r.ret);
		if (r.result) {
			EXPECT_STREQ(d.b + r.dst_off, r.result);
			// The word copy stores the terminator's whole word, zeroing
			// the bytes after it; nothing else is written.
			size_t len = strlen(r.result) + 1, end = len;
			size_t word_end = (len + 3) & ~size_t(3);
			if (!((r.dst_off | r.src_off) & 3) && r.ret >= 0 && word_end <= r.count)
				end = word_end;
			for (size_t i = len; i < end; i++)
				EXPECT_EQ(d.b[r.dst_off + i], 0);
			EXPECT_TRUE(d.untouched_from(r.dst_off + end));
		} else {
			EXPECT_TRUE(d.untouched_from(0));
		}
	}
	t->context = nullptr;
}

OVTEST(string, strscpy_word_path_clears_bytes_after_terminator)
{
	// The word copy stores whole words: the bytes of the source word after
	// the terminator must not leak into the destination.
	static char src[8] __aligned(4) = {'x', '\0', 'L', 'K', 'e', 'a', 'k', '\0'};
	static char dst[8] __aligned(4);
	memset(dst, CANARY, sizeof dst);
	EXPECT_EQ(strscpy(dst, src, sizeof dst), 1);
	EXPECT_EQ(dst[1], 0);
	EXPECT_EQ(dst[2], 0);
	EXPECT_EQ(dst[3], 0);
	EXPECT_EQ(u8(dst[4]), CANARY);
}

OVTEST(string, strscpy_huge_count_warns_once)
{
	char d[4];
	ovtest_capture_start();
	EXPECT_EQ(strscpy(d, "a", size_t(INT_MAX) + 1), -E2BIG);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	ovtest_capture_start();
	EXPECT_EQ(strscpy(d, "a", SIZE_MAX), -E2BIG);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	EXPECT_EQ(strscpy(d, "a", size_t(INT_MAX)), 1);
}

OVTEST(string, strscpy_pad)
{
	canary_buf d;
	EXPECT_EQ(strscpy_pad(d.b, "a", 8), 1);
	EXPECT_STREQ(d.b, "a");
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(d.b[i], 0);
	EXPECT_TRUE(d.untouched_from(8));

	canary_buf e;
	EXPECT_EQ(strscpy_pad(e.b, "abcdefgh", 8), -E2BIG);
	EXPECT_STREQ(e.b, "abcdefg");
	EXPECT_TRUE(e.untouched_from(8));

	canary_buf f;
	EXPECT_EQ(strscpy_pad(f.b, "abc", 4), 3);
	EXPECT_TRUE(f.untouched_from(4));
}

OVTEST(string, bounded_copies_and_appends)
{
	{
		canary_buf d;
		strncpy(d.b, "ab", 5);
		EXPECT_EQ(memcmp(d.b, "ab\0\0\0", 5), 0);
		EXPECT_TRUE(d.untouched_from(5));
	}
	{
		canary_buf d;
		strncpy(d.b, "abcdef", 3); // no terminator when src does not fit
		EXPECT_EQ(memcmp(d.b, "abc", 3), 0);
		EXPECT_TRUE(d.untouched_from(3));
	}
	{
		canary_buf d;
		EXPECT_EQ(strlcpy(d.b, "abcdef", 4), 6u);
		EXPECT_STREQ(d.b, "abc");
		EXPECT_TRUE(d.untouched_from(4));
		EXPECT_EQ(strlcpy(d.b + 10, "xyz", 0), 3u);
		EXPECT_TRUE(d.untouched_from(4));
		EXPECT_EQ(strlcpy(d.b, "xy", 8), 2u);
		EXPECT_STREQ(d.b, "xy");
	}
	{
		canary_buf d;
		strcpy(d.b, "ab");
		EXPECT_EQ(strlcat(d.b, "cdef", 5), 6u);
		EXPECT_STREQ(d.b, "abcd");
		EXPECT_TRUE(d.untouched_from(5));
		EXPECT_EQ(strlcat(d.b, "", 5), 4u);
		EXPECT_STREQ(d.b, "abcd");
	}
	{
		canary_buf d;
		strcpy(d.b, "ab");
		strncat(d.b, "cdef", 2);
		EXPECT_STREQ(d.b, "abcd");
		EXPECT_TRUE(d.untouched_from(5));
		strncat(d.b, "xyz", 0);
		EXPECT_STREQ(d.b, "abcd");
		strncat(d.b, "ef", 10);
		EXPECT_STREQ(d.b, "abcdef");
		strcat(d.b, "g");
		EXPECT_STREQ(d.b, "abcdefg");
	}
	{
		canary_buf d;
		char *end = stpcpy(d.b, "abc");
		EXPECT_EQ(end, d.b + 3);
		EXPECT_EQ(*end, 0);
	}
}

OVTEST(string, strlcat_unterminated_destination_is_fatal)
{
	char d[8] = "abcd";
	EXPECT_BUG(strlcat(d, "x", 4));
	EXPECT_BUG(strlcat(d, "x", 3));
	EXPECT_EQ(strlcat(d, "x", 6), 5u); // one byte of room is fine
	EXPECT_STREQ(d, "abcdx");
}

OVTEST(string, comparisons)
{
	static const struct {
		const char *a, *b;
		size_t n;
		int cmp, ncmp, casecmp, ncasecmp;
	} rows[] = {
		{"abc", "abc", 3, 0, 0, 0, 0},	   {"abc", "abd", 3, -1, -1, -1, -1},
		{"abc", "abd", 2, -1, 0, -1, 0},   {"ab", "abc", 5, -1, -1, -1, -1},
		{"\x80", "\x7f", 1, 1, 1, 1, 1}, // bytes compare unsigned
		{"ABC", "abc", 3, -1, -1, 0, 0},   {"Hello", "hELLO world", 5, -1, -1, -1, 0},
		{"\xc0", "\xe0", 1, -1, -1, 0, 0}, // Latin-1 case folding
		{"x", "y", 0, -1, 0, -1, 0},
	};
	for (const auto &r : rows) {
		t->context = r.a;
		EXPECT_EQ(sign(strcmp(r.a, r.b)), r.cmp);
		EXPECT_EQ(sign(strcmp(r.b, r.a)), -r.cmp);
		EXPECT_EQ(sign(strncmp(r.a, r.b, r.n)), r.ncmp);
		EXPECT_EQ(sign(strcasecmp(r.a, r.b)), r.casecmp);
		EXPECT_EQ(sign(strncasecmp(r.a, r.b, r.n)), r.ncasecmp);
	}
	t->context = nullptr;
	EXPECT_EQ(sign(memcmp("ab\0c", "ab\0d", 4)), -1);
	EXPECT_EQ(sign(memcmp("\xff", "\x01", 1)), 1);
	EXPECT_EQ(memcmp("x", "y", 0), 0);
	EXPECT_EQ(sign(bcmp("abc", "abd", 3)), -1);
}

OVTEST(string, lengths)
{
	EXPECT_EQ(strlen(""), 0u);
	EXPECT_EQ(strlen("abc"), 3u);
	EXPECT_EQ(strnlen("abc", 2), 2u);
	EXPECT_EQ(strnlen("abc", 10), 3u);
	EXPECT_EQ(strnlen("abc", 0), 0u);
}

OVTEST(string, character_searches)
{
	static const char s[] = "a,b;c,d";
	EXPECT_EQ(strnchr(s, 7, ';'), s + 3);
	EXPECT_EQ(strnchr(s, 3, ';'), nullptr);
	EXPECT_EQ(strnchr(s, 20, 'z'), nullptr); // stops at the terminator
	EXPECT_EQ(strnchr(s, 20, '\0'), nullptr);
	EXPECT_EQ(strchrnul(s, ';'), s + 3);
	EXPECT_EQ(strchrnul(s, 'z'), s + 7);
	EXPECT_EQ(strnchrnul(s, 7, 'd'), s + 6);
	EXPECT_EQ(strnchrnul(s, 4, 'd'), s + 4);
	EXPECT_EQ(strnchrnul(s, 20, 'z'), s + 7);
	EXPECT_EQ(strspn(s, "a,b"), 3u);
	EXPECT_EQ(strspn(s, "a,b;"), 4u);
	EXPECT_EQ(strspn(s, ""), 0u);
	EXPECT_EQ(strcspn(s, ";"), 3u);
	EXPECT_EQ(strcspn(s, "xyz"), 7u);
	EXPECT_EQ(strpbrk(s, ";d"), s + 3);
	EXPECT_EQ(strpbrk(s, "xyz"), nullptr);
}

OVTEST(string, substring_searches)
{
	static const char s[] = "abcabd";
	EXPECT_EQ(strstr(s, "abd"), s + 3);
	EXPECT_EQ(strstr(s, ""), s);
	EXPECT_EQ(strstr(s, "abdx"), nullptr);
	EXPECT_EQ(strstr("ab", "abc"), nullptr);
	EXPECT_EQ(strnstr(s, "abd", 6), s + 3);
	EXPECT_EQ(strnstr(s, "abd", 5), nullptr); // must lie wholly inside len
	EXPECT_EQ(strnstr(s, "", 0), s);
	static const char nul[] = {'x', '\0', 'a', 'b', '\0'};
	EXPECT_EQ(strnstr(nul, "ab", 4), nul + 2); // NULs do not stop it
}

OVTEST(string, strsep_tokens)
{
	char buf[] = "a,,b;c";
	char *p = buf;
	static const char *const want[] = {"a", "", "b", "c"};
	for (const char *w : want)
		EXPECT_STREQ(strsep(&p, ",;"), w);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(strsep(&p, ","), nullptr);
}

OVTEST(string, whitespace_helpers)
{
	char a[] = "  x  ";
	char *r = strim(a);
	EXPECT_EQ(r, a + 2);
	EXPECT_STREQ(r, "x");
	EXPECT_EQ(a[3], 0);

	char empty[] = "";
	EXPECT_EQ(strim(empty), empty);
	char blanks[] = " \t\n";
	EXPECT_STREQ(strim(blanks), "");
	char hard[] = "\xa0y\xa0";
	EXPECT_STREQ(strim(hard), "y");

	EXPECT_STREQ(skip_spaces("\t\v\f\r\n x "), "x ");

	char rep[] = "a-b-c";
	char *end = strreplace(rep, '-', '_');
	EXPECT_STREQ(rep, "a_b_c");
	EXPECT_EQ(end, rep + 5);
}

OVTEST(string, memory_scans)
{
	static u8 buf[64] __aligned(8);
	memset(buf, 0x33, sizeof buf);
	EXPECT_EQ(memscan(buf, 0x44, sizeof buf), buf + sizeof buf); // end, not NULL
	buf[9] = 0x44;
	EXPECT_EQ(memscan(buf, 0x44, sizeof buf), buf + 9);
	EXPECT_EQ(memscan(buf, 0x44, 9), buf + 9);
	buf[9] = 0x33;

	// memchr_inv: every start alignment and length, the odd byte at each
	// position of the byte-wise head, the word loop and the tail.
	for (size_t start = 0; start < 8; start++)
		for (size_t len = 0; len <= 40; len++) {
			EXPECT_EQ(memchr_inv(buf + start, 0x33, len), nullptr);
			for (size_t pos = 0; pos < len; pos++) {
				buf[start + pos] = 0x34;
				u8 *got = static_cast<u8 *>(memchr_inv(buf + start, 0x33, len));
				buf[start + pos] = 0x33;
				if (got != buf + start + pos) {
					EXPECT_EQ(got, buf + start + pos);
					return;
				}
			}
		}
	EXPECT_EQ(memchr_inv(buf, 0x133, 32), nullptr); // compared as a byte
}

OVTEST(string, memset16_stores_halfwords)
{
	u16 b[6] = {1, 1, 1, 1, 1, 1};
	EXPECT_EQ(memset16(b + 1, 0xbeef, 4), b + 1);
	EXPECT_EQ(b[0], 1);
	for (int i = 1; i < 5; i++)
		EXPECT_EQ(b[i], 0xbeef);
	EXPECT_EQ(b[5], 1);
}

OVTEST(string, sysfs_matching)
{
	static const struct {
		const char *a, *b;
		bool eq;
	} rows[] = {
		{"on", "on", true},	 {"on\n", "on", true},	 {"on", "on\n", true}, {"on\n\n", "on", false},
		{"on", "on\n\n", false}, {"on\n", "on\n", true}, {"on", "off", false}, {"", "\n", true},
		{"o", "on", false},	 {"on\nx", "on", false},
	};
	for (const auto &r : rows) {
		t->context = r.a;
		EXPECT_EQ(sysfs_streq(r.a, r.b), r.eq);
	}
	t->context = nullptr;

	static const char *const modes[] = {"off", "on", "auto", nullptr, "hidden"};
	EXPECT_EQ(match_string(modes, ARRAY_SIZE(modes), "auto"), 2);
	EXPECT_EQ(match_string(modes, 2, "auto"), -EINVAL);
	EXPECT_EQ(match_string(modes, size_t(-1), "hidden"), -EINVAL); // stops at NULL
	EXPECT_EQ(match_string(modes, size_t(-1), "on"), 1);
	EXPECT_EQ(match_string(modes, ARRAY_SIZE(modes), "on\n"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(modes, ARRAY_SIZE(modes), "on\n"), 1);
	static const char *const full[] = {"a", "b"};
	EXPECT_EQ(sysfs_match_string(full, "b"), 1);
}

OVTEST(string, fortify_panic_reports_and_stops)
{
	ovtest_capture_start();
	EXPECT_BUG(fortify_panic("strcpy"));
	ovtest_capture_stop();
	EXPECT_LOGGED("detected buffer overflow in strcpy\n");
}

OVTEST(ctype, latin1_classes)
{
	static const struct {
		int c;
		u8 flags;
	} rows[] = {
		{0x00, _C},	  {0x09, _C | _S}, {0x0d, _C | _S}, {0x0e, _C},	    {0x1f, _C},	    {' ', _S | _SP},
		{'!', _P},	  {'0', _D},	   {'9', _D},	    {'A', _U | _X}, {'F', _U | _X}, {'G', _U},
		{'a', _L | _X},	  {'z', _L},	   {'~', _P},	    {0x7f, _C},	    {0x80, 0},	    {0x9f, 0},
		{0xa0, _S | _SP}, {0xbf, _P},	   {0xc0, _U},	    {0xd7, _P},	    {0xde, _U},	    {0xdf, _L},
		{0xf7, _P},	  {0xff, _L},
	};
	for (const auto &r : rows) {
		t->context = "row";
		EXPECT_EQ(_ctype[r.c], r.flags);
	}
	t->context = nullptr;
	EXPECT_EQ(tolower(0xc0), 0xe0);
	EXPECT_EQ(toupper(0xe0), 0xc0);
	EXPECT_EQ(tolower(0xd7), 0xd7);
	EXPECT_EQ(toupper('a'), 'A');
	EXPECT_EQ(tolower('1'), '1');
	EXPECT_TRUE(isxdigit('f'));
	EXPECT_FALSE(isxdigit('g'));
	EXPECT_TRUE(isspace(-96)); // a signed char 0xa0
}
