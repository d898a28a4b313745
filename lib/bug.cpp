// BUG and WARN sites: the table that turns a trap at the BUG instruction
// into a "kernel BUG at" report, or into a warning for a site recorded as
// one.  The image's table comes first, then each module's, newest module
// first.
#include <ovrin/bug.h>
#include <ovrin/elf.h>
#include <ovrin/list.h>
#include <ovrin/module.h>
#include <ovrin/rculist.h>
#include <ovrin/string.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

namespace {

// Modules, each with its table (maybe empty), newest first.
constinit LIST_HEAD(module_bug_list);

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
	struct module *mod;
	list_for_each_entry(mod, &module_bug_list, bug_list) {
		b = find_in(mod->bug_table, mod->bug_table + mod->num_bugs, bugaddr);
		if (b)
			return b;
	}
	return nullptr;
}

extern "C" void module_bug_add(struct module *mod)
{
	list_add_rcu(&mod->bug_list, &module_bug_list);
}

extern "C" void module_bug_remove(struct module *mod)
{
	list_del_rcu(&mod->bug_list);
}

extern "C" void module_bug_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod)
{
	const char *secstrings = reinterpret_cast<const char *>(hdr) + sechdrs[hdr->e_shstrndx].sh_offset;
	mod->bug_table = nullptr;
	mod->num_bugs = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		// Only a loaded table lives on with the module: any other's
		// address is in the image, freed after the load.
		if (!(sechdrs[i].sh_flags & SHF_ALLOC) || strcmp(secstrings + sechdrs[i].sh_name, "__bug_table"))
			continue;
		mod->bug_table = reinterpret_cast<struct bug_entry *>(sechdrs[i].sh_addr);
		mod->num_bugs = sechdrs[i].sh_size / sizeof(struct bug_entry);
		break;
	}
	module_bug_add(mod);
}

extern "C" void module_bug_cleanup(struct module *mod)
{
	module_bug_remove(mod);
}

extern "C" void generic_bug_clear_once(void)
{
	auto clear = [](struct bug_entry *b, struct bug_entry *end) {
		for (; b < end; b++)
			b->flags &= ~BUGFLAG_DONE;
	};
	clear(__start___bug_table, __stop___bug_table);
	struct module *mod;
	list_for_each_entry(mod, &module_bug_list, bug_list)
		clear(mod->bug_table, mod->bug_table + mod->num_bugs);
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
		__warn(bug->file, bug->line, reinterpret_cast<void *>(bugaddr), bug->flags >> 8, regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	if (bug->file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", bug->file, bug->line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n",
		       reinterpret_cast<void *>(bugaddr));
	return BUG_TRAP_TYPE_BUG;
}
