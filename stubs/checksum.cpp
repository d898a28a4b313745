// Stand-in for the ARM checksum routines until they are built: the same
// results from portable loops (16-bit little-endian words, end-around
// carry), and the user forms over the user-copy routines.
#include <asm/uaccess.h>
#include <ovrin/checksum.h>
#include <ovrin/string.h>

extern "C" __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	const u8 *p = static_cast<const u8 *>(buff);
	u64 acc = sum;
	int k = 0;
	for (; k + 1 < len; k += 2)
		acc += u32(p[k] | p[k + 1] << 8);
	if (k < len)
		acc += p[k];
	while (acc >> 32)
		acc = (acc & 0xffffffff) + (acc >> 32);
	return __wsum(acc);
}

extern "C" __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len)
{
	memcpy(dst, src, size_t(len));
	return csum_partial(dst, len, 0);
}

extern "C" __wsum csum_and_copy_from_user(const void __user *src, void *dst, int len)
{
	if (copy_from_user(dst, src, unsigned(len)))
		return 0;
	return csum_partial(dst, len, ~0u);
}

extern "C" __wsum csum_and_copy_to_user(const void *src, void __user *dst, int len)
{
	if (copy_to_user(dst, src, unsigned(len)))
		return 0;
	return csum_partial(src, len, ~0u);
}
