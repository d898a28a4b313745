// The record of a module file: its name, and its init and exit functions
// (module_init and module_exit define them; a module without one leaves
// the field zero).  The loader keeps this section as the live record.
#include <ovrin/module.h>

extern "C" {
int init_module(void) __attribute__((weak));
void cleanup_module(void) __attribute__((weak));
}

[[gnu::section(".gnu.linkonce.this_module"), gnu::used]] struct module __this_module = {
	.name = OVRIN_MODULE_NAME,
	.init = init_module,
	.exit = cleanup_module,
};
