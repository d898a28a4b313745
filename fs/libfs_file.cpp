// The simple file-system library's file helpers: kernel buffers read and
// written as file bodies, transaction files (one write carries a request,
// the reads that follow return the response), numeric attribute files,
// the page-cache operations of memory-backed files and the generic fsync.
#include <asm/cacheflush.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/writeback.h>

namespace {

constinit DEFINE_SPINLOCK(simple_transaction_lock);

// Zeroes [from, to) of a page.
void zero_page_range(struct page *page, unsigned int from, unsigned int to)
{
	if (from >= to)
		return;
	void *kaddr = kmap(page);
	memset(static_cast<char *>(kaddr) + from, 0, to - from);
	kunmap(page);
	flush_dcache_page(page);
}

ssize_t attr_write(struct file *file, user_ptr<const char> buf, size_t len, bool is_signed)
{
	auto *attr = static_cast<struct simple_attr *>(file->private_data);
	if (!attr->set)
		return -EACCES;
	int ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	size_t size = len < sizeof(attr->set_buf) - 1 ? len : sizeof(attr->set_buf) - 1;
	if (copy_from_user(attr->set_buf, buf, size)) {
		mutex_unlock(&attr->mutex);
		return -EFAULT;
	}
	attr->set_buf[size] = '\0';
	unsigned long long val;
	if (is_signed) {
		long long sval;
		ret = kstrtoll(attr->set_buf, 0, &sval);
		val = static_cast<unsigned long long>(sval);
	} else {
		ret = kstrtoull(attr->set_buf, 0, &val);
	}
	if (!ret)
		ret = attr->set(attr->data, val);
	mutex_unlock(&attr->mutex);
	// Every byte the caller gave counts as taken.
	return ret ? ret : ssize_t(len);
}

} // namespace

extern "C" {

ssize_t simple_read_from_buffer(user_ptr<void> to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (u64(pos) >= available || !count)
		return 0;
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	size_t ret = copy_to_user(to, static_cast<const char *>(from) + pos, count);
	if (ret == count)
		return -EFAULT;
	count -= ret;
	*ppos = pos + loff_t(count);
	return ssize_t(count);
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, user_ptr<const void> from, size_t count)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (u64(pos) >= available || !count)
		return 0;
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	size_t res = copy_from_user(static_cast<char *>(to) + pos, from, count);
	if (res == count)
		return -EFAULT;
	count -= res;
	*ppos = pos + loff_t(count);
	return ssize_t(count);
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (u64(pos) >= available)
		return 0;
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + loff_t(count);
	return ssize_t(count);
}

char *simple_transaction_get(struct file *file, user_ptr<const char> buf, size_t size)
{
	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return static_cast<char *>(ERR_PTR(-EFBIG));
	auto *ar = reinterpret_cast<struct simple_transaction_argresp *>(get_zeroed_page(GFP_KERNEL));
	if (!ar)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	spin_lock(&simple_transaction_lock);
	// Only one transaction per open file.
	if (file->private_data) {
		spin_unlock(&simple_transaction_lock);
		free_page(reinterpret_cast<unsigned long>(ar));
		return static_cast<char *>(ERR_PTR(-EBUSY));
	}
	file->private_data = ar;
	spin_unlock(&simple_transaction_lock);
	if (copy_from_user(ar->data, buf, size))
		return static_cast<char *>(ERR_PTR(-EFAULT));
	return ar->data;
}

void simple_transaction_set(struct file *file, size_t n)
{
	auto *ar = static_cast<struct simple_transaction_argresp *>(file->private_data);
	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	// The response is published by its length.
	barrier();
	ar->size = ssize_t(n);
}

ssize_t simple_transaction_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *pos)
{
	auto *ar = static_cast<struct simple_transaction_argresp *>(file->private_data);
	if (!ar)
		return 0;
	return simple_read_from_buffer(buf.cast<void>(), size, pos, ar->data, size_t(ar->size));
}

int simple_transaction_release(struct inode *, struct file *file)
{
	free_page(reinterpret_cast<unsigned long>(file->private_data));
	return 0;
}

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	auto *attr = static_cast<struct simple_attr *>(kzalloc(sizeof(struct simple_attr), GFP_KERNEL));
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	return nonseekable_open(inode, file);
}

int simple_attr_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

ssize_t simple_attr_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *ppos)
{
	auto *attr = static_cast<struct simple_attr *>(file->private_data);
	if (!attr->get)
		return -EACCES;
	int ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	size_t size;
	if (*ppos && attr->get_buf[0]) {
		// Continuing a read: the value read at its start.
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		ret = attr->get(attr->data, &val);
		if (ret) {
			mutex_unlock(&attr->mutex);
			return ret;
		}
		size = size_t(scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val));
	}
	ssize_t r = simple_read_from_buffer(buf.cast<void>(), len, ppos, attr->get_buf, size);
	mutex_unlock(&attr->mutex);
	return r;
}

ssize_t simple_attr_write(struct file *file, user_ptr<const char> buf, size_t len, loff_t *)
{
	return attr_write(file, buf, len, false);
}

ssize_t simple_attr_write_signed(struct file *file, user_ptr<const char> buf, size_t len, loff_t *)
{
	return attr_write(file, buf, len, true);
}

int simple_readpage(struct file *, struct page *page)
{
	clear_highpage(page);
	flush_dcache_page(page);
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

int simple_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		       struct page **pagep, void **)
{
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	if (!PageUptodate(page) && len != PAGE_SIZE) {
		unsigned int from = unsigned(pos & (PAGE_SIZE - 1));
		zero_page_range(page, 0, from);
		zero_page_range(page, from + len, PAGE_SIZE);
	}
	return 0;
}

int simple_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *)
{
	struct inode *inode = page->mapping->host;
	loff_t last_pos = pos + copied;
	(void)mapping;
	if (!PageUptodate(page)) {
		if (copied < len) {
			unsigned int from = unsigned(pos & (PAGE_SIZE - 1));
			zero_page_range(page, from + copied, from + len);
		}
		SetPageUptodate(page);
	}
	// The caller holds the inode lock.
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return int(copied);
}

int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err = file_write_and_wait_range(file, start, end);
	if (err)
		return err;
	inode_lock(inode);
	int ret = sync_mapping_buffers(inode->i_mapping);
	if ((inode->i_state & I_DIRTY_ALL) && !(datasync && !(inode->i_state & I_DIRTY_DATASYNC))) {
		err = sync_inode_metadata(inode, 1);
		if (ret == 0)
			ret = err;
	}
	inode_unlock(inode);
	err = file_check_and_advance_wb_err(file);
	if (ret == 0)
		ret = err;
	return ret;
}

int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err = __generic_file_fsync(file, start, end, datasync);
	if (err)
		return err;
	return blkdev_issue_flush(inode->i_sb->s_bdev);
}

} // extern "C"
