// I/O control: the ioctl call offers each command first to the layer that
// every open file shares (descriptor and file flags, readable bytes, block
// size, freezing, extent maps, cloning and deduplication, and on regular
// files the block map and space reservation), then to the
// file's own operation.  "Not mine" (-ENOIOCTLCMD) passes a command on and
// never reaches user space: a command nobody serves is -ENOTTY.
#include <ovrin/export.h>
#include <ovrin/buffer_head.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/ioctl.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/remap_range.h>
#include <ovrin/sched.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include <asm/current.h>
#include <asm/memory.h>
#include <uapi/ovrin/falloc.h>
#include <uapi/ovrin/fs.h>

namespace {

int ioctl_fionbio(struct file *filp, user_ptr<int> argp)
{
	int on;
	if (get_user(on, argp))
		return -EFAULT;
	ovrin::spin_lock_guard lock(filp->f_lock);
	if (on)
		filp->f_flags |= OPEN_NONBLOCK;
	else
		filp->f_flags &= ~OPEN_NONBLOCK;
	return 0;
}

// The async flag changes only through the file's own list operation.
int ioctl_fioasync(unsigned int fd, struct file *filp, user_ptr<int> argp)
{
	int on;
	if (get_user(on, argp))
		return -EFAULT;
	unsigned int flag = on ? OPEN_ASYNC : 0;
	if (!((flag ^ filp->f_flags) & OPEN_ASYNC))
		return 0;
	if (!filp->f_op->fasync)
		return -ENOTTY;
	int error = filp->f_op->fasync(int(fd), filp, on != 0);
	return error < 0 ? error : 0;
}

int ioctl_fsfreeze(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;
	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op->freeze_fs && !sb->s_op->freeze_super)
		return -EOPNOTSUPP;
	if (sb->s_op->freeze_super)
		return sb->s_op->freeze_super(sb);
	return freeze_super(sb);
}

int ioctl_fsthaw(struct file *filp)
{
	struct super_block *sb = file_inode(filp)->i_sb;
	if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (sb->s_op->thaw_super)
		return sb->s_op->thaw_super(sb);
	return thaw_super(sb);
}

int ioctl_fiemap(struct file *filp, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	auto ufiemap = user_ptr<struct fiemap>(arg);
	if (!inode->i_op->fiemap)
		return -EOPNOTSUPP;
	struct fiemap fiemap;
	if (copy_from_user(&fiemap, ufiemap, sizeof(fiemap)))
		return -EFAULT;
	if (fiemap.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;
	struct fiemap_extent_info fieinfo = {};
	fieinfo.fi_flags = fiemap.fm_flags;
	fieinfo.fi_extents_max = fiemap.fm_extent_count;
	fieinfo.fi_extents_start = (ufiemap.cast<char>() + sizeof(fiemap)).cast<struct fiemap_extent>();
	int error = inode->i_op->fiemap(inode, &fieinfo, fiemap.fm_start, fiemap.fm_length);
	// The header goes back whatever the file system answered: the flags
	// it refused and the extents it counted are news too.
	fiemap.fm_flags = fieinfo.fi_flags;
	fiemap.fm_mapped_extents = fieinfo.fi_extents_mapped;
	if (copy_to_user(ufiemap, &fiemap, sizeof(fiemap)))
		return -EFAULT;
	return error;
}

// Shares a range of the source descriptor's file into dst; a length of 0
// means to the end of the source, any other that comes back shorter is a
// failure.
long ioctl_file_clone(struct file *dst, unsigned long srcfd, u64 off, u64 olen, u64 destoff)
{
	struct fd src = fdget(unsigned(srcfd));
	if (!src.file)
		return -EBADF;
	long ret = -EXDEV;
	if (src.file->f_path.mnt == dst->f_path.mnt) {
		loff_t cloned = vfs_clone_file_range(src.file, loff_t(off), dst, loff_t(destoff), loff_t(olen), 0);
		if (cloned < 0)
			ret = long(cloned);
		else
			ret = olen && u64(cloned) != olen ? -EINVAL : 0;
	}
	fdput(src);
	return ret;
}

long ioctl_file_clone_range(struct file *filp, unsigned long arg)
{
	struct file_clone_range args;
	if (copy_from_user(&args, user_ptr<const struct file_clone_range>(arg), sizeof(args)))
		return -EFAULT;
	return ioctl_file_clone(filp, unsigned(args.src_fd), args.src_offset, args.src_length, args.dest_offset);
}

// The request is copied whole, with the count read first: a thread that
// changes the count meanwhile cannot make the kernel walk past the copy.
long ioctl_file_dedupe_range(struct file *filp, unsigned long arg)
{
	auto argp = user_ptr<struct file_dedupe_range>(arg);
	u16 count;
	if (get_user(count, user_member(argp, dest_count)))
		return -EFAULT;
	size_t size = sizeof(struct file_dedupe_range) + count * sizeof(struct file_dedupe_range_info);
	if (size > PAGE_SIZE)
		return -ENOMEM;
	void *copy = memdup_user(argp.cast<const void>(), size);
	if (IS_ERR(copy))
		return PTR_ERR(copy);
	auto *same = static_cast<struct file_dedupe_range *>(copy);
	same->dest_count = count;
	long ret = vfs_dedupe_file_range(filp, same);
	if (!ret && copy_to_user(argp, same, size))
		ret = -EFAULT;
	kfree(same);
	return ret;
}

int ioctl_fibmap(struct file *filp, user_ptr<int> p)
{
	struct inode *inode = file_inode(filp);
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ur_block;
	int error = get_user(ur_block, p);
	if (error)
		return error;
	if (ur_block < 0)
		return -EINVAL;
	u64 block = u64(ur_block);
	error = bmap(inode, &block);
	if (block > 0x7fffffffULL) {
		error = -ERANGE;
		if (printk_ratelimit())
			pr_warn("[%s/%d] FS: %s File: %pD4 would truncate fibmap result\n", current->comm,
				task_pid_nr(current), inode->i_sb->s_id, filp);
	}
	ur_block = error ? 0 : int(block);
	if (put_user(ur_block, p))
		error = -EFAULT;
	return error;
}

// Reserving, releasing or zeroing space: the record's start is relative
// to its whence; the file's size is kept.
long ioctl_preallocate(struct file *filp, int mode, unsigned long arg)
{
	struct space_resv sr;
	if (copy_from_user(&sr, user_ptr<const struct space_resv>(arg), sizeof(sr)))
		return -EFAULT;
	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += filp->f_pos;
		break;
	case SEEK_END:
		sr.l_start += i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}
	return vfs_fallocate(filp, mode | ALLOC_KEEP_SIZE, sr.l_start, sr.l_len);
}

// The commands only regular files get from the shared layer.
long file_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	switch (cmd) {
	case IOCTL_BLOCK_MAP:
		return ioctl_fibmap(filp, user_ptr<int>(arg));
	case IOCTL_READABLE:
		// Bytes between the position and the end; negative past it.
		return put_user(int(i_size_read(inode) - filp->f_pos), user_ptr<int>(arg));
	case IOCTL_RESERVE_SPACE:
	case IOCTL_RESERVE_SPACE64:
		return ioctl_preallocate(filp, 0, arg);
	case IOCTL_UNRESERVE_SPACE:
	case IOCTL_UNRESERVE_SPACE64:
		return ioctl_preallocate(filp, ALLOC_PUNCH_HOLE, arg);
	case IOCTL_ZERO_RANGE:
		return ioctl_preallocate(filp, ALLOC_ZERO_RANGE, arg);
	}
	return -ENOIOCTLCMD;
}

long do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	auto argp = user_ptr<int>(arg);
	switch (cmd) {
	case IOCTL_SET_CLOEXEC:
		set_close_on_exec(fd, 1);
		return 0;
	case IOCTL_CLEAR_CLOEXEC:
		set_close_on_exec(fd, 0);
		return 0;
	case IOCTL_NONBLOCK:
		return ioctl_fionbio(filp, argp);
	case IOCTL_ASYNC:
		return ioctl_fioasync(fd, filp, argp);
	case IOCTL_SPACE_USED:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			loff_t res = inode_get_bytes(inode);
			return copy_to_user(user_ptr<loff_t>(arg), &res, sizeof(res)) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case IOCTL_FREEZE:
		return ioctl_fsfreeze(filp);
	case IOCTL_THAW:
		return ioctl_fsthaw(filp);
	case IOCTL_EXTENT_MAP:
		return ioctl_fiemap(filp, arg);
	case IOCTL_BLOCK_SIZE: {
		unsigned long blocksize = inode->i_sb->s_blocksize;
		if (!blocksize)
			return -EINVAL;
		return put_user(int(blocksize), argp);
	}
	case IOCTL_CLONE:
		return ioctl_file_clone(filp, arg, 0, 0, 0);
	case IOCTL_CLONE_RANGE:
		return ioctl_file_clone_range(filp, arg);
	case IOCTL_DEDUPE_RANGE:
		return ioctl_file_dedupe_range(filp, arg);
	}
	if (S_ISREG(inode->i_mode))
		return file_ioctl(filp, cmd, arg);
	return -ENOIOCTLCMD;
}

} // namespace

extern "C" long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	if (!filp->f_op || !filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	long error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	return error == -ENOIOCTLCMD ? -ENOTTY : error;
}

extern "C" long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long error = security_file_ioctl(f.file, cmd, arg);
	if (!error) {
		error = do_vfs_ioctl(f.file, fd, cmd, arg);
		if (error == -ENOIOCTLCMD)
			error = vfs_ioctl(f.file, cmd, arg);
	}
	fdput(f);
	return error;
}

extern "C" int fiemap_prep(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 *len,
			   u32 supported_flags)
{
	u64 maxbytes = u64(inode->i_sb->s_maxbytes);
	if (*len == 0)
		return -EINVAL;
	if (start >= maxbytes)
		return -EFBIG;
	// Clip the request to what the file system can address.
	if (*len > maxbytes || maxbytes - *len < start)
		*len = maxbytes - start;
	supported_flags = (supported_flags & FIEMAP_FLAGS_COMPAT) | FIEMAP_FLAG_SYNC;
	u32 incompat = fieinfo->fi_flags & ~supported_flags;
	if (incompat) {
		fieinfo->fi_flags = incompat;
		return -EBADR;
	}
	if (fieinfo->fi_flags & FIEMAP_FLAG_SYNC)
		return filemap_write_and_wait_range(inode->i_mapping, 0, loff_t(~0ULL >> 1));
	return 0;
}

extern "C" int fiemap_fill_next_extent(struct fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags)
{
	// Only counting.
	if (fieinfo->fi_extents_max == 0) {
		fieinfo->fi_extents_mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (fieinfo->fi_extents_mapped >= fieinfo->fi_extents_max)
		return 1;
	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;
	struct fiemap_extent extent = {};
	extent.fe_logical = logical;
	extent.fe_physical = phys;
	extent.fe_length = len;
	extent.fe_flags = flags;
	if (copy_to_user(fieinfo->fi_extents_start + fieinfo->fi_extents_mapped, &extent, sizeof(extent)))
		return -EFAULT;
	fieinfo->fi_extents_mapped++;
	if (fieinfo->fi_extents_mapped == fieinfo->fi_extents_max)
		return 1;
	return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
}

// The extent map of a file system that maps one file block at a time:
// runs of mapped blocks are merged into extents as the callback reports
// them, holes end an extent, and the extent reaching the end of the file
// is marked last.
extern "C" int generic_block_fiemap(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 len,
				    get_block_t *get_block)
{
	down_write(&inode->i_rwsem);
	int ret = fiemap_prep(inode, fieinfo, start, &len, FIEMAP_FLAG_SYNC);
	if (ret) {
		up_write(&inode->i_rwsem);
		return ret;
	}
	unsigned int bits = inode->i_blkbits;
	u64 isize = u64(i_size_read(inode));
	bool whole_file = false;
	if (len >= isize) {
		whole_file = true;
		len = isize;
	}
	if ((len >> bits) == 0)
		len = 1ULL << bits;
	u64 first = start >> bits;
	u64 last = (start + len - 1) >> bits;
	u64 logical = 0, phys = 0, size = 0;
	u32 flags = FIEMAP_EXTENT_MERGED;
	bool past_eof = false;
	for (;;) {
		struct buffer_head map = {};
		map.b_size = size_t(len);
		ret = get_block(inode, first, &map, 0);
		if (ret)
			break;
		if (!buffer_mapped(&map)) {
			first++;
			if (!past_eof && (first << bits) >= isize)
				past_eof = true;
			if (past_eof && size) {
				flags = FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST;
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
			} else if (size) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				size = 0;
			}
			if (first > last || past_eof || ret)
				break;
		} else {
			if (first > last && !whole_file) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				break;
			}
			if (size) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				if (ret)
					break;
			}
			logical = first << bits;
			phys = map.b_blocknr << bits;
			size = map.b_size;
			flags = FIEMAP_EXTENT_MERGED;
			first += size >> bits;
			if (!past_eof && logical + size >= isize)
				past_eof = true;
		}
		cond_resched();
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
	}
	up_write(&inode->i_rwsem);
	return ret == 1 ? 0 : ret;
}

EXPORT_SYMBOL(fiemap_fill_next_extent);
EXPORT_SYMBOL(fiemap_prep);
EXPORT_SYMBOL(generic_block_fiemap);
EXPORT_SYMBOL(vfs_ioctl);
