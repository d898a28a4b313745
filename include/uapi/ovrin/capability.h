/* File capabilities as stored in "security.capability" (little-endian
 * words: magic, then permitted and inheritable per word, then, from
 * revision 3, the namespace root's uid). */
#pragma once

#include "types.h"

#define VFS_CAP_REVISION_MASK 0xFF000000
#define VFS_CAP_REVISION_SHIFT 24
#define VFS_CAP_FLAGS_MASK (~VFS_CAP_REVISION_MASK)
#define VFS_CAP_FLAGS_EFFECTIVE 0x000001

#define VFS_CAP_REVISION_1 0x01000000
#define VFS_CAP_REVISION_2 0x02000000
#define VFS_CAP_REVISION_3 0x03000000

#define XATTR_CAPS_SZ_1 12
#define XATTR_CAPS_SZ_2 20
#define XATTR_CAPS_SZ_3 24

#define XATTR_NAME_CAPS "security.capability"

/* Header versions of capget and capset: version 1 moves one 32-bit word
 * of each set, versions 2 and 3 two.  Any other version is answered with
 * the preferred one, written back into the header. */
#define _OVRIN_CAPABILITY_VERSION_1 0x19980330
#define _OVRIN_CAPABILITY_U32S_1 1
#define _OVRIN_CAPABILITY_VERSION_2 0x20071026
#define _OVRIN_CAPABILITY_U32S_2 2
#define _OVRIN_CAPABILITY_VERSION_3 0x20080522
#define _OVRIN_CAPABILITY_U32S_3 2

#ifndef __ASSEMBLY__
typedef struct __user_cap_header_struct {
	__u32 version;
	int pid;
} * cap_user_header_t;

/* Element i holds word i of each set. */
typedef struct __user_cap_data_struct {
	__u32 effective;
	__u32 permitted;
	__u32 inheritable;
} * cap_user_data_t;

__uapi_check(sizeof(struct __user_cap_header_struct) == 8, "capability header");
__uapi_check(sizeof(struct __user_cap_data_struct) == 12 &&
		     __uapi_offset(struct __user_cap_data_struct, inheritable) == 8,
	     "capability data");
#endif
