// The IPv6 pseudo-header's sum, from its bytes as they go on the wire
// (addresses, 32-bit length, three zero bytes, next header): the
// reference the code's sums are checked against.
#pragma once

#include <ovrin/checksum.h>
#include <ovrin/ipv6.h>

namespace ipv6test {

inline __wsum pseudo6(const struct in6_addr *saddr, const struct in6_addr *daddr, u32 len, u8 proto, __wsum sum = 0)
{
	struct {
		struct in6_addr saddr, daddr;
		__be32 len;
		u8 zero[3];
		u8 nexthdr;
	} ph = {*saddr, *daddr, htonl(len), {0, 0, 0}, proto};
	static_assert(sizeof(ph) == 40);
	return csum_add(csum_partial(&ph, sizeof ph, 0), sum);
}

} // namespace ipv6test
