// Internet checksums: 32-bit partial sums (__wsum) of 16-bit words in
// one's-complement arithmetic, folded to 16 bits at the end.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

typedef u32 __wsum;
typedef u16 __sum16;

struct in6_addr;

__BEGIN_DECLS
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copy and sum; the sum starts from all ones, so it is never 0.
__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len);
// The same from user memory: 0 when a user load faulted (the copy is then
// incomplete).  No range check: csum_and_copy_from_user makes it.
__wsum csum_partial_copy_from_user(user_ptr<const void> src, void *dst, int len);
// The IPv6 pseudo-header's partial sum; len and proto in the header's byte
// order, the result to be folded by the caller.
__wsum __csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr, u32 len, u32 proto, __wsum sum);
// Copy and sum in one pass; 0 when the user access faulted (a real sum
// never is 0: it starts from all ones).
__wsum csum_and_copy_from_user(user_ptr<const void> src, void *dst, int len);
__wsum csum_and_copy_to_user(const void *src, user_ptr<void> dst, int len);
__END_DECLS

inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;
	return res + (res < addend);
}

// The sum of a block that starts at an odd offset has its bytes in the
// other lanes: rotate it by a byte before adding.
inline __wsum csum_shift(__wsum sum, int offset)
{
	if (offset & 1)
		return (sum >> 8) | (sum << 24);
	return sum;
}

inline __wsum csum_block_add(__wsum csum, __wsum csum2, int offset)
{
	return csum_add(csum, csum_shift(csum2, offset));
}

inline __wsum csum_sub(__wsum csum, __wsum addend)
{
	return csum_add(csum, ~addend);
}

inline __wsum csum_block_sub(__wsum csum, __wsum csum2, int offset)
{
	return csum_block_add(csum, ~csum2, offset);
}

// A folded checksum field as a partial sum again.
inline __wsum csum_unfold(__sum16 n)
{
	return __wsum(n);
}

inline __sum16 csum_fold(__wsum csum)
{
	u32 sum = csum;
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return __sum16(~sum);
}
