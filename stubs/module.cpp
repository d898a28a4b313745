// Stand-in for the module loader's report: no modules are ever loaded.
#include <ovrin/printk.h>

extern "C" void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}
