// Stand-in for module references until the module loader is built: all
// code is built in, so a reference is always granted and costs nothing.
#include <ovrin/module.h>

extern "C" bool try_module_get(struct module *)
{
	return true;
}

extern "C" void module_put(struct module *) {}
