// Stand-in for the hardened user-copy reports and the fault-tolerant kernel
// copies of the process address-space code until they are built: the
// report lines, then a BUG (abort) or a one-time warning; the kernel
// copies without the object checks.
#include <asm/fault.h>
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

namespace {

// Runs a copy through the user-access routines with no address limit and
// page faults off, so that a fault ends it at its fix-up.
template <typename F> unsigned long nofault(F copy)
{
	mm_segment_t old = get_fs();
	set_fs(KERNEL_DS);
	pagefault_disable();
	unsigned long left = copy();
	pagefault_enable();
	set_fs(old);
	return left;
}

} // namespace

extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	unsigned long left = nofault([&] {
		return __copy_from_user_inatomic(dst, user_ptr<const void>(reinterpret_cast<unsigned long>(src)), size);
	});
	return left ? -EFAULT : 0;
}

extern "C" long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	unsigned long left =
		nofault([&] { return copy_to_user(user_ptr<void>(reinterpret_cast<unsigned long>(dst)), src, size); });
	return left ? -EFAULT : 0;
}
