/* openat2: the request record and how the walk may resolve the name. */
#pragma once

#include "types.h"

#define RES_NO_XDEV 0x01
#define RES_NO_MAGICLINKS 0x02
#define RES_NO_SYMLINKS 0x04
#define RES_BENEATH 0x08
#define RES_IN_ROOT 0x10
#define RES_CACHED 0x20

struct open_how {
	__u64 flags;
	__u64 mode;
	__u64 resolve;
};

#define OPEN_HOW_SIZE_VER0 24

__uapi_check(sizeof(struct open_how) == 24 && __uapi_offset(struct open_how, resolve) == 16, "open_how");
