// POSIX access control lists: the reference-counted list object, the
// per-inode cache of the access and default lists, the permission walk,
// equivalence with mode bits, inheritance at creation and chmod, the
// extended-attribute byte format with its two handlers, and the helpers
// with which an in-memory file system keeps lists only in the cache.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>
#include <uapi/ovrin/posix_acl_xattr.h>

struct dentry;
struct inode;
struct user_namespace;
struct xattr_handler;

// List types: the inode slot and the handler's flags.
#define ACL_TYPE_ACCESS 0x8000
#define ACL_TYPE_DEFAULT 0x4000

// A slot nothing is known about (the file system must be asked).
#define ACL_NOT_CACHED ((struct posix_acl *)(~0UL))
// A slot value with its lowest bit set is a marker, never a list.
inline bool is_uncached_acl(const struct posix_acl *acl)
{
	return (unsigned long)acl & 1;
}

struct posix_acl_entry {
	short e_tag;
	unsigned short e_perm;
	union {
		kuid_t e_uid;
		kgid_t e_gid;
	};
};

struct posix_acl {
	refcount_t a_refcount;
	struct callback_head a_rcu;
	unsigned int a_count;
	struct posix_acl_entry a_entries[];
};

inline size_t posix_acl_xattr_size(int count)
{
	return sizeof(struct posix_acl_xattr_header) + size_t(count) * sizeof(struct posix_acl_xattr_entry);
}

inline struct posix_acl *posix_acl_dup(struct posix_acl *acl)
{
	if (acl)
		refcount_inc(&acl->a_refcount);
	return acl;
}

__BEGIN_DECLS
extern const struct xattr_handler posix_acl_access_xattr_handler;
extern const struct xattr_handler posix_acl_default_xattr_handler;

void posix_acl_init(struct posix_acl *acl, int count);
struct posix_acl *posix_acl_alloc(int count, gfp_t flags);
struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags);
void posix_acl_release(struct posix_acl *acl);
struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags);
int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl);
int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p);
int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int want);
int posix_acl_create(struct inode *dir, umode_t *mode, struct posix_acl **default_acl, struct posix_acl **acl);
int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p);
int posix_acl_chmod(struct user_namespace *mnt_userns, struct inode *inode, umode_t mode);
int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode);
int posix_acl_update_mode(struct user_namespace *mnt_userns, struct inode *inode, umode_t *mode_p,
			  struct posix_acl **acl);

// The cache: a referenced list, NULL, or (get_cached_acl) a marker.
struct posix_acl *get_acl(struct inode *inode, int type);
struct posix_acl *get_cached_acl(struct inode *inode, int type);
struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type);
void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl);
void forget_cached_acl(struct inode *inode, int type);
void forget_all_cached_acls(struct inode *inode);
int set_posix_acl(struct user_namespace *mnt_userns, struct inode *inode, int type, struct posix_acl *acl);

// The byte format: a list (NULL for none), or an error pointer; the size
// of a rendering or -ERANGE.
struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value, size_t size);
int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl, void *buffer, size_t size);
// The ids of a value translated in place between the caller's user
// namespace and the initial one.
void posix_acl_fix_xattr_from_user(void *value, size_t size);
void posix_acl_fix_xattr_to_user(void *value, size_t size);

// An in-memory file system's set_acl, and the lists a new inode inherits.
int simple_set_acl(struct user_namespace *mnt_userns, struct inode *inode, struct posix_acl *acl, int type);
int simple_acl_create(struct inode *dir, struct inode *inode);
// Drops an inode's cached lists (its end).
void posix_acl_inode_release(struct inode *inode);
__END_DECLS
