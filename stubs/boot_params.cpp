// Stand-in for the start-up sequence's boot parameters until it is built:
// the command-line buffer the boot loader's "bootargs" is copied into and
// the initrd location, all empty.
#include <ovrin/of_fdt.h>

extern "C" {
char boot_command_line[COMMAND_LINE_SIZE];
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
}
