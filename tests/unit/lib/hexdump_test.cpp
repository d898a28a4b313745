// One row of a hex dump: group sizes read as little-endian integers, the
// fall-back to single bytes, the column of printable characters, and a
// buffer too small for the row.
#include "ovtest.h"

#include <ovrin/hexdump.h>
#include <ovrin/string.h>

OVTEST(hexdump, rows)
{
	static const unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
	static const unsigned char mixed[] = {'A', 'B', 'C', 1, 0xff};
	static unsigned char twenty[20];
	for (unsigned i = 0; i < sizeof twenty; i++)
		twenty[i] = (unsigned char)(0x30 + i);
	const struct row {
		const char *name;
		const unsigned char *data;
		size_t len;
		int rowsize, groupsize;
		bool ascii;
		size_t room;
		int result;
		const char *text;
	} rows[] = {
		{"bytes", mixed, 5, 16, 1, false, 64, 14, "41 42 43 01 ff"},
		{"5 bytes in 4s fall back to bytes", mixed, 5, 16, 4, false, 64, 14, "41 42 43 01 ff"},
		{"pairs", eight, 8, 16, 2, false, 64, 19, "0201 0403 0605 0807"},
		{"words", eight, 8, 16, 4, false, 64, 17, "04030201 08070605"},
		{"double words", eight, 8, 16, 8, false, 64, 16, "0807060504030201"},
		{"group of 3 is bytes", eight, 6, 16, 3, false, 64, 17, "01 02 03 04 05 06"},
		{"ascii column at 49", mixed, 5, 16, 1, true, 64, 54,
		 "41 42 43 01 ff                                   ABC.."},
		{"row size 20 is 16", twenty, 20, 20, 1, false, 64, 47,
		 "30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f"},
		{"too small: the length needed", mixed, 5, 16, 1, false, 6, 14, "41 42"},
		{"too small for words: cut", eight, 8, 16, 4, false, 12, 17, "04030201 08"},
		{"too small with ascii", mixed, 5, 16, 1, true, 20, 54, "41 42 43 01 ff     "},
		{"nothing", mixed, 0, 16, 1, true, 8, 0, ""},
	};
	for (const row &r : rows) {
		t->context = r.name;
		char line[80];
		memset(line, 'x', sizeof line);
		EXPECT_EQ(hex_dump_to_buffer(r.data, r.len, r.rowsize, r.groupsize, line, r.room, r.ascii), r.result);
		EXPECT_STREQ(line, r.text);
	}
	// No room at all: nothing written.
	char untouched = 'x';
	EXPECT_EQ(hex_dump_to_buffer(eight, 8, 16, 1, &untouched, 0, false), 23);
	EXPECT_EQ(untouched, 'x');
}
