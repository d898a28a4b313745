// Access-pattern advice on a range of an open file: the readahead window
// for the file, reading the range now, or writing it back and dropping its
// clean pages; and the readahead call, a forced will-need advice.
#include <ovrin/backing-dev.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/spinlock.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>
#include <ovrin/truncate.h>
#include <ovrin/writeback.h>
#include <uapi/ovrin/fadvise.h>

extern "C" {

int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	struct inode *inode = file_inode(file);
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	struct address_space *mapping = file->f_mapping;
	if (!mapping || len < 0)
		return -EINVAL;

	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);
	if (bdi == &noop_backing_dev_info) {
		if (advice < POSIX_FADV_NORMAL || advice > POSIX_FADV_NOREUSE)
			return -EINVAL;
		return 0;
	}

	// The last byte; length 0, or a range past the largest offset, means
	// to the end of the file.
	u64 endbyte = u64(offset) + u64(len);
	if (!len || (long long)endbyte < len)
		endbyte = ~0ULL;
	else
		endbyte--;

	switch (advice) {
	case POSIX_FADV_NORMAL: {
		file->f_ra.ra_pages = unsigned(bdi->ra_pages);
		ovrin::spin_lock_guard lock(file->f_lock);
		file->f_mode &= ~FM_RANDOM;
		break;
	}
	case POSIX_FADV_RANDOM: {
		ovrin::spin_lock_guard lock(file->f_lock);
		file->f_mode |= FM_RANDOM;
		break;
	}
	case POSIX_FADV_SEQUENTIAL: {
		file->f_ra.ra_pages = unsigned(bdi->ra_pages * 2);
		ovrin::spin_lock_guard lock(file->f_lock);
		file->f_mode &= ~FM_RANDOM;
		break;
	}
	case POSIX_FADV_WILLNEED: {
		unsigned long start_index = (unsigned long)(u64(offset) >> PAGE_SHIFT);
		unsigned long end_index = (unsigned long)(endbyte >> PAGE_SHIFT);
		unsigned long nrpages = end_index - start_index + 1;
		if (!nrpages)
			nrpages = ~0UL;
		struct readahead_control ractl = {.file = file, .mapping = mapping, ._index = start_index};
		force_page_cache_ra(&ractl, &file->f_ra, nrpages);
		break;
	}
	case POSIX_FADV_NOREUSE:
		break;
	case POSIX_FADV_DONTNEED: {
		if (!(bdi->wb.congested & (1UL << WB_async_congested)))
			__filemap_fdatawrite_range(mapping, offset, (loff_t)endbyte, WB_SYNC_NONE);

		// Only whole pages go: a partial last page stays unless it ends
		// the file.
		unsigned long start_index = (unsigned long)((u64(offset) + (PAGE_SIZE - 1)) >> PAGE_SHIFT);
		unsigned long end_index = (unsigned long)(endbyte >> PAGE_SHIFT);
		if ((endbyte & ~PAGE_MASK) != ~PAGE_MASK && endbyte != u64(inode->i_size) - 1) {
			if (end_index == 0)
				break;
			end_index--;
		}
		if (end_index >= start_index) {
			unsigned long nr_pagevec = 0;
			lru_add_drain();
			invalidate_mapping_pagevec(mapping, start_index, end_index, &nr_pagevec);
			// Pages still on the other vectors: drain them all and
			// try once more.
			if (nr_pagevec) {
				lru_add_drain_all();
				invalidate_mapping_pages(mapping, start_index, end_index);
			}
		}
		break;
	}
	default:
		return -EINVAL;
	}
	return 0;
}

int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	if (file->f_op && file->f_op->fadvise)
		return file->f_op->fadvise(file, offset, len, advice);
	return generic_fadvise(file, offset, len, advice);
}

long ksys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int ret = vfs_fadvise(f.file, offset, len, advice);
	fdput(f);
	return ret;
}

long sys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	return ksys_fadvise64_64(fd, offset, len, advice);
}

long ksys_readahead(int fd, long long offset, size_t count)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file || !(f.file->f_mode & FM_READ)) {
		fdput(f);
		return -EBADF;
	}
	long ret = -EINVAL;
	struct inode *inode = file_inode(f.file);
	if (f.file->f_mapping && f.file->f_mapping->a_ops && (S_ISREG(inode->i_mode) || S_ISBLK(inode->i_mode)))
		ret = vfs_fadvise(f.file, offset, (loff_t)count, POSIX_FADV_WILLNEED);
	fdput(f);
	return ret;
}

long sys_readahead(int fd, long long offset, size_t count)
{
	return ksys_readahead(fd, offset, count);
}

} // extern "C"
