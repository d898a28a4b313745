// The entry points of user copies and clears: short ones run the
// access-instruction loops with the user domain open; 64 bytes and more
// take the long path (__copy_to_user_memcpy, __clear_user_memset) once the
// destination is known to lie below the address limit.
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

} // namespace

extern "C" unsigned long arm_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __copy_to_user_std(to, from, n); });
	// A destination reaching past the address limit gets nothing: all n
	// bytes are reported as not copied.
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(to)), n))
		return n;
	return __copy_to_user_memcpy(to, from, n);
}

extern "C" unsigned long arm_clear_user(void __user *addr, unsigned long n)
{
	if (n < 64)
		return with_uaccess([&] { return __clear_user_std(addr, n); });
	if (!access_ok(user_ptr<const void>(reinterpret_cast<unsigned long>(addr)), n))
		return n;
	return __clear_user_memset(addr, n);
}
