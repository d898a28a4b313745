// Text helpers: sizes with three significant digits, the escape classes
// both ways (one table each), quoted copies, allocated formatted strings,
// logged hex dumps and sequence buffers with their terminator and overflow
// rules.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/hexdump.h>
#include <ovrin/printk.h>
#include <ovrin/seq_buf.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/string_helpers.h>

OVTEST(string_helpers, get_size_table)
{
	static const struct {
		u64 size, blk;
		enum string_size_units units;
		const char *text;
	} cases[] = {
		{8192, 512, STRING_UNITS_10, "4.19 MB"},
		{8192, 512, STRING_UNITS_2, "4.00 MiB"},
		{1, 999, STRING_UNITS_10, "999 B"},
		{1000, 1, STRING_UNITS_10, "1.00 kB"},
		{1023, 1, STRING_UNITS_2, "1023 B"},
		{1536, 1, STRING_UNITS_2, "1.50 KiB"},
		{999999, 1, STRING_UNITS_10, "1000 kB"}, // the rounding carries
		{0, 512, STRING_UNITS_10, "0 B"},
		{512, 0, STRING_UNITS_2, "0 B"},
		{1ull << 63, 1ull << 63, STRING_UNITS_10, "85.1 UNK"},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		char buf[16];
		string_get_size(c.size, c.blk, c.units, buf, sizeof buf);
		EXPECT_STREQ(buf, c.text);
	}
}

OVTEST(string_helpers, escape_table)
{
	static const struct {
		const char *src;
		size_t len;
		unsigned int flags;
		const char *only;
		const char *out;
	} cases[] = {
		{"\n", 1, ESCAPE_SPACE | ESCAPE_OCTAL, nullptr, "\\n"},
		{"\n", 1, ESCAPE_OCTAL, nullptr, "\\012"},
		{"\n", 1, ESCAPE_HEX, nullptr, "\\x0a"},
		{"\\\a\x1b", 3, ESCAPE_SPECIAL, nullptr, "\\\\\\a\\e"},
		{"a\0b", 3, ESCAPE_NULL, nullptr, "a\\0b"},
		{"a\0b", 3, ESCAPE_OCTAL, nullptr, "\\141\\000\\142"},
		{"a\tb", 3, ESCAPE_ANY_NP, nullptr, "a\\tb"},
		{"a\tb", 3, ESCAPE_HEX, "b", "a\t\\x62"},
		{"\x7f", 1, ESCAPE_SPACE, nullptr, "\x7f"}, // no rule applies: copied
	};
	for (const auto &c : cases) {
		t->context = c.out;
		char buf[32];
		int n = string_escape_mem(c.src, c.len, buf, sizeof buf, c.flags, c.only);
		EXPECT_EQ(size_t(n), strlen(c.out));
		buf[n] = '\0';
		EXPECT_STREQ(buf, c.out);
	}
	// Written only as far as the room; the result is what the text needs.
	char small[3] = {'x', 'x', 'x'};
	EXPECT_EQ(string_escape_mem("\n\n", 2, small, 2, ESCAPE_OCTAL, nullptr), 8);
	EXPECT_EQ(small[0], '\\');
	EXPECT_EQ(small[1], '0');
	EXPECT_EQ(small[2], 'x');

	char ascii[32];
	int n = string_escape_mem_ascii("a\"\\\xe9", 4, ascii, sizeof ascii);
	ascii[n] = '\0';
	EXPECT_STREQ(ascii, "a\\x22\\x5c\\xe9");
}

OVTEST(string_helpers, unescape_table)
{
	static const struct {
		const char *src;
		unsigned int flags;
		size_t size;
		const char *out;
		int len;
	} cases[] = {
		{"\\101", UNESCAPE_OCTAL, 0, "A", 1},
		{"\\0101", UNESCAPE_OCTAL, 0, "\0101", 2}, // three digits at most
		{"\\401", UNESCAPE_OCTAL, 0, "\0401", 2},  // 4 then 40 >= 32: stop
		{"\\x4z", UNESCAPE_HEX, 0, "\x04z", 2},
		{"\\x41\\x", UNESCAPE_HEX, 0, "A\\x", 3},
		{"\\t\\n", UNESCAPE_SPACE, 0, "\t\n", 2},
		{"\\\"\\\\\\a\\e", UNESCAPE_SPECIAL, 0, "\"\\\a\x1b", 4},
		{"\\n", UNESCAPE_OCTAL, 0, "\\n", 2}, // a class not asked for stays
		{"\\q", UNESCAPE_ANY, 0, "\\q", 2},
		{"abcdef", UNESCAPE_ANY, 4, "abc", 3}, // room for three and the NUL
		{"ab\\n", UNESCAPE_ANY, 4, "ab\\", 3}, // no room for the escape's result
	};
	for (const auto &c : cases) {
		t->context = c.src;
		char src[16], dst[16];
		strscpy(src, c.src, sizeof src);
		EXPECT_EQ(string_unescape(src, dst, c.size, c.flags), c.len);
		EXPECT_EQ(memcmp(dst, c.out, size_t(c.len) + 1), 0);
	}
	char inplace[] = "x\\ty";
	EXPECT_EQ(string_unescape_any_inplace(inplace), 3);
	EXPECT_STREQ(inplace, "x\ty");
}

OVTEST(string_helpers, quoted_copies_and_formatted_strings)
{
	char *q = kstrdup_quotable("a\tb\"c\\", GFP_KERNEL);
	EXPECT_STREQ(q, "a\\x09b\\x22c\\x5c");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);

	char **arr = static_cast<char **>(kmalloc(2 * sizeof(char *), GFP_KERNEL));
	arr[0] = kasprintf(GFP_KERNEL, "%d-%s", 42, "x");
	arr[1] = kasprintf(GFP_KERNEL, "%s", "");
	EXPECT_STREQ(arr[0], "42-x");
	EXPECT_STREQ(arr[1], "");
	kfree_strarray(arr, 2);
	kfree_strarray(nullptr, 3);
}

namespace {
const char *vconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}
} // namespace

OVTEST(string_helpers, constant_copies_share_read_only_text)
{
	static const char literal[] = "read only";
	const char *p = vconst(literal);
	EXPECT_EQ(p, literal);
	p = vconst("%s", literal);
	EXPECT_EQ(p, literal);
	char writable[] = "on the stack";
	p = vconst("%s", writable);
	EXPECT_NE(p, writable);
	EXPECT_STREQ(p, writable);
	kfree_const(p);
	p = vconst("%d", 7);
	EXPECT_STREQ(p, "7");
	kfree_const(p);
}

OVTEST(string_helpers, logged_hex_dump_rows)
{
	u8 data[20];
	for (unsigned i = 0; i < sizeof data; i++)
		data[i] = u8(0x40 + i);
	ovtest_capture_start();
	print_hex_dump(KERN_INFO, "hx: ", DUMP_PREFIX_OFFSET, 16, 4, data, sizeof data, true);
	print_hex_dump(KERN_INFO, "hy: ", DUMP_PREFIX_NONE, 16, 1, data, 3, false);
	ovtest_capture_stop();
	EXPECT_LOGGED("hx: 00000000: 43424140 47464544 4b4a4948 4f4e4d4c  @ABCDEFGHIJKLMNO\n");
	EXPECT_LOGGED("hx: 00000010: 53525150                             PQRS\n");
	EXPECT_LOGGED("hy: 40 41 42\n");
}

OVTEST(seq_buf, terminator_and_overflow_rules)
{
	char buf[4];
	struct seq_buf s;
	seq_buf_init(&s, buf, sizeof buf);
	EXPECT_EQ(seq_buf_puts(&s, "abcd"), -1); // with its NUL it does not fit
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_puts(&s, "ab"), 0);
	EXPECT_EQ(s.len, 2u);
	EXPECT_EQ(seq_buf_printf(&s, "c"), 0);
	// Three characters in four bytes: printf needs room for a terminator,
	// putc does not.
	EXPECT_EQ(seq_buf_printf(&s, "d"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_used(&s), 4u);
	s.len = 3;
	EXPECT_EQ(seq_buf_putc(&s, 'd'), 0);
	EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
	EXPECT_EQ(seq_buf_putc(&s, 'e'), -1);
	EXPECT_EQ(s.len, 5u);
}

OVTEST(seq_buf, hex_memory_and_copies_out)
{
	char buf[64];
	struct seq_buf s;
	seq_buf_init(&s, buf, sizeof buf);
	static const u8 mem[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(seq_buf_putmem_hex(&s, mem, sizeof mem), 0);
	EXPECT_EQ(memcmp(buf, "0807060504030201 0a09 ", 22), 0);
	EXPECT_EQ(s.len, 22u);

	char out[16];
	EXPECT_EQ(seq_buf_to_user(&s, ovtest_user(out), 16), 16);
	EXPECT_EQ(memcmp(out, "0807060504030201", 16), 0);
	EXPECT_EQ(seq_buf_to_user(&s, ovtest_user(out), 16), 6);
	EXPECT_EQ(seq_buf_to_user(&s, ovtest_user(out), 16), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, ovtest_user(out), 0), 0);

	// A hex dump stops at the first row that does not fit.
	char small[40];
	seq_buf_init(&s, small, sizeof small);
	static const u8 rows[32] = {};
	EXPECT_EQ(seq_buf_hex_dump(&s, "p ", DUMP_PREFIX_OFFSET, 16, 1, rows, sizeof rows, false), -1);
	seq_buf_init(&s, buf, sizeof buf);
	EXPECT_EQ(seq_buf_hex_dump(&s, "p ", DUMP_PREFIX_NONE, 16, 8, rows, 8, false), 0);
	EXPECT_EQ(memcmp(buf, "p 0000000000000000\n", 19), 0);
}
