// Loading a module: init_module (the image from user memory) and
// finit_module (from an open file), the module information and the version magic, the layout of the sections
// into a core and an init area of module memory, and load_module's steps
// in their order, each failure unwinding what the steps before it built.
//
// The image is checked (elf_check.cpp) before anything is read from it;
// the module record's name and the module information are checked here.
#include <asm/cacheflush.h>
#include <asm/elf.h>
#include <asm/extable.h>
#include <asm/set_memory.h>
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/jump_label.h>
#include <ovrin/kernel_read_file.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>

#include "internal.h"

extern "C" {
// "nomodule" (or the latch kernel.modules_disabled): no module is loaded or
// removed.
constinit int modules_disabled = 0;
}

namespace {

// "module_blacklist=": comma-separated names refused at load.
constinit char *module_blacklist = nullptr;
core_param(module_blacklist, module_blacklist, charp, 0400);

int set_nomodule(const char *, const struct kernel_param *)
{
	modules_disabled = 1;
	return 0;
}

constinit const struct kernel_param_ops nomodule_ops = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = set_nomodule,
};
__module_param_call("", nomodule, &nomodule_ops, .arg = &modules_disabled, 0, -1, 0);

// kernel.modules_disabled: a latch, set to 1 and never back.
constinit struct ctl_table module_sysctl_table[] = {
	{.procname = "modules_disabled",
	 .data = &modules_disabled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_ONE},
	{},
};

int __init module_sysctl_init(void)
{
	register_sysctl_init("kernel", module_sysctl_table);
	return 0;
}

constexpr unsigned long MAX_MODULE_BYTES = 1UL << 30;

const char *section_name(const struct load_info *info, const struct elf32_shdr *s)
{
	return info->secstrings + s->sh_name;
}

char *next_string(char *string, unsigned long *secsize)
{
	// Skip the string, then any NULs between strings.
	while (string[0]) {
		string++;
		if ((*secsize)-- <= 1)
			return nullptr;
	}
	while (!string[0]) {
		string++;
		if ((*secsize)-- <= 1)
			return nullptr;
	}
	return string;
}

// The image's own copy of the module record, as the file has it.
int setup_load_info(struct load_info *info, int flags)
{
	info->index.info = find_sec(info, ".modinfo");
	if (info->index.info) {
		struct elf32_shdr *s = &info->sechdrs[info->index.info];
		// Every tag is read up to its NUL: the last one must have it.
		char *start = reinterpret_cast<char *>(info->hdr) + s->sh_offset;
		if (s->sh_type == SHT_NOBITS || (s->sh_size && start[s->sh_size - 1] != '\0')) {
			pr_err("Module has invalid ELF structures\n");
			pr_err("%s: .modinfo is not terminated\n", "(missing .modinfo section or name field)");
			return -ENOEXEC;
		}
		info->name = get_modinfo(info, "name");
	}

	// One symbol table: the loader would keep one and relocate by it while
	// the module's own code was linked against either.
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		if (info->sechdrs[i].sh_type != SHT_SYMTAB)
			continue;
		if (info->index.sym) {
			pr_err("%s: a second symbol table, section %u (the first is section %u)\n",
			       info->name ?: "(missing .modinfo section or name field)", i, info->index.sym);
			return -ENOEXEC;
		}
		info->index.sym = i;
		info->index.str = info->sechdrs[i].sh_link;
		info->strtab = reinterpret_cast<char *>(info->hdr) + info->sechdrs[info->index.str].sh_offset;
	}
	if (info->index.sym == 0) {
		pr_warn("%s: module has no symbols (stripped?)\n",
			info->name ?: "(missing .modinfo section or name field)");
		return -ENOEXEC;
	}

	info->index.mod = find_sec(info, ".gnu.linkonce.this_module");
	if (!info->index.mod) {
		pr_warn("%s: No module found in object\n", info->name ?: "(missing .modinfo section or name field)");
		return -ENOEXEC;
	}
	{
		struct elf32_shdr *s = &info->sechdrs[info->index.mod];
		// The record is kept as the live one: all of it, from the file.
		if (s->sh_type == SHT_NOBITS || s->sh_size != sizeof(struct module)) {
			pr_err("%s: module record is %u bytes, not %zu\n",
			       info->name ?: "(missing .modinfo section or name field)", s->sh_size,
			       sizeof(struct module));
			return -ENOEXEC;
		}
		info->mod = reinterpret_cast<struct module *>(reinterpret_cast<char *>(info->hdr) + s->sh_offset);
		if (!memchr(info->mod->name, '\0', sizeof(info->mod->name))) {
			pr_err("%s: module name is not terminated\n",
			       info->name ?: "(missing .modinfo section or name field)");
			return -ENOEXEC;
		}
	}
	if (!info->name)
		info->name = info->mod->name;

	if (flags & MODULE_INIT_IGNORE_MODVERSIONS)
		info->index.vers = 0;
	else
		info->index.vers = find_sec(info, "__versions");
	if (info->index.vers && info->sechdrs[info->index.vers].sh_type == SHT_NOBITS) {
		pr_err("%s: __versions has no contents\n", info->name);
		return -ENOEXEC;
	}
	info->index.pcpu = 0;
	return symbols_and_relocations_check(info);
}

bool blacklisted(const char *module_name)
{
	if (!module_blacklist)
		return false;
	size_t len;
	for (const char *p = module_blacklist; *p; p += len) {
		len = strcspn(p, ",");
		if (strlen(module_name) == len && !memcmp(module_name, p, len))
			return true;
		if (p[len] == ',')
			len++;
	}
	return false;
}

void rewrite_section_headers(struct load_info *info)
{
	info->sechdrs[0].sh_addr = 0;
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		struct elf32_shdr *shdr = &info->sechdrs[i];
		shdr->sh_addr = reinterpret_cast<unsigned long>(info->hdr) + shdr->sh_offset;
	}
	// Kept in the image only, never copied to module memory.
	info->sechdrs[info->index.vers].sh_flags &= ~SHF_ALLOC;
	info->sechdrs[info->index.info].sh_flags &= ~SHF_ALLOC;
}

void add_taint_module(struct module *mod, unsigned flag)
{
	add_taint(flag, LOCKDEP_NOW_UNRELIABLE);
	mod->taints |= 1UL << flag;
}

bool same_magic(const char *amagic, const char *bmagic, bool has_crcs)
{
	if (has_crcs) {
		amagic += strcspn(amagic, " ");
		bmagic += strcspn(bmagic, " ");
	}
	return strcmp(amagic, bmagic) == 0;
}

int check_modinfo(struct module *mod, struct load_info *info, int flags)
{
	const char *modmagic = get_modinfo(info, "vermagic");
	if (flags & MODULE_INIT_IGNORE_VERMAGIC)
		modmagic = nullptr;

	if (!modmagic) {
		int err = try_to_force_load(mod, "bad vermagic");
		if (err)
			return err;
	} else if (!same_magic(modmagic, VERMAGIC_STRING, info->index.vers)) {
		pr_err("%s: version magic '%s' should be '%s'\n", info->name, modmagic, VERMAGIC_STRING);
		return -ENOEXEC;
	}

	if (!get_modinfo(info, "intree")) {
		if (!test_taint(TAINT_OOT_MODULE))
			pr_warn("%s: loading out-of-tree module taints kernel.\n", mod->name);
		add_taint_module(mod, TAINT_OOT_MODULE);
	}
	if (get_modinfo(info, "staging")) {
		add_taint_module(mod, TAINT_CRAP);
		pr_warn("%s: module is from the staging directory, the quality is unknown, you have been warned.\n",
			mod->name);
	}
	if (get_modinfo(info, "livepatch")) {
		pr_err("%s: module is marked as livepatch module, but livepatch support is disabled", mod->name);
		return -ENOEXEC;
	}
	return 0;
}

// The section's offset in its area (running size rounded up to the
// section's alignment), the running size past it; -ENOEXEC for an
// alignment that is not a power of two up to a page, -ENOMEM past the
// module size limit.
long get_offset(unsigned int *size, struct elf32_shdr *sechdr)
{
	unsigned long align = sechdr->sh_addralign ?: 1;
	if (align & (align - 1) || align > PAGE_SIZE)
		return -ENOEXEC;
	u64 offset = (u64(*size) + align - 1) & ~u64(align - 1);
	u64 end = offset + sechdr->sh_size;
	if (end > MAX_MODULE_BYTES)
		return -ENOMEM;
	*size = unsigned(end);
	return long(offset);
}

int place(struct elf32_shdr *s, unsigned int *size, unsigned long init_mask)
{
	long off = get_offset(size, s);
	if (off < 0)
		return int(off);
	s->sh_entsize = unsigned(off) | init_mask;
	return 0;
}

int layout_sections(struct module *mod, struct load_info *info)
{
	static const unsigned long masks[][2] = {
		{SHF_EXECINSTR | SHF_ALLOC, 0}, {SHF_ALLOC, SHF_WRITE}, {SHF_RO_AFTER_INIT | SHF_ALLOC, 0},
		{SHF_WRITE | SHF_ALLOC, 0},	{SHF_ALLOC, 0},
	};
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		info->sechdrs[i].sh_entsize = SECTION_NOT_PLACED;

	pr_debug("Core section allocation order:\n");
	for (unsigned int m = 0; m < ARRAY_SIZE(masks); m++) {
		for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
			struct elf32_shdr *s = &info->sechdrs[i];
			const char *sname = section_name(info, s);
			if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
			    s->sh_entsize != SECTION_NOT_PLACED || module_init_layout_section(sname))
				continue;
			int err = place(s, &mod->core_layout.size, 0);
			if (err)
				return err;
			pr_debug("\t%s\n", sname);
		}
		switch (m) {
		case 0:
			mod->core_layout.size = PAGE_ALIGN(mod->core_layout.size);
			mod->core_layout.text_size = mod->core_layout.size;
			break;
		case 1:
			mod->core_layout.size = PAGE_ALIGN(mod->core_layout.size);
			mod->core_layout.ro_size = mod->core_layout.size;
			break;
		case 2:
			mod->core_layout.size = PAGE_ALIGN(mod->core_layout.size);
			mod->core_layout.ro_after_init_size = mod->core_layout.size;
			break;
		case 4:
			mod->core_layout.size = PAGE_ALIGN(mod->core_layout.size);
			break;
		}
	}

	pr_debug("Init section allocation order:\n");
	for (unsigned int m = 0; m < ARRAY_SIZE(masks); m++) {
		for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
			struct elf32_shdr *s = &info->sechdrs[i];
			const char *sname = section_name(info, s);
			if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
			    s->sh_entsize != SECTION_NOT_PLACED || !module_init_layout_section(sname))
				continue;
			int err = place(s, &mod->init_layout.size, INIT_OFFSET_MASK);
			if (err)
				return err;
			pr_debug("\t%s\n", sname);
		}
		switch (m) {
		case 0:
			mod->init_layout.size = PAGE_ALIGN(mod->init_layout.size);
			mod->init_layout.text_size = mod->init_layout.size;
			break;
		case 1:
			mod->init_layout.size = PAGE_ALIGN(mod->init_layout.size);
			mod->init_layout.ro_size = mod->init_layout.size;
			break;
		case 2:
			// No data is made read-only after the init area is gone.
			mod->init_layout.ro_after_init_size = mod->init_layout.ro_size;
			break;
		case 4:
			mod->init_layout.size = PAGE_ALIGN(mod->init_layout.size);
			break;
		}
	}
	return 0;
}

int move_module(struct module *mod, struct load_info *info)
{
	void *ptr = module_alloc(mod->core_layout.size);
	if (!ptr)
		return -ENOMEM;
	memset(ptr, 0, mod->core_layout.size);
	mod->core_layout.base = ptr;

	if (mod->init_layout.size) {
		ptr = module_alloc(mod->init_layout.size);
		if (!ptr) {
			vfree(mod->core_layout.base);
			return -ENOMEM;
		}
		memset(ptr, 0, mod->init_layout.size);
		mod->init_layout.base = ptr;
	} else {
		mod->init_layout.base = nullptr;
	}

	pr_debug("final section addresses:\n");
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
		struct elf32_shdr *shdr = &info->sechdrs[i];
		if (!(shdr->sh_flags & SHF_ALLOC))
			continue;
		void *dest;
		if (shdr->sh_entsize & INIT_OFFSET_MASK)
			dest = static_cast<char *>(mod->init_layout.base) + (shdr->sh_entsize & ~INIT_OFFSET_MASK);
		else
			dest = static_cast<char *>(mod->core_layout.base) + shdr->sh_entsize;
		// Sections without contents in the file are only placed.
		if (shdr->sh_type != SHT_NOBITS && shdr->sh_type != SHT_NULL)
			memcpy(dest, reinterpret_cast<void *>(shdr->sh_addr), shdr->sh_size);
		shdr->sh_addr = reinterpret_cast<unsigned long>(dest);
		pr_debug("\t0x%lx %s\n", (long)shdr->sh_addr, section_name(info, shdr));
	}
	return 0;
}

void free_module_areas(struct module *mod)
{
	module_arch_freeing_init(mod);
	vfree(mod->init_layout.base);
	vfree(mod->core_layout.base);
}

struct module *layout_and_allocate(struct load_info *info, int flags)
{
	int err = check_modinfo(info->mod, info, flags);
	if (err)
		return static_cast<struct module *>(ERR_PTR(err));

	err = module_frob_arch_sections(info->hdr, info->sechdrs, info->secstrings, info->mod);
	if (err < 0)
		return static_cast<struct module *>(ERR_PTR(err));

	// Made read-only once init is done, so laid out as such.
	unsigned int ndx = find_sec(info, ".data..ro_after_init");
	if (ndx)
		info->sechdrs[ndx].sh_flags |= SHF_RO_AFTER_INIT;
	ndx = find_sec(info, "__jump_table");
	if (ndx)
		info->sechdrs[ndx].sh_flags |= SHF_RO_AFTER_INIT;

	err = layout_sections(info->mod, info);
	if (err)
		return static_cast<struct module *>(ERR_PTR(err));
	layout_symtab(info->mod, info);
	if (info->mod->core_layout.size > MAX_MODULE_BYTES || info->mod->init_layout.size > MAX_MODULE_BYTES)
		return static_cast<struct module *>(ERR_PTR(-ENOMEM));

	err = move_module(info->mod, info);
	if (err)
		return static_cast<struct module *>(ERR_PTR(err));

	// The record now lives in core memory.
	return reinterpret_cast<struct module *>(info->sechdrs[info->index.mod].sh_addr);
}

void *section_addr(const struct load_info *info, const char *name)
{
	return reinterpret_cast<void *>(info->sechdrs[find_sec(info, name)].sh_addr);
}

template <typename T>
T *section_objs(const struct load_info *info, const char *name, size_t object_size, unsigned int *num)
{
	unsigned int sec = find_sec(info, name);
	*num = info->sechdrs[sec].sh_size / object_size;
	return reinterpret_cast<T *>(info->sechdrs[sec].sh_addr);
}

int find_module_sections(struct module *mod, struct load_info *info)
{
	mod->kp = section_objs<struct kernel_param>(info, "__param", sizeof(*mod->kp), &mod->num_kp);
	mod->syms = section_objs<const struct kernel_symbol>(info, "__ksymtab", sizeof(*mod->syms), &mod->num_syms);
	mod->crcs = static_cast<const u32 *>(section_addr(info, "__kcrctab"));
	mod->gpl_syms = section_objs<const struct kernel_symbol>(info, "__ksymtab_gpl", sizeof(*mod->gpl_syms),
								 &mod->num_gpl_syms);
	mod->gpl_crcs = static_cast<const u32 *>(section_addr(info, "__kcrctab_gpl"));
	mod->gpl_future_syms = section_objs<const struct kernel_symbol>(
		info, "__ksymtab_gpl_future", sizeof(*mod->gpl_future_syms), &mod->num_gpl_future_syms);
	mod->gpl_future_crcs = static_cast<const u32 *>(section_addr(info, "__kcrctab_gpl_future"));
	mod->noinstr_text_start = section_objs<void>(info, ".noinstr.text", 1, &mod->noinstr_text_size);
	mod->tracepoints_ptrs = section_objs<struct tracepoint *const>(
		info, "__tracepoints_ptrs", sizeof(*mod->tracepoints_ptrs), &mod->num_tracepoints);
	mod->jump_entries = section_objs<struct jump_entry>(info, "__jump_table", sizeof(*mod->jump_entries),
							    &mod->num_jump_entries);
	mod->trace_events =
		section_objs<void *>(info, "_ftrace_events", sizeof(*mod->trace_events), &mod->num_trace_events);
	mod->trace_evals =
		section_objs<void *>(info, "_ftrace_eval_map", sizeof(*mod->trace_evals), &mod->num_trace_evals);
	mod->trace_bprintk_fmt_start = section_objs<const char *>(
		info, "__trace_printk_fmt", sizeof(*mod->trace_bprintk_fmt_start), &mod->num_trace_bprintk_fmt);
	mod->ftrace_callsites = section_objs<unsigned long>(info, "__mcount_loc", sizeof(*mod->ftrace_callsites),
							    &mod->num_ftrace_callsites);
	mod->extable = section_objs<struct exception_table_entry>(info, "__ex_table", sizeof(*mod->extable),
								  &mod->num_exentries);
	if (section_addr(info, "__obsparm"))
		pr_warn("%s: Ignoring obsolete parameters\n", mod->name);
	info->debug = section_objs<struct _ddebug>(info, "__dyndbg", sizeof(struct _ddebug), &info->num_debug);
	return 0;
}

// A module that exports without CRCs binds nobody's version check.
int check_export_symbol_versions(struct module *mod)
{
	if ((mod->num_syms && !mod->crcs) || (mod->num_gpl_syms && !mod->gpl_crcs) ||
	    (mod->num_gpl_future_syms && !mod->gpl_future_crcs))
		return try_to_force_load(mod, "no versions for exported symbols");
	return 0;
}

int apply_relocations(struct module *mod, const struct load_info *info)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		unsigned int infosec = info->sechdrs[i].sh_info;
		// Not a section we copied.
		if (infosec >= info->hdr->e_shnum)
			continue;
		if (!(info->sechdrs[infosec].sh_flags & SHF_ALLOC))
			continue;
		if (info->sechdrs[i].sh_flags & SHF_RELA_LIVEPATCH)
			continue;
		int err = 0;
		if (info->sechdrs[i].sh_type == SHT_REL) {
			err = apply_relocate(info->sechdrs, info->strtab, info->index.sym, i, mod);
		} else if (info->sechdrs[i].sh_type == SHT_RELA) {
			pr_err("%s: relocations with addends (RELA) are not supported\n", mod->name);
			err = -ENOEXEC;
		}
		if (err < 0)
			return err;
	}
	return 0;
}

int post_relocation(struct module *mod, const struct load_info *info)
{
	sort_extable(mod->extable, mod->extable + mod->num_exentries);
	add_kallsyms(mod, info);
	return module_finalize(info->hdr, info->sechdrs, mod);
}

void flush_module_icache(const struct module *mod)
{
	if (mod->init_layout.base) {
		unsigned long s = reinterpret_cast<unsigned long>(mod->init_layout.base);
		cpu_cache.coherent_kern_range(s, s + mod->init_layout.size);
	}
	unsigned long s = reinterpret_cast<unsigned long>(mod->core_layout.base);
	cpu_cache.coherent_kern_range(s, s + mod->core_layout.size);
}

void module_enable_x(const struct module *mod)
{
	const struct module_layout *const layouts[] = {&mod->core_layout, &mod->init_layout};
	for (const struct module_layout *l : layouts) {
		unsigned long base = reinterpret_cast<unsigned long>(l->base);
		BUG_ON((base & (PAGE_SIZE - 1)) || (l->text_size & (PAGE_SIZE - 1)));
		if (l->text_size)
			set_memory_x(base, int(l->text_size >> PAGE_SHIFT));
	}
}

int complete_formation(struct module *mod, struct load_info *info)
{
	ovrin::mutex_guard g(module_mutex);
	int err = verify_exported_symbols(mod);
	if (err < 0)
		return err;
	module_bug_finalize(info->hdr, info->sechdrs, mod);
	module_enable_x(mod);
	mod->state = MODULE_STATE_COMING;
	return 0;
}

int unknown_module_param_cb(char *param, char *val, const char *modname, void *arg)
{
	auto *mod = static_cast<struct module *>(arg);
	if (strcmp(param, "async_probe") == 0) {
		mod->async_probe_requested = true;
		return 0;
	}
	// The dynamic-debug words.
	int ret = ddebug_dyndbg_module_param_cb(param, val, modname);
	if (ret != 0)
		pr_warn("%s: unknown parameter '%s' ignored\n", modname, param);
	return 0;
}

int may_init_module(void)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	return 0;
}

int load_module(struct load_info *info, user_ptr<const char> uargs, int flags)
{
	struct module *mod;
	long err = elf_validity_check(info);
	if (err)
		goto free_copy;

	err = setup_load_info(info, flags);
	if (err)
		goto free_copy;

	if (blacklisted(info->name)) {
		err = -EPERM;
		pr_err("Module %s is blacklisted\n", info->name);
		goto free_copy;
	}

	rewrite_section_headers(info);

	if (!check_modstruct_version(info, info->mod)) {
		err = -ENOEXEC;
		goto free_copy;
	}

	mod = layout_and_allocate(info, flags);
	if (IS_ERR(mod)) {
		err = PTR_ERR(mod);
		goto free_copy;
	}

	if (!audit_dummy_context())
		__audit_log_kern_module(mod->name);

	err = add_unformed_module(mod);
	if (err)
		goto free_module;

	module_unload_init(mod);

	err = find_module_sections(mod, info);
	if (err)
		goto free_unload;

	err = check_export_symbol_versions(mod);
	if (err)
		goto free_unload;

	setup_modinfo(mod, info);

	err = simplify_symbols(mod, info);
	if (err < 0)
		goto free_modinfo;

	err = apply_relocations(mod, info);
	if (err < 0)
		goto free_modinfo;

	err = post_relocation(mod, info);
	if (err < 0)
		goto free_arch_cleanup;

	flush_module_icache(mod);

	mod->args = strndup_user(uargs, ~0U >> 1);
	if (IS_ERR(mod->args)) {
		err = PTR_ERR(mod->args);
		goto free_arch_cleanup;
	}

	if (info->debug)
		ddebug_add_module(info->debug, info->num_debug, mod->name);
	ftrace_module_init(mod);

	err = complete_formation(mod, info);
	if (err)
		goto ddebug_cleanup;

	err = prepare_coming_module(mod);
	if (err)
		goto bug_cleanup;

	{
		char *after_dashes = parse_args(mod->name, mod->args, mod->kp, mod->num_kp, -32768, 32767, mod,
						unknown_module_param_cb);
		if (IS_ERR(after_dashes)) {
			err = PTR_ERR(after_dashes);
			goto coming_cleanup;
		} else if (after_dashes) {
			pr_warn("%s: parameters '%s' after `--' ignored\n", mod->name, after_dashes);
		}
	}

	err = mod_sysfs_setup(mod, info, mod->kp, mod->num_kp);
	if (err < 0)
		goto coming_cleanup;

	// The image is no longer needed.
	vfree(info->hdr);
	info->hdr = nullptr;
	trace_module_load_event(mod);
	return do_init_module(mod);

coming_cleanup:
	mod->state = MODULE_STATE_GOING;
	destroy_params(mod->kp, mod->num_kp);
	module_notify_going(mod);
bug_cleanup:
	mod->state = MODULE_STATE_GOING;
	{
		ovrin::mutex_guard g(module_mutex);
		module_bug_cleanup(mod);
	}
ddebug_cleanup:
	ftrace_release_mod(mod);
	if (info->debug)
		ddebug_remove_module(mod->name);
	synchronize_rcu();
	kfree(mod->args);
free_arch_cleanup:
	module_arch_cleanup(mod);
free_modinfo:
	free_modinfo(mod);
free_unload:
	module_unload_free(mod);
	module_unlink_unformed(mod);
free_module:
	free_module_areas(mod);
free_copy:
	vfree(info->hdr);
	return int(err);
}

} // namespace

late_initcall(module_sysctl_init);

extern "C" {

// A null header is no section: its offset and size were never checked.
unsigned int find_sec(const struct load_info *info, const char *name)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		struct elf32_shdr *shdr = &info->sechdrs[i];
		if (shdr->sh_type != SHT_NULL && (shdr->sh_flags & SHF_ALLOC) &&
		    strcmp(info->secstrings + shdr->sh_name, name) == 0)
			return i;
	}
	return 0;
}

char *get_next_modinfo(const struct load_info *info, const char *tag, char *prev)
{
	struct elf32_shdr *infosec = &info->sechdrs[info->index.info];
	unsigned long size = infosec->sh_size;
	char *p;
	// sh_offset, not sh_addr: before and after the headers are rewritten.
	char *modinfo = reinterpret_cast<char *>(info->hdr) + infosec->sh_offset;
	size_t taglen = strlen(tag);
	if (!info->index.info || !size)
		return nullptr;
	if (prev) {
		size -= size_t(prev - modinfo);
		modinfo = next_string(prev, &size);
	}
	for (p = modinfo; p; p = next_string(p, &size))
		if (strncmp(p, tag, taglen) == 0 && p[taglen] == '=')
			return p + taglen + 1;
	return nullptr;
}

char *get_modinfo(const struct load_info *info, const char *tag)
{
	return get_next_modinfo(info, tag, nullptr);
}

int try_to_force_load(struct module *mod, const char *reason)
{
	if (!test_taint(TAINT_FORCED_MODULE))
		pr_warn("%s: %s: kernel tainted.\n", mod->name, reason);
	add_taint_module(mod, TAINT_FORCED_MODULE);
	return 0;
}

bool module_init_layout_section(const char *sname)
{
	return module_init_section(sname);
}

bool is_module_sig_enforced(void)
{
	return false;
}
EXPORT_SYMBOL(is_module_sig_enforced);

long sys_init_module(user_ptr<void> umod, unsigned long len, user_ptr<const char> uargs)
{
	int err = may_init_module();
	if (err)
		return err;
	pr_debug("init_module: umod=%p, len=%lu, uargs=%p\n", reinterpret_cast<void *>(umod.addr()), len,
		 reinterpret_cast<void *>(uargs.addr()));
	// Not even an ELF header: nothing is allocated.
	if (len < sizeof(struct elf32_hdr))
		return -ENOEXEC;
	err = security_kernel_load_data(LOADING_MODULE, true);
	if (err)
		return err;

	struct load_info info = {};
	info.len = len;
	info.hdr = static_cast<struct elf32_hdr *>(__vmalloc(len, GFP_KERNEL | __GFP_NOWARN));
	if (!info.hdr)
		return -ENOMEM;
	// In chunks, with a chance to reschedule between them.
	for (unsigned long done = 0; done < len;) {
		unsigned long n = len - done < 65536 ? len - done : 65536;
		if (copy_from_user(reinterpret_cast<char *>(info.hdr) + done, user_ptr<const void>(umod.addr() + done),
				   n)) {
			vfree(info.hdr);
			return -EFAULT;
		}
		done += n;
		cond_resched();
	}
	err = security_kernel_post_load_data(reinterpret_cast<char *>(info.hdr), loff_t(len), LOADING_MODULE,
					     "init_module");
	if (err) {
		vfree(info.hdr);
		return err;
	}
	return load_module(&info, uargs, 0);
}

long sys_finit_module(int fd, user_ptr<const char> uargs, int flags)
{
	int err = may_init_module();
	if (err)
		return err;
	pr_debug("finit_module: fd=%d, uargs=%p, flags=%i\n", fd, reinterpret_cast<void *>(uargs.addr()), flags);
	if (flags & ~(MODULE_INIT_IGNORE_MODVERSIONS | MODULE_INIT_IGNORE_VERMAGIC))
		return -EINVAL;

	void *hdr = nullptr;
	ssize_t n = kernel_read_file_from_fd(fd, 0, &hdr, 0x7fffffff, nullptr, READING_MODULE);
	if (n < 0)
		return n;
	struct load_info info = {};
	info.hdr = static_cast<struct elf32_hdr *>(hdr);
	info.len = unsigned(n);
	return load_module(&info, uargs, flags);
}

} // extern "C"
