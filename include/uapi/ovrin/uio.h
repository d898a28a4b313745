/* The I/O vector of readv, writev and their relatives. */
#pragma once

#define UIO_MAXIOV 1024

#ifndef __ASSEMBLY__
#include "types.h"

struct iovec {
	void *iov_base;
	__kernel_size_t iov_len;
};

__uapi_check(sizeof(struct iovec) == 8, "iovec");
#endif
