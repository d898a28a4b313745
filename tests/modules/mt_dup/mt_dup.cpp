// A test module exporting a name the image already exports: refused.
#include <ovrin/module.h>

extern "C" int module_refcount(struct module *)
{
	return 0;
}
EXPORT_SYMBOL(module_refcount);

MODULE_LICENSE("GPL");
