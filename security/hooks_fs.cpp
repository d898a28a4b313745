// The wrappers of the file-system context, superblock, dentry and inode
// life-cycle hooks: the inode blob (allocated with the inode, freed after
// a grace period), the mount-option hooks, the per-name inode hooks of
// the directory operations and the security-context hooks.
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/rcupdate.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/xattr.h>

#include "qfx_call.h"
#include "qfx_internal.h"

using qfx::dentry_private;
using qfx::is_private;

namespace {

// The reserved head of an inode blob, where its deferred free is queued.
static_assert(sizeof(struct rcu_head) <= 8, "the inode blob reserves 8 bytes for its deferred free");

void inode_free_by_rcu(struct rcu_head *head)
{
	kmem_cache_free(qfx_inode_cache, head);
}

} // namespace

extern "C" {

int security_binder_set_context_mgr(const struct cred *mgr)
{
	return INT_HOOK(binder_set_context_mgr, 0, mgr);
}

int security_binder_transaction(const struct cred *from, const struct cred *to)
{
	return INT_HOOK(binder_transaction, 0, from, to);
}

int security_binder_transfer_binder(const struct cred *from, const struct cred *to)
{
	return INT_HOOK(binder_transfer_binder, 0, from, to);
}

int security_binder_transfer_file(const struct cred *from, const struct cred *to, struct file *file)
{
	return INT_HOOK(binder_transfer_file, 0, from, to, file);
}

int security_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	return INT_HOOK(fs_context_dup, 0, fc, src_fc);
}

// -ENOPARAM unless a module takes the parameter (0); a module's other
// answer ends the walk.
int security_fs_context_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	int rc = -ENOPARAM;
	for (struct hlist_node *n = security_hook_heads.fs_context_parse_param.first; n; n = n->next) {
		int trc = hlist_entry(n, struct security_hook_list, list)->hook.fs_context_parse_param(fc, param);
		if (trc == 0)
			rc = 0;
		else if (trc != -ENOPARAM)
			return trc;
	}
	return rc;
}

int security_sb_alloc(struct super_block *sb)
{
	return INT_HOOK(sb_alloc_security, 0, sb);
}

void security_sb_free(struct super_block *sb)
{
	VOID_HOOK(sb_free_security, sb);
}

void security_free_mnt_opts(void **mnt_opts)
{
	if (!*mnt_opts)
		return;
	VOID_HOOK(sb_free_mnt_opts, *mnt_opts);
	*mnt_opts = nullptr;
}

int security_sb_eat_qfx_opts(char *options, void **mnt_opts)
{
	return INT_HOOK(sb_eat_qfx_opts, 0, options, mnt_opts);
}

int security_sb_show_options(struct seq_file *m, struct super_block *sb)
{
	return INT_HOOK(sb_show_options, 0, m, sb);
}

int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags)
{
	return INT_HOOK(sb_set_mnt_opts, mnt_opts ? -EOPNOTSUPP : 0, sb, mnt_opts, kern_flags, set_kern_flags);
}

int security_sb_clone_mnt_opts(const struct super_block *oldsb, struct super_block *newsb, unsigned long kern_flags,
			       unsigned long *set_kern_flags)
{
	return INT_HOOK(sb_clone_mnt_opts, 0, oldsb, newsb, kern_flags, set_kern_flags);
}

int security_add_mnt_opt(const char *option, const char *val, int len, void **mnt_opts)
{
	return INT_HOOK(sb_add_mnt_opt, -EINVAL, option, val, len, mnt_opts);
}

int security_dentry_init_security(struct dentry *dentry, int mode, const struct qstr *name, void **ctx, u32 *ctxlen)
{
	return INT_HOOK(dentry_init_security, -EOPNOTSUPP, dentry, mode, name, ctx, ctxlen);
}

int security_dentry_create_files_as(struct dentry *dentry, int mode, struct qstr *name, const struct cred *old,
				    struct cred *nw)
{
	return INT_HOOK(dentry_create_files_as, 0, dentry, mode, name, old, nw);
}

int security_inode_alloc(struct inode *inode)
{
	inode->i_security = nullptr;
	if (qfx_inode_cache) {
		inode->i_security = kmem_cache_zalloc(qfx_inode_cache, GFP_NOFS);
		if (!inode->i_security)
			return -ENOMEM;
	}
	int rc = INT_HOOK(inode_alloc_security, 0, inode);
	if (rc)
		security_inode_free(inode);
	return rc;
}

// Lock-free walkers may still look at a dying inode's blob: it goes only
// after a grace period.  The pointer is left for them.
void security_inode_free(struct inode *inode)
{
	VOID_HOOK(inode_free_security, inode);
	if (inode->i_security)
		call_rcu(static_cast<struct rcu_head *>(inode->i_security), inode_free_by_rcu);
}

int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 int (*initxattrs)(struct inode *, const struct xattr *, void *), void *fs_data)
{
	if (is_private(inode))
		return 0;
	if (!initxattrs)
		return INT_HOOK(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, nullptr, nullptr, nullptr);
	struct xattr attrs[3] = {};
	struct xattr *a = &attrs[0];
	int rc = INT_HOOK(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, &a->name, &a->value, &a->value_len);
	if (rc == 0)
		rc = initxattrs(inode, attrs, fs_data);
	for (a = attrs; a->value; a++)
		kfree(a->value);
	return rc == -EOPNOTSUPP ? 0 : rc;
}

int security_old_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr, const char **name,
				     void **value, size_t *len)
{
	if (is_private(inode))
		return -EOPNOTSUPP;
	return INT_HOOK(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, name, value, len);
}

int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
	if (dentry_private(old_dentry))
		return 0;
	return INT_HOOK(inode_link, 0, old_dentry, dir, new_dentry);
}

int security_inode_unlink(struct inode *dir, struct dentry *dentry)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_unlink, 0, dir, dentry);
}

int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name)
{
	if (is_private(dir))
		return 0;
	return INT_HOOK(inode_symlink, 0, dir, dentry, old_name);
}

int security_inode_mkdir(struct inode *dir, struct dentry *dentry, unsigned short mode)
{
	if (is_private(dir))
		return 0;
	return INT_HOOK(inode_mkdir, 0, dir, dentry, mode);
}

int security_inode_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_rmdir, 0, dir, dentry);
}

int security_inode_mknod(struct inode *dir, struct dentry *dentry, unsigned short mode, unsigned int dev)
{
	if (is_private(dir))
		return 0;
	return INT_HOOK(inode_mknod, 0, dir, dentry, mode, dev);
}

void security_inode_getsecid(struct inode *inode, u32 *secid)
{
	VOID_HOOK(inode_getsecid, inode, secid);
}

int security_inode_copy_up(struct dentry *src, struct cred **nw)
{
	return INT_HOOK(inode_copy_up, 0, src, nw);
}

int security_inode_copy_up_xattr(const char *name)
{
	return INT_HOOK_PAST(inode_copy_up_xattr, -EOPNOTSUPP, name);
}

int security_file_ioctl_compat(struct file *file, unsigned int cmd, unsigned long arg)
{
	return INT_HOOK(file_ioctl_compat, 0, file, cmd, arg);
}

void security_d_instantiate(struct dentry *dentry, struct inode *inode)
{
	if (is_private(inode))
		return;
	VOID_HOOK(d_instantiate, dentry, inode);
}

int security_ismaclabel(const char *name)
{
	return INT_HOOK(ismaclabel, 0, name);
}

void security_inode_invalidate_secctx(struct inode *inode)
{
	VOID_HOOK(inode_invalidate_secctx, inode);
}

int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen)
{
	return INT_HOOK(inode_notifysecctx, 0, inode, ctx, ctxlen);
}

int security_inode_setsecctx(struct dentry *dentry, void *ctx, u32 ctxlen)
{
	return INT_HOOK(inode_setsecctx, 0, dentry, ctx, ctxlen);
}

int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen)
{
	return INT_HOOK_PAST(inode_getsecctx, -EOPNOTSUPP, inode, ctx, ctxlen);
}

} // extern "C"
