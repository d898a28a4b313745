// POSIX access control lists: objects, the per-inode cache with its
// race-free fill, validation, the permission walk, equivalence with mode
// bits, inheritance at creation, chmod, the extended-attribute byte format
// and its two handlers, id translation at the call boundary, and the
// helpers of in-memory file systems.  Lists are never changed once another
// holder can see them: changes work on private copies.  The processor is
// little-endian, so the byte format's fields are read as they lie.
#include <ovrin/export.h>
#include <ovrin/posix_acl.h>

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xattr.h>

namespace {

struct posix_acl **acl_by_type(struct inode *inode, int type)
{
	switch (type) {
	case ACL_TYPE_ACCESS:
		return &inode->i_acl;
	case ACL_TYPE_DEFAULT:
		return &inode->i_default_acl;
	}
	BUG();
}

void free_acl_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct posix_acl, a_rcu));
}

// A list with no references left; the allocation flags of a fill that
// must not recurse into file systems.
constexpr gfp_t GFP_NOFS_LIST = GFP_NOFS;

int mask_for_create(struct posix_acl *acl, umode_t *mode_p)
{
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	umode_t mode = *mode_p;
	int not_equiv = 0;
	for (unsigned int i = 0; i < acl->a_count; i++) {
		struct posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm &= (mode >> 6) | ~7U;
			mode &= umode_t((pa->e_perm << 6) | ~0700U);
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm &= mode | ~7U;
			mode &= umode_t(pa->e_perm | ~7U);
			break;
		case ACL_MASK:
			mask_obj = pa;
			not_equiv = 1;
			break;
		default:
			return -EIO;
		}
	}
	struct posix_acl_entry *g = mask_obj ? mask_obj : group_obj;
	if (!g)
		return -EIO;
	g->e_perm &= (mode >> 3) | ~7U;
	mode &= umode_t((g->e_perm << 3) | ~0070U);
	*mode_p = umode_t((*mode_p & ~0777U) | (mode & 0777U));
	return not_equiv;
}

int mask_for_chmod(struct posix_acl *acl, umode_t mode)
{
	struct posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	for (unsigned int i = 0; i < acl->a_count; i++) {
		struct posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm = (mode & 0700) >> 6;
			break;
		case ACL_USER:
		case ACL_GROUP:
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_MASK:
			mask_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm = mode & 0007;
			break;
		default:
			return -EIO;
		}
	}
	struct posix_acl_entry *g = mask_obj ? mask_obj : group_obj;
	if (!g)
		return -EIO;
	g->e_perm = (mode & 0070) >> 3;
	return 0;
}

// Whether the value is one the translation may rewrite.
struct posix_acl_xattr_entry *fixable(void *value, size_t size, int *count)
{
	auto *header = static_cast<struct posix_acl_xattr_header *>(value);
	if (!value || size < sizeof(*header) || header->a_version != POSIX_ACL_XATTR_VERSION)
		return nullptr;
	size_t n = size - sizeof(*header);
	if (n % sizeof(struct posix_acl_xattr_entry) || !n)
		return nullptr;
	*count = int(n / sizeof(struct posix_acl_xattr_entry));
	return reinterpret_cast<struct posix_acl_xattr_entry *>(header + 1);
}

void fix_ids(void *value, size_t size, struct user_namespace *from, struct user_namespace *to)
{
	int count;
	struct posix_acl_xattr_entry *e = fixable(value, size, &count);
	if (!e)
		return;
	for (int i = 0; i < count; i++, e++) {
		if (e->e_tag == ACL_USER)
			e->e_id = from_kuid(to, make_kuid(from, e->e_id));
		else if (e->e_tag == ACL_GROUP)
			e->e_id = from_kgid(to, make_kgid(from, e->e_id));
	}
}

bool acl_xattr_list(struct dentry *dentry)
{
	return dentry->d_sb->s_flags & SBF_POSIXACL;
}

int acl_xattr_get(const struct xattr_handler *handler, struct dentry *, struct inode *inode, const char *, void *value,
		  size_t size)
{
	if (!(inode->i_sb->s_flags & SBF_POSIXACL) || S_ISLNK(inode->i_mode))
		return -EOPNOTSUPP;
	struct posix_acl *acl = get_acl(inode, handler->flags);
	if (IS_ERR(acl))
		return int(PTR_ERR(acl));
	if (!acl)
		return -ENODATA;
	int error = posix_acl_to_xattr(&init_user_ns, acl, value, size);
	posix_acl_release(acl);
	return error;
}

int acl_xattr_set(const struct xattr_handler *handler, struct user_namespace *mnt_userns, struct dentry *,
		  struct inode *inode, const char *, const void *value, size_t size, int)
{
	struct posix_acl *acl = nullptr;
	if (value) {
		acl = posix_acl_from_xattr(&init_user_ns, value, size);
		if (IS_ERR(acl))
			return int(PTR_ERR(acl));
	}
	int ret = set_posix_acl(mnt_userns, inode, handler->flags, acl);
	posix_acl_release(acl);
	return ret;
}

} // namespace

extern "C" {

constinit const struct xattr_handler posix_acl_access_xattr_handler = {
	.name = XATTR_NAME_POSIX_ACL_ACCESS,
	.flags = ACL_TYPE_ACCESS,
	.list = acl_xattr_list,
	.get = acl_xattr_get,
	.set = acl_xattr_set,
};

constinit const struct xattr_handler posix_acl_default_xattr_handler = {
	.name = XATTR_NAME_POSIX_ACL_DEFAULT,
	.flags = ACL_TYPE_DEFAULT,
	.list = acl_xattr_list,
	.get = acl_xattr_get,
	.set = acl_xattr_set,
};

// --- Objects ---

void posix_acl_init(struct posix_acl *acl, int count)
{
	refcount_set(&acl->a_refcount, 1);
	acl->a_count = unsigned(count);
}

struct posix_acl *posix_acl_alloc(int count, gfp_t flags)
{
	auto *acl = static_cast<struct posix_acl *>(
		kmalloc(sizeof(struct posix_acl) + size_t(count) * sizeof(struct posix_acl_entry), flags));
	if (acl)
		posix_acl_init(acl, count);
	return acl;
}

struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags)
{
	if (!acl)
		return nullptr;
	size_t size = sizeof(struct posix_acl) + acl->a_count * sizeof(struct posix_acl_entry);
	auto *clone = static_cast<struct posix_acl *>(kmemdup(acl, size, flags));
	if (clone)
		refcount_set(&clone->a_refcount, 1);
	return clone;
}

void posix_acl_release(struct posix_acl *acl)
{
	if (acl && refcount_dec_and_test(&acl->a_refcount))
		call_rcu(&acl->a_rcu, free_acl_rcu);
}

struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags)
{
	struct posix_acl *acl = posix_acl_alloc(3, flags);
	if (!acl)
		return static_cast<struct posix_acl *>(ERR_PTR(-ENOMEM));
	acl->a_entries[0] = {ACL_USER_OBJ, static_cast<unsigned short>((mode & 0700) >> 6), {}};
	acl->a_entries[1] = {ACL_GROUP_OBJ, static_cast<unsigned short>((mode & 0070) >> 3), {}};
	acl->a_entries[2] = {ACL_OTHER, static_cast<unsigned short>(mode & 0007), {}};
	return acl;
}

int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl)
{
	enum { OWNER, NAMED_USER, NAMED_GROUP, OTHER, DONE } state = OWNER;
	bool needs_mask = false;
	for (unsigned int i = 0; i < acl->a_count; i++) {
		const struct posix_acl_entry *pa = &acl->a_entries[i];
		if (pa->e_perm & ~(ACL_READ | ACL_WRITE | ACL_EXECUTE))
			return -EINVAL;
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			if (state != OWNER)
				return -EINVAL;
			state = NAMED_USER;
			break;
		case ACL_USER:
			if (state != NAMED_USER || !kuid_has_mapping(user_ns, pa->e_uid))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACL_GROUP_OBJ:
			if (state != NAMED_USER)
				return -EINVAL;
			state = NAMED_GROUP;
			break;
		case ACL_GROUP:
			if (state != NAMED_GROUP || !kgid_has_mapping(user_ns, pa->e_gid))
				return -EINVAL;
			needs_mask = true;
			break;
		case ACL_MASK:
			if (state != NAMED_GROUP)
				return -EINVAL;
			state = OTHER;
			break;
		case ACL_OTHER:
			if (state == OTHER || (state == NAMED_GROUP && !needs_mask)) {
				state = DONE;
				break;
			}
			return -EINVAL;
		default:
			return -EINVAL;
		}
		if (state == DONE && i + 1 < acl->a_count)
			return -EINVAL;
	}
	return state == DONE ? 0 : -EINVAL;
}

int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p)
{
	if (!acl)
		return 0;
	unsigned int mode = 0;
	int not_equiv = 0;
	for (unsigned int i = 0; i < acl->a_count; i++) {
		const struct posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			mode |= (pa->e_perm & 7U) << 6;
			break;
		case ACL_GROUP_OBJ:
			mode |= (pa->e_perm & 7U) << 3;
			break;
		case ACL_OTHER:
			mode |= pa->e_perm & 7U;
			break;
		case ACL_MASK:
			mode = (mode & ~0070U) | ((pa->e_perm & 7U) << 3);
			not_equiv = 1;
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		default:
			return -EINVAL;
		}
	}
	if (mode_p)
		*mode_p = umode_t((*mode_p & ~0777U) | mode);
	return not_equiv;
}

int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int want)
{
	const struct cred *cred = current_cred();
	const struct posix_acl_entry *pa, *pe, *mask_obj;
	bool found = false;
	want &= PERM_READ | PERM_WRITE | PERM_EXEC;
	for (pa = acl->a_entries, pe = pa + acl->a_count; pa < pe; pa++) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			if (uid_eq(inode->i_uid, cred->fsuid))
				goto check_perm;
			break;
		case ACL_USER:
			if (uid_eq(pa->e_uid, cred->fsuid))
				goto mask;
			break;
		case ACL_GROUP_OBJ:
			if (in_group_p(inode->i_gid)) {
				found = true;
				if ((pa->e_perm & want) == unsigned(want))
					goto mask;
			}
			break;
		case ACL_GROUP:
			if (in_group_p(pa->e_gid)) {
				found = true;
				if ((pa->e_perm & want) == unsigned(want))
					goto mask;
			}
			break;
		case ACL_MASK:
			break;
		case ACL_OTHER:
			if (found)
				return -EACCES;
			goto check_perm;
		default:
			return -EIO;
		}
	}
	return -EIO;
mask:
	for (mask_obj = pa + 1; mask_obj != pe; mask_obj++) {
		if (mask_obj->e_tag == ACL_MASK) {
			if ((pa->e_perm & mask_obj->e_perm & want) == unsigned(want))
				return 0;
			return -EACCES;
		}
	}
check_perm:
	if ((pa->e_perm & want) == unsigned(want))
		return 0;
	return -EACCES;
}

int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;
	if (clone) {
		err = mask_for_create(clone, mode_p);
		if (err < 0) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode)
{
	struct posix_acl *clone = posix_acl_clone(*acl, gfp);
	int err = -ENOMEM;
	if (clone) {
		err = mask_for_chmod(clone, mode);
		if (err) {
			posix_acl_release(clone);
			clone = nullptr;
		}
	}
	posix_acl_release(*acl);
	*acl = clone;
	return err;
}

int posix_acl_chmod(struct user_namespace *mnt_userns, struct inode *inode, umode_t mode)
{
	if (!(inode->i_sb->s_flags & SBF_POSIXACL))
		return 0;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;
	struct posix_acl *acl = get_acl(inode, ACL_TYPE_ACCESS);
	if (IS_ERR_OR_NULL(acl)) {
		if (acl == ERR_PTR(-EOPNOTSUPP))
			return 0;
		return int(PTR_ERR(acl));
	}
	int ret = __posix_acl_chmod(&acl, GFP_KERNEL, mode);
	if (ret)
		return ret;
	ret = inode->i_op->set_acl(mnt_userns, inode, acl, ACL_TYPE_ACCESS);
	posix_acl_release(acl);
	return ret;
}

int posix_acl_create(struct inode *dir, umode_t *mode, struct posix_acl **default_acl, struct posix_acl **acl)
{
	*acl = nullptr;
	*default_acl = nullptr;
	if (S_ISLNK(*mode) || !(dir->i_sb->s_flags & SBF_POSIXACL))
		return 0;
	struct posix_acl *p = get_acl(dir, ACL_TYPE_DEFAULT);
	if (!p || p == ERR_PTR(-EOPNOTSUPP)) {
		*mode &= umode_t(~current_umask());
		return 0;
	}
	if (IS_ERR(p))
		return int(PTR_ERR(p));
	struct posix_acl *clone = posix_acl_clone(p, GFP_NOFS_LIST);
	if (!clone) {
		posix_acl_release(p);
		return -ENOMEM;
	}
	int ret = mask_for_create(clone, mode);
	if (ret < 0) {
		posix_acl_release(clone);
		posix_acl_release(p);
		return ret;
	}
	if (ret == 0)
		posix_acl_release(clone);
	else
		*acl = clone;
	if (!S_ISDIR(*mode))
		posix_acl_release(p);
	else
		*default_acl = p;
	return 0;
}

int posix_acl_update_mode(struct user_namespace *, struct inode *inode, umode_t *mode_p, struct posix_acl **acl)
{
	umode_t mode = inode->i_mode;
	int error = posix_acl_equiv_mode(*acl, &mode);
	if (error < 0)
		return error;
	if (error == 0)
		*acl = nullptr;
	if (!in_group_p(inode->i_gid) && !capable_wrt_inode_uidgid(inode, CAP_FSETID))
		mode &= umode_t(~S_ISGID);
	*mode_p = mode;
	return 0;
}

// --- The cache ---

struct posix_acl *get_cached_acl(struct inode *inode, int type)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *acl;
	for (;;) {
		rcu_read_lock();
		acl = READ_ONCE(*p);
		if (!acl || is_uncached_acl(acl) || refcount_inc_not_zero(&acl->a_refcount)) {
			rcu_read_unlock();
			break;
		}
		// Its last reference is going: the slot is about to change.
		rcu_read_unlock();
	}
	return acl;
}

struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	return READ_ONCE(*acl_by_type(inode, type));
}

void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *old = xchg(p, posix_acl_dup(acl));
	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

void forget_cached_acl(struct inode *inode, int type)
{
	struct posix_acl **p = acl_by_type(inode, type);
	struct posix_acl *old = xchg(p, ACL_NOT_CACHED);
	if (!is_uncached_acl(old))
		posix_acl_release(old);
}

void forget_all_cached_acls(struct inode *inode)
{
	forget_cached_acl(inode, ACL_TYPE_ACCESS);
	forget_cached_acl(inode, ACL_TYPE_DEFAULT);
}

void posix_acl_inode_release(struct inode *inode)
{
	if (inode->i_acl && !is_uncached_acl(inode->i_acl))
		posix_acl_release(inode->i_acl);
	if (inode->i_default_acl && !is_uncached_acl(inode->i_default_acl))
		posix_acl_release(inode->i_default_acl);
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;
}

struct posix_acl *get_acl(struct inode *inode, int type)
{
	struct posix_acl *acl = get_cached_acl(inode, type);
	if (!is_uncached_acl(acl))
		return acl;
	if (!(inode->i_sb->s_flags & SBF_POSIXACL))
		return nullptr;
	struct posix_acl **p = acl_by_type(inode, type);
	auto *sentinel = reinterpret_cast<struct posix_acl *>(reinterpret_cast<unsigned long>(current) + 1);
	cmpxchg(p, ACL_NOT_CACHED, sentinel);
	if (!inode->i_op->get_acl) {
		set_cached_acl(inode, type, nullptr);
		return nullptr;
	}
	acl = inode->i_op->get_acl(inode, type);
	if (IS_ERR(acl)) {
		cmpxchg(p, sentinel, ACL_NOT_CACHED);
		return acl;
	}
	posix_acl_dup(acl);
	if (unlikely(cmpxchg(p, sentinel, acl) != sentinel))
		posix_acl_release(acl);
	return acl;
}

int set_posix_acl(struct user_namespace *mnt_userns, struct inode *inode, int type, struct posix_acl *acl)
{
	if (!(inode->i_sb->s_flags & SBF_POSIXACL))
		return -EOPNOTSUPP;
	if (!inode->i_op->set_acl)
		return -EOPNOTSUPP;
	if (type == ACL_TYPE_DEFAULT && !S_ISDIR(inode->i_mode))
		return acl ? -EACCES : 0;
	if (!inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;
	if (acl) {
		struct user_namespace *ns = inode->i_sb->s_user_ns ? inode->i_sb->s_user_ns : &init_user_ns;
		int ret = posix_acl_valid(ns, acl);
		if (ret)
			return ret;
	}
	return inode->i_op->set_acl(mnt_userns, inode, acl, type);
}

// --- The byte format ---

struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value, size_t size)
{
	if (!value)
		return nullptr;
	auto *header = static_cast<const struct posix_acl_xattr_header *>(value);
	if (size < sizeof(*header))
		return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
	if (header->a_version != POSIX_ACL_XATTR_VERSION)
		return static_cast<struct posix_acl *>(ERR_PTR(-EOPNOTSUPP));
	size_t n = size - sizeof(*header);
	if (n % sizeof(struct posix_acl_xattr_entry))
		return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
	int count = int(n / sizeof(struct posix_acl_xattr_entry));
	if (!count)
		return nullptr;
	struct posix_acl *acl = posix_acl_alloc(count, GFP_NOFS_LIST);
	if (!acl)
		return static_cast<struct posix_acl *>(ERR_PTR(-ENOMEM));
	auto *entry = reinterpret_cast<const struct posix_acl_xattr_entry *>(header + 1);
	for (int i = 0; i < count; i++, entry++) {
		struct posix_acl_entry *acl_e = &acl->a_entries[i];
		acl_e->e_tag = short(entry->e_tag);
		acl_e->e_perm = entry->e_perm;
		switch (acl_e->e_tag) {
		case ACL_USER_OBJ:
		case ACL_GROUP_OBJ:
		case ACL_MASK:
		case ACL_OTHER:
			break;
		case ACL_USER:
			acl_e->e_uid = make_kuid(user_ns, entry->e_id);
			if (uid_eq(acl_e->e_uid, INVALID_UID))
				goto fail;
			break;
		case ACL_GROUP:
			acl_e->e_gid = make_kgid(user_ns, entry->e_id);
			if (acl_e->e_gid.val == u32(-1))
				goto fail;
			break;
		default:
			goto fail;
		}
	}
	return acl;
fail:
	posix_acl_release(acl);
	return static_cast<struct posix_acl *>(ERR_PTR(-EINVAL));
}

int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl, void *buffer, size_t size)
{
	size_t real_size = posix_acl_xattr_size(int(acl->a_count));
	if (!buffer)
		return int(real_size);
	if (real_size > size)
		return -ERANGE;
	auto *header = static_cast<struct posix_acl_xattr_header *>(buffer);
	auto *ext = reinterpret_cast<struct posix_acl_xattr_entry *>(header + 1);
	header->a_version = POSIX_ACL_XATTR_VERSION;
	for (unsigned int n = 0; n < acl->a_count; n++, ext++) {
		const struct posix_acl_entry *e = &acl->a_entries[n];
		ext->e_tag = u16(e->e_tag);
		ext->e_perm = e->e_perm;
		switch (e->e_tag) {
		case ACL_USER:
			ext->e_id = from_kuid(user_ns, e->e_uid);
			break;
		case ACL_GROUP:
			ext->e_id = from_kgid(user_ns, e->e_gid);
			break;
		default:
			ext->e_id = ACL_UNDEFINED_ID;
			break;
		}
	}
	return int(real_size);
}

void posix_acl_fix_xattr_from_user(void *value, size_t size)
{
	struct user_namespace *user_ns = current_cred()->user_ns;
	if (user_ns == &init_user_ns)
		return;
	fix_ids(value, size, user_ns, &init_user_ns);
}

void posix_acl_fix_xattr_to_user(void *value, size_t size)
{
	struct user_namespace *user_ns = current_cred()->user_ns;
	if (user_ns == &init_user_ns)
		return;
	fix_ids(value, size, &init_user_ns, user_ns);
}

// --- In-memory file systems ---

int simple_set_acl(struct user_namespace *mnt_userns, struct inode *inode, struct posix_acl *acl, int type)
{
	if (type == ACL_TYPE_ACCESS) {
		int error = posix_acl_update_mode(mnt_userns, inode, &inode->i_mode, &acl);
		if (error)
			return error;
	}
	inode->i_ctime = current_time(inode);
	set_cached_acl(inode, type, acl);
	return 0;
}

int simple_acl_create(struct inode *dir, struct inode *inode)
{
	struct posix_acl *default_acl, *acl;
	int error = posix_acl_create(dir, &inode->i_mode, &default_acl, &acl);
	if (error)
		return error;
	set_cached_acl(inode, ACL_TYPE_DEFAULT, default_acl);
	set_cached_acl(inode, ACL_TYPE_ACCESS, acl);
	posix_acl_release(default_acl);
	posix_acl_release(acl);
	return 0;
}

} // extern "C"

EXPORT_SYMBOL(__posix_acl_chmod);
EXPORT_SYMBOL(__posix_acl_create);
EXPORT_SYMBOL(forget_all_cached_acls);
EXPORT_SYMBOL(forget_cached_acl);
EXPORT_SYMBOL(get_acl);
EXPORT_SYMBOL(get_cached_acl);
EXPORT_SYMBOL(get_cached_acl_rcu);
EXPORT_SYMBOL(posix_acl_alloc);
EXPORT_SYMBOL(posix_acl_chmod);
EXPORT_SYMBOL(posix_acl_create);
EXPORT_SYMBOL(posix_acl_equiv_mode);
EXPORT_SYMBOL(posix_acl_from_mode);
EXPORT_SYMBOL(posix_acl_from_xattr);
EXPORT_SYMBOL(posix_acl_init);
EXPORT_SYMBOL(posix_acl_to_xattr);
EXPORT_SYMBOL(posix_acl_update_mode);
EXPORT_SYMBOL(posix_acl_valid);
EXPORT_SYMBOL(set_cached_acl);
EXPORT_SYMBOL(set_posix_acl);
