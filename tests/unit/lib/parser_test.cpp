// The option tokenizer: table matching with captured arguments, argument
// readers and wildcards.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/parser.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

enum { OPT_SIZE, OPT_MODE, OPT_UID, OPT_PCT, OPT_HEX, OPT_OCT, OPT_PAIR, OPT_RO, OPT_NAME, OPT_ERR };

constexpr struct match_token tokens[] = {
	{OPT_SIZE, "size=%u"}, {OPT_MODE, "mode=%3s"}, {OPT_UID, "uid=%d"},	 {OPT_PCT, "pct=%d%%"},
	{OPT_HEX, "hex=%x"},   {OPT_OCT, "oct=%o"},    {OPT_PAIR, "pair=%u:%u"}, {OPT_RO, "ro"},
	{OPT_NAME, "name=%s"}, {OPT_ERR, nullptr},
};

void copy_str(char *dst, const char *src)
{
	memcpy(dst, src, strlen(src) + 1);
}

size_t arg_len(const substring_t &a)
{
	return static_cast<size_t>(a.to - a.from);
}

} // namespace

OVTEST(parser, match_token_table)
{
	struct {
		const char *s;
		int token;
		const char *arg0; // first captured argument, or nullptr
	} cases[] = {
		{"size=12", OPT_SIZE, "12"},   {"size=0x20", OPT_SIZE, "0x20"}, {"size=", OPT_ERR, nullptr},
		{"size=x", OPT_ERR, nullptr},  {"size=12k", OPT_ERR, nullptr}, // the rest must match the pattern's end
		{"mode=abc", OPT_MODE, "abc"}, {"mode=ab", OPT_MODE, "ab"},	{"mode=abcd", OPT_ERR, nullptr},
		{"mode=", OPT_ERR, nullptr},   {"uid=-5", OPT_UID, "-5"},	{"pct=50%", OPT_PCT, "50"},
		{"pct=50", OPT_ERR, nullptr},  {"hex=fF", OPT_HEX, "fF"},	{"oct=17", OPT_OCT, "17"},
		{"oct=9", OPT_ERR, nullptr},   {"pair=1:2", OPT_PAIR, "1"},	{"ro", OPT_RO, nullptr},
		{"rw", OPT_ERR, nullptr},      {"ro2", OPT_ERR, nullptr},	{"name=a b", OPT_NAME, "a b"},
		{"", OPT_ERR, nullptr},
	};
	for (auto &c : cases) {
		t->context = c.s;
		char buf[32];
		copy_str(buf, c.s);
		substring_t args[MAX_OPT_ARGS] = {};
		EXPECT_EQ(match_token(buf, tokens, args), c.token);
		if (c.arg0) {
			char out[16];
			EXPECT_EQ(match_strlcpy(out, &args[0], sizeof out), strlen(c.arg0));
			EXPECT_STREQ(out, c.arg0);
		}
	}
}

OVTEST(parser, second_argument_and_limit_of_three)
{
	char buf[] = "pair=10:0x20";
	substring_t args[MAX_OPT_ARGS];
	ASSERT_EQ(match_token(buf, tokens, args), OPT_PAIR);
	int a = 0, b = 0;
	EXPECT_EQ(match_int(&args[0], &a), 0);
	EXPECT_EQ(match_int(&args[1], &b), 0);
	EXPECT_EQ(a, 10);
	EXPECT_EQ(b, 32);

	static constexpr struct match_token four[] = {{1, "%u,%u,%u,%u"}, {2, "%u,%u,%u"}, {0, nullptr}};
	char three[] = "1,2,3";
	char fourv[] = "1,2,3,4";
	EXPECT_EQ(match_token(three, four, args), 2);
	EXPECT_EQ(match_token(fourv, four, args), 0); // a fourth argument fails
}

OVTEST(parser, argument_readers)
{
	char text[] = "0x1f 017 zz 18446744073709551615 18446744073709551616";
	auto sub = [&](int from, int len) { return substring_t{text + from, text + from + len}; };
	int v = 0;
	substring_t s = sub(0, 4);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 31);
	s = sub(5, 3);
	EXPECT_EQ(match_octal(&s, &v), 0);
	EXPECT_EQ(v, 15);
	EXPECT_EQ(match_int(&s, &v), 0); // base 0: leading 0 is octal
	EXPECT_EQ(v, 15);
	s = sub(2, 2);
	EXPECT_EQ(match_hex(&s, &v), 0);
	EXPECT_EQ(v, 0x1f);
	s = sub(9, 2);
	v = 7;
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	EXPECT_EQ(v, 7);
	s = sub(0, 2); // "0x" alone: the 0, read as octal
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 0);

	u64 u = 0;
	s = sub(12, 20);
	EXPECT_EQ(match_u64(&s, &u), 0);
	EXPECT_EQ(u, ~0ULL);
	s = sub(33, 20);
	EXPECT_EQ(match_u64(&s, &u), -ERANGE);
	s = sub(9, 2);
	EXPECT_EQ(match_u64(&s, &u), -EINVAL);
}

OVTEST(parser, numbers_that_do_not_fit_an_int_are_refused)
{
	static const struct {
		const char *text;
		int (*reader)(substring_t *, int *);
		int result;
		int value;
	} cases[] = {
		{"2147483647", match_int, 0, 2147483647},
		{"2147483648", match_int, -ERANGE, 7},
		{"-2147483648", match_int, 0, -2147483647 - 1},
		{"-2147483649", match_int, -ERANGE, 7},
		{"4294967297", match_int, -ERANGE, 7},
		{"99999999999999999999", match_int, -ERANGE, 7},
		{"17777777777", match_octal, 0, 2147483647},
		{"20000000000", match_octal, -ERANGE, 7},
		// Hexadecimal arguments are bit patterns of all 32 bits.
		{"ffffffff", match_hex, 0, -1},
		{"100000000", match_hex, -ERANGE, 7},
		{"-", match_int, -EINVAL, 7},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		char text[32];
		strscpy(text, c.text, sizeof text);
		substring_t s = {text, text + strlen(text)};
		int v = 7;
		EXPECT_EQ(c.reader(&s, &v), c.result);
		EXPECT_EQ(v, c.value);
	}
	t->context = nullptr;
}

OVTEST(parser, strlcpy_truncates_and_reports_length)
{
	char text[] = "abcdef";
	substring_t s = {text, text + 6};
	char out[4] = {'x', 'x', 'x', 'x'};
	EXPECT_EQ(match_strlcpy(out, &s, sizeof out), 6U);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(match_strlcpy(out, &s, 0), 6U);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(arg_len(s), 6U);
}

OVTEST(parser, wildcards)
{
	struct {
		const char *pattern, *str;
		bool match;
	} cases[] = {
		{"*", "", true},	  {"*", "anything", true},  {"a*", "abc", true},    {"a*c", "abc", true},
		{"a*c", "abcbc", true},	  {"a*c", "abcb", false},   {"a?c", "abc", true},   {"a?c", "ac", false},
		{"abc", "abc", true},	  {"abc", "abcd", false},   {"abcd", "abc", false}, {"*b*", "abc", true},
		{"*.ko", "mod.ko", true}, {"*.ko", "mod.o", false}, {"a*", "", false},	    {"", "", true},
		{"ab*", "ab", true},	  {"?", "", false},
	};
	for (auto &c : cases) {
		t->context = c.pattern;
		EXPECT_EQ(match_wildcard(c.pattern, c.str), c.match);
	}
}

OVTEST(parser, long_arguments_and_strdup)
{
	// Longer than any stack copy: the reader falls back to an allocation.
	char text[] = "0000000000000000000000000000000000000000000042";
	substring_t s = {text, text + sizeof text - 1};
	int v = 0;
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 042);
	u64 u = 0;
	EXPECT_EQ(match_u64(&s, &u), 0);
	EXPECT_EQ(u, 042ULL);

	char opt[] = "name=volume label";
	substring_t args[MAX_OPT_ARGS];
	ASSERT_EQ(match_token(opt, tokens, args), OPT_NAME);
	char *copy = match_strdup(&args[0]);
	ASSERT_TRUE(copy != nullptr);
	EXPECT_STREQ(copy, "volume label");
	kfree(copy);
}
