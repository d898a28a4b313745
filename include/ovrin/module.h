// Loadable modules: the module record (the layout module files carry in
// ".gnu.linkonce.this_module"), references that keep a module's code and
// data while held (built-in code has no module, a NULL owner), the module
// list and its notifier chain, and what the rest of the kernel asks of the
// loaded ones (their symbols, text and exception tables).
#pragma once

#include <asm/module.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/elf.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/types.h>

#define MODULE_NAME_LEN 60

struct exception_table_entry;
struct module_kobject;
struct module_param_attrs;
struct completion;
struct kset;
struct kernel_param;
struct bug_entry;
struct tracepoint;
struct jump_entry;
struct notifier_block;
struct module_sect_attrs;
struct module_notes_attrs;
struct _ddebug;

enum module_state {
	MODULE_STATE_LIVE = 0,
	MODULE_STATE_COMING = 1,
	MODULE_STATE_GOING = 2,
	MODULE_STATE_UNFORMED = 3,
};

// A node of the address tree: one per area of a module, in both trees.
struct latch_tree_node {
	struct rb_node node[2];
};

struct mod_tree_node {
	struct module *mod;
	struct latch_tree_node node;
};

// Where one area's sections went: code first, then read-only data, data
// read-only after init, the rest; every size counts from base.
struct module_layout {
	void *base;
	unsigned int size;
	unsigned int text_size;
	unsigned int ro_size;
	unsigned int ro_after_init_size;
	struct mod_tree_node mtn;
};
static_assert(sizeof(struct module_layout) == 48, "module_layout is part of the module record");

// A module's symbols as the symbol table reads them.
struct mod_kallsyms {
	struct elf32_sym *symtab;
	unsigned int num_symtab;
	char *strtab;
	char *typetab;
};

// The directory of a module (or of a built-in name with parameters).
struct module_kobject {
	struct kobject kobj;
	struct module *mod;
	struct kobject *drivers_dir;
	struct module_param_attrs *mp;
	struct completion *kobj_completion;
};

// A file in a module's /sys/module directory.
struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *mattr, struct module_kobject *mk, char *buf);
	ssize_t (*store)(struct module_attribute *mattr, struct module_kobject *mk, const char *buf, size_t count);
	void (*setup)(struct module *mod, const char *value);
	int (*test)(struct module *mod);
	void (*free)(struct module *mod);
};

// A built-in name's "version" file.
struct module_version_attribute {
	struct module_attribute mattr;
	const char *module_name;
	const char *version;
};

// One use of a module by another: on the used module's source_list and
// the user's target_list.
struct module_use {
	struct list_head source_list;
	struct list_head target_list;
	struct module *source, *target;
};

// The module record: 512 bytes, the layout of ".gnu.linkonce.this_module"
// in every module file (the loader keeps that section, in core memory, as
// the live record).
struct module {
	enum module_state state;
	struct list_head list;
	char name[MODULE_NAME_LEN];
	struct module_kobject mkobj;
	struct module_attribute *modinfo_attrs;
	const char *version;
	const char *srcversion;
	struct kobject *holders_dir;
	const struct kernel_symbol *syms;
	const u32 *crcs;
	unsigned int num_syms;
	struct mutex param_lock;
	struct kernel_param *kp;
	unsigned int num_kp;
	unsigned int num_gpl_syms;
	const struct kernel_symbol *gpl_syms;
	const u32 *gpl_crcs;
	u8 reserved;
	bool async_probe_requested;
	const struct kernel_symbol *gpl_future_syms;
	const u32 *gpl_future_crcs;
	unsigned int num_gpl_future_syms;
	unsigned int num_exentries;
	struct exception_table_entry *extable;
	int (*init)(void);
	u8 pad_after_init[12];
	struct module_layout core_layout;
	struct module_layout init_layout;
	struct mod_arch_specific arch;
	unsigned long taints;
	unsigned int num_bugs;
	struct list_head bug_list;
	struct bug_entry *bug_table;
	struct mod_kallsyms *kallsyms;
	struct mod_kallsyms core_kallsyms;
	struct module_sect_attrs *sect_attrs;
	struct module_notes_attrs *notes_attrs;
	char *args;
	void *noinstr_text_start;
	unsigned int noinstr_text_size;
	unsigned int num_tracepoints;
	struct tracepoint *const *tracepoints_ptrs;
	struct jump_entry *jump_entries;
	unsigned int num_jump_entries;
	unsigned int num_trace_bprintk_fmt;
	const char **trace_bprintk_fmt_start;
	void **trace_events;
	unsigned int num_trace_events;
	void **trace_evals;
	unsigned int num_trace_evals;
	unsigned int num_ftrace_callsites;
	unsigned long *ftrace_callsites;
	struct list_head source_list;
	struct list_head target_list;
	void (*exit)(void);
	atomic_t refcnt;
	u8 pad_after_refcnt[8];
};

#define MODULE_RECORD_OFFSET_CHECK(field, at) \
	static_assert(__builtin_offsetof(struct module, field) == (at), "module record: " #field " moved")
MODULE_RECORD_OFFSET_CHECK(list, 4);
MODULE_RECORD_OFFSET_CHECK(name, 12);
MODULE_RECORD_OFFSET_CHECK(mkobj, 72);
MODULE_RECORD_OFFSET_CHECK(modinfo_attrs, 124);
MODULE_RECORD_OFFSET_CHECK(syms, 140);
MODULE_RECORD_OFFSET_CHECK(param_lock, 152);
MODULE_RECORD_OFFSET_CHECK(kp, 164);
MODULE_RECORD_OFFSET_CHECK(gpl_syms, 176);
MODULE_RECORD_OFFSET_CHECK(async_probe_requested, 185);
MODULE_RECORD_OFFSET_CHECK(gpl_future_syms, 188);
MODULE_RECORD_OFFSET_CHECK(extable, 204);
MODULE_RECORD_OFFSET_CHECK(init, 208);
MODULE_RECORD_OFFSET_CHECK(core_layout, 224);
MODULE_RECORD_OFFSET_CHECK(init_layout, 272);
MODULE_RECORD_OFFSET_CHECK(arch, 320);
MODULE_RECORD_OFFSET_CHECK(taints, 372);
MODULE_RECORD_OFFSET_CHECK(bug_list, 380);
MODULE_RECORD_OFFSET_CHECK(kallsyms, 392);
MODULE_RECORD_OFFSET_CHECK(core_kallsyms, 396);
MODULE_RECORD_OFFSET_CHECK(args, 420);
MODULE_RECORD_OFFSET_CHECK(tracepoints_ptrs, 436);
MODULE_RECORD_OFFSET_CHECK(jump_entries, 440);
MODULE_RECORD_OFFSET_CHECK(ftrace_callsites, 476);
MODULE_RECORD_OFFSET_CHECK(source_list, 480);
MODULE_RECORD_OFFSET_CHECK(target_list, 488);
MODULE_RECORD_OFFSET_CHECK(exit, 496);
MODULE_RECORD_OFFSET_CHECK(refcnt, 500);
static_assert(sizeof(struct module) == 512, "the module record is 512 bytes");
#undef MODULE_RECORD_OFFSET_CHECK

// Flags of finit_module.
#define MODULE_INIT_IGNORE_MODVERSIONS 1
#define MODULE_INIT_IGNORE_VERMAGIC 2
// delete_module: unload even if used or without an exit function.
#define DELETE_FORCE 0x200

// The image's export tables (tools/build/export_table.h).
__BEGIN_DECLS
extern const struct kernel_symbol __start___ksymtab[], __stop___ksymtab[];
extern const struct kernel_symbol __start___ksymtab_gpl[], __stop___ksymtab_gpl[];
extern const struct kernel_symbol __start___ksymtab_gpl_future[], __stop___ksymtab_gpl_future[];
extern const u32 __start___kcrctab[], __start___kcrctab_gpl[], __start___kcrctab_gpl_future[];
__END_DECLS

__BEGIN_DECLS
// Whether a section goes with the init part of a module's layout (freed
// once the module is initialised).
bool module_init_layout_section(const char *sname);

// The built-in version attributes ("__modver") and their "version" file.
extern const struct module_version_attribute __start___modver[], __stop___modver[];
ssize_t __modver_version_show(struct module_attribute *mattr, struct module_kobject *mk, char *buf);

// /sys/module, and the type of its directories.
extern struct kset *module_kset;
extern const struct kobj_type module_ktype;
extern bool module_sysfs_initialized;

// Every module, most recently added first; writers hold module_mutex,
// readers walk it under RCU or the mutex.
extern struct list_head modules;
extern struct mutex module_mutex;
// "nomodule": no module is loaded or removed.
extern int modules_disabled;

// Module state events (MODULE_STATE_COMING, _LIVE, _GOING; data: the module).
int register_module_notifier(struct notifier_block *nb);
int unregister_module_notifier(struct notifier_block *nb);

// True for built-in code and for a module that is not going away.
bool try_module_get(struct module *module);
void __module_get(struct module *module);
void module_put(struct module *module);
// The visible count of references.
int module_refcount(struct module *mod);
// -EBUSY while the module is coming, -ENOENT when it is going.
int strong_try_module_get(struct module *mod);
// Drops the reference and ends the calling kernel thread.
[[noreturn]] void __module_put_and_kthread_exit(struct module *mod, long code);
// The module's name.
const char *module_name(const struct module *module);
// The "Modules linked in:" line of oops and bad-page reports.
void print_modules(void);

// The formed module of that name (module_mutex held); _all also unformed
// ones, and names of exactly len bytes.
struct module *find_module(const char *name);
struct module *find_module_all(const char *name, size_t len, bool even_unformed);
// The module whose core or init area holds addr (RCU read side).
struct module *__module_address(unsigned long addr);
bool within_module_core(unsigned long addr, const struct module *mod);
bool within_module_init(unsigned long addr, const struct module *mod);
bool within_module(unsigned long addr, const struct module *mod);

// An exported symbol by name: the image's tables, then each module's;
// *owner is NULL for the image, *crc NULL when the table has none.
const struct kernel_symbol *find_symbol(const char *name, struct module **owner, const u32 **crc);
// A symbol's value with a reference on its owner, and the release.
void *__symbol_get(const char *symbol);
void __symbol_put(const char *symbol);
void symbol_put_addr(void *addr);
// The empty function whose CRC covers the module record's layout.
void module_layout(struct module *mod, struct modversion_info *ver, struct kernel_param *kp, struct kernel_symbol *ks,
		   struct tracepoint *const *tp);

// The module whose areas hold addr (its name is set even when no symbol
// is found there); the symbol's name goes into namebuf.
const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset, char **modname,
				  char *namebuf);
int lookup_module_symbol_name(unsigned long addr, char *symname);
int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			       char *name);
// The symnum-th symbol counted through all modules' tables; -ERANGE past the end.
int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
		       int *exported);
// "module:symbol" looks in that module only.
unsigned long module_kallsyms_lookup_name(const char *name);
int module_kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
				   void *data);
struct module *__module_text_address(unsigned long addr);
bool is_module_address(unsigned long addr);
bool is_module_text_address(unsigned long addr);
const struct exception_table_entry *search_module_extables(unsigned long addr);
void *dereference_module_function_descriptor(struct module *mod, void *ptr);
bool is_module_percpu_address(unsigned long addr);
bool __is_module_percpu_address(unsigned long addr, unsigned long *can_addr);
// Whether this build checks module signatures (it does not).
bool is_module_sig_enforced(void);
__END_DECLS

// Tags of a module file's ".modinfo" ("tag=value"); nothing in the image.
#define __MODULE_INFO_ID2(n) __modinfo_##n
#define __MODULE_INFO_ID(n) __MODULE_INFO_ID2(n)
#ifdef MODULE
#define MODULE_INFO(tag, info)                                                                                       \
	[[gnu::section(".modinfo"), gnu::used, gnu::aligned(1)]] static const char __MODULE_INFO_ID(__COUNTER__)[] = \
		#tag "=" info
#else
#define MODULE_INFO(tag, info) static_assert(true, "")
#endif
// Built-in code with a version gets /sys/module/NAME/version (its name in
// OVRIN_MODULE_NAME).
#ifndef MODULE
#define MODULE_VERSION(text)                                                          \
	[[gnu::section("__modver"), gnu::used,                                        \
	  gnu::aligned(sizeof(void *))]] static const struct module_version_attribute \
	__MODULE_INFO_ID(__COUNTER__) = {                                             \
		.mattr = {.attr = {"version", 0444}, .show = __modver_version_show},  \
		.module_name = OVRIN_MODULE_NAME,                                     \
		.version = text,                                                      \
	}
#else
#define MODULE_VERSION(text) MODULE_INFO(version, text)
#endif
#define MODULE_LICENSE(text) MODULE_INFO(license, text)
#define MODULE_AUTHOR(text) MODULE_INFO(author, text)
#define MODULE_DESCRIPTION(text) MODULE_INFO(description, text)
#define MODULE_ALIAS(text) MODULE_INFO(alias, text)
#define MODULE_PARM_DESC(_parm, text) MODULE_INFO(parm, #_parm ":" text)

// The init and exit functions of a module file: init_module and
// cleanup_module, which its record names.
#ifdef MODULE
#define module_init(fn)                         \
	extern "C" int init_module(void);       \
	extern "C" __init int init_module(void) \
	{                                       \
		return fn();                    \
	}
#define module_exit(fn)                       \
	extern "C" void cleanup_module(void); \
	extern "C" void cleanup_module(void)  \
	{                                     \
		fn();                         \
	}
#else
#define module_init(fn) device_initcall(fn)
#define module_exit(fn) static_assert(true, "built-in code is never unloaded")
#endif
