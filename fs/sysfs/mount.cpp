// The "sysfs" file system: the kernfs root every kobject directory lives
// in, and its mounts, one superblock per network namespace (tagged
// directories such as network device classes show that namespace's
// entries).
#include "sysfs.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kobject_ns.h>
#include <ovrin/slab.h>

extern "C" {
constinit struct kernfs_root *sysfs_root = nullptr;
constinit struct kernfs_node *sysfs_root_kn = nullptr;
}

namespace {

int sysfs_get_tree(struct fs_context *fc)
{
	auto *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	int ret = kernfs_get_tree(fc);
	if (ret)
		return ret;
	if (kfc->new_sb_created)
		fc->root->d_sb->s_iflags |= SBI_USERNS_VISIBLE;
	return 0;
}

void sysfs_fs_context_free(struct fs_context *fc)
{
	auto *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	// Still the request's when no new superblock took it over.
	if (kfc->ns_tag)
		kobj_ns_drop(KOBJ_NS_TYPE_NET, kfc->ns_tag);
	kernfs_free_fs_context(fc);
	kfree(kfc);
}

constinit const struct fs_context_operations sysfs_fs_context_ops = {
	.free = sysfs_fs_context_free,
	.get_tree = sysfs_get_tree,
};

int sysfs_init_fs_context(struct fs_context *fc)
{
	if (!(fc->sb_flags & SBF_KERNMOUNT)) {
		if (!kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET))
			return -EPERM;
	}
	auto *kfc = static_cast<struct kernfs_fs_context *>(kzalloc(sizeof(struct kernfs_fs_context), GFP_KERNEL));
	if (!kfc)
		return -ENOMEM;
	kfc->ns_tag = kobj_ns_grab_current(KOBJ_NS_TYPE_NET);
	kfc->root = sysfs_root;
	kfc->magic = SYSFS_MAGIC;
	fc->fs_private = kfc;
	fc->ops = &sysfs_fs_context_ops;
	// A superblock this request makes belongs to the initial user
	// namespace.
	fc->global = true;
	return 0;
}

void sysfs_kill_sb(struct super_block *sb)
{
	void *ns = const_cast<void *>(kernfs_super_ns(sb));
	kernfs_kill_sb(sb);
	kobj_ns_drop(KOBJ_NS_TYPE_NET, ns);
}

constinit struct file_system_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = sysfs_init_fs_context,
	.kill_sb = sysfs_kill_sb,
};

} // namespace

extern "C" int sysfs_init(void)
{
	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root)) {
		int err = int(PTR_ERR(sysfs_root));
		sysfs_root = nullptr;
		return err;
	}
	sysfs_root_kn = sysfs_root->kn;
	int err = register_filesystem(&sysfs_fs_type);
	if (err) {
		kernfs_destroy_root(sysfs_root);
		sysfs_root = nullptr;
		sysfs_root_kn = nullptr;
		return err;
	}
	return 0;
}
