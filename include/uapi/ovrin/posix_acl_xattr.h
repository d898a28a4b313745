/* POSIX access control lists as the attributes "system.posix_acl_access"
 * and "system.posix_acl_default" carry them: a version word, then one
 * entry per tag (little-endian), the ids of the named user and group
 * entries in the caller's namespace. */
#pragma once

#include "types.h"

/* Entry tags. */
#define ACL_USER_OBJ 0x01
#define ACL_USER 0x02
#define ACL_GROUP_OBJ 0x04
#define ACL_GROUP 0x08
#define ACL_MASK 0x10
#define ACL_OTHER 0x20

/* Permission bits of an entry. */
#define ACL_READ 0x04
#define ACL_WRITE 0x02
#define ACL_EXECUTE 0x01

/* The byte format's version and the id of entries without one. */
#define POSIX_ACL_XATTR_VERSION 0x0002
#define ACL_UNDEFINED_ID (~0U)

struct posix_acl_xattr_entry {
	__u16 e_tag;
	__u16 e_perm;
	__u32 e_id;
};

struct posix_acl_xattr_header {
	__u32 a_version;
};

__uapi_check(sizeof(struct posix_acl_xattr_entry) == 8 && sizeof(struct posix_acl_xattr_header) == 4,
	     "posix_acl_xattr records");
