// Loadable modules: references that keep a module's code and data while
// held (built-in code has no module, a NULL owner), and what the rest of the
// kernel asks of the loaded ones (their symbols, text and exception tables).
#pragma once

#include <asm/module.h>
#include <ovrin/compiler.h>
#include <ovrin/kobject.h>
#include <ovrin/types.h>

#define MODULE_NAME_LEN 60

// Where a module's sections went: one block, text first.
struct module_layout {
	void *base;
	unsigned int size;
	unsigned int text_size;
	unsigned int ro_size;
};

// A loaded module as the processor layer's relocation code sees it (the
// loader that fills the rest is not built yet).
struct module {
	char name[MODULE_NAME_LEN];
	struct module_layout core_layout;
	struct module_layout init_layout;
	struct mod_arch_specific arch;
};

struct exception_table_entry;
struct module_kobject;
struct module_param_attrs;
struct completion;
struct kset;

// A file in a module's /sys/module directory.
struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *mattr, struct module_kobject *mk, char *buf);
	ssize_t (*store)(struct module_attribute *mattr, struct module_kobject *mk, const char *buf, size_t count);
	void (*setup)(struct module *mod, const char *value);
	int (*test)(struct module *mod);
	void (*free)(struct module *mod);
};

// The directory of a module (or of a built-in name with parameters).
struct module_kobject {
	struct kobject kobj;
	struct module *mod;
	struct kobject *drivers_dir;
	struct module_param_attrs *mp;
	struct completion *kobj_completion;
};

__BEGIN_DECLS
// Whether a section goes with the init part of a module's layout (freed
// once the module is initialised).
bool module_init_layout_section(const char *sname);

// /sys/module, and the type of its directories.
extern struct kset *module_kset;
extern const struct kobj_type module_ktype;

// True for built-in code and for a live module; false while the module is
// being unloaded.
bool try_module_get(struct module *module);
void __module_get(struct module *module);
void module_put(struct module *module);
// The module's name.
const char *module_name(const struct module *module);
// The "Modules linked in:" line of oops and bad-page reports.
void print_modules(void);

// The module whose areas hold addr (its name is set even when no symbol
// is found there); the symbol's name goes into namebuf.
const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				  char **modname, char *namebuf);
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
__END_DECLS
