// Stand-in for the directory-entry operations' page-cache symbolic links
// until they are built: the target is written into page 0 of the link's
// mapping through the file system's write_begin and write_end, and read
// back from the cached page (a walk without references finds it only when
// it is cached and up to date).
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/namei.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>

namespace {

int read_link_page(void *, struct page *page)
{
	return page->mapping->a_ops->readpage(nullptr, page);
}

} // namespace

extern "C" {

__weak void page_put_link(void *arg)
{
	auto *page = static_cast<struct page *>(arg);
	kunmap(page);
	put_page(page);
}

__weak const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	if (!dentry) {
		page = find_get_page(mapping, 0);
		if (!page)
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (!PageUptodate(page)) {
			put_page(page);
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		}
	} else {
		page = read_cache_page(mapping, 0, read_link_page, nullptr);
		if (IS_ERR(page))
			return static_cast<const char *>(static_cast<void *>(page));
	}
	set_delayed_call(callback, page_put_link, page);
	char *kaddr = static_cast<char *>(kmap(page));
	loff_t size = i_size_read(inode);
	kaddr[size < loff_t(PAGE_SIZE) ? size : loff_t(PAGE_SIZE - 1)] = '\0';
	return kaddr;
}

__weak int page_symlink(struct inode *inode, const char *symname, int len)
{
	struct address_space *mapping = inode->i_mapping;
	const struct address_space_operations *aops = mapping->a_ops;
	struct page *page;
	void *fsdata = nullptr;
	if (len > int(PAGE_SIZE))
		return -ENAMETOOLONG;
	int err = aops->write_begin(nullptr, mapping, 0, unsigned(len - 1), AOP_FLAG_NOFS, &page, &fsdata);
	if (err)
		return err;
	void *kaddr = kmap(page);
	memcpy(kaddr, symname, size_t(len - 1));
	kunmap(page);
	err = aops->write_end(nullptr, mapping, 0, unsigned(len - 1), unsigned(len - 1), page, fsdata);
	if (err < 0)
		return err;
	__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC);
	return 0;
}

__weak extern constinit const struct inode_operations page_symlink_inode_operations = {
	.get_link = page_get_link,
};

} // extern "C"
