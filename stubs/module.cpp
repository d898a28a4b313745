// Stand-in for the module loader's references until modules can be loaded:
// every owner is built in (NULL), so a reference is always had and nothing
// is counted.
#include <ovrin/compiler.h>
#include <ovrin/module.h>

extern "C" __weak bool try_module_get(struct module *)
{
	return true;
}

extern "C" __weak void __module_get(struct module *) {}

extern "C" __weak void module_put(struct module *) {}

extern "C" __weak const char *module_name(const struct module *)
{
	return "";
}
