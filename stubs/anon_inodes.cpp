// Stand-in for anonymous files until the file layer is built: no task has
// a descriptor table, so no descriptor can be handed out.
#include <ovrin/anon_inodes.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>

extern "C" int anon_inode_getfd(const char *, const struct file_operations *, void *, int)
{
	return -EMFILE;
}

extern "C" int close_fd(unsigned int)
{
	return -EBADF;
}
