// The entry points of user copies and clears: short ones run the
// access-instruction loops with the user domain open; 64 bytes and more
// take the long path, which checks the destination against the address
// limit and copies kernel-to-kernel outright when there is no limit.
//
// The long path is meant to pin each destination page (under the address
// space's map lock, with a page-table walk) and copy it with memcpy through
// the kernel mapping.  Address spaces and their page tables do not exist
// yet, so for now the long path runs the same access-instruction loops; the
// results are the same, only slower for large copies.
#include <asm/uaccess.h>

namespace {

// Runs fn with the user domain open for exactly its own duration.
template <class F> unsigned long with_uaccess(F fn)
{
	u32 saved = uaccess_save_and_enable();
	unsigned long left = fn();
	uaccess_restore(saved);
	return left;
}

unsigned long copy_to_user_long(void __user *to, const void *from, unsigned long n)
{
	if (uaccess_kernel()) {
		memcpy((void *)to, from, n);
		return 0;
	}
	return with_uaccess([&] { return __copy_to_user_std(to, from, n); });
}

unsigned long clear_user_long(void __user *addr, unsigned long n)
{
	if (uaccess_kernel()) {
		memset((void *)addr, 0, n);
		return 0;
	}
	return with_uaccess([&] { return __clear_user_std(addr, n); });
}

} // namespace

extern "C" unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __copy_to_user_std(to, from, n); });
	// A destination reaching past the address limit gets nothing: all n
	// bytes are reported as not copied.
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(to)), n))
		return n;
	return copy_to_user_long(to, from, n);
}

extern "C" unsigned long arm_clear_user(void __user *addr, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __clear_user_std(addr, n); });
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(addr)), n))
		return n;
	return clear_user_long(addr, n);
}
