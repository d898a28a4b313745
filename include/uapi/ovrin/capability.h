/* File capabilities as stored in "security.capability" (little-endian
 * words: magic, then permitted and inheritable per word, then, from
 * revision 3, the namespace root's uid). */
#pragma once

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
