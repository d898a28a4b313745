// The kernel symbol table of the test image: addresses print as symbols
// (inside a function, at an alias, just past a function, in the vectors
// page, outside any), names find addresses, every symbol of the table
// round-trips, the /proc/kallsyms listing and its address hiding, and the
// text tests.
#include "ovtest.h"
#include "kallsyms_fixture.h"
#include "../../../kernel/kallsyms_internal.h"

#include <asm/extable.h>
#include <asm/pgtable.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/kallsyms.h>
#include <ovrin/perf_event.h>
#include <ovrin/sections.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

OVTEST(kallsyms, addresses_print_as_symbols)
{
	struct row {
		unsigned long addr;
		const char *fmt, *want;
	};
	const unsigned long a = (unsigned long)ksymtest_a, b = (unsigned long)ksymtest_b, local = ksymtest_local_addr();
	const row rows[] = {
		{a, "%pS", "ksymtest_a+0x0/0x40"},
		{a + 0x3c, "%pS", "ksymtest_a+0x3c/0x40"},
		// Two names for one address: the first in table order.
		{(unsigned long)ksymtest_b_alias, "%pS", "ksymtest_b+0x0/0x20"},
		{b + 4, "%ps", "ksymtest_b"},
		{local + 4, "%pS", "ksymtest_local+0x4/0x10"},
		// A return address just past a function still names it.
		{local, "%pB", "ksymtest_b+0x20/0x20"},
		{local + 4, "%pB", "ksymtest_local+0x4/0x10"},
		{(unsigned long)ksymtest_init + 4, "%pS", "ksymtest_init+0x4/0x"},
		// The vectors page is looked up at its image.
		{VECTORS_BASE + 4, "%pS", "__vectors_start+0x4/0x20"},
		{0x1000, "%pS", "0x1000"},
		{0x1000, "%pB", "0x1000"},
	};
	for (const row &r : rows) {
		char got[KSYM_SYMBOL_LEN];
		snprintf(got, sizeof got, r.fmt, reinterpret_cast<void *>(r.addr));
		t->context = r.want;
		EXPECT_TRUE(strncmp(got, r.want, strlen(r.want)) == 0);
	}
	t->context = nullptr;
	// Past the text (the read-only data) lies in no symbol.
	char got[KSYM_SYMBOL_LEN], want[32];
	snprintf(got, sizeof got, "%pS", _etext + 0x20);
	snprintf(want, sizeof want, "0x%lx", (unsigned long)_etext + 0x20);
	EXPECT_STREQ(got, want);
}

OVTEST(kallsyms, lookups_by_name_and_by_address)
{
	const unsigned long b = (unsigned long)ksymtest_b, local = ksymtest_local_addr();
	EXPECT_EQ(kallsyms_lookup_name("ksymtest_b_alias"), b);
	EXPECT_EQ(kallsyms_lookup_name("ksymtest_local"), local);
	EXPECT_EQ(kallsyms_lookup_name("ksymtest_init"), (unsigned long)ksymtest_init);
	EXPECT_EQ(kallsyms_lookup_name("kallsyms_lookup_name"), (unsigned long)kallsyms_lookup_name);
	EXPECT_EQ(kallsyms_lookup_name("ksymtest_"), 0ul);
	EXPECT_EQ(kallsyms_lookup_name("no_such_symbol"), 0ul);
	EXPECT_EQ(kallsyms_lookup_name(""), 0ul);

	char name[KSYM_NAME_LEN], mod[KSYM_NAME_LEN];
	unsigned long size = 0, offset = 0;
	char *modname = mod;
	EXPECT_STREQ(kallsyms_lookup(b + 0x1f, &size, &offset, &modname, name), "ksymtest_b");
	EXPECT_EQ(size, 0x20ul);
	EXPECT_EQ(offset, 0x1ful);
	EXPECT_TRUE(modname == nullptr);
	EXPECT_TRUE(kallsyms_lookup(0x1000, &size, &offset, &modname, name) == nullptr);

	EXPECT_EQ(lookup_symbol_name(local + 8, name), 0);
	EXPECT_STREQ(name, "ksymtest_local");
	EXPECT_EQ(lookup_symbol_name(0x1000, name), -ERANGE);
	EXPECT_STREQ(name, "");
	EXPECT_EQ(lookup_symbol_attrs((unsigned long)ksymtest_a + 0x10, &size, &offset, mod, name), 0);
	EXPECT_STREQ(name, "ksymtest_a");
	EXPECT_STREQ(mod, "");
	EXPECT_EQ(size, 0x40ul);
	EXPECT_EQ(offset, 0x10ul);
	EXPECT_EQ(lookup_symbol_attrs(0x1000, &size, &offset, mod, name), -ERANGE);

	EXPECT_TRUE(kallsyms_lookup_size_offset(local, &size, &offset));
	EXPECT_EQ(size, 0x10ul);
	EXPECT_EQ(offset, 0ul);
	EXPECT_FALSE(kallsyms_lookup_size_offset(0x1000, &size, &offset));
}

namespace {

struct walk_state {
	unsigned long count, prev, errors, stop_at;
	char prev_name[KSYM_NAME_LEN];
};

// Every symbol in table order: addresses never go down, and looking the
// address up again gives the first name there.
int check_symbol(void *data, const char *name, struct module *mod, unsigned long addr)
{
	auto *w = static_cast<walk_state *>(data);
	char found[KSYM_NAME_LEN];
	unsigned long size, offset;
	const char *got = kallsyms_lookup(addr, &size, &offset, nullptr, found);
	const bool alias = w->count && addr == w->prev;
	if (mod || !name[0] || (w->count && addr < w->prev) || !got || offset != 0 ||
	    strcmp(got, alias ? w->prev_name : name) != 0)
		w->errors++;
	// The first of a name lies no later than any other of that name.
	if (w->count % 64 == 0) {
		unsigned long first = kallsyms_lookup_name(name);
		if (!first || first > addr)
			w->errors++;
	}
	if (!alias)
		strcpy(w->prev_name, name);
	w->prev = addr;
	return ++w->count == w->stop_at ? 42 : 0;
}

} // namespace

OVTEST(kallsyms, every_symbol_round_trips)
{
	static walk_state w;
	w = {};
	EXPECT_EQ(kallsyms_on_each_symbol(check_symbol, &w), 0);
	EXPECT_EQ(w.count, (unsigned long)kallsyms_num_syms);
	EXPECT_EQ(w.errors, 0ul);
	EXPECT_GT(w.count, 1000ul);
	w = {};
	w.stop_at = 10;
	EXPECT_EQ(kallsyms_on_each_symbol(check_symbol, &w), 42);
	EXPECT_EQ(w.count, 10ul);
}

OVTEST(kallsyms, show_value_follows_kptr_restrict)
{
	struct row {
		int restrict_level, paranoid;
		bool syslog, shown;
	};
	static const row rows[] = {
		{0, 1, false, true}, {0, 2, false, false}, {0, 2, true, true},	 {1, -1, false, false},
		{1, 3, true, true},  {2, -1, true, false}, {3, -1, true, false},
	};
	const int keep_restrict = kptr_restrict, keep_paranoid = sysctl_perf_event_paranoid;
	for (const row &r : rows) {
		struct cred c = {};
		c.cap_effective.val = r.syslog ? 1ULL << CAP_SYSLOG : ~(1ULL << CAP_SYSLOG);
		kptr_restrict = r.restrict_level;
		sysctl_perf_event_paranoid = r.paranoid;
		EXPECT_EQ(kallsyms_show_value(&c), r.shown);
	}
	kptr_restrict = keep_restrict;
	sysctl_perf_event_paranoid = keep_paranoid;
}

namespace {

int find_index(void *data, const char *name, struct module *, unsigned long)
{
	auto *w = static_cast<walk_state *>(data);
	if (strcmp(name, "ksymtest_a") == 0)
		return 1;
	w->count++;
	return 0;
}

// The listing's lines from position pos on, n of them, as a reader sees them.
const char *list(struct kallsym_iter *iter, loff_t pos, int n)
{
	static char text[512];
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof text;
	m.private_ = iter;
	void *p = s_start(&m, &pos);
	for (int i = 0; i < n && p; i++) {
		s_show(&m, p);
		p = s_next(&m, p, &pos);
	}
	s_stop(&m, p);
	text[m.count < m.size ? m.count : m.size - 1] = '\0';
	return text;
}

} // namespace

OVTEST(kallsyms, proc_listing_hides_values_without_the_right)
{
	static walk_state w;
	w = {};
	ASSERT_EQ(kallsyms_on_each_symbol(find_index, &w), 1);
	const loff_t first = (loff_t)w.count;

	static struct kallsym_iter iter;
	iter = {};
	kallsyms_reset_iter(&iter, 0);
	iter.show_value = 1;
	char want[256];
	const unsigned long a = (unsigned long)ksymtest_a, b = (unsigned long)ksymtest_b;
	snprintf(want, sizeof want,
		 "%08lx T ksymtest_a\n%08lx T ksymtest_b\n%08lx T ksymtest_b_alias\n"
		 "%08lx t ksymtest_local\n%08lx T ksymtest_end\n",
		 a, b, b, b + 0x20, b + 0x30);
	EXPECT_STREQ(list(&iter, first, 5), want);

	iter.show_value = 0;
	EXPECT_STREQ(list(&iter, first, 2), "00000000 T ksymtest_a\n00000000 T ksymtest_b\n");

	// A position far from the last one read starts again from its marker.
	iter.show_value = 1;
	list(&iter, 0, 1);
	snprintf(want, sizeof want, "%08lx T ksymtest_a\n", a);
	EXPECT_STREQ(list(&iter, first, 1), want);

	// Past the image's symbols there are no modules or trampolines.
	EXPECT_STREQ(list(&iter, (loff_t)kallsyms_num_syms, 1), "");
	EXPECT_EQ(iter.pos_mod_end, (loff_t)kallsyms_num_syms);
}

OVTEST(kallsyms, text_and_data_tests)
{
	EXPECT_TRUE(core_kernel_text((unsigned long)ksymtest_a));
	EXPECT_TRUE(kernel_text_address((unsigned long)ksymtest_end));
	EXPECT_TRUE(func_ptr_is_kernel_text((void *)ksymtest_b));
	EXPECT_FALSE(core_kernel_text((unsigned long)&main_extable_sort_needed));
	EXPECT_TRUE(core_kernel_data((unsigned long)&main_extable_sort_needed));
	EXPECT_FALSE(core_kernel_data((unsigned long)ksymtest_a));
	EXPECT_FALSE(kernel_text_address(0x1000));
	EXPECT_FALSE(__kernel_text_address((unsigned long)_etext + 0x20));
}
