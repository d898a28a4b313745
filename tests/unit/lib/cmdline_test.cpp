// Boot-option helpers: integer lists with ranges, sizes with suffixes,
// option words and cutting command lines into words.
#include "ovtest.h"

#include <ovrin/cmdline.h>
#include <ovrin/string.h>

namespace {

void copy_str(char *dst, const char *src)
{
	memcpy(dst, src, strlen(src) + 1);
}

} // namespace

OVTEST(cmdline, get_option_results)
{
	struct {
		const char *s;
		int ret;
		int val;
		const char *rest;
	} cases[] = {
		{"", 0, -1, ""},    {"x", 0, -1, "x"},	     {"-", 0, -1, "-"},
		{"12", 1, 12, ""},  {"12,3", 2, 12, "3"},    {"12-15", 3, 12, "-15"},
		{"-5,", 2, -5, ""}, {"0x10 y", 1, 16, " y"}, {"010", 1, 8, ""},
	};
	for (auto &c : cases) {
		t->context = c.s;
		char buf[16];
		copy_str(buf, c.s);
		char *p = buf;
		int v = -1;
		EXPECT_EQ(get_option(&p, &v), c.ret);
		EXPECT_EQ(v, c.val);
		EXPECT_STREQ(p, c.rest);
	}
	char *none = nullptr;
	EXPECT_EQ(get_option(&none, nullptr), 0);
}

OVTEST(cmdline, get_options_lists_and_ranges)
{
	struct {
		const char *s;
		int nints;
		int count;
		int vals[10];
		const char *rest;
	} cases[] = {
		{"1-4,7", 11, 5, {1, 2, 3, 4, 7}, ""},
		{"1,2,3", 11, 3, {1, 2, 3}, ""},
		{"1,2,3", 3, 2, {1, 2}, "3"},
		{"5-5,6", 11, 2, {5, 6}, ""},
		{"4-2", 11, 0, {}, "2"},	      // a falling range ends the list
		{"1-100", 5, 4, {1, 2, 3, 4}, "100"}, // count never exceeds what was stored
		{"3,x", 11, 1, {3}, "x"},
		{"", 11, 0, {}, ""},
	};
	for (auto &c : cases) {
		t->context = c.s;
		int ints[12];
		for (int &i : ints)
			i = -99;
		char *rest = get_options(c.s, c.nints, ints);
		EXPECT_EQ(ints[0], c.count);
		for (int i = 0; i < c.count && i < c.nints - 1; i++)
			EXPECT_EQ(ints[i + 1], c.vals[i]);
		EXPECT_EQ(ints[c.nints], -99); // nothing stored past the room given
		EXPECT_STREQ(rest, c.rest);
	}
}

OVTEST(cmdline, memparse_suffixes)
{
	struct {
		const char *s;
		unsigned long long val;
		int used;
	} cases[] = {
		{"1G", 1ULL << 30, 2},
		{"16m", 16ULL << 20, 3},
		{"4k", 4096, 2},
		{"4K", 4096, 2},
		{"2T", 2ULL << 40, 2},
		{"1p", 1ULL << 50, 2},
		{"3E", 3ULL << 60, 2},
		{"1Q", 1, 1},
		{"0x10M", 16ULL << 20, 5},
		{"0", 0, 1},
		{"", 0, 0},
		{"k", 0, 1},
		{"512", 512, 3},
	};
	for (auto &c : cases) {
		t->context = c.s;
		char *end;
		EXPECT_EQ(memparse(c.s, &end), c.val);
		EXPECT_EQ(end - c.s, c.used);
	}
	EXPECT_EQ(memparse("8M", nullptr), 8ULL << 20);
}

OVTEST(cmdline, parse_option_str_whole_items)
{
	EXPECT_TRUE(parse_option_str("a,bc,d", "bc"));
	EXPECT_TRUE(parse_option_str("bc", "bc"));
	EXPECT_TRUE(parse_option_str("x,bc", "bc"));
	EXPECT_FALSE(parse_option_str("bcd,a", "bc"));
	EXPECT_FALSE(parse_option_str("b,c", "bc"));
	EXPECT_FALSE(parse_option_str("", "bc"));
	EXPECT_FALSE(parse_option_str("abc", "bc"));
}

OVTEST(cmdline, next_arg_words_values_and_quotes)
{
	struct {
		const char *line;
		const char *param;
		const char *val; // nullptr: no value
		const char *rest;
	} cases[] = {
		{"root=/dev/sda1 quiet", "root", "/dev/sda1", "quiet"},
		{"quiet   init=/x", "quiet", nullptr, "init=/x"},
		{"a=b=c", "a", "b=c", ""},
		{"msg=\"hello world\" next", "msg", "hello world", "next"},
		{"\"quoted word\" x", "quoted word", nullptr, "x"},
		{"\"k=v w\" y", "k", "v w", "y"},
		{"x=\"\"", "x", "", ""},
		{"last", "last", nullptr, ""},
	};
	for (auto &c : cases) {
		t->context = c.line;
		char buf[48];
		copy_str(buf, c.line);
		char *param, *val;
		char *rest = next_arg(buf, &param, &val);
		EXPECT_STREQ(param, c.param);
		if (c.val)
			EXPECT_STREQ(val, c.val);
		else
			EXPECT_TRUE(val == nullptr);
		EXPECT_STREQ(rest, c.rest);
	}
}

OVTEST(cmdline, argv_split_words)
{
	struct {
		const char *s;
		int argc;
		const char *words[4];
	} cases[] = {
		{"/sbin/hotplug add  x", 3, {"/sbin/hotplug", "add", "x"}},
		{"  lead\ttab\n", 2, {"lead", "tab"}},
		{"one", 1, {"one"}},
		{"", 0, {}},
		{" \t ", 0, {}},
	};
	for (auto &c : cases) {
		t->context = c.s;
		int argc = -1;
		char **argv = argv_split(GFP_KERNEL, c.s, &argc);
		ASSERT_TRUE(argv != nullptr);
		EXPECT_EQ(argc, c.argc);
		for (int i = 0; i < c.argc; i++)
			EXPECT_STREQ(argv[i], c.words[i]);
		EXPECT_TRUE(argv[c.argc] == nullptr);
		argv_free(argv);
	}
	// The source is left alone and the count is optional.
	const char src[] = "a b";
	char **argv = argv_split(GFP_KERNEL, src, nullptr);
	ASSERT_TRUE(argv != nullptr);
	EXPECT_STREQ(src, "a b");
	EXPECT_STREQ(argv[1], "b");
	argv_free(argv);
	argv_free(nullptr);
}
