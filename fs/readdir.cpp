// Directory reading: the walk a file system's iterator runs under the
// directory's lock, and the getdents calls that pack each entry it offers
// into the caller's buffer.
//
// Records go straight to user memory: one range check per entry covers the
// previous record (whose d_off is filled in only now, with the position
// that came with this entry) and the new one; the stores after it are
// plain user stores whose faults come back as -EFAULT.  A record that does
// not fit stops the walk, and the position stays at that entry, so the next
// call begins with it.
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/math.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include <asm/current.h>
#include <uapi/ovrin/dirent.h>

namespace {

// 0, or -EIO for a name no directory may hand out: empty, longer than a
// path component can be, or with a '/' in it.
int verify_dirent_name(const char *name, int len)
{
	if (len <= 0 || len >= 4096)
		return -EIO;
	if (memchr(name, '/', size_t(len)))
		return -EIO;
	return 0;
}

// One getdents call in progress: where the next record goes, the length of
// the one before it, the room left and the last entry's verdict.
struct getdents_callback {
	struct dir_context ctx;
	user_ptr<char> current_dir;
	int prev_reclen;
	int count;
	int error;
};

// The user stores of a record, each with its own fix-up; the range was
// checked once for the whole record before them.
template <class T>
bool store(user_ptr<char> at, T v)
{
	return put_user_unchecked(v, at) == 0;
}

bool store_name(user_ptr<char> at, const char *name, int len)
{
	if (!store(at + len, u8(0)))
		return false;
	return copy_to_user_unchecked(at, name, unsigned(len)) == 0;
}

bool fault(struct getdents_callback *buf)
{
	buf->error = -EFAULT;
	return false;
}

// The checks every record goes through before anything is written: a name
// the directory should never have offered, no room (reported only when
// nothing was written yet), an inode number the record cannot hold, a
// signal that cuts a listing short once it has something to show, and the
// one range check covering the previous record's d_off and this record.
// False stops the walk.
bool may_fill(struct getdents_callback *buf, const char *name, int namlen, int reclen, bool ino_fits)
{
	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return false;
	if (!ino_fits) {
		buf->error = -EOVERFLOW;
		return false;
	}
	if (buf->prev_reclen && signal_pending(current))
		return false;
	if (!access_ok(buf->current_dir - buf->prev_reclen, unsigned(reclen + buf->prev_reclen)))
		return fault(buf);
	return true;
}

// Moves past a record that was written whole.
bool advance(struct getdents_callback *buf, int reclen)
{
	buf->current_dir += reclen;
	buf->prev_reclen = reclen;
	buf->count -= reclen;
	return true;
}

bool filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type)
{
	auto *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = (int(__builtin_offsetof(struct ovrin_dirent, d_name)) + namlen + 2 + 3) & ~3;
	if (!may_fill(buf, name, namlen, reclen, ino == u64(u32(ino))))
		return false;
	user_ptr<char> prev = buf->current_dir - buf->prev_reclen;
	user_ptr<char> dirent = buf->current_dir;
	if (!store(prev + __builtin_offsetof(struct ovrin_dirent, d_off), u32(offset)) ||
	    !store(dirent + __builtin_offsetof(struct ovrin_dirent, d_ino), u32(ino)) ||
	    !store(dirent + __builtin_offsetof(struct ovrin_dirent, d_reclen), u16(reclen)) ||
	    !store(dirent + (reclen - 1), u8(d_type)) ||
	    !store_name(dirent + __builtin_offsetof(struct ovrin_dirent, d_name), name, namlen))
		return fault(buf);
	return advance(buf, reclen);
}

bool filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type)
{
	auto *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = (int(__builtin_offsetof(struct dirent64, d_name)) + namlen + 1 + 7) & ~7;
	if (!may_fill(buf, name, namlen, reclen, true))
		return false;
	user_ptr<char> prev = buf->current_dir - buf->prev_reclen;
	user_ptr<char> dirent = buf->current_dir;
	if (!store(prev + __builtin_offsetof(struct dirent64, d_off), u64(offset)) ||
	    !store(dirent + __builtin_offsetof(struct dirent64, d_ino), ino) ||
	    !store(dirent + __builtin_offsetof(struct dirent64, d_reclen), u16(reclen)) ||
	    !store(dirent + __builtin_offsetof(struct dirent64, d_type), u8(d_type)) ||
	    !store_name(dirent + __builtin_offsetof(struct dirent64, d_name), name, namlen))
		return fault(buf);
	return advance(buf, reclen);
}

// The two calls differ only in the record: its packer and the width of
// the d_off back-filled into the last one.
long do_getdents(unsigned int fd, user_ptr<char> dirent, unsigned int count, filldir_t actor, bool wide)
{
	// A size beyond the signed range is as good as unlimited: the range
	// check of each record refuses what user memory does not hold.
	int size = int(ovrin::min(count, 0x7fffffffU));
	struct getdents_callback buf = {};
	buf.ctx.actor = actor;
	buf.current_dir = dirent;
	buf.count = size;
	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	long error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		user_ptr<char> last = buf.current_dir - buf.prev_reclen;
		int err = wide ? put_user(u64(buf.ctx.pos),
					  (last + __builtin_offsetof(struct dirent64, d_off)).cast<u64>())
			       : put_user(u32(buf.ctx.pos),
					  (last + __builtin_offsetof(struct ovrin_dirent, d_off)).cast<u32>());
		error = err ? -EFAULT : long(size - buf.count);
	}
	fdput_pos(f);
	return error;
}

} // namespace

extern "C" int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	const struct file_operations *fop = file->f_op;
	bool shared;
	if (fop && fop->iterate_shared)
		shared = true;
	else if (fop && fop->iterate)
		shared = false;
	else
		return -ENOTDIR;

	int res = security_file_permission(file, PERM_READ);
	if (res)
		return res;
	res = shared ? down_read_killable(&inode->i_rwsem) : down_write_killable(&inode->i_rwsem);
	if (res)
		return res;
	res = -ENOENT;
	if (!(inode->i_flags & IFLAG_DEAD)) {
		ctx->pos = file->f_pos;
		res = shared ? fop->iterate_shared(file, ctx) : fop->iterate(file, ctx);
		file->f_pos = ctx->pos;
		fsnotify_access(file);
		file_accessed(file);
	}
	if (shared)
		up_read(&inode->i_rwsem);
	else
		up_write(&inode->i_rwsem);
	return res;
}

extern "C" long sys_getdents(unsigned int fd, user_ptr<struct ovrin_dirent> dirent, unsigned int count)
{
	return do_getdents(fd, dirent.cast<char>(), count, filldir, false);
}

extern "C" long sys_getdents64(unsigned int fd, user_ptr<struct dirent64> dirent, unsigned int count)
{
	return do_getdents(fd, dirent.cast<char>(), count, filldir64, true);
}

EXPORT_SYMBOL(iterate_dir);
