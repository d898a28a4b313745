// Stand-in for root mounting's initial root file system until it is
// built: "rootfs" is always a ramfs (the tmpfs one is never chosen, as
// tmpfs does not exist), mounted with ramfs's context and torn down as
// ramfs is.
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/ramfs.h>

namespace {

int rootfs_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}

} // namespace

extern "C" {
constinit struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = ramfs_kill_sb,
};

void init_rootfs(void)
{
	register_filesystem(&rootfs_fs_type);
}
}
