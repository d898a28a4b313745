// The module loader's internals, shared by its files: the load record,
// the section look-ups over a module image, and the steps each file owns.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/elf.h>
#include <ovrin/module.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

// The private section flags: read-only once init is done; relocations of
// live patches (skipped).
#define SHF_RO_AFTER_INIT 0x00200000
#define SHF_RELA_LIVEPATCH 0x00100000
// In sh_entsize while laying out: the init area, and "not placed yet".
#define INIT_OFFSET_MASK (1UL << 31)
#define SECTION_NOT_PLACED (~0UL)

// One load, on the loading caller's stack.
struct load_info {
	const char *name;
	struct module *mod;
	struct elf32_hdr *hdr;
	unsigned long len;
	struct elf32_shdr *sechdrs;
	char *secstrings, *strtab;
	unsigned long symoffs, stroffs, init_typeoffs, core_typeoffs;
	struct _ddebug *debug;
	unsigned int num_debug;
	bool sig_ok;
	unsigned long mod_kallsyms_init_off;
	struct {
		unsigned int sym, str, mod, vers, info, pcpu;
	} index;
};

// x rounded up to a multiple of a (a power of two).
#define MODULE_ALIGN(x, a) (((x) + ((a)-1)) & ~((unsigned long)(a)-1))

// The version magic of this kernel.
#define VERMAGIC_STRING "5.10.0-0.tvn8.35-marvell mod_unload modversions ARMv5 p2v8 "

// Search descriptor of one export table.
struct symsearch {
	const struct kernel_symbol *start, *stop;
	const u32 *crcs;
	int position;
};

// The result of one look-up.
struct find_symbol_arg {
	const char *name;
	bool gplok;
	bool warn;
	struct module *owner;
	const u32 *crc;
	const struct kernel_symbol *sym;
	int position;
};

__BEGIN_DECLS
extern wait_queue_head_t module_wq;
extern struct blocking_notifier_head module_notify_list;
extern char last_unloaded_module[MODULE_NAME_LEN + 1];

// Image checks (elf_check.cpp): the headers and sections, then the symbol
// table and relocations; -ENOEXEC for an image that fails them.
int elf_validity_check(struct load_info *info);
int symbols_and_relocations_check(struct load_info *info);

// Section look-ups (main.cpp).
unsigned int find_sec(const struct load_info *info, const char *name);
char *get_modinfo(const struct load_info *info, const char *tag);
char *get_next_modinfo(const struct load_info *info, const char *tag, char *prev);
// Kernel and module taint for a forced load (once per reason's first taint).
int try_to_force_load(struct module *mod, const char *reason);

// Symbols (symbols.cpp).
bool find_symbol_arg_lookup(struct find_symbol_arg *fsa);
int check_version(const struct load_info *info, const char *symname, struct module *mod, const u32 *crc);
int check_modstruct_version(const struct load_info *info, struct module *mod);
int simplify_symbols(struct module *mod, const struct load_info *info);
int verify_exported_symbols(struct module *mod);
void module_unload_free(struct module *mod);
bool module_has_users(struct module *mod);

// Lifecycle (lifecycle.cpp).
int add_unformed_module(struct module *mod);
void module_unlink_unformed(struct module *mod);
void module_unload_init(struct module *mod);
int do_init_module(struct module *mod);
void free_module(struct module *mod);
int prepare_coming_module(struct module *mod);
void module_notify_going(struct module *mod);
void trace_module_load_event(struct module *mod);

// The address tree (tree.cpp).
void mod_tree_insert(struct module *mod);
void mod_tree_remove(struct module *mod);
void mod_tree_remove_init(struct module *mod);
struct module *mod_find(unsigned long addr);

// Symbols kept by the module (kallsyms.cpp).
void layout_symtab(struct module *mod, struct load_info *info);
void add_kallsyms(struct module *mod, const struct load_info *info);

// sysfs (sysfs.cpp).
int mod_sysfs_setup(struct module *mod, const struct load_info *info, struct kernel_param *kparam,
		    unsigned int num_params);
void mod_sysfs_teardown(struct module *mod);
void setup_modinfo(struct module *mod, struct load_info *info);
void free_modinfo(struct module *mod);
// The module's flags text for /proc/modules and oops lists: "(OE+)".
char *module_flags(struct module *mod, char *buf);
size_t module_flags_taint(struct module *mod, char *buf);
__END_DECLS

// Room for "(" + every per-module taint letter + "-+" + ")".
#define MODULE_FLAGS_BUF_SIZE (TAINT_FLAGS_COUNT + 4)
