// kernfs symbolic links: link nodes, which hold their target, and the link
// text, the path from the link's directory to the target.
#include "kernfs-internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <asm/memory.h>

namespace {

// Link texts, with their terminator, fit in one page.
constexpr size_t LINK_MAX = PAGE_SIZE;

// Writes the path from the directory parent to target, relative ("../"
// up to the common ancestor, then down by name).
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path)
{
	struct kernfs_node *base = parent;
	char *s = path;

	// Up from the link's directory until base is an ancestor of the
	// target's directory.
	while (base->parent) {
		struct kernfs_node *kn = target->parent;
		while (kn->parent && base != kn)
			kn = kn->parent;
		if (base == kn)
			break;
		if (size_t(s - path) + 3 >= LINK_MAX)
			return -ENAMETOOLONG;
		memcpy(s, "../", 4);
		s += 3;
		base = base->parent;
	}

	// The names below base, each with its slash.
	size_t len = 0;
	struct kernfs_node *kn = target;
	while (kn->parent && kn != base) {
		len += strlen(kn->name) + 1;
		kn = kn->parent;
	}
	if (len < 2)
		return -EINVAL;
	len--;
	if (size_t(s - path) + len >= LINK_MAX)
		return -ENAMETOOLONG;

	// Filled in backwards, from the target up to base.
	kn = target;
	while (kn->parent && kn != base) {
		size_t slen = strlen(kn->name);
		len -= slen;
		memcpy(s + len, kn->name, slen);
		if (len)
			s[--len] = '/';
		kn = kn->parent;
	}
	return 0;
}

const char *kernfs_iop_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	// No path walk without references.
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	auto *body = static_cast<char *>(kzalloc(LINK_MAX, GFP_KERNEL));
	if (!body)
		return static_cast<const char *>(ERR_PTR(-ENOMEM));

	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	int error;
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		error = kernfs_get_target_path(kn->parent, kn->symlink.target_kn, body);
	}
	if (error < 0) {
		kfree(body);
		return static_cast<const char *>(ERR_PTR(error));
	}
	set_delayed_call(done, kfree_link, body);
	return body;
}

} // namespace

extern "C" {

constinit const struct inode_operations kernfs_symlink_iops = {
	.get_link = kernfs_iop_get_link,
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

} // extern "C"

extern "C" struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
						  struct kernfs_node *target)
{
	kuid_t uid = {0};
	kgid_t gid = {0};
	if (target->iattr) {
		uid = target->iattr->ia_uid;
		gid = target->iattr->ia_gid;
	}
	struct kernfs_node *kn = kernfs_new_node(parent, name, S_IFLNK | S_IRWXUGO, uid, gid, KERNFS_LINK);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));
	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->symlink.target_kn = target;
	// The link keeps its target.
	kernfs_get(target);

	int error = kernfs_add_one(kn);
	if (!error)
		return kn;
	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(error));
}
