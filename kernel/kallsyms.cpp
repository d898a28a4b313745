// The kernel symbol table: lookups by address and by name over the image's
// compressed table (then the modules' and the tracer's), the symbolic forms
// of a code address the printers use, address hiding, and the listing of
// /proc/kallsyms.
#include <asm/pgtable.h>
#include <asm/traps.h>
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/kallsyms.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/perf_event.h>
#include <ovrin/sections.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "kallsyms_internal.h"

namespace {

inline unsigned long kallsyms_sym_address(unsigned int idx)
{
	return kallsyms_relative_base + kallsyms_offsets[idx];
}

// Copies the name at off into result (at most maxlen bytes with the
// terminator), dropping the type letter; returns the next name's offset.
// Every token of the build's table is the character of its own number
// (tools/build/kallsyms_table.h), so a name's bytes are its characters.
unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen)
{
	const u8 *data = &kallsyms_names[off];
	unsigned int len = *data;
	const u8 *from = data + 2, *end = data + 1 + len;
	if (maxlen) {
		while (from < end && maxlen > 1) {
			*result++ = char(*from++);
			maxlen--;
		}
		*result = '\0';
	}
	return off + len + 1;
}

char kallsyms_get_symbol_type(unsigned int off)
{
	return char(kallsyms_names[off + 1]);
}

// Where name pos starts: at its marker, then past up to 255 names.
unsigned int get_symbol_offset(unsigned long pos)
{
	const u8 *name = &kallsyms_names[kallsyms_markers[pos >> 8]];
	for (unsigned long i = 0; i < (pos & 0xff); i++)
		name += *name + 1;
	return (unsigned int)(name - kallsyms_names);
}

// The vectors page is a copy of its image in the text: its addresses are
// looked up there.
unsigned long image_address(unsigned long addr)
{
	if (addr - VECTORS_BASE < PAGE_SIZE)
		return (unsigned long)__vectors_start + (addr - VECTORS_BASE);
	return addr;
}

bool is_ksym_addr(unsigned long addr)
{
	if (addr - VECTORS_BASE < PAGE_SIZE)
		return true;
	return (addr >= (unsigned long)_stext && addr <= (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr <= (unsigned long)_einittext);
}

// The first of the symbols at the highest address not above addr, with
// the symbol's size and addr's offset in it.
unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	addr = image_address(addr);
	unsigned long low = 0, high = kallsyms_num_syms;
	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;
		if (kallsyms_sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	while (low && kallsyms_sym_address(low - 1) == kallsyms_sym_address(low))
		--low;
	const unsigned long symbol_start = kallsyms_sym_address(low);

	unsigned long symbol_end = 0;
	for (unsigned long i = low + 1; i < kallsyms_num_syms; i++) {
		if (kallsyms_sym_address(i) > symbol_start) {
			symbol_end = kallsyms_sym_address(i);
			break;
		}
	}
	if (!symbol_end)
		symbol_end = init_kernel_text(addr) ? (unsigned long)_einittext : (unsigned long)_etext;

	if (symbolsize)
		*symbolsize = symbol_end - symbol_start;
	if (offset)
		*offset = addr - symbol_start;
	return low;
}

// An image address with no table to look in (an image built without one)
// lies in no known symbol.
bool have_symbol(unsigned long addr)
{
	return kallsyms_num_syms && is_ksym_addr(addr) && image_address(addr) >= kallsyms_sym_address(0);
}

int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, int add_offset)
{
	char *modname;
	unsigned long offset, size;

	address += symbol_offset;
	const char *name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address - symbol_offset);
	if (name != buffer)
		strcpy(buffer, name);
	int len = (int)strlen(buffer);
	offset -= symbol_offset;
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

bool kallsyms_for_perf()
{
	return sysctl_perf_event_paranoid <= 1;
}

} // namespace

extern "C" unsigned long kallsyms_lookup_name(const char *name)
{
	char namebuf[KSYM_NAME_LEN];
	for (unsigned long i = 0, off = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol((unsigned int)off, namebuf, sizeof(namebuf));
		if (strcmp(namebuf, name) == 0)
			return kallsyms_sym_address((unsigned int)i);
	}
	return module_kallsyms_lookup_name(name);
}

extern "C" int kallsyms_on_each_symbol(int (*fn)(void *, const char *, struct module *, unsigned long), void *data)
{
	char namebuf[KSYM_NAME_LEN];
	for (unsigned long i = 0, off = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol((unsigned int)off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, nullptr, kallsyms_sym_address((unsigned int)i));
		if (ret)
			return ret;
	}
	return 0;
}

extern "C" bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];
	if (have_symbol(addr)) {
		get_symbol_pos(addr, symbolsize, offset);
		return true;
	}
	return module_address_lookup(addr, symbolsize, offset, nullptr, namebuf) != nullptr;
}

extern "C" const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				       char **modname, char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';
	if (have_symbol(addr)) {
		unsigned long pos = get_symbol_pos(addr, symbolsize, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
		if (modname)
			*modname = nullptr;
		return namebuf;
	}
	const char *ret = module_address_lookup(addr, symbolsize, offset, modname, namebuf);
	if (!ret)
		ret = ftrace_mod_address_lookup(addr, symbolsize, offset, modname, namebuf);
	return ret;
}

extern "C" int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = '\0';
	symname[KSYM_NAME_LEN - 1] = '\0';
	if (have_symbol(addr)) {
		unsigned long pos = get_symbol_pos(addr, nullptr, nullptr);
		kallsyms_expand_symbol(get_symbol_offset(pos), symname, KSYM_NAME_LEN);
		return 0;
	}
	return lookup_module_symbol_name(addr, symname);
}

extern "C" int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
				   char *name)
{
	name[0] = '\0';
	name[KSYM_NAME_LEN - 1] = '\0';
	if (have_symbol(addr)) {
		unsigned long pos = get_symbol_pos(addr, size, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), name, KSYM_NAME_LEN);
		modname[0] = '\0';
		return 0;
	}
	return lookup_module_symbol_attrs(addr, size, offset, modname, name);
}

extern "C" int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 1);
}

extern "C" int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 0);
}

extern "C" int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, 1);
}

extern "C" bool kallsyms_show_value(const struct cred *cred)
{
	switch (kptr_restrict) {
	case 0:
		if (kallsyms_for_perf())
			return true;
		[[fallthrough]];
	case 1:
		return security_capable(cred, &init_user_ns, CAP_SYSLOG, CAP_OPT_NOAUDIT) == 0;
	default:
		return false;
	}
}

// ---------------------------------------------------------------------------
// /proc/kallsyms.

namespace {

int get_ksymbol_arch(struct kallsym_iter *iter)
{
	// The processor adds no symbols of its own.
	iter->pos_arch_end = iter->pos;
	return 0;
}

// The modules' symbols and the tracer's trampolines come through lookups
// of one shape: the n-th symbol of the range starting at start, or the
// range's end (remembered in *end) once there is none.
typedef int (*get_kallsym_t)(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
			     int *exported);

int get_ksymbol_from(struct kallsym_iter *iter, get_kallsym_t get, loff_t start, loff_t *end)
{
	if (get((unsigned int)(iter->pos - start), &iter->value, &iter->type, iter->name, iter->module_name,
		&iter->exported) < 0) {
		*end = iter->pos;
		return 0;
	}
	return 1;
}

// Fills the iterator from the image symbol at its position; returns the
// length of that symbol's entry.
unsigned int get_ksymbol_core(struct kallsym_iter *iter)
{
	unsigned int off = iter->nameoff;
	iter->module_name[0] = '\0';
	iter->value = kallsyms_sym_address((unsigned int)iter->pos);
	iter->type = kallsyms_get_symbol_type(off);
	off = kallsyms_expand_symbol(off, iter->name, sizeof(iter->name));
	return off - iter->nameoff;
}

int update_iter_mod(struct kallsym_iter *iter, loff_t pos)
{
	iter->pos = pos;
	if ((!iter->pos_arch_end || iter->pos_arch_end > pos) && get_ksymbol_arch(iter))
		return 1;
	if ((!iter->pos_mod_end || iter->pos_mod_end > pos) &&
	    get_ksymbol_from(iter, module_get_kallsym, iter->pos_arch_end, &iter->pos_mod_end))
		return 1;
	if ((!iter->pos_ftrace_mod_end || iter->pos_ftrace_mod_end > pos) &&
	    get_ksymbol_from(iter, ftrace_mod_get_kallsym, iter->pos_mod_end, &iter->pos_ftrace_mod_end))
		return 1;
	return 0;
}

int update_iter(struct kallsym_iter *iter, loff_t pos)
{
	if (pos >= (loff_t)kallsyms_num_syms)
		return update_iter_mod(iter, pos);
	// A position that does not follow the last one starts from its marker.
	if (pos != iter->pos)
		kallsyms_reset_iter(iter, pos);
	iter->nameoff += get_ksymbol_core(iter);
	iter->pos++;
	return 1;
}

} // namespace

extern "C" __cold void kallsyms_reset_iter(struct kallsym_iter *iter, loff_t new_pos)
{
	iter->name[0] = '\0';
	iter->nameoff = new_pos < (loff_t)kallsyms_num_syms ? get_symbol_offset((unsigned long)new_pos) : 0;
	iter->pos = new_pos;
	if (new_pos == 0) {
		iter->pos_arch_end = 0;
		iter->pos_mod_end = 0;
		iter->pos_ftrace_mod_end = 0;
		iter->pos_bpf_end = 0;
	}
}

extern "C" void *s_next(struct seq_file *m, void *p, loff_t *pos)
{
	(*pos)++;
	if (!update_iter(static_cast<struct kallsym_iter *>(m->private_), *pos))
		return nullptr;
	return p;
}

extern "C" void *s_start(struct seq_file *m, loff_t *pos)
{
	if (!update_iter(static_cast<struct kallsym_iter *>(m->private_), *pos))
		return nullptr;
	return m->private_;
}

extern "C" void s_stop(struct seq_file *, void *)
{
}

extern "C" __cold int s_show(struct seq_file *m, void *)
{
	auto *iter = static_cast<struct kallsym_iter *>(m->private_);
	if (!iter->name[0])
		return 0;
	// Without the right to see addresses a reader sees the names only.
	void *value = iter->show_value ? (void *)iter->value : nullptr;
	if (iter->module_name[0]) {
		char type = iter->exported ? (char)toupper(iter->type) : (char)tolower(iter->type);
		seq_printf(m, "%px %c %s\t[%s]\n", value, type, iter->name, iter->module_name);
	} else {
		seq_printf(m, "%px %c %s\n", value, iter->type, iter->name);
	}
	return 0;
}
