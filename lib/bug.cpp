// BUG and WARN sites: the table that turns a trap at the BUG instruction
// into a "kernel BUG at" report, or into a warning for a site recorded as
// one.  The image's table comes first, then each module's, newest module
// first.
#include <ovrin/bug.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

extern "C" {

// Modules that carry a table of their own (none are loaded yet).
constinit struct bug_table_list *module_bug_list = nullptr;
}

namespace {

struct bug_entry *find_in(struct bug_entry *begin, struct bug_entry *end, unsigned long addr)
{
	for (struct bug_entry *b = begin; b < end; b++)
		if (b->bug_addr == addr)
			return b;
	return nullptr;
}

} // namespace

extern "C" struct bug_entry *find_bug(unsigned long bugaddr)
{
	struct bug_entry *b = find_in(__start___bug_table, __stop___bug_table, bugaddr);
	if (b)
		return b;
	for (struct bug_table_list *m = module_bug_list; m; m = m->next) {
		b = find_in(m->entries, m->entries + m->count, bugaddr);
		if (b)
			return b;
	}
	return nullptr;
}

extern "C" void module_bug_add(struct bug_table_list *table)
{
	table->next = module_bug_list;
	module_bug_list = table;
}

extern "C" void module_bug_remove(struct bug_table_list *table)
{
	for (struct bug_table_list **p = &module_bug_list; *p; p = &(*p)->next) {
		if (*p == table) {
			*p = table->next;
			table->next = nullptr;
			return;
		}
	}
}

extern "C" void generic_bug_clear_once(void)
{
	auto clear = [](struct bug_entry *b, struct bug_entry *end) {
		for (; b < end; b++)
			b->flags &= ~BUGFLAG_DONE;
	};
	clear(__start___bug_table, __stop___bug_table);
	for (struct bug_table_list *m = module_bug_list; m; m = m->next)
		clear(m->entries, m->entries + m->count);
}

extern "C" enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	struct bug_entry *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const bool warning = bug->flags & BUGFLAG_WARNING;
	if (warning && (bug->flags & BUGFLAG_ONCE)) {
		if (bug->flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		bug->flags |= BUGFLAG_DONE;
	}

	if (!(bug->flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");

	if (warning) {
		__warn(bug->file, bug->line, reinterpret_cast<void *>(bugaddr), bug->flags >> 8, regs,
		       nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	if (bug->file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", bug->file, bug->line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n",
		       reinterpret_cast<void *>(bugaddr));
	return BUG_TRAP_TYPE_BUG;
}
