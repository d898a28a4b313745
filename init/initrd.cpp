// Where the initial RAM disk lies: filled by the boot data's reader (device
// tree "chosen" node or initrd tag), checked against memory by the
// architecture's set-up, and consumed by the root mounting.
#include <ovrin/of_fdt.h>

extern "C" {
unsigned long initrd_start, initrd_end;
// Set by a board whose initrd may lie below the kernel's first page frame.
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
}
