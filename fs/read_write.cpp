// Reading and writing: the range check every transfer passes, the plain,
// positioned and vectored calls with their position rules, the
// kernel-internal reads and writes, and the write-size limits file
// systems apply.  Counts above MAX_IO_COUNT are reduced, never refused,
// so one call never moves more than its result can report.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

namespace {

constexpr int RW_HIPRI = 0x1, RW_DSYNC = 0x2, RW_SYNC = 0x4, RW_NOWAIT = 0x8, RW_APPEND = 0x10;
constexpr int RW_SUPPORTED = RW_HIPRI | RW_DSYNC | RW_SYNC | RW_NOWAIT | RW_APPEND;

size_t cap_count(size_t count)
{
	return count > size_t(MAX_IO_COUNT) ? size_t(MAX_IO_COUNT) : count;
}

bool unsigned_offsets(struct file *file)
{
	return file->f_mode & FM_UNSIGNED_OFFSET;
}

int kiocb_set_rw_flags(struct kiocb *ki, int flags)
{
	int kiocb_flags = 0;
	if (!flags)
		return 0;
	if (unlikely(flags & ~RW_SUPPORTED))
		return -EOPNOTSUPP;
	if (flags & RW_NOWAIT) {
		if (!(ki->ki_filp->f_mode & FM_NOWAIT))
			return -EOPNOTSUPP;
		kiocb_flags |= IOCB_NOIO;
	}
	kiocb_flags |= flags;
	if (flags & RW_SYNC)
		kiocb_flags |= IOCB_DSYNC;
	ki->ki_flags |= kiocb_flags;
	return 0;
}

// What tells a read from a write in the calls that come in pairs: the
// open mode each needs, the file operations it uses, whom it notifies and
// what it counts.  The pairs are written once, over Dir.
template <int Dir>
struct rw_side;

template <>
struct rw_side<READ> {
	using buf = user_ptr<char>;
	static constexpr fmode_t open_for = FM_READ, can = FM_CAN_READ, positioned = FM_PREAD;
	static bool has_iter(const struct file *f) { return f->f_op->read_iter; }
	static bool has_plain(const struct file *f) { return f->f_op->read; }
	static ssize_t iter(struct file *f, struct kiocb *k, struct iov_iter *i) { return f->f_op->read_iter(k, i); }
	static ssize_t plain(struct file *f, buf b, size_t n, loff_t *pos) { return f->f_op->read(f, b, n, pos); }
	static void notify(struct file *f) { fsnotify_access(f); }
	static void count(u64 moved)
	{
		current->ioac.rchar += moved;
		current->ioac.syscr++;
	}
};

template <>
struct rw_side<WRITE> {
	using buf = user_ptr<const char>;
	static constexpr fmode_t open_for = FM_WRITE, can = FM_CAN_WRITE, positioned = FM_PWRITE;
	static bool has_iter(const struct file *f) { return f->f_op->write_iter; }
	static bool has_plain(const struct file *f) { return f->f_op->write; }
	static ssize_t iter(struct file *f, struct kiocb *k, struct iov_iter *i) { return f->f_op->write_iter(k, i); }
	static ssize_t plain(struct file *f, buf b, size_t n, loff_t *pos) { return f->f_op->write(f, b, n, pos); }
	static void notify(struct file *f) { fsnotify_modify(f); }
	static void count(u64 moved)
	{
		current->ioac.wchar += moved;
		current->ioac.syscw++;
	}
};

// Every call counts; one that moved bytes notifies and counts them.
template <int Dir>
void account(struct file *file, ssize_t ret)
{
	if (ret > 0)
		rw_side<Dir>::notify(file);
	rw_side<Dir>::count(ret > 0 ? u64(ret) : 0);
}

// The kiocb of a synchronous transfer: every member set, none by a block
// clear (this runs on every read and write).
__always_inline void fill_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	unsigned int f_flags = filp->f_flags;
	int flags = 0;
	if (f_flags & OPEN_APPEND)
		flags |= IOCB_APPEND;
	if (f_flags & OPEN_DIRECT)
		flags |= IOCB_DIRECT;
	if (f_flags & OPEN_DATA_SYNC) {
		flags |= IOCB_DSYNC;
	} else {
		struct inode *inode = file_inode(filp);
		if ((inode->i_flags & IFLAG_SYNC) || (inode->i_sb && (inode->i_sb->s_flags & SBF_SYNCHRONOUS)))
			flags |= IOCB_DSYNC;
	}
	if (f_flags & OPEN_FILE_SYNC)
		flags |= IOCB_SYNC;
	kiocb->ki_filp = filp;
	kiocb->ki_pos = 0;
	kiocb->ki_complete = nullptr;
	kiocb->private_ = nullptr;
	kiocb->ki_flags = flags;
	kiocb->ki_hint = u16(filp->f_write_hint);
	kiocb->ki_ioprio = 0;
	kiocb->ki_waitq = nullptr;
}

// A plain transfer through the file's iterator operation.  A read moves
// the position whatever it returned; a write only when it wrote.
template <int Dir>
ssize_t new_sync_rw(struct file *filp, typename rw_side<Dir>::buf buf, size_t len, loff_t *ppos)
{
	struct iovec iov = {buf.template cast<void>(), len};
	struct kiocb kiocb;
	struct iov_iter iter;
	fill_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_init(&iter, Dir, &iov, 1, len);
	ssize_t ret = rw_side<Dir>::iter(filp, &kiocb, &iter);
	if (ppos && (Dir == READ || ret > 0))
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	struct kiocb kiocb;
	init_sync_kiocb(&kiocb, filp);
	ssize_t ret = kiocb_set_rw_flags(&kiocb, flags);
	if (ret)
		return ret;
	kiocb.ki_pos = ppos ? *ppos : 0;
	ret = type == READ ? rw_side<READ>::iter(filp, &kiocb, iter) : rw_side<WRITE>::iter(filp, &kiocb, iter);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	ssize_t ret = 0;
	if (flags & ~RW_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		struct iovec iovec = *iter->iov;
		user_ptr<char> base = iovec.iov_base.cast<char>() + long(iter->iov_offset);
		iovec.iov_len = iov_iter_single_seg_count(iter);
		if (!iovec.iov_len) {
			// An empty segment: nothing to move, so the driver is
			// not asked; go on with the next one.
			iter->iov++;
			iter->nr_segs--;
			iter->iov_offset = 0;
			continue;
		}
		ssize_t nr = type == READ ? rw_side<READ>::plain(filp, base, iovec.iov_len, ppos)
					  : rw_side<WRITE>::plain(filp, base, iovec.iov_len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if (size_t(nr) != iovec.iov_len)
			break;
		iov_iter_advance(iter, size_t(nr));
	}
	return ret;
}

// A vectored transfer; by the file's iterator operation, or segment by
// segment through its plain one.  A read that ends without error notifies,
// an empty one too; a write only when it wrote.
template <int Dir>
ssize_t do_iter_rw(struct file *file, struct iov_iter *iter, loff_t *pos, int flags)
{
	using side = rw_side<Dir>;
	if (!(file->f_mode & side::open_for))
		return -EBADF;
	if (!(file->f_mode & side::can))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	ssize_t ret = 0;
	if (tot_len) {
		ret = rw_verify_area(Dir, file, pos, tot_len);
		if (ret < 0)
			return ret;
		if (side::has_iter(file))
			ret = do_iter_readv_writev(file, iter, pos, Dir, flags);
		else
			ret = do_loop_readv_writev(file, iter, pos, Dir, flags);
	}
	if (Dir == READ ? ret >= 0 : ret > 0)
		side::notify(file);
	return ret;
}

// The position a plain call works on: none for streams.
loff_t *file_ppos(struct file *file)
{
	return (file->f_mode & FM_STREAM) ? nullptr : &file->f_pos;
}

// A transfer at the file's position: the position is read once and
// written back once, under the position lock when the lookup took it.
template <class Op>
__always_inline ssize_t at_file_position(unsigned int fd, Op op)
{
	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	loff_t pos, *ppos = file_ppos(f.file);
	if (ppos) {
		pos = *ppos;
		ppos = &pos;
	}
	ssize_t ret = op(f.file, ppos);
	if (ret >= 0 && ppos)
		f.file->f_pos = pos;
	fdput_pos(f);
	return ret;
}

// A positioned transfer: the offset is judged before the descriptor is
// looked up, and f_pos is not touched.
template <class Op>
ssize_t at_offset(unsigned int fd, loff_t pos, fmode_t positioned, Op op)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	if (f.file->f_mode & positioned)
		ret = op(f.file, &pos);
	fdput(f);
	return ret;
}

// The vectored calls count every call, the bad descriptors too.
template <int Dir>
ssize_t vectored(struct file *f, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *ppos, int flags)
{
	return Dir == READ ? vfs_readv(f, vec, vlen, ppos, flags) : vfs_writev(f, vec, vlen, ppos, flags);
}

template <int Dir>
ssize_t do_vectored(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, int flags)
{
	ssize_t ret = at_file_position(
		unsigned(fd), [&](struct file *f, loff_t *ppos) { return vectored<Dir>(f, vec, vlen, ppos, flags); });
	rw_side<Dir>::count(ret > 0 ? u64(ret) : 0);
	return ret;
}

loff_t pos_from_hilo(unsigned long high, unsigned long low)
{
	return loff_t((u64(high) << 32) | low);
}

template <int Dir>
ssize_t do_positioned_vectored(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t pos,
			       int flags)
{
	if (pos < 0)
		return -EINVAL;
	ssize_t ret = at_offset(unsigned(fd), pos, rw_side<Dir>::positioned,
				[&](struct file *f, loff_t *ppos) { return vectored<Dir>(f, vec, vlen, ppos, flags); });
	rw_side<Dir>::count(ret > 0 ? u64(ret) : 0);
	return ret;
}

// The range and permission check of a transfer; inline in the plain read
// and write calls, which every transfer takes.
__always_inline int verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	if (unlikely(ssize_t(count) < 0))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;
		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
			if (count >= u64(-pos))
				return -EOVERFLOW;
		} else if (unlikely(loff_t(u64(pos) + count) < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
		}
		struct inode *inode = file_inode(file);
		if (unlikely(locks_inode_context(inode) && mandatory_lock(inode))) {
			int ret = locks_mandatory_area(inode, file, pos, pos + loff_t(count) - 1,
						       read_write == READ ? F_RDLCK : F_WRLCK);
			if (ret < 0)
				return ret;
		}
	}
	// A write to a file opened for appending can only append (every path
	// that could place it elsewhere refuses such a file): it asks for that.
	int mask = read_write == READ ? PERM_READ : (file->f_flags & OPEN_APPEND) ? PERM_APPEND : PERM_WRITE;
	return security_file_permission(file, mask);
}

__cold bool warn_unsupported(struct file *file, const char *op)
{
	static constinit DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	if (__ratelimit(&rs))
		pr_warn("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n", op, file, current->pid,
			current->comm);
	return false;
}

} // namespace

extern "C" void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	fill_sync_kiocb(kiocb, filp);
}

extern "C" int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	return verify_area(read_write, file, ppos, count);
}

namespace {

// The plain transfer of a user buffer: through the file's plain operation,
// or its iterator one.  A count negative as a signed size is a large
// request: capped, not refused.
template <int Dir>
ssize_t vfs_rw(struct file *file, typename rw_side<Dir>::buf buf, size_t count, loff_t *pos)
{
	using side = rw_side<Dir>;
	if (!(file->f_mode & side::open_for))
		return -EBADF;
	if (!(file->f_mode & side::can))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;
	ssize_t ret = verify_area(Dir, file, pos, cap_count(count));
	if (ret)
		return ret;
	count = cap_count(count);
	if (Dir == WRITE)
		file_start_write(file);
	if (side::has_plain(file))
		ret = side::plain(file, buf, count, pos);
	else if (side::has_iter(file))
		ret = new_sync_rw<Dir>(file, buf, count, pos);
	else
		ret = -EINVAL;
	account<Dir>(file, ret);
	if (Dir == WRITE)
		file_end_write(file);
	return ret;
}

// A transfer of a kernel buffer, through the file's iterator operation
// only.  Reading a file not open for reading is a caller's mistake
// (-EINVAL, with a warning); so is writing one not open for writing
// (-EBADF).
template <int Dir>
ssize_t kernel_rw(struct file *file, void *buf, size_t count, loff_t *pos)
{
	using side = rw_side<Dir>;
	count = cap_count(count);
	if (WARN_ON_ONCE(!(file->f_mode & side::open_for)))
		return Dir == READ ? -EINVAL : -EBADF;
	if (!(file->f_mode & side::can))
		return -EINVAL;
	if (unlikely(!side::has_iter(file) || side::has_plain(file)))
		return warn_unsupported(file, Dir == READ ? "read" : "write"), -EINVAL;
	struct kvec iov = {buf, count};
	struct kiocb kiocb;
	struct iov_iter iter;
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, Dir, &iov, 1, iov.iov_len);
	ssize_t ret = side::iter(file, &kiocb, &iter);
	if (ret > 0 && pos)
		*pos = kiocb.ki_pos;
	account<Dir>(file, ret);
	return ret;
}

// A kiocb transfer of a file with only read or write: one segment at a
// time, ending at the first short transfer or error (the bytes moved,
// else the error).  It can neither promise not to wait nor be polled.
template <int Dir>
ssize_t loop_rw_iter(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	if (iocb->ki_flags & IOCB_HIPRI)
		return -EOPNOTSUPP;
	if (iocb->ki_flags & IOCB_NOWAIT)
		return -EAGAIN;
	// Program memory only: the plain calls take user addresses.
	if (!iter_is_iovec(iter))
		return -EINVAL;
	loff_t *ppos = (file->f_mode & FM_STREAM) ? nullptr : &iocb->ki_pos;
	size_t left = iov_iter_count(iter), skip = iter->iov_offset;
	ssize_t ret = 0;
	for (unsigned long i = 0; i < iter->nr_segs && left; i++, skip = 0) {
		const struct iovec &seg = iter->iov[i];
		size_t len = ovrin::min(seg.iov_len - skip, left);
		if (!len)
			continue;
		ssize_t nr = rw_side<Dir>::plain(file, seg.iov_base.cast<char>() + long(skip), len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		left -= size_t(nr);
		if (size_t(nr) != len)
			break;
	}
	if (ret > 0)
		iov_iter_advance(iter, size_t(ret));
	return ret;
}

// A transfer by a caller's own kiocb; notifies as do_iter_rw does.
template <int Dir>
ssize_t iocb_iter_rw(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	using side = rw_side<Dir>;
	if (!side::has_iter(file) && !side::has_plain(file))
		return -EINVAL;
	if (!(file->f_mode & side::open_for))
		return -EBADF;
	if (!(file->f_mode & side::can))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	ssize_t ret = 0;
	if (tot_len) {
		ret = rw_verify_area(Dir, file, &iocb->ki_pos, tot_len);
		if (ret < 0)
			return ret;
		ret = side::has_iter(file) ? side::iter(file, iocb, iter) : loop_rw_iter<Dir>(file, iocb, iter);
	}
	if (Dir == READ ? ret >= 0 : ret > 0)
		side::notify(file);
	return ret;
}

} // namespace

extern "C" ssize_t vfs_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos)
{
	return vfs_rw<READ>(file, buf, count, pos);
}

extern "C" ssize_t vfs_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *pos)
{
	return vfs_rw<WRITE>(file, buf, count, pos);
}

extern "C" ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	return kernel_rw<READ>(file, buf, count, pos);
}

extern "C" ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	return __kernel_read(file, buf, count, pos);
}

extern "C" ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	return kernel_rw<WRITE>(file, const_cast<void *>(buf), count, pos);
}

extern "C" ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	file_start_write(file);
	ret = __kernel_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

extern "C" ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->read_iter)
		return -EINVAL;
	return do_iter_rw<READ>(file, iter, ppos, flags);
}

extern "C" ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->write_iter)
		return -EINVAL;
	return do_iter_rw<WRITE>(file, iter, ppos, flags);
}

extern "C" ssize_t vfs_iocb_iter_read(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	return iocb_iter_rw<READ>(file, iocb, iter);
}

extern "C" ssize_t vfs_iocb_iter_write(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	return iocb_iter_rw<WRITE>(file, iocb, iter);
}

extern "C" ssize_t vfs_readv(struct file *file, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *pos,
			     int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret = import_iovec(READ, vec, unsigned(vlen), UIO_FASTIOV, &iov, &iter);
	if (ret >= 0) {
		ret = do_iter_rw<READ>(file, &iter, pos, flags);
		kfree(iov);
	}
	return ret;
}

extern "C" ssize_t vfs_writev(struct file *file, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *pos,
			      int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret = import_iovec(WRITE, vec, unsigned(vlen), UIO_FASTIOV, &iov, &iter);
	if (ret >= 0) {
		file_start_write(file);
		ret = do_iter_rw<WRITE>(file, &iter, pos, flags);
		file_end_write(file);
		kfree(iov);
	}
	return ret;
}

extern "C" int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	unsigned long limit = rlimit(RLIMIT_FSIZE);
	if (limit != RLIM_INFINITY) {
		if (pos >= loff_t(limit)) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		*count = ovrin::min(*count, loff_t(limit) - pos);
	}
	loff_t max_size = 0x7fffffff;
	if (file->f_flags & OPEN_LARGE_FILE)
		max_size = inode->i_sb ? inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	*count = ovrin::min(*count, max_size - pos);
	return 0;
}

extern "C" ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	if (inode->i_flags & IFLAG_SWAPFILE)
		return -ETXTBSY;
	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if ((iocb->ki_flags & IOCB_NOWAIT) && !(iocb->ki_flags & IOCB_DIRECT))
		return -EINVAL;
	loff_t count = loff_t(iov_iter_count(from));
	int ret = generic_write_check_limits(file, iocb->ki_pos, &count);
	if (ret)
		return ret;
	iov_iter_truncate(from, u64(count));
	return ssize_t(iov_iter_count(from));
}

// ---- System calls ----

extern "C" ssize_t ksys_read(unsigned int fd, user_ptr<char> buf, size_t count)
{
	return at_file_position(fd, [&](struct file *f, loff_t *ppos) { return vfs_read(f, buf, count, ppos); });
}

extern "C" ssize_t ksys_write(unsigned int fd, user_ptr<const char> buf, size_t count)
{
	return at_file_position(fd, [&](struct file *f, loff_t *ppos) { return vfs_write(f, buf, count, ppos); });
}

extern "C" ssize_t ksys_pread64(unsigned int fd, user_ptr<char> buf, size_t count, loff_t pos)
{
	return at_offset(fd, pos, FM_PREAD,
			 [&](struct file *f, loff_t *ppos) { return vfs_read(f, buf, count, ppos); });
}

extern "C" ssize_t ksys_pwrite64(unsigned int fd, user_ptr<const char> buf, size_t count, loff_t pos)
{
	return at_offset(fd, pos, FM_PWRITE,
			 [&](struct file *f, loff_t *ppos) { return vfs_write(f, buf, count, ppos); });
}

extern "C" long sys_read(unsigned int fd, user_ptr<char> buf, size_t count)
{
	return ksys_read(fd, buf, count);
}

extern "C" long sys_write(unsigned int fd, user_ptr<const char> buf, size_t count)
{
	return ksys_write(fd, buf, count);
}

extern "C" long sys_pread64(unsigned int fd, user_ptr<char> buf, size_t count, loff_t pos)
{
	return ksys_pread64(fd, buf, count, pos);
}

extern "C" long sys_pwrite64(unsigned int fd, user_ptr<const char> buf, size_t count, loff_t pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}

extern "C" long sys_readv(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen)
{
	return do_vectored<READ>(fd, vec, vlen, 0);
}

extern "C" long sys_writev(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen)
{
	return do_vectored<WRITE>(fd, vec, vlen, 0);
}

extern "C" long sys_preadv(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
			   unsigned long pos_h)
{
	return do_positioned_vectored<READ>(fd, vec, vlen, pos_from_hilo(pos_h, pos_l), 0);
}

extern "C" long sys_pwritev(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
			    unsigned long pos_h)
{
	return do_positioned_vectored<WRITE>(fd, vec, vlen, pos_from_hilo(pos_h, pos_l), 0);
}

extern "C" long sys_preadv2(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
			    unsigned long pos_h, int flags)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);
	if (pos == -1)
		return do_vectored<READ>(fd, vec, vlen, flags);
	return do_positioned_vectored<READ>(fd, vec, vlen, pos, flags);
}

extern "C" long sys_pwritev2(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen,
			     unsigned long pos_l, unsigned long pos_h, int flags)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);
	if (pos == -1)
		return do_vectored<WRITE>(fd, vec, vlen, flags);
	return do_positioned_vectored<WRITE>(fd, vec, vlen, pos, flags);
}
