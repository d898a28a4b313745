// Range cloning and deduplication: the checks every file system that can
// share stored data between files needs around its remap_file_range
// operation — the entry points of the clone and dedupe commands, the
// range and permission rules, and the preparation a file system calls to
// validate, clip, flush and compare the two ranges.
#include <asm/cacheflush.h>
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/remap_range.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <uapi/ovrin/fs.h>

namespace {

constexpr loff_t DEDUPE_MAX = loff_t(1) << 30;

int remap_verify_area(struct file *file, loff_t pos, loff_t len, bool write)
{
	if (unlikely(pos < 0 || len < 0))
		return -EINVAL;
	if (unlikely(loff_t(u64(pos) + u64(len)) < 0))
		return -EINVAL;
	struct inode *inode = file_inode(file);
	if (unlikely(locks_inode_context(inode) && mandatory_lock(inode))) {
		loff_t end = len ? pos + len - 1 : LOCK_EOF;
		int ret = locks_mandatory_area(inode, file, pos, end, write ? F_WRLCK : F_RDLCK);
		if (ret)
			return ret;
	}
	return security_file_permission(file, write ? PERM_WRITE : PERM_READ);
}

int generic_remap_checks(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t *req_count,
			 unsigned int remap_flags)
{
	struct inode *inode_in = file_in->f_mapping->host;
	struct inode *inode_out = file_out->f_mapping->host;
	u64 count = u64(*req_count);
	u64 blkmask = u64(inode_out->i_sb->s_blocksize) - 1;
	loff_t size_in = i_size_read(inode_in);
	if ((u64(pos_in) | u64(pos_out)) & blkmask)
		return -EINVAL;
	if (u64(pos_in) + count < u64(pos_in) || u64(pos_out) + count < u64(pos_out))
		return -EINVAL;
	if (remap_flags & REMAP_FILE_DEDUP) {
		loff_t size_out = i_size_read(inode_out);
		if (pos_in >= size_in || pos_in > size_in - loff_t(count) || pos_out >= size_out ||
		    pos_out > size_out - loff_t(count))
			return -EINVAL;
	}
	if (pos_in >= size_in)
		return -EINVAL;
	count = ovrin::min(count, u64(size_in - pos_in));
	loff_t c = loff_t(count);
	int ret = generic_write_check_limits(file_out, pos_out, &c);
	if (ret)
		return ret;
	count = u64(c);
	u64 bcount;
	if (pos_in + loff_t(count) == size_in &&
	    (!(remap_flags & REMAP_FILE_DEDUP) || pos_out + loff_t(count) == i_size_read(inode_out))) {
		bcount = ((u64(size_in) + blkmask) & ~blkmask) - u64(pos_in);
	} else {
		count &= ~blkmask;
		bcount = count;
	}
	if (inode_in == inode_out && u64(pos_out) + bcount > u64(pos_in) && u64(pos_out) < u64(pos_in) + bcount)
		return -EINVAL;
	if (loff_t(count) != *req_count) {
		if (!(remap_flags & REMAP_FILE_CAN_SHORTEN))
			return -EINVAL;
		*req_count = loff_t(count);
	}
	return 0;
}

// A page-cache page of the file, up to date, with a reference.
struct page *dedupe_get_page(struct inode *inode, loff_t offset)
{
	struct page *page =
		read_mapping_page(inode->i_mapping, static_cast<unsigned long>(offset >> PAGE_SHIFT), nullptr);
	if (IS_ERR(page))
		return page;
	if (!PageUptodate(page)) {
		put_page(page);
		return static_cast<struct page *>(ERR_PTR(-EIO));
	}
	return page;
}

void lock_two_pages(struct page *a, struct page *b)
{
	if (a->index > b->index) {
		struct page *t = a;
		a = b;
		b = t;
	}
	lock_page(a);
	if (a != b)
		lock_page(b);
}

void unlock_two_pages(struct page *a, struct page *b)
{
	unlock_page(a);
	if (a != b)
		unlock_page(b);
}

// Whether the two ranges hold the same bytes (*is_same), or an error.
int dedupe_compare(struct inode *src, loff_t srcoff, struct inode *dest, loff_t destoff, loff_t len, bool *is_same)
{
	bool same = true;
	while (len) {
		loff_t src_poff = srcoff & (PAGE_SIZE - 1);
		loff_t dest_poff = destoff & (PAGE_SIZE - 1);
		loff_t cmp_len =
			ovrin::min(ovrin::min(loff_t(PAGE_SIZE) - src_poff, loff_t(PAGE_SIZE) - dest_poff), len);
		if (cmp_len <= 0)
			return -EINVAL;
		struct page *src_page = dedupe_get_page(src, srcoff);
		if (IS_ERR(src_page))
			return int(PTR_ERR(src_page));
		struct page *dest_page = dedupe_get_page(dest, destoff);
		if (IS_ERR(dest_page)) {
			put_page(src_page);
			return int(PTR_ERR(dest_page));
		}
		lock_two_pages(src_page, dest_page);
		// Truncated or invalidated meanwhile: not the same.
		if (!PageUptodate(src_page) || !PageUptodate(dest_page) || src_page->mapping != src->i_mapping ||
		    dest_page->mapping != dest->i_mapping) {
			same = false;
		} else {
			auto *s = static_cast<const u8 *>(kmap_atomic(src_page));
			auto *d = static_cast<const u8 *>(kmap_atomic(dest_page));
			flush_dcache_page(src_page);
			flush_dcache_page(dest_page);
			if (memcmp(s + src_poff, d + dest_poff, size_t(cmp_len)))
				same = false;
			kunmap_atomic(const_cast<u8 *>(d));
			kunmap_atomic(const_cast<u8 *>(s));
		}
		unlock_two_pages(src_page, dest_page);
		put_page(dest_page);
		put_page(src_page);
		if (!same)
			break;
		srcoff += cmp_len;
		destoff += cmp_len;
		len -= cmp_len;
	}
	*is_same = same;
	return 0;
}

bool may_dedupe_file(struct file *file)
{
	struct inode *inode = file_inode(file);
	if (capable(CAP_SYS_ADMIN))
		return true;
	if (file->f_mode & FM_WRITE)
		return true;
	if (uid_eq(current_cred()->fsuid, inode->i_uid))
		return true;
	return inode_permission(inode, PERM_WRITE) == 0;
}

} // namespace

extern "C" {

int generic_remap_file_range_prep(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out,
				  loff_t *len, unsigned int remap_flags)
{
	struct inode *inode_in = file_inode(file_in);
	struct inode *inode_out = file_inode(file_out);
	bool same_inode = inode_in == inode_out;
	if (inode_out->i_flags & IFLAG_IMMUTABLE)
		return -EPERM;
	if ((inode_in->i_flags | inode_out->i_flags) & IFLAG_SWAPFILE)
		return -ETXTBSY;
	if (S_ISDIR(inode_in->i_mode) || S_ISDIR(inode_out->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode_in->i_mode) || !S_ISREG(inode_out->i_mode))
		return -EINVAL;
	if (*len == 0) {
		loff_t isize = i_size_read(inode_in);
		if ((remap_flags & REMAP_FILE_DEDUP) || pos_in == isize)
			return 0;
		if (pos_in > isize)
			return -EINVAL;
		*len = isize - pos_in;
		if (*len == 0)
			return 0;
	}
	int ret = generic_remap_checks(file_in, pos_in, file_out, pos_out, len, remap_flags);
	if (ret)
		return ret;
	inode_dio_wait(inode_in);
	if (!same_inode)
		inode_dio_wait(inode_out);
	ret = filemap_write_and_wait_range(inode_in->i_mapping, pos_in, pos_in + *len - 1);
	if (ret)
		return ret;
	ret = filemap_write_and_wait_range(inode_out->i_mapping, pos_out, pos_out + *len - 1);
	if (ret)
		return ret;
	if (remap_flags & REMAP_FILE_DEDUP) {
		bool is_same = false;
		ret = dedupe_compare(inode_in, pos_in, inode_out, pos_out, *len, &is_same);
		if (ret)
			return ret;
		if (!is_same)
			return -EBADE;
	}
	// A partial last block only where it reaches the destination's end.
	loff_t m = loff_t(inode_in->i_sb->s_blocksize) - 1;
	if ((*len & m) && pos_out + *len < i_size_read(inode_out)) {
		if (remap_flags & REMAP_FILE_CAN_SHORTEN)
			*len &= ~m;
		else
			return (remap_flags & REMAP_FILE_DEDUP) ? -EBADE : -EINVAL;
	}
	if (!(remap_flags & REMAP_FILE_DEDUP))
		return file_modified(file_out);
	return 0;
}

loff_t do_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t len,
			   unsigned int remap_flags)
{
	WARN_ON_ONCE(remap_flags & REMAP_FILE_DEDUP);
	if (file_inode(file_in)->i_sb != file_inode(file_out)->i_sb)
		return -EXDEV;
	int ret = generic_file_rw_checks(file_in, file_out);
	if (ret < 0)
		return ret;
	if (!file_in->f_op->remap_file_range)
		return -EOPNOTSUPP;
	ret = remap_verify_area(file_in, pos_in, len, false);
	if (ret)
		return ret;
	ret = remap_verify_area(file_out, pos_out, len, true);
	if (ret)
		return ret;
	loff_t ret2 = file_in->f_op->remap_file_range(file_in, pos_in, file_out, pos_out, len, remap_flags);
	if (ret2 < 0)
		return ret2;
	fsnotify_access(file_in);
	fsnotify_modify(file_out);
	return ret2;
}

loff_t vfs_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t len,
			    unsigned int remap_flags)
{
	file_start_write(file_out);
	loff_t ret = do_clone_file_range(file_in, pos_in, file_out, pos_out, len, remap_flags);
	file_end_write(file_out);
	return ret;
}

loff_t vfs_dedupe_file_range_one(struct file *src_file, loff_t src_pos, struct file *dst_file, loff_t dst_pos,
				 loff_t len, unsigned int remap_flags)
{
	WARN_ON_ONCE(remap_flags & ~(REMAP_FILE_DEDUP | REMAP_FILE_CAN_SHORTEN));
	loff_t ret = mnt_want_write_file(dst_file);
	if (ret)
		return ret;
	ret = remap_verify_area(dst_file, dst_pos, len, true);
	if (ret < 0)
		goto out_drop_write;
	ret = -EPERM;
	if (!may_dedupe_file(dst_file))
		goto out_drop_write;
	ret = -EXDEV;
	if (src_file->f_path.mnt != dst_file->f_path.mnt)
		goto out_drop_write;
	ret = -EISDIR;
	if (S_ISDIR(file_inode(dst_file)->i_mode))
		goto out_drop_write;
	ret = -EINVAL;
	if (!dst_file->f_op->remap_file_range)
		goto out_drop_write;
	if (len == 0) {
		ret = 0;
		goto out_drop_write;
	}
	ret = dst_file->f_op->remap_file_range(src_file, src_pos, dst_file, dst_pos, len,
					       remap_flags | REMAP_FILE_DEDUP);
out_drop_write:
	mnt_drop_write_file(dst_file);
	return ret;
}

int vfs_dedupe_file_range(struct file *file, struct file_dedupe_range *same)
{
	struct file_dedupe_range_info *info;
	struct inode *src = file_inode(file);
	u64 off = same->src_offset;
	u64 len = same->src_length;
	u16 count = same->dest_count;
	if (!(file->f_mode & FM_READ))
		return -EINVAL;
	if (same->reserved1 || same->reserved2)
		return -EINVAL;
	if (S_ISDIR(src->i_mode))
		return -EISDIR;
	if (!S_ISREG(src->i_mode))
		return -EINVAL;
	if (!file->f_op->remap_file_range)
		return -EOPNOTSUPP;
	int ret = remap_verify_area(file, loff_t(off), loff_t(len), false);
	if (ret < 0)
		return ret;
	if (off + len > u64(i_size_read(src)))
		return -EINVAL;
	len = ovrin::min(len, u64(DEDUPE_MAX));
	for (int i = 0; i < count; i++) {
		same->info[i].bytes_deduped = 0ULL;
		same->info[i].status = FILE_DEDUPE_RANGE_SAME;
	}
	for (int i = 0; i < count; i++) {
		info = &same->info[i];
		struct fd dst_fd = fdget(unsigned(info->dest_fd));
		struct file *dst_file = dst_fd.file;
		if (!dst_file) {
			info->status = -EBADF;
		} else {
			if (info->reserved) {
				info->status = -EINVAL;
			} else {
				loff_t deduped = vfs_dedupe_file_range_one(file, loff_t(off), dst_file,
									   loff_t(info->dest_offset), loff_t(len),
									   REMAP_FILE_CAN_SHORTEN);
				if (deduped == -EBADE)
					info->status = FILE_DEDUPE_RANGE_DIFFERS;
				else if (deduped < 0)
					info->status = int(deduped);
				else
					// What was shared, which the file system's
					// preparation may have cut to whole blocks.
					info->bytes_deduped = u64(deduped);
			}
			fdput(dst_fd);
		}
		if (fatal_signal_pending(current))
			break;
	}
	return 0;
}

} // extern "C"

EXPORT_SYMBOL(do_clone_file_range);
EXPORT_SYMBOL(generic_remap_file_range_prep);
EXPORT_SYMBOL(vfs_clone_file_range);
EXPORT_SYMBOL(vfs_dedupe_file_range);
EXPORT_SYMBOL(vfs_dedupe_file_range_one);
