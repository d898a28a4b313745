// Stand-in for the file systems' description of an address space
// (`dump_mapping`) until they exist: no address space can exist yet, so
// whatever a page's mapping points at cannot be read as one.
#include <ovrin/fs.h>
#include <ovrin/printk.h>

extern "C" void dump_mapping(const struct address_space *)
{
	printk(KERN_WARNING "failed to read mapping contents, not a valid kernel address?\n");
}
