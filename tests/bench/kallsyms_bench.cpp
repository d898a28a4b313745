// The symbol table: naming a code address, which every "%pS" pays for
// (binary search over the offsets, then up to 255 names skipped from a
// marker and one name expanded).
#include "bench.h"

#include <ovrin/kallsyms.h>

namespace {

constexpr unsigned SPREAD = 64;

struct spread {
	unsigned long total, seen, n;
	bool due;
	unsigned long addrs[SPREAD];
};

int count(void *data, const char *, struct module *, unsigned long)
{
	static_cast<spread *>(data)->total++;
	return 0;
}

// Addresses spread evenly over the table, each inside its symbol.  A
// symbol whose address + 4 names nothing (the section markers at the end
// of the text, code placed after it) passes its turn to the next one.
int pick(void *data, const char *, struct module *, unsigned long addr)
{
	auto *s = static_cast<spread *>(data);
	unsigned long size, offset;
	if (s->seen++ % (s->total / SPREAD + 1) == 0)
		s->due = true;
	if (s->due && s->n < SPREAD && kallsyms_lookup_size_offset(addr + 4, &size, &offset)) {
		s->addrs[s->n++] = addr + 4;
		s->due = false;
	}
	return 0;
}

} // namespace

OVTEST(bench, kallsyms_lookup)
{
	static spread s;
	s = {};
	kallsyms_on_each_symbol(count, &s);
	kallsyms_on_each_symbol(pick, &s);
	ASSERT_TRUE(s.n > SPREAD / 2);

	constexpr unsigned rounds = 4;
	char name[KSYM_NAME_LEN];
	unsigned long size, offset, found = 0;
	char *modname;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned long i = 0; i < s.n; i++)
			found += kallsyms_lookup(s.addrs[i], &size, &offset, &modname, name) != nullptr;
	ovbench_stop("kallsyms_lookup.address", rounds * s.n, "lookup");
	ovbench_keep(found);
	EXPECT_EQ(found, rounds * s.n);

	char buf[KSYM_SYMBOL_LEN];
	int len = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned long i = 0; i < s.n; i++)
			len += sprint_symbol(buf, s.addrs[i]);
	ovbench_stop("sprint_symbol.address", rounds * s.n, "symbol");
	ovbench_keep(len);
	EXPECT_GT(len, 0);
}
