/* Classic BPF programs as a program hands them to a socket
 * (SO_ATTACH_FILTER, SO_ATTACH_REUSEPORT_CBPF) and reads them back
 * (SO_GET_FILTER): an instruction, and the header naming an array of
 * them. */
#pragma once

#include "bpf_common.h"
#include "types.h"

struct sock_filter {
	__u16 code;
	__u8 jt;
	__u8 jf;
	__u32 k;
};

__uapi_check(sizeof(struct sock_filter) == 8, "sock_filter");

#ifndef __KERNEL__
struct sock_fprog {
	unsigned short len;
	struct sock_filter *filter;
};

__uapi_check(sizeof(struct sock_fprog) == 8, "sock_fprog");
#endif
