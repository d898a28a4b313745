// The user-memory forms of copy-and-sum over the architecture's routines:
// a range outside user space and a faulting access both give 0, which no
// sum started from all ones can be.
#include <asm/uaccess.h>
#include <ovrin/checksum.h>

extern "C" __wsum csum_and_copy_from_user(user_ptr<const void> src, void *dst, int len)
{
	if (!access_ok(src, len))
		return 0;
	return csum_partial_copy_from_user(src, dst, len);
}

extern "C" __wsum csum_and_copy_to_user(const void *src, user_ptr<void> dst, int len)
{
	__wsum sum = csum_partial(src, len, ~0u);
	if (copy_to_user(dst, src, unsigned(len)))
		return 0;
	return sum;
}
