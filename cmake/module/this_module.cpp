// The record of a module file: its name, and its init and exit functions
// (module_init and module_exit define them; a module without one leaves
// the field zero).  The loader keeps this section as the live record.
// Beside it, the release note: the release the module was built for
// (note "Ovrin", type 0x100), as tools that read module files without
// loading them look for it.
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

__asm__(".pushsection \".note.Ovrin\", \"a\", %note\n\t"
	".balign 4\n\t"
	".long 2f - 1f\n\t"
	".long 4f - 3f\n\t"
	".long 0x100\n"
	"1:\t.asciz \"Ovrin\"\n"
	"2:\t.balign 4\n"
	"3:\t.asciz \"5.10.0-0.tvn8.35-marvell\"\n"
	"4:\t.balign 4\n\t"
	".popsection");
