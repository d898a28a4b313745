// Symbolic links whose text lives in page 0 of the link's page cache, and
// reading any link's text back for readlink.
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/security.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/namei.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

// The link's page, referenced: for a walk without references (no
// dentry) only a page already cached and read, else -ECHILD so that the
// walk retries with references and may read it.
struct page *link_page(struct dentry *dentry, struct inode *inode)
{
	struct address_space *mapping = inode->i_mapping;
	if (dentry)
		return read_mapping_page(mapping, 0, nullptr);
	struct page *page = find_get_page(mapping, 0);
	if (!page)
		return err_ptr<struct page>(-ECHILD);
	if (!PageUptodate(page)) {
		put_page(page);
		return err_ptr<struct page>(-ECHILD);
	}
	return page;
}

// The text of the link's page: the page referenced until callback runs.
char *page_link_text(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	// The page is reached through the kernel's own mapping.
	BUG_ON(mapping_gfp_mask(inode->i_mapping) & __GFP_HIGHMEM);
	struct page *page = link_page(dentry, inode);
	if (IS_ERR(page))
		return err_ptr<char>(PTR_ERR(page));
	set_delayed_call(callback, page_put_link, page);
	return static_cast<char *>(page_address(page));
}

int readlink_copy(user_ptr<char> buffer, int buflen, const char *link)
{
	int len = int(strlen(link));
	if (len > buflen)
		len = buflen;
	if (copy_to_user(buffer, link, size_t(len)))
		return -EFAULT;
	return len;
}

} // namespace

extern "C" {

void page_put_link(void *arg)
{
	put_page(static_cast<struct page *>(arg));
}

const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	return page_link_text(dentry, inode, callback);
}

const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	char *kaddr = page_link_text(dentry, inode, callback);
	if (IS_ERR(kaddr))
		return kaddr;
	// The size says where the text ends, whatever the rest of the page
	// holds; a page never holds more than a name's worth.
	loff_t size = i_size_read(inode);
	kaddr[size < loff_t(PAGE_SIZE - 1) ? size : loff_t(PAGE_SIZE - 1)] = '\0';
	return kaddr;
}

int page_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	struct delayed_call done = {};
	const char *link = page_get_link(dentry, d_inode(dentry), &done);
	if (IS_ERR(link))
		return int(PTR_ERR(link));
	int res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

int page_symlink(struct inode *inode, const char *symname, int len)
{
	struct address_space *mapping = inode->i_mapping;
	unsigned int flags = mapping_gfp_constraint(mapping, __GFP_FS) ? 0 : AOP_FLAG_NOFS;
	if (len < 1 || len > int(PAGE_SIZE))
		return -ENAMETOOLONG;
	unsigned int want = unsigned(len - 1);
	for (;;) {
		struct page *page;
		void *fsdata = nullptr;
		int err = pagecache_write_begin(nullptr, mapping, 0, want, flags, &page, &fsdata);
		if (err)
			return err;
		memcpy(page_address(page), symname, want);
		err = pagecache_write_end(nullptr, mapping, 0, want, want, page, fsdata);
		if (err < 0)
			return err;
		// A short write leaves the page as it was: write the text again.
		if (unsigned(err) >= want)
			break;
	}
	__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES);
	return 0;
}

int vfs_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	if (unlikely(!(inode->i_opflags & IOPF_DEFAULT_READLINK))) {
		if (unlikely(inode->i_op->readlink))
			return inode->i_op->readlink(dentry, buffer, buflen);
		if (!d_is_symlink(dentry))
			return -EINVAL;
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_DEFAULT_READLINK;
		spin_unlock(&inode->i_lock);
	}
	struct delayed_call done = {};
	const char *link = inode->i_link;
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return int(PTR_ERR(link));
	}
	int res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	if (unlikely(!d_is_symlink(dentry)))
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	if (int err = security_inode_readlink(dentry))
		return static_cast<const char *>(ERR_PTR(err));
	struct inode *inode = d_inode(dentry);
	return inode->i_op->get_link(dentry, inode, done);
}

constinit const struct inode_operations page_symlink_inode_operations = {
	.get_link = page_get_link,
};

} // extern "C"
