// BUG and WARN sites found through a BUG table, the exception tables'
// sort, search and trim, and the stack-dump header.
#include "ovtest.h"

#include <asm/extable.h>
#include <ovrin/bug.h>
#include <ovrin/mmzone.h>
#include <ovrin/module.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Words that hold the BUG instruction, standing for BUG sites; the last
// word is not one.
u32 sites[6] = {BUG_INSTR_VALUE, BUG_INSTR_VALUE, BUG_INSTR_VALUE, BUG_INSTR_VALUE, BUG_INSTR_VALUE, 0xe1a00000};

unsigned long site(int i)
{
	return reinterpret_cast<unsigned long>(&sites[i]);
}

// A BUG table of its own, as a loaded module would carry.
class module_table {
public:
	module_table()
	{
		entries_[0] = {site(0), "drivers/x.c", 12, 0};
		entries_[1] = {site(1), nullptr, 0, 0};
		entries_[2] = {site(2), "fs/w.c", 7, BUGFLAG_WARNING | BUGFLAG_TAINT(TAINT_WARN)};
		entries_[3] = {site(3), "fs/once.c", 9, BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN)};
		entries_[4] = {site(4), "mm/quiet.c", 3, BUGFLAG_NO_CUT_HERE};
		entries_[5] = {site(5), "mm/notbug.c", 4, 0};
		mod_.bug_table = entries_;
		mod_.num_bugs = 6;
		module_bug_add(&mod_);
	}
	~module_table() { module_bug_remove(&mod_); }
	struct bug_entry &entry(int i) { return entries_[i]; }

private:
	struct bug_entry entries_[6];
	struct module mod_ = {};
};

// Leaves the taint and warning state as it found it.
class taint_keep {
public:
	taint_keep() : taint_(tainted_mask), warns_(warn_count) {}
	~taint_keep()
	{
		tainted_mask = taint_;
		warn_count = warns_;
	}

private:
	unsigned long taint_;
	int warns_;
};

} // namespace

OVTEST(bug_table, bug_sites_report_file_and_line)
{
	module_table m;
	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(0), nullptr), BUG_TRAP_TYPE_BUG);
	ovtest_capture_stop();
	EXPECT_LOGGED("------------[ cut here ]------------\nkernel BUG at drivers/x.c:12!\n");

	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(1), nullptr), BUG_TRAP_TYPE_BUG);
	ovtest_capture_stop();
	EXPECT_LOGGED("Kernel BUG at ");
	EXPECT_LOGGED(" [verbose debug info unavailable]\n");

	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(4), nullptr), BUG_TRAP_TYPE_BUG);
	ovtest_capture_stop();
	EXPECT_LOGGED("kernel BUG at mm/quiet.c:3!\n");
	EXPECT_FALSE(ovtest_captured_contains("cut here"));
}

OVTEST(bug_table, not_a_bug_site)
{
	module_table m;
	static u32 unlisted = BUG_INSTR_VALUE;
	ovtest_capture_start();
	// The word is not the BUG instruction, although the table lists it.
	EXPECT_EQ(report_bug(site(5), nullptr), BUG_TRAP_TYPE_NONE);
	// The BUG instruction, but in no table.
	EXPECT_EQ(report_bug(reinterpret_cast<unsigned long>(&unlisted), nullptr), BUG_TRAP_TYPE_NONE);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("BUG"));
	EXPECT_TRUE(find_bug(reinterpret_cast<unsigned long>(&unlisted)) == nullptr);
	EXPECT_TRUE(find_bug(site(0)) == &m.entry(0));
}

OVTEST(bug_table, the_image_table_lists_real_sites)
{
	ASSERT_TRUE(__stop___bug_table - __start___bug_table > 0);
	const struct bug_entry *b = __start___bug_table;
	EXPECT_TRUE(find_bug(b->bug_addr) == b);
	EXPECT_TRUE(is_valid_bugaddr(b->bug_addr));
	EXPECT_TRUE(b->file != nullptr);
}

OVTEST(bug_table, warnings_and_once_warnings)
{
	module_table m;
	taint_keep keep;
	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(2), nullptr), BUG_TRAP_TYPE_WARN);
	ovtest_capture_stop();
	EXPECT_LOGGED("------------[ cut here ]------------\nWARNING: CPU: 0 PID: 0 at fs/w.c:7 ");
	EXPECT_EQ(test_taint(TAINT_WARN), 1);

	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(3), nullptr), BUG_TRAP_TYPE_WARN);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING: CPU: 0 PID: 0 at fs/once.c:9 ");
	EXPECT_TRUE(m.entry(3).flags & BUGFLAG_DONE);

	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(3), nullptr), BUG_TRAP_TYPE_WARN);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("once.c"));

	generic_bug_clear_once();
	EXPECT_FALSE(m.entry(3).flags & BUGFLAG_DONE);
	ovtest_capture_start();
	EXPECT_EQ(report_bug(site(3), nullptr), BUG_TRAP_TYPE_WARN);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING: CPU: 0 PID: 0 at fs/once.c:9 ");
}

OVTEST(bug_table, newest_module_table_is_searched_first)
{
	module_table older;
	module_table newer;
	EXPECT_TRUE(find_bug(site(0)) == &newer.entry(0));
}

// ---------------------------------------------------------------------------

namespace {

struct extable_case {
	const char *row;
	unsigned long value;
	int index; // -1: none
};

} // namespace

OVTEST(extable, sort_then_search_exact_matches)
{
	struct exception_table_entry t_[] = {
		{0x9000, 1}, {0x1000, 2}, {0x5000, 3}, {0x3000, 4}, {0x7000, 5}, {0x2000, 6},
	};
	sort_extable(t_, t_ + ARRAY_SIZE(t_));
	for (size_t i = 1; i < ARRAY_SIZE(t_); i++)
		EXPECT_LT(t_[i - 1].insn, t_[i].insn);
	EXPECT_EQ(t_[0].fixup, 2ul); // records move whole

	static const extable_case cases[] = {
		{"first", 0x1000, 0},	   {"middle", 0x5000, 3},   {"last", 0x9000, 5},
		{"below all", 0x0fff, -1}, {"between", 0x3004, -1}, {"above all", 0x9004, -1},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		const struct exception_table_entry *e = search_extable(t_, ARRAY_SIZE(t_), c.value);
		if (c.index < 0)
			EXPECT_TRUE(e == nullptr);
		else
			EXPECT_TRUE(e == &t_[c.index]);
	}
	t->context = "empty table";
	EXPECT_TRUE(search_extable(t_, 0, 0x1000) == nullptr);
}

OVTEST(extable, trim_drops_init_records_at_both_ends_only)
{
	// Init text 0x8000-0x8fff; core text elsewhere.
	struct exception_table_entry t_[] = {
		{0x8000, 0}, {0x8100, 0}, {0x2000, 0}, {0x8200, 0}, {0x3000, 0}, {0x8ffc, 0},
	};
	struct exception_table_entry *table = t_;
	unsigned count = ARRAY_SIZE(t_);
	trim_init_extable_range(&table, &count, 0x8000, 0x1000);
	EXPECT_TRUE(table == &t_[2]);
	EXPECT_EQ(count, 3u); // the one in the middle stays: only the ends are trimmed
	EXPECT_EQ(table[count - 1].insn, 0x3000ul);

	struct exception_table_entry all_init[] = {{0x8000, 0}, {0x8004, 0}};
	table = all_init;
	count = 2;
	trim_init_extable_range(&table, &count, 0x8000, 0x1000);
	EXPECT_EQ(count, 0u);
}

OVTEST(extable, image_table_is_searchable)
{
	ASSERT_TRUE(__stop___ex_table - __start___ex_table > 1);
	// The build sorted the table inside the image.
	EXPECT_EQ(main_extable_sort_needed, 0);
	for (const struct exception_table_entry *e = __start___ex_table; e < __stop___ex_table; e++) {
		const struct exception_table_entry *found = search_exception_tables(e->insn);
		ASSERT_TRUE(found != nullptr);
		EXPECT_EQ(found->fixup, e->fixup);
		if (e > __start___ex_table)
			EXPECT_LE(e[-1].insn, e->insn);
	}
	EXPECT_TRUE(search_exception_tables(0) == nullptr);
	EXPECT_TRUE(search_kernel_exception_table(__start___ex_table[0].insn + 1) == nullptr ||
		    __start___ex_table[1].insn == __start___ex_table[0].insn + 1);

	// A table the build left unsorted is sorted once, at start-up.
	auto *table = const_cast<struct exception_table_entry *>(__start___ex_table);
	const struct exception_table_entry first = table[0];
	table[0] = table[1];
	table[1] = first;
	main_extable_sort_needed = 1;
	ovtest_capture_start();
	sort_main_extable();
	ovtest_capture_stop();
	EXPECT_LOGGED("Sorting __ex_table...\n");
	EXPECT_EQ(main_extable_sort_needed, 0);
	EXPECT_LE(table[0].insn, table[1].insn);
	EXPECT_TRUE(search_exception_tables(first.insn) != nullptr);
	ovtest_capture_start();
	sort_main_extable();
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Sorting"));
}

// ---------------------------------------------------------------------------

OVTEST(dump_stack, header_names_task_and_hardware)
{
	char saved[sizeof dump_stack_arch_desc_str];
	memcpy(saved, dump_stack_arch_desc_str, sizeof saved);
	dump_stack_set_arch_desc("%s board rev %d", "Test", 2);
	ovtest_capture_start();
	dump_stack_print_info(KERN_DEFAULT);
	ovtest_capture_stop();
	EXPECT_LOGGED("CPU: 0 PID: 0 Comm: swapper ");
	EXPECT_LOGGED(" 5.10.0-0.tvn8.35-marvell #1\nHardware name: Test board rev 2\n");

	// Truncated to the 128-byte description.
	char longname[200];
	memset(longname, 'x', sizeof longname - 1);
	longname[sizeof longname - 1] = 0;
	dump_stack_set_arch_desc("%s", longname);
	EXPECT_EQ(strlen(dump_stack_arch_desc_str), 127u);

	dump_stack_arch_desc_str[0] = 0;
	ovtest_capture_start();
	dump_stack_print_info(KERN_DEFAULT);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Hardware name"));
	memcpy(dump_stack_arch_desc_str, saved, sizeof saved);
}

OVTEST(debug_locks, switched_off_once)
{
	const int saved = debug_locks, saved_silent = debug_locks_silent;
	const int saved_level = console_loglevel;
	debug_locks = 1;
	debug_locks_silent = 0;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_MOTORMOUTH);
	EXPECT_EQ(debug_locks_off(), 0); // already off

	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0); // switched off, silently
	EXPECT_EQ(debug_locks, 0);
	debug_locks = saved;
	debug_locks_silent = saved_silent;
	console_loglevel = saved_level;
}

OVTEST(bust_spinlocks, counts_nested_oopses)
{
	const int saved = oops_in_progress;
	bust_spinlocks(1);
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, saved + 2);
	bust_spinlocks(0);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, saved);
}

OVTEST(show_mem, summary_lines)
{
	ovtest_capture_start();
	show_mem(0, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("Mem-Info:\n");
	// The totals of the test image's zones: RAM present in every zone, the
	// high-memory and movable zones' share, reserved = present - managed.
	unsigned long present = 0, high = 0, managed = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		const struct zone *z = &contig_page_data.node_zones[i];
		present += z->present_pages;
		if (i != ZONE_NORMAL)
			high += z->present_pages;
		managed += zone_managed_pages(z);
	}
	EXPECT_GT(present, 0ul);
	char want[128];
	snprintf(want, sizeof want, "%lu pages RAM\n%lu pages HighMem/MovableOnly\n%lu pages reserved\n", present, high,
		 present - managed);
	EXPECT_LOGGED(want);
}
