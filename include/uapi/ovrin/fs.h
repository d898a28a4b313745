/* Attribute flags of files: the flags word of the attribute-flags calls
 * and the extended record (fsxattr, 28 bytes). */
#pragma once

#define FSFLAG_IMMUTABLE 0x00000010
#define FSFLAG_APPEND 0x00000020

#define XFLAG_IMMUTABLE 0x00000008
#define XFLAG_APPEND 0x00000010
#define XFLAG_PROJINHERIT 0x00000200
#define XFLAG_EXTSIZE 0x00000800
#define XFLAG_EXTSZINHERIT 0x00001000
#define XFLAG_DAX 0x00008000
#define XFLAG_COWEXTSIZE 0x00010000

#ifndef __ASSEMBLY__
#include "types.h"

struct fsxattr {
	__u32 fsx_xflags;
	__u32 fsx_extsize;
	__u32 fsx_nextents;
	__u32 fsx_projid;
	__u32 fsx_cowextsize;
	unsigned char fsx_pad[8];
};

__uapi_check(sizeof(struct fsxattr) == 28, "fsxattr is 28 bytes");
#endif
