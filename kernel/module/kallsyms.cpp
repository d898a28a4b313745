// The symbol table's module side: the symbols a module keeps (its whole
// table in the init area while it loads, the code symbols copied to the
// core area for its life), their type letters, and the look-ups by
// address and by name, module text and exception tables over the module
// list.
#include <asm/extable.h>
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/kallsyms.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rculist.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

// The code symbols of the core area (and symbol 0) are kept after init.
bool is_core_symbol(const struct elf32_sym *src, const struct elf32_shdr *sechdrs, unsigned int shnum)
{
	if (src->st_shndx == SHN_UNDEF || src->st_shndx >= shnum || !src->st_name)
		return false;
	const struct elf32_shdr *sec = sechdrs + src->st_shndx;
	if (!(sec->sh_flags & SHF_ALLOC) || !(sec->sh_flags & SHF_EXECINSTR) || (sec->sh_entsize & INIT_OFFSET_MASK))
		return false;
	return true;
}

char elf_type(const struct elf32_sym *sym, const struct load_info *info)
{
	const struct elf32_shdr *sechdrs = info->sechdrs;
	if (ELF32_ST_BIND(sym->st_info) == STB_WEAK)
		return ELF32_ST_TYPE(sym->st_info) == STT_OBJECT ? 'v' : 'w';
	if (sym->st_shndx == SHN_UNDEF)
		return 'U';
	if (sym->st_shndx == SHN_ABS || sym->st_shndx == info->index.pcpu)
		return 'a';
	if (sym->st_shndx >= SHN_LORESERVE)
		return '?';
	const struct elf32_shdr *s = &sechdrs[sym->st_shndx];
	if (s->sh_flags & SHF_EXECINSTR)
		return 't';
	if ((s->sh_flags & SHF_ALLOC) && s->sh_type != SHT_NOBITS)
		return (s->sh_flags & SHF_WRITE) ? 'd' : 'r';
	if (s->sh_type == SHT_NOBITS)
		return 'b';
	if (!strncmp(info->secstrings + s->sh_name, ".debug", 6))
		return 'n';
	return '?';
}

const char *kallsyms_symbol_name(const struct mod_kallsyms *kallsyms, unsigned int symnum)
{
	return kallsyms->strtab + kallsyms->symtab[symnum].st_name;
}

// ARM mapping symbols ($a, $d, $t, $x, alone or with a ".suffix") and
// local labels name no function.
bool is_mapping_or_label(const char *name)
{
	if (name[0] == '.' && name[1] == 'L')
		return true;
	return name[0] == '$' && strchr("axtd", name[1]) && name[1] && (name[2] == '\0' || name[2] == '.');
}

const char *find_kallsyms_symbol(struct module *mod, unsigned long addr, unsigned long *size, unsigned long *offset)
{
	struct mod_kallsyms *kallsyms = READ_ONCE(mod->kallsyms);
	unsigned long nextval, bestval;
	unsigned int best = 0;

	// The next symbol, or the end of the code part, bounds the size.
	if (within_module_init(addr, mod))
		nextval = reinterpret_cast<unsigned long>(mod->init_layout.base) + mod->init_layout.text_size;
	else
		nextval = reinterpret_cast<unsigned long>(mod->core_layout.base) + mod->core_layout.text_size;
	bestval = kallsyms->symtab[best].st_value;

	for (unsigned int i = 1; i < kallsyms->num_symtab; i++) {
		const struct elf32_sym *sym = &kallsyms->symtab[i];
		unsigned long thisval = sym->st_value;
		if (sym->st_shndx == SHN_UNDEF)
			continue;
		const char *name = kallsyms_symbol_name(kallsyms, i);
		if (*name == '\0' || is_mapping_or_label(name))
			continue;
		if (thisval <= addr && thisval > bestval) {
			best = i;
			bestval = thisval;
		}
		if (thisval > addr && thisval < nextval)
			nextval = thisval;
	}
	if (!best)
		return nullptr;
	if (size)
		*size = nextval - bestval;
	if (offset)
		*offset = addr - bestval;
	return kallsyms_symbol_name(kallsyms, best);
}

// A copy of at most KSYM_NAME_LEN - 1 characters; the bytes written,
// NUL included.
size_t copy_name(char *dst, const char *src)
{
	size_t n = strnlen(src, KSYM_NAME_LEN - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
	return n + 1;
}

bool is_exported(const char *name, unsigned long value, const struct module *mod)
{
	for (const struct kernel_symbol *ks = mod->syms; ks < mod->syms + mod->num_syms; ks++)
		if (!strcmp(ks->name, name))
			return ks->value == value;
	return false;
}

unsigned long find_kallsyms_symbol_value(struct module *mod, const char *name)
{
	struct mod_kallsyms *kallsyms = READ_ONCE(mod->kallsyms);
	for (unsigned int i = 0; i < kallsyms->num_symtab; i++) {
		const struct elf32_sym *sym = &kallsyms->symtab[i];
		if (strcmp(name, kallsyms_symbol_name(kallsyms, i)) == 0 && sym->st_shndx != SHN_UNDEF)
			return sym->st_value;
	}
	return 0;
}

bool within_text(unsigned long addr, const struct module_layout *l)
{
	unsigned long base = reinterpret_cast<unsigned long>(l->base);
	return base && addr >= base && addr - base < l->text_size;
}

// The formed module whose sections hold addr, or NULL; the caller holds
// the RCU read lock.
struct module *formed_module_at(unsigned long addr)
{
	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list)
		if (mod->state != MODULE_STATE_UNFORMED && within_module(addr, mod))
			return mod;
	return nullptr;
}

} // namespace

extern "C" {

void layout_symtab(struct module *mod, struct load_info *info)
{
	struct elf32_shdr *symsect = info->sechdrs + info->index.sym;
	struct elf32_shdr *strsect = info->sechdrs + info->index.str;
	unsigned int i, nsrc, ndst, strtab_size = 0;

	// The whole table goes at the end of the init area.
	symsect->sh_flags |= SHF_ALLOC;
	unsigned long align = symsect->sh_addralign ?: 1;
	if (align & (align - 1) || align > PAGE_SIZE)
		align = 4;
	mod->init_layout.size = unsigned(MODULE_ALIGN(mod->init_layout.size, align));
	symsect->sh_entsize = mod->init_layout.size | INIT_OFFSET_MASK;
	mod->init_layout.size += symsect->sh_size;

	auto *src =
		reinterpret_cast<const struct elf32_sym *>(reinterpret_cast<char *>(info->hdr) + symsect->sh_offset);
	nsrc = symsect->sh_size / sizeof(*src);
	for (ndst = i = 0; i < nsrc; i++) {
		if (i == 0 || is_core_symbol(src + i, info->sechdrs, info->hdr->e_shnum)) {
			strtab_size += unsigned(strnlen(info->strtab + src[i].st_name, KSYM_NAME_LEN - 1)) + 1;
			ndst++;
		}
	}

	// The kept symbols, their names and type letters at the end of the
	// core area.
	info->symoffs = MODULE_ALIGN(mod->core_layout.size, align);
	info->stroffs = mod->core_layout.size = unsigned(info->symoffs + ndst * sizeof(struct elf32_sym));
	mod->core_layout.size += strtab_size;
	info->core_typeoffs = mod->core_layout.size;
	mod->core_layout.size += ndst;
	mod->core_layout.size = unsigned(PAGE_ALIGN(mod->core_layout.size));

	// The string table, the temporary descriptor and the whole table's
	// type letters at the end of the init area.
	strsect->sh_flags |= SHF_ALLOC;
	strsect->sh_entsize = mod->init_layout.size | INIT_OFFSET_MASK;
	mod->init_layout.size += strsect->sh_size;
	mod->init_layout.size = unsigned(MODULE_ALIGN(mod->init_layout.size, 4));
	info->mod_kallsyms_init_off = mod->init_layout.size;
	mod->init_layout.size += sizeof(struct mod_kallsyms);
	info->init_typeoffs = mod->init_layout.size;
	mod->init_layout.size += nsrc;
	mod->init_layout.size = unsigned(PAGE_ALIGN(mod->init_layout.size));
}

void add_kallsyms(struct module *mod, const struct load_info *info)
{
	const struct elf32_shdr *symsec = &info->sechdrs[info->index.sym];
	char *init = static_cast<char *>(mod->init_layout.base), *core = static_cast<char *>(mod->core_layout.base);

	mod->kallsyms = reinterpret_cast<struct mod_kallsyms *>(init + info->mod_kallsyms_init_off);
	mod->kallsyms->symtab = reinterpret_cast<struct elf32_sym *>(symsec->sh_addr);
	mod->kallsyms->num_symtab = symsec->sh_size / sizeof(struct elf32_sym);
	mod->kallsyms->strtab = reinterpret_cast<char *>(info->sechdrs[info->index.str].sh_addr);
	mod->kallsyms->typetab = init + info->init_typeoffs;

	struct elf32_sym *dst = reinterpret_cast<struct elf32_sym *>(core + info->symoffs);
	char *s = core + info->stroffs;
	mod->core_kallsyms.symtab = dst;
	mod->core_kallsyms.strtab = s;
	mod->core_kallsyms.typetab = core + info->core_typeoffs;

	const struct elf32_sym *src = mod->kallsyms->symtab;
	unsigned int ndst = 0;
	for (unsigned int i = 0; i < mod->kallsyms->num_symtab; i++) {
		mod->kallsyms->typetab[i] = elf_type(src + i, info);
		if (i == 0 || is_core_symbol(src + i, info->sechdrs, info->hdr->e_shnum)) {
			mod->core_kallsyms.typetab[ndst] = mod->kallsyms->typetab[i];
			dst[ndst] = src[i];
			dst[ndst++].st_name = u32(s - mod->core_kallsyms.strtab);
			s += copy_name(s, mod->kallsyms->strtab + src[i].st_name);
		}
	}
	mod->core_kallsyms.num_symtab = ndst;
}

const char *module_address_lookup(unsigned long addr, unsigned long *size, unsigned long *offset, char **modname,
				  char *namebuf)
{
	const char *ret = nullptr;
	rcu_read_lock();
	struct module *mod = __module_address(addr);
	if (mod) {
		if (modname)
			*modname = mod->name;
		ret = find_kallsyms_symbol(mod, addr, size, offset);
	}
	if (ret) {
		copy_name(namebuf, ret);
		ret = namebuf;
	}
	rcu_read_unlock();
	return ret;
}

int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	rcu_read_lock();
	struct module *mod = formed_module_at(addr);
	const char *sym = mod ? find_kallsyms_symbol(mod, addr, nullptr, nullptr) : nullptr;
	if (sym)
		copy_name(symname, sym);
	rcu_read_unlock();
	return sym ? 0 : -ERANGE;
}

int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			       char *name)
{
	rcu_read_lock();
	struct module *mod = formed_module_at(addr);
	const char *sym = mod ? find_kallsyms_symbol(mod, addr, size, offset) : nullptr;
	if (sym) {
		if (modname)
			strscpy(modname, mod->name, MODULE_NAME_LEN);
		if (name)
			copy_name(name, sym);
	}
	rcu_read_unlock();
	return sym ? 0 : -ERANGE;
}

int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
		       int *exported)
{
	rcu_read_lock();
	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		struct mod_kallsyms *kallsyms = READ_ONCE(mod->kallsyms);
		if (symnum < kallsyms->num_symtab) {
			const struct elf32_sym *sym = &kallsyms->symtab[symnum];
			*value = sym->st_value;
			*type = kallsyms->typetab[symnum];
			copy_name(name, kallsyms_symbol_name(kallsyms, symnum));
			strscpy(module_name, mod->name, MODULE_NAME_LEN);
			*exported = is_exported(name, *value, mod);
			rcu_read_unlock();
			return 0;
		}
		symnum -= kallsyms->num_symtab;
	}
	rcu_read_unlock();
	return -ERANGE;
}

unsigned long module_kallsyms_lookup_name(const char *name)
{
	unsigned long ret = 0;
	rcu_read_lock();
	const char *colon = static_cast<const char *>(memchr(name, ':', strnlen(name, MODULE_NAME_LEN)));
	if (colon) {
		struct module *mod = find_module_all(name, size_t(colon - name), false);
		if (mod)
			ret = find_kallsyms_symbol_value(mod, colon + 1);
	} else {
		struct module *mod;
		list_for_each_entry_rcu(mod, &modules, list) {
			if (mod->state == MODULE_STATE_UNFORMED)
				continue;
			if ((ret = find_kallsyms_symbol_value(mod, name)) != 0)
				break;
		}
	}
	rcu_read_unlock();
	return ret;
}

// A callback's non-zero result ends the whole walk, as over the image.
int module_kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
				   void *data)
{
	ovrin::mutex_guard g(module_mutex);
	struct module *mod;
	list_for_each_entry(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		struct mod_kallsyms *kallsyms = mod->kallsyms;
		for (unsigned int i = 1; i < kallsyms->num_symtab; i++) {
			const struct elf32_sym *sym = &kallsyms->symtab[i];
			if (sym->st_shndx == SHN_UNDEF)
				continue;
			int ret = fn(data, kallsyms_symbol_name(kallsyms, i), mod, sym->st_value);
			if (ret != 0)
				return ret;
		}
	}
	return 0;
}

struct module *__module_text_address(unsigned long addr)
{
	struct module *mod = __module_address(addr);
	if (mod && !within_text(addr, &mod->init_layout) && !within_text(addr, &mod->core_layout))
		mod = nullptr;
	return mod;
}

bool is_module_address(unsigned long addr)
{
	rcu_read_lock();
	bool ret = __module_address(addr) != nullptr;
	rcu_read_unlock();
	return ret;
}

bool is_module_text_address(unsigned long addr)
{
	rcu_read_lock();
	bool ret = __module_text_address(addr) != nullptr;
	rcu_read_unlock();
	return ret;
}

const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	const struct exception_table_entry *e = nullptr;
	rcu_read_lock();
	struct module *mod = __module_address(addr);
	if (mod && mod->num_exentries)
		e = search_extable(mod->extable, mod->num_exentries, addr);
	rcu_read_unlock();
	return e;
}

void *dereference_module_function_descriptor(struct module *, void *ptr)
{
	return ptr;
}

bool __is_module_percpu_address(unsigned long, unsigned long *)
{
	return false;
}

bool is_module_percpu_address(unsigned long)
{
	return false;
}

} // extern "C"

EXPORT_SYMBOL(module_get_kallsym);
