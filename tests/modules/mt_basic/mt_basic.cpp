// A test module (never delivered): parameters shown in sysfs, an export
// other modules use, a static key of its own, its init function's address
// looked up in the module map once init is over, and a warning or an
// oops on request, and whether the loader turned the profiling call sites
// of its text into no-operations.  Its init returns its "init_ret" parameter.
#include <ovrin/bug.h>
#include <ovrin/jump_label.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

#include "mt_basic.h"

namespace {

int value = 7;
int init_ret = 0;
unsigned long init_address;
DEFINE_STATIC_KEY_FALSE(mt_key);

// The module holding the init function's address: none once the init
// area is gone.
int get_init_owner(char *buffer, const struct kernel_param *)
{
	struct module *mod = __module_address(init_address);
	return scnprintf(buffer, 4096, "%s\n", mod ? mod->name : "none");
}

// Every call site of the module's own text holds pop {lr} once it is
// live (the init text's sites are gone with it).
int get_ftrace_sites(char *buffer, const struct kernel_param *)
{
	const struct module *mod = THIS_MODULE;
	unsigned long base = reinterpret_cast<unsigned long>(mod->core_layout.base);
	unsigned int core = 0, nops = 0;
	for (unsigned int i = 0; i < mod->num_ftrace_callsites; i++) {
		unsigned long site = mod->ftrace_callsites[i];
		if (site < base || site >= base + mod->core_layout.text_size)
			continue;
		core++;
		if (*reinterpret_cast<const u32 *>(site) == 0xe8bd4000u)
			nops++;
	}
	if (!core)
		return scnprintf(buffer, 4096, "no sites\n");
	return scnprintf(buffer, 4096, "%s\n", nops == core ? "all nop" : "not converted");
}

int set_key(const char *val, const struct kernel_param *)
{
	if (val[0] == '1')
		static_branch_enable(&mt_key);
	else
		static_branch_disable(&mt_key);
	return 0;
}

int get_key(char *buffer, const struct kernel_param *)
{
	return scnprintf(buffer, 4096, "%d\n", static_branch_unlikely(&mt_key) ? 1 : 0);
}

int set_warn(const char *, const struct kernel_param *)
{
	WARN(1, "mt_basic: warning on request\n");
	return 0;
}

// A NULL dereference in module code: an oops that names the module.
int set_oops(const char *, const struct kernel_param *)
{
	int *volatile p = nullptr;
	*p = 1;
	return 0;
}

const struct kernel_param_ops init_owner_ops = {.get = get_init_owner};
const struct kernel_param_ops ftrace_sites_ops = {.get = get_ftrace_sites};
const struct kernel_param_ops key_ops = {.set = set_key, .get = get_key};
const struct kernel_param_ops warn_ops = {.set = set_warn};
const struct kernel_param_ops oops_ops = {.set = set_oops};

__init int mt_basic_init(void)
{
	init_address = reinterpret_cast<unsigned long>(&mt_basic_init);
	printk(KERN_INFO "mt_basic: init value=%d\n", value);
	return init_ret;
}

void mt_basic_exit(void)
{
	printk(KERN_INFO "mt_basic: exit\n");
}

} // namespace

module_param(value, int, 0644);
module_param(init_ret, int, 0444);
module_param_cb(init_owner, &init_owner_ops, nullptr, 0444);
module_param_cb(ftrace_sites, &ftrace_sites_ops, nullptr, 0444);
module_param_cb(key, &key_ops, nullptr, 0644);
module_param_cb(warn, &warn_ops, nullptr, 0200);
module_param_cb(oops, &oops_ops, nullptr, 0200);

extern "C" int mt_basic_add(int a, int b)
{
	return a + b + value;
}
EXPORT_SYMBOL(mt_basic_add);

extern "C" int mt_basic_value(void)
{
	return value;
}
EXPORT_SYMBOL_GPL(mt_basic_value);

module_init(mt_basic_init);
module_exit(mt_basic_exit);
MODULE_LICENSE("GPL");
MODULE_VERSION("1.2");
MODULE_DESCRIPTION("loader test: parameters, an export, a key");
