// Stand-in for the module loader's references until modules can be loaded:
// every owner is built in (NULL), so a reference is always had and nothing
// is counted.
#include <ovrin/compiler.h>
#include <asm/module.h>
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

// The loader's rule: the ".init" sections make the init part.
extern "C" __weak bool module_init_layout_section(const char *sname)
{
	return module_init_section(sname);
}
