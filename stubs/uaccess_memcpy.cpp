// Stand-in for the long user-copy paths (__copy_to_user_memcpy,
// __clear_user_memset) until address spaces exist.  The real paths pin each
// destination page through the user page table under the address space's
// map lock and copy through the kernel mapping; with no address spaces the
// copy to a user address runs the access-instruction loops with the user
// domain open instead (the same results, only slower).  With no address
// limit the copy is a plain memcpy or memset, as in the real paths.
#include <asm/uaccess.h>
#include <ovrin/string.h>

extern "C" unsigned long __copy_to_user_memcpy(void __user *to, const void *from, unsigned long n)
{
	if (uaccess_kernel()) {
		memcpy((void *)to, from, n);
		return 0;
	}
	u32 saved = uaccess_save_and_enable();
	unsigned long left = __copy_to_user_std(to, from, n);
	uaccess_restore(saved);
	return left;
}

extern "C" unsigned long __clear_user_memset(void __user *addr, unsigned long n)
{
	if (uaccess_kernel()) {
		memset((void *)addr, 0, n);
		return 0;
	}
	u32 saved = uaccess_save_and_enable();
	unsigned long left = __clear_user_std(addr, n);
	uaccess_restore(saved);
	return left;
}
