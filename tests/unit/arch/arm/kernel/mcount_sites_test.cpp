// The tracer's stored call sites turned back into addresses: each word
// names its symbol counted on from the word before's, and a word naming
// a symbol past the symbol count stops the turn there, reading no offset
// past the table (here a guard word that would give itself away).
#include <asm/stored_tables.h>

#include "ovtest.h"

namespace {

constexpr u32 BASE = 0xc0008000;

// Three symbols, then what an offset read one past their end would find.
const u32 offsets[] = {0x100, 0x240, 0x1000, 0xdead0000};
constexpr u32 NSYMS = 3;

constexpr u32 site(u32 symbols_on, u32 words)
{
	return symbols_on << 8 | words;
}

struct sites_case {
	const char *name;
	u32 stored[4];
	u32 n;
	bool whole;
	u32 expect[4];
};

const sites_case cases[] = {
	{"every symbol, two sites in one",
	 {site(0, 1), site(0, 3), site(1, 0), site(1, 0xff)},
	 4,
	 true,
	 {BASE + 0x104, BASE + 0x10c, BASE + 0x240, BASE + 0x1000 + 0x3fc}},
	{"the last site names the symbol count",
	 {site(0, 2), site(2, 1), site(1, 4)},
	 3,
	 false,
	 {BASE + 0x108, BASE + 0x1004, site(1, 4)}},
	{"a jump past the count stops before the sites after it",
	 {site(1, 0), site(5, 0), site(0, 1)},
	 3,
	 false,
	 {BASE + 0x240, site(5, 0), site(0, 1)}},
	{"an empty table is whole", {}, 0, true, {}},
};

} // namespace

OVTEST(mcount_sites, turn_back_up_to_a_symbol_past_the_count)
{
	for (const auto &c : cases) {
		t->context = c.name;
		u32 table[5];
		for (u32 i = 0; i < c.n; i++)
			table[i] = c.stored[i];
		table[c.n] = 0x5a5a5a5a;
		EXPECT_EQ(restore_mcount_sites(table, table + c.n, offsets, NSYMS, BASE), c.whole);
		for (u32 i = 0; i < c.n; i++)
			EXPECT_EQ(table[i], c.expect[i]);
		EXPECT_EQ(table[c.n], 0x5a5a5a5aU);
	}
	t->context = nullptr;
}
