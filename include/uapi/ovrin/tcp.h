/* TCP: the segment header as it travels (RFC 793 layout). */
#pragma once

#include "types.h"

/* Multi-byte fields big-endian; the flag bits as the processor (little
 * endian) sees them in the fourteenth byte and the data offset in the
 * upper half of the thirteenth. */
struct tcphdr {
	__u16 source;
	__u16 dest;
	__u32 seq;
	__u32 ack_seq;
	__u16 res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1, cwr : 1;
	__u16 window;
	__u16 check;
	__u16 urg_ptr;
};

__uapi_check(sizeof(struct tcphdr) == 20, "struct tcphdr");
