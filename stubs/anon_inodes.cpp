// Stand-in for anonymous files until they are built: no anonymous file
// can be made, so no descriptor is handed out for one.
#include <ovrin/anon_inodes.h>
#include <ovrin/errno.h>

extern "C" int anon_inode_getfd(const char *, const struct file_operations *, void *, int)
{
	return -EMFILE;
}

