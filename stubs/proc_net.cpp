// Stand-in for /proc/N/net until the network namespaces' /proc files are
// built: every process directory has a "net" directory that stays empty.
#include "../fs/proc/internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>

namespace {

struct dentry *proc_net_empty_lookup(struct inode *, struct dentry *, unsigned int)
{
	return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
}

int proc_net_empty_readdir(struct file *file, struct dir_context *ctx)
{
	dir_emit_dots(file, ctx);
	return 0;
}

} // namespace

extern "C" {

constinit const struct inode_operations proc_net_inode_operations = {
	.lookup = proc_net_empty_lookup,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_net_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_net_empty_readdir,
};

} // extern "C"
