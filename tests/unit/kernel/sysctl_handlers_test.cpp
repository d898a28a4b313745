// The generic sysctl value handlers, driven the way the /proc/sys files
// drive them (a NUL-terminated kernel buffer, a length and a position):
// partial vectors and the length they report, malformed and out-of-range
// numbers, the write-position rule for numbers and strings, the unit
// conversions, unsigned and byte values, bitmaps as range lists, and an
// unsigned long scaled past its range.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {

char buf[4200];

// Writes text at pos; *used gets the length the handler reports.
int write_at(struct ctl_table *row, const char *text, loff_t pos = 0, size_t *used = nullptr, loff_t *end = nullptr)
{
	size_t len = strlen(text);
	memcpy(buf, text, len + 1);
	int r = row->proc_handler(row, 1, buf, &len, &pos);
	if (used)
		*used = len;
	if (end)
		*end = pos;
	return r;
}

// The text a read at pos gives ("" for nothing), or "error".
const char *read_at(struct ctl_table *row, loff_t pos = 0, size_t size = 64)
{
	static char out[128];
	memset(buf, 0, sizeof(buf));
	size_t len = size;
	int r = row->proc_handler(row, 0, buf, &len, &pos);
	if (r)
		return "error";
	memcpy(out, buf, len);
	out[len] = 0;
	return out;
}

struct strict_mode {
	int saved = sysctl_writes_strict;
	explicit strict_mode(int mode) { sysctl_writes_strict = mode; }
	~strict_mode() { sysctl_writes_strict = saved; }
};

int ints[3];
int lo = -5, hi = 100;
struct ctl_table int_row = {
	.procname = "ints", .data = ints, .maxlen = 2 * sizeof(int), .mode = 0644, .proc_handler = proc_dointvec};
struct ctl_table minmax_row = {.procname = "mm",
			       .data = ints,
			       .maxlen = 3 * sizeof(int),
			       .mode = 0644,
			       .proc_handler = proc_dointvec_minmax,
			       .extra1 = &lo,
			       .extra2 = &hi};

} // namespace

// Elements are stored one by one up to the vector's end or the first bad
// number; the reported length stops where parsing stopped.
OVTEST(sysctl_handlers, integer_vectors)
{
	static const struct {
		struct ctl_table *row;
		const char *text;
		int result;
		int a, b, c;
		size_t used;
	} cases[] = {
		{&int_row, "10 20 30\n", 0, 10, 20, 7, 6},
		{&int_row, "  4\t5\n", 0, 4, 5, 7, 6},
		{&int_row, "12abc", -EINVAL, 7, 7, 7, 0},
		{&int_row, "-0\n", 0, 0, 7, 7, 3},
		{&int_row, "2147483648", -EINVAL, 7, 7, 7, 0},
		{&int_row, "-2147483648", 0, int(0x80000000U), 7, 7, 11},
		{&int_row, "0x10 010", 0, 16, 8, 7, 8},
		{&int_row, "\n\n", -EINVAL, 7, 7, 7, 0},
		{&int_row, "-", -EINVAL, 7, 7, 7, 0},
		// 21 digits fill the parse window: refused, not cut.
		{&int_row, "000000000000000000001", -EINVAL, 7, 7, 7, 0},
		{&minmax_row, "1 101 3", -EINVAL, 1, 7, 7, 0},
		{&minmax_row, "-5 100 -6", -EINVAL, -5, 100, 7, 0},
		{&minmax_row, "-5 100 0\n", 0, -5, 100, 0, 9},
	};
	for (const auto &c : cases) {
		ints[0] = ints[1] = ints[2] = 7;
		size_t used = 99;
		int r = write_at(c.row, c.text, 0, &used);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(ints[0], c.a);
		EXPECT_EQ(ints[1], c.b);
		EXPECT_EQ(ints[2], c.c);
		if (!c.result)
			EXPECT_EQ(used, c.used);
		if (r != c.result || ints[0] != c.a || ints[1] != c.b)
			ovtest_printf("  case \"%s\"\n", c.text);
	}

	ints[0] = 1;
	ints[1] = -2;
	ints[2] = 3;
	EXPECT_STREQ(read_at(&minmax_row), "1\t-2\t3\n");
	EXPECT_STREQ(read_at(&minmax_row, 3), "");
	// A buffer too short for everything gets what fits, no newline.
	EXPECT_STREQ(read_at(&minmax_row, 0, 4), "1\t-2");
}

// Strict mode ignores a number written past position 0 but continues a
// string there; warn mode takes the number from the start, once warned.
OVTEST(sysctl_handlers, write_position)
{
	char str[8] = "abc";
	struct ctl_table str_row = {
		.procname = "s", .data = str, .maxlen = sizeof(str), .mode = 0644, .proc_handler = proc_dostring};
	{
		strict_mode m(SYSCTL_WRITES_STRICT);
		ints[0] = 1;
		loff_t end;
		size_t used;
		EXPECT_EQ(write_at(&int_row, "5", 3, &used, &end), 0);
		EXPECT_EQ(ints[0], 1);
		EXPECT_EQ(end, 4);
		EXPECT_EQ(write_at(&str_row, "de\n", 3), 0);
		EXPECT_STREQ(str, "abcde");
		// Past the end of the string nothing happens.
		EXPECT_EQ(write_at(&str_row, "x", 7, nullptr, &end), 0);
		EXPECT_STREQ(str, "abcde");
		EXPECT_EQ(end, 7);
		// Cut at maxlen - 1, stopped at a newline.
		EXPECT_EQ(write_at(&str_row, "0123456789"), 0);
		EXPECT_STREQ(str, "0123456");
		EXPECT_EQ(write_at(&str_row, "ab\ncd"), 0);
		EXPECT_STREQ(str, "ab");
		EXPECT_STREQ(read_at(&str_row), "ab\n");
		EXPECT_STREQ(read_at(&str_row, 1), "b\n");
		EXPECT_STREQ(read_at(&str_row, 3), "");
		EXPECT_STREQ(read_at(&str_row, 0, 2), "ab");
	}
	{
		strict_mode m(SYSCTL_WRITES_WARN);
		ovtest_capture_start();
		EXPECT_EQ(write_at(&int_row, "5", 3), 0);
		ovtest_capture_stop();
		EXPECT_EQ(ints[0], 5);
		EXPECT_LOGGED(" when file position was not 0!");
		strscpy(str, "abc", sizeof(str));
		EXPECT_EQ(write_at(&str_row, "xy", 2), 0);
		EXPECT_STREQ(str, "xy");
	}
	{
		strict_mode m(SYSCTL_WRITES_LEGACY);
		EXPECT_EQ(write_at(&int_row, "6", 9), 0);
		EXPECT_EQ(ints[0], 6);
	}
}

// Jiffies shown in seconds, user ticks and milliseconds; the write limits
// keep the product within an int.
OVTEST(sysctl_handlers, jiffies_units)
{
	int j = 1000;
	unsigned long lj = 250;
	unsigned long ms_min = 25, ms_max = 2500;
	struct ctl_table rows[] = {
		{.procname = "s",
		 .data = &j,
		 .maxlen = sizeof(int),
		 .mode = 0644,
		 .proc_handler = proc_dointvec_jiffies},
		{.procname = "u",
		 .data = &j,
		 .maxlen = sizeof(int),
		 .mode = 0644,
		 .proc_handler = proc_dointvec_userhz_jiffies},
		{.procname = "m",
		 .data = &j,
		 .maxlen = sizeof(int),
		 .mode = 0644,
		 .proc_handler = proc_dointvec_ms_jiffies},
		{.procname = "l",
		 .data = &lj,
		 .maxlen = sizeof(long),
		 .mode = 0644,
		 .proc_handler = proc_doulongvec_ms_jiffies_minmax,
		 .extra1 = &ms_min,
		 .extra2 = &ms_max},
	};
	EXPECT_STREQ(read_at(&rows[0]), "4\n");
	EXPECT_STREQ(read_at(&rows[1]), "400\n");
	EXPECT_STREQ(read_at(&rows[2]), "4000\n");
	EXPECT_STREQ(read_at(&rows[3]), "1000\n");

	EXPECT_EQ(write_at(&rows[0], "8589935"), -EINVAL);
	EXPECT_EQ(j, 1000);
	EXPECT_EQ(write_at(&rows[0], "-8589934"), 0);
	EXPECT_EQ(j, -8589934 * 250);
	EXPECT_STREQ(read_at(&rows[0]), "-8589934\n");
	EXPECT_EQ(write_at(&rows[1], "858993401"), -EINVAL);
	EXPECT_EQ(write_at(&rows[1], "150"), 0);
	EXPECT_EQ(j, 375);
	EXPECT_EQ(write_at(&rows[2], "20"), 0);
	EXPECT_EQ(j, 5);

	// Milliseconds in, jiffies stored; the bounds are in jiffies.
	EXPECT_EQ(write_at(&rows[3], "2000"), 0);
	EXPECT_EQ(lj, 500UL);
	EXPECT_EQ(write_at(&rows[3], "20000"), -EINVAL);
	EXPECT_EQ(lj, 500UL);
}

// Unsigned longs: a negative number leaves its element, the next number
// goes to the next element; a scaled value past 32 bits is refused, not
// wrapped into a small one.
OVTEST(sysctl_handlers, unsigned_long_vectors)
{
	unsigned long v[3] = {1, 2, 3};
	struct ctl_table row = {
		.procname = "ul", .data = v, .maxlen = sizeof(v), .mode = 0644, .proc_handler = proc_doulongvec_minmax};
	EXPECT_EQ(write_at(&row, "-5 7 8\n"), 0);
	EXPECT_EQ(v[0], 1UL);
	EXPECT_EQ(v[1], 7UL);
	EXPECT_EQ(v[2], 8UL);
	EXPECT_STREQ(read_at(&row), "1\t7\t8\n");
	EXPECT_EQ(write_at(&row, "4294967295"), 0);
	EXPECT_EQ(v[0], 4294967295UL);
	EXPECT_EQ(write_at(&row, "4294967296"), -EINVAL);

	unsigned long lj = 250;
	struct ctl_table ms = {.procname = "ms",
			       .data = &lj,
			       .maxlen = sizeof(long),
			       .mode = 0644,
			       .proc_handler = proc_doulongvec_ms_jiffies_minmax};
	// 17179870 ms * 250 passes 2^32: stored wrapped it would be 0.
	EXPECT_EQ(write_at(&ms, "17179870"), -EINVAL);
	EXPECT_EQ(lj, 250UL);
	EXPECT_EQ(write_at(&ms, "17179868"), 0);
	EXPECT_EQ(lj, 4294967UL);
}

// One unsigned value: no sign, no arrays, bytes within 255.
OVTEST(sysctl_handlers, unsigned_and_byte_values)
{
	unsigned int u = 5, umin = 2, umax = 9;
	unsigned int two[2] = {};
	u8 byte = 3;
	unsigned int bmax = 200, bad_max = 256;
	bool flag = false;
	struct ctl_table u_row = {.procname = "u",
				  .data = &u,
				  .maxlen = sizeof(u),
				  .mode = 0644,
				  .proc_handler = proc_douintvec_minmax,
				  .extra1 = &umin,
				  .extra2 = &umax};
	struct ctl_table two_row = {
		.procname = "two", .data = two, .maxlen = sizeof(two), .mode = 0644, .proc_handler = proc_douintvec};
	struct ctl_table b_row = {.procname = "b",
				  .data = &byte,
				  .maxlen = 1,
				  .mode = 0644,
				  .proc_handler = proc_dou8vec_minmax,
				  .extra2 = &bmax};
	struct ctl_table bool_row = {
		.procname = "f", .data = &flag, .maxlen = sizeof(bool), .mode = 0644, .proc_handler = proc_dobool};
	static const struct {
		struct ctl_table *row;
		const char *text;
		int result;
	} cases[] = {
		{&u_row, "-1", -EINVAL},  {&u_row, "10", -EINVAL}, {&u_row, "1", -EINVAL},
		{&u_row, "  ", -EINVAL},  {&u_row, "9\n", 0},	   {&two_row, "1", -EINVAL},
		{&b_row, "201", -EINVAL}, {&b_row, "200", 0},	   {&bool_row, "-3", 0},
	};
	for (const auto &c : cases) {
		int r = write_at(c.row, c.text);
		EXPECT_EQ(r, c.result);
		if (r != c.result)
			ovtest_printf("  case \"%s\"\n", c.text);
	}
	EXPECT_EQ(u, 9U);
	EXPECT_STREQ(read_at(&u_row), "9\n");
	EXPECT_STREQ(read_at(&two_row), "error");
	EXPECT_EQ(byte, 200);
	EXPECT_STREQ(read_at(&b_row), "200\n");
	b_row.extra2 = &bad_max;
	EXPECT_EQ(write_at(&b_row, "1"), -EINVAL);
	EXPECT_EQ(byte, 200);
	EXPECT_TRUE(flag);
	EXPECT_STREQ(read_at(&bool_row), "1\n");
	EXPECT_EQ(write_at(&bool_row, "0"), 0);
	EXPECT_FALSE(flag);
}

// Bitmaps read as ranges; a write at 0 replaces, past 0 adds; an index at
// or past the length, a reversed range or a negative one is refused.
OVTEST(sysctl_handlers, bitmap_ranges)
{
	unsigned long bits[1] = {(1UL << 1) | (1UL << 2) | (1UL << 3) | (1UL << 9)};
	unsigned long *bitmap = bits;
	struct ctl_table row = {
		.procname = "bm", .data = &bitmap, .maxlen = 16, .mode = 0644, .proc_handler = proc_do_large_bitmap};
	EXPECT_STREQ(read_at(&row), "1-3,9\n");
	EXPECT_EQ(write_at(&row, "0-15"), 0);
	EXPECT_EQ(bits[0], 0xffffUL);
	EXPECT_EQ(write_at(&row, "2\n"), 0);
	EXPECT_EQ(bits[0], 1UL << 2);
	EXPECT_EQ(write_at(&row, "5,7-8", 1), 0);
	EXPECT_STREQ(read_at(&row), "2,5,7-8\n");
	static const char *const refused[] = {"16", "3-1", "-1", "1-16", "4x"};
	for (const char *text : refused) {
		EXPECT_EQ(write_at(&row, text), -EINVAL);
		EXPECT_EQ(bits[0], (1UL << 2) | (1UL << 5) | (1UL << 7) | (1UL << 8));
	}
	bits[0] = 0;
	EXPECT_STREQ(read_at(&row), "\n");
}
