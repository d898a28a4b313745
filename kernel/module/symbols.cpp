// Module symbols: the look-up of exported symbols (the image's tables,
// then each module's, by binary search), the CRC check of each binding
// against the module's "__versions", the resolution of a loading module's
// undefined symbols (waiting for an owner still in its init function),
// the usage records that tie a user to the modules it uses, duplicate
// exports, and symbol_get.
#include <ovrin/bsearch.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rculist.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

#include "internal.h"

namespace {

// An initialising owner is waited for this long (30 s at 250 Hz).
constexpr long OWNER_WAIT_TICKS = 7500;

int cmp_name(const void *name, const void *sym)
{
	return strcmp(static_cast<const char *>(name), static_cast<const struct kernel_symbol *>(sym)->name);
}

bool find_exported_symbol_in_section(const struct symsearch *syms, struct module *owner, struct find_symbol_arg *fsa)
{
	auto *sym = static_cast<const struct kernel_symbol *>(bsearch(
		fsa->name, syms->start, size_t(syms->stop - syms->start), sizeof(struct kernel_symbol), cmp_name));
	if (!sym)
		return false;
	fsa->owner = owner;
	fsa->crc = syms->crcs ? syms->crcs + (sym - syms->start) : nullptr;
	fsa->sym = sym;
	fsa->position = syms->position;
	return true;
}

bool find_in_module(struct module *mod, struct find_symbol_arg *fsa)
{
	const struct symsearch arr[] = {
		{mod->syms, mod->syms + mod->num_syms, mod->crcs, 0},
		{mod->gpl_syms, mod->gpl_syms + mod->num_gpl_syms, mod->gpl_crcs, 1},
		{mod->gpl_future_syms, mod->gpl_future_syms + mod->num_gpl_future_syms, mod->gpl_future_crcs, 2},
	};
	for (const auto &s : arr)
		if (s.start != s.stop && find_exported_symbol_in_section(&s, mod, fsa))
			return true;
	return false;
}

bool already_uses(struct module *a, struct module *b)
{
	struct module_use *use;
	list_for_each_entry(use, &b->source_list, source_list) {
		if (use->source == a) {
			pr_debug("%s uses %s!\n", a->name, b->name);
			return true;
		}
	}
	pr_debug("%s does not use %s!\n", a->name, b->name);
	return false;
}

int add_module_usage(struct module *a, struct module *b)
{
	pr_debug("Allocating new usage for %s.\n", a->name);
	auto *use = static_cast<struct module_use *>(kmalloc(sizeof(struct module_use), GFP_ATOMIC));
	if (!use)
		return -ENOMEM;
	use->source = a;
	use->target = b;
	list_add(&use->source_list, &b->source_list);
	list_add(&use->target_list, &a->target_list);
	return 0;
}

// a uses b: one record and one reference on b, however often.
int ref_module(struct module *a, struct module *b)
{
	if (!b || already_uses(a, b))
		return 0;
	int err = strong_try_module_get(b);
	if (err)
		return err;
	err = add_module_usage(a, b);
	if (err) {
		module_put(b);
		return err;
	}
	return 0;
}

int verify_namespace_is_imported(const struct load_info *info, const struct kernel_symbol *sym, struct module *mod)
{
	const char *ns = sym->namespace_name;
	if (!ns || !*ns)
		return 0;
	for (char *imported = get_modinfo(info, "import_ns"); imported;
	     imported = get_next_modinfo(info, "import_ns", imported))
		if (strcmp(ns, imported) == 0)
			return 0;
	pr_err("%s: module uses symbol (%s) from namespace %s, but does not import it.\n", mod->name, sym->name, ns);
	return -EINVAL;
}

const struct kernel_symbol *resolve_symbol(struct module *mod, const struct load_info *info, const char *name,
					   char ownername[])
{
	struct find_symbol_arg fsa = {};
	fsa.name = name;
	fsa.gplok = true;
	fsa.warn = true;
	ovrin::mutex_guard g(module_mutex);
	if (!find_symbol_arg_lookup(&fsa))
		return nullptr;
	const struct kernel_symbol *sym = fsa.sym;
	int err;
	if (!check_version(info, name, mod, fsa.crc)) {
		sym = static_cast<const struct kernel_symbol *>(ERR_PTR(-EINVAL));
	} else if ((err = verify_namespace_is_imported(info, fsa.sym, mod)) != 0) {
		sym = static_cast<const struct kernel_symbol *>(ERR_PTR(err));
	} else if ((err = ref_module(mod, fsa.owner)) != 0) {
		sym = static_cast<const struct kernel_symbol *>(ERR_PTR(err));
	}
	strscpy(ownername, module_name(fsa.owner), MODULE_NAME_LEN);
	return sym;
}

const struct kernel_symbol *resolve_symbol_wait(struct module *mod, const struct load_info *info, const char *name)
{
	const struct kernel_symbol *ksym = nullptr;
	char owner[MODULE_NAME_LEN] = "";
	long left = wait_event_interruptible_timeout(
		module_wq, !IS_ERR(ksym = resolve_symbol(mod, info, name, owner)) || PTR_ERR(ksym) != -EBUSY,
		OWNER_WAIT_TICKS);
	if (left <= 0)
		pr_warn("%s: gave up waiting for init of module %s.\n", mod->name, owner);
	return ksym;
}

const char *symbol_name(const struct load_info *info, const struct elf32_sym *sym)
{
	return info->strtab + sym->st_name;
}

} // namespace

extern "C" {

bool find_symbol_arg_lookup(struct find_symbol_arg *fsa)
{
	const struct symsearch arr[] = {
		{__start___ksymtab, __stop___ksymtab, __start___kcrctab, 0},
		{__start___ksymtab_gpl, __stop___ksymtab_gpl, __start___kcrctab_gpl, 1},
		{__start___ksymtab_gpl_future, __stop___ksymtab_gpl_future, __start___kcrctab_gpl_future, 2},
	};
	for (const auto &s : arr)
		if (find_exported_symbol_in_section(&s, nullptr, fsa))
			return true;

	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (find_in_module(mod, fsa))
			return true;
	}
	pr_debug("Failed to find symbol %s\n", fsa->name);
	return false;
}

const struct kernel_symbol *find_symbol(const char *name, struct module **owner, const u32 **crc)
{
	struct find_symbol_arg fsa = {};
	fsa.name = name;
	fsa.gplok = true;
	fsa.warn = true;
	if (!find_symbol_arg_lookup(&fsa))
		return nullptr;
	if (owner)
		*owner = fsa.owner;
	if (crc)
		*crc = fsa.crc;
	return fsa.sym;
}

int check_version(const struct load_info *info, const char *symname, struct module *mod, const u32 *crc)
{
	// The exporter has no CRCs: nothing to compare.
	if (!crc)
		return 1;
	unsigned int versindex = info->index.vers;
	if (versindex == 0)
		return try_to_force_load(mod, symname) == 0;

	auto *versions = reinterpret_cast<const struct modversion_info *>(info->sechdrs[versindex].sh_addr);
	unsigned int num_versions = info->sechdrs[versindex].sh_size / sizeof(struct modversion_info);
	for (unsigned int i = 0; i < num_versions; i++) {
		// A name that fills its record without a NUL names nothing.
		if (!memchr(versions[i].name, '\0', sizeof(versions[i].name)) || strcmp(versions[i].name, symname))
			continue;
		if (versions[i].crc == *crc)
			return 1;
		pr_debug("Found checksum %X vs module %lX\n", *crc, versions[i].crc);
		pr_warn("%s: disagrees about version of symbol %s\n", info->name, symname);
		return 0;
	}
	pr_warn("%s: no symbol version for %s\n", info->name, symname);
	return 0;
}

int check_modstruct_version(const struct load_info *info, struct module *mod)
{
	struct find_symbol_arg fsa = {};
	fsa.name = "module_layout";
	fsa.gplok = true;
	// The image's own table: a module cannot stand in for it.
	{
		ovrin::mutex_guard g(module_mutex);
		const struct symsearch s = {__start___ksymtab, __stop___ksymtab, __start___kcrctab, 0};
		BUG_ON(!find_exported_symbol_in_section(&s, nullptr, &fsa));
	}
	return check_version(info, "module_layout", mod, fsa.crc);
}

int simplify_symbols(struct module *mod, const struct load_info *info)
{
	struct elf32_shdr *symsec = &info->sechdrs[info->index.sym];
	auto *sym = reinterpret_cast<struct elf32_sym *>(symsec->sh_addr);
	unsigned long secbase;
	int ret = 0;

	for (unsigned int i = 1; i < symsec->sh_size / sizeof(struct elf32_sym); i++) {
		const char *name = symbol_name(info, &sym[i]);
		switch (sym[i].st_shndx) {
		case SHN_COMMON:
			if (!strncmp(name, "__gnu_lto", 9))
				break;
			pr_debug("Common symbol: %s\n", name);
			pr_warn("%s: please compile with -fno-common\n", mod->name);
			ret = -ENOEXEC;
			break;
		case SHN_ABS:
			pr_debug("Absolute symbol: 0x%08lx\n", (long)sym[i].st_value);
			break;
		case SHN_LIVEPATCH:
			break;
		case SHN_UNDEF: {
			const struct kernel_symbol *ksym = resolve_symbol_wait(mod, info, name);
			if (ksym && !IS_ERR(ksym)) {
				sym[i].st_value = u32(ksym->value);
				break;
			}
			// A weak reference may stay unresolved.
			if (!ksym && ELF32_ST_BIND(sym[i].st_info) == STB_WEAK)
				break;
			ret = ksym ? int(PTR_ERR(ksym)) : -ENOENT;
			pr_warn("%s: Unknown symbol %s (err %d)\n", mod->name, name, ret);
			break;
		}
		default:
			// The image's checks kept every index real or special.
			if (sym[i].st_shndx >= info->hdr->e_shnum) {
				ret = -ENOEXEC;
				break;
			}
			secbase = info->sechdrs[sym[i].st_shndx].sh_addr;
			sym[i].st_value += u32(secbase);
			break;
		}
	}
	return ret;
}

int verify_exported_symbols(struct module *mod)
{
	const struct {
		const struct kernel_symbol *sym;
		unsigned int num;
	} arr[] = {
		{mod->syms, mod->num_syms},
		{mod->gpl_syms, mod->num_gpl_syms},
		{mod->gpl_future_syms, mod->num_gpl_future_syms},
	};
	for (const auto &a : arr) {
		for (const struct kernel_symbol *s = a.sym; s < a.sym + a.num; s++) {
			struct find_symbol_arg fsa = {};
			fsa.name = s->name;
			fsa.gplok = true;
			if (find_symbol_arg_lookup(&fsa)) {
				pr_err("%s: exports duplicate symbol %s (owned by %s)\n", mod->name, s->name,
				       module_name(fsa.owner));
				return -ENOEXEC;
			}
		}
	}
	return 0;
}

void module_unload_free(struct module *mod)
{
	ovrin::mutex_guard g(module_mutex);
	struct module_use *use, *tmp;
	list_for_each_entry_safe(use, tmp, &mod->target_list, target_list) {
		struct module *i = use->target;
		pr_debug("%s unusing %s\n", mod->name, i->name);
		module_put(i);
		list_del(&use->source_list);
		list_del(&use->target_list);
		kfree(use);
	}
}

bool module_has_users(struct module *mod)
{
	return !list_empty(&mod->source_list);
}

void *__symbol_get(const char *symbol)
{
	struct find_symbol_arg fsa = {};
	fsa.name = symbol;
	fsa.gplok = true;
	rcu_read_lock();
	bool found = find_symbol_arg_lookup(&fsa) && strong_try_module_get(fsa.owner) == 0;
	rcu_read_unlock();
	return found ? reinterpret_cast<void *>(fsa.sym->value) : nullptr;
}
EXPORT_SYMBOL_GPL(__symbol_get);

void __symbol_put(const char *symbol)
{
	struct find_symbol_arg fsa = {};
	fsa.name = symbol;
	fsa.gplok = true;
	rcu_read_lock();
	BUG_ON(!find_symbol_arg_lookup(&fsa));
	module_put(fsa.owner);
	rcu_read_unlock();
}
EXPORT_SYMBOL(__symbol_put);

void symbol_put_addr(void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	if (core_kernel_text(a))
		return;
	rcu_read_lock();
	struct module *modaddr = __module_text_address(a);
	BUG_ON(!modaddr);
	module_put(modaddr);
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(symbol_put_addr);

} // extern "C"
