// Stand-in for the hardened user-copy reports of the process address-space
// code until it is built: the report lines, then a BUG (abort) or a
// one-time warning.
#include <ovrin/bug.h>
#include <ovrin/printk.h>
#include <ovrin/uaccess.h>

extern "C" __noreturn void usercopy_abort(const char *name, const char *detail, bool to_user,
					  unsigned long offset, unsigned long len)
{
	printk(KERN_EMERG "usercopy: Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
	       to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
	       detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
	BUG();
}

extern "C" void usercopy_warn(const char *name, const char *detail, bool to_user, unsigned long offset,
			      unsigned long len)
{
	WARN_ONCE(1, "usercopy: Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
		  to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		  detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
}
