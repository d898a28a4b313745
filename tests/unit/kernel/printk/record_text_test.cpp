// The text renderings of a record: plain lines with their syslog and time
// prefixes, cutting to the reader's buffer, and the extended format.
#include "ovtest.h"

#include <ovrin/string.h>

#include "log_fixture.h"

namespace {

printk_info make_info(unsigned level, unsigned facility, u64 ts_nsec, const char *text)
{
	printk_info info;
	memset(&info, 0, sizeof info);
	info.level = level & 7;
	info.facility = u8(facility);
	info.ts_nsec = ts_nsec;
	info.text_len = u16(strlen(text));
	return info;
}

} // namespace

OVTEST(record_text, plain_lines_with_prefixes)
{
	struct row {
		const char *name;
		const char *text;
		unsigned level, facility;
		u64 ts;
		bool syslog, time;
		const char *out;
	};
	static const row rows[] = {
		{"bare", "abc", 6, 0, 1234567891, false, false, "abc\n"},
		{"time", "abc", 6, 0, 1234567891, false, true, "[    1.234567] abc\n"},
		{"syslog and time", "abc", 6, 0, 1234567891, true, true, "<6>[    1.234567] abc\n"},
		{"syslog only: no space", "abc", 6, 0, 0, true, false, "<6>abc\n"},
		{"facility in syslog prefix", "x", 3, 1, 0, true, false, "<11>x\n"},
		{"every line prefixed", "a\nb", 6, 0, 0, true, false, "<6>a\n<6>b\n"},
		{"empty text", "", 4, 0, 0, true, false, "<4>\n"},
		{"trailing newline gives an empty line", "a\n", 4, 0, 0, true, false, "<4>a\n<4>\n"},
		{"wide seconds", "t", 0, 0, 123456789012345678ULL, false, true, "[123456789.012345] t\n"},
		{"zero time", "t", 0, 0, 0, false, true, "[    0.000000] t\n"},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		char buf[128];
		strscpy(buf, r.text, sizeof buf);
		printk_info info = make_info(r.level, r.facility, r.ts, r.text);
		printk_record rec;
		prb_rec_init_rd(&rec, &info, buf, sizeof buf);
		size_t len = record_print_text(&rec, r.syslog, r.time);
		EXPECT_STREQ(buf, r.out);
		EXPECT_EQ(len, strlen(r.out));
		// The size a reader reserves for it is exact.
		unsigned lines = 1;
		for (const char *p = r.text; *p; p++)
			lines += *p == '\n';
		EXPECT_EQ(get_record_print_text_size(&info, lines, r.syslog, r.time), len);
	}
}

OVTEST(record_text, small_buffer_cuts_and_drops_what_does_not_fit)
{
	struct row {
		const char *name;
		const char *text;
		unsigned size;
		const char *out;
	};
	static const row rows[] = {
		// Prefix 3 + line + newline + zero must fit.
		{"cut after first line", "ab\ncdefghijklmn", 16, "<6>ab\n"},
		{"single line cut is dropped", "abcdefghijklmnop", 16, ""},
		{"exact fit", "abcdefghij", 15, "<6>abcdefghij\n"},
		{"one short", "abcdefghij", 14, ""},
		{"second line cut", "ab\ncd\nefghijkl", 14, "<6>ab\n<6>cd\n"},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		char buf[32];
		memset(buf, '#', sizeof buf);
		memcpy(buf, r.text, strlen(r.text) < r.size ? strlen(r.text) : r.size);
		printk_info info = make_info(6, 0, 0, r.text);
		printk_record rec;
		prb_rec_init_rd(&rec, &info, buf, r.size);
		size_t len = record_print_text(&rec, true, false);
		EXPECT_EQ(len, strlen(r.out));
		EXPECT_LT(len, size_t(r.size));
		EXPECT_STREQ(buf, r.out);
		EXPECT_EQ(buf[r.size], '#'); // nothing written past the buffer
	}
}

OVTEST(record_text, extended_header_and_escaped_body)
{
	printk_info info = make_info(3, 0, 1234567891, "");
	info.seq = 5;
	info.flags = LOG_CONT;
	char buf[128];

	size_t n = info_print_ext_header(buf, sizeof buf, &info);
	EXPECT_STREQ(buf, "3,5,1234567,c;");
	EXPECT_EQ(n, 14u);

	info.flags = LOG_NEWLINE;
	info.facility = 1;
	info.level = 6;
	info_print_ext_header(buf, sizeof buf, &info);
	EXPECT_STREQ(buf, "14,5,1234567,-;");

	char text[] = "a\\b\x01\xc3~ \x7f";
	n = msg_print_ext_body(buf, sizeof buf, text, strlen(text), nullptr);
	buf[n] = 0;
	EXPECT_STREQ(buf, "a\\x5cb\\x01\\xc3~ \\x7f\n");

	dev_printk_info dev;
	memset(&dev, 0, sizeof dev);
	strscpy(dev.subsystem, "net", sizeof dev.subsystem);
	strscpy(dev.device, "n2\n", sizeof dev.device);
	char plain[] = "up";
	n = msg_print_ext_body(buf, sizeof buf, plain, 2, &dev);
	buf[n] = 0;
	EXPECT_STREQ(buf, "up\n SUBSYSTEM=net\n DEVICE=n2\\x0a\n");

	// An empty field is left out.
	dev.subsystem[0] = 0;
	n = msg_print_ext_body(buf, sizeof buf, plain, 2, &dev);
	buf[n] = 0;
	EXPECT_STREQ(buf, "up\n DEVICE=n2\\x0a\n");

	// Output stops silently at the buffer end.
	char small[6];
	char longer[] = "abcdefgh";
	EXPECT_EQ(msg_print_ext_body(small, sizeof small, longer, 8, nullptr), 6u);
	EXPECT_EQ(memcmp(small, "abcdef", 6), 0);
}
