// Stand-in for the directory-entry operations' link reading until it is
// built: vfs_readlink (weak) uses the inode's own readlink, else the link
// text kept in the inode or given by get_link, copied without its zero.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

extern "C" __weak int vfs_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	if (inode->i_op->readlink)
		return inode->i_op->readlink(dentry, buffer, buflen);
	if (!S_ISLNK(inode->i_mode) || !inode->i_op->get_link)
		return -EINVAL;
	struct delayed_call done = {};
	const char *link = inode->i_link;
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return int(PTR_ERR(link));
	}
	int len = int(strlen(link));
	if (len > buflen)
		len = buflen;
	int res = copy_to_user(buffer, link, size_t(len)) ? -EFAULT : len;
	do_delayed_call(&done);
	return res;
}
