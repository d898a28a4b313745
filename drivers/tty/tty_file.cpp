// A terminal's file: the operations tables, the read, write, poll and
// asynchronous-notice paths, which go through the line discipline, and
// the operations of a file whose terminal was hung up.
#include <ovrin/cdev.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/module.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tty_port.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

#include "tty_internal.h"

namespace {

constexpr unsigned int WRITE_CHUNK = 2048;
// Reads longer than this get a kernel buffer of their own size.
constexpr size_t READ_BUF_MIN = 256;
constexpr unsigned int WRITE_CHUNK_NOSPLIT = 65536;
constexpr __poll_t HUNG_UP_POLL = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM;

void tty_update_time(struct timespec64 *time)
{
	time64_t sec = ktime_get_real_seconds();
	// Only every 8 seconds: a terminal's times say whether it is in use,
	// and stamping every read would cost more than it tells.
	if ((sec ^ time->tv_sec) & ~7)
		time->tv_sec = sec;
}

ssize_t hung_up_tty_read(struct kiocb *, struct iov_iter *)
{
	return 0;
}

ssize_t hung_up_tty_write(struct kiocb *, struct iov_iter *)
{
	return -EIO;
}

__poll_t hung_up_tty_poll(struct file *, struct poll_table_struct *)
{
	return HUNG_UP_POLL;
}

long hung_up_tty_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == 0x5410 ? -ENOTTY : -EIO;
}

int hung_up_tty_fasync(int, struct file *, int)
{
	return -ENOTTY;
}

// The discipline's read into a kernel buffer, step after step as long as
// it keeps its cookie.  A small read goes through 64 bytes on the stack; a
// larger one through a buffer of its own size (up to a page), so that bulk
// reads do not pay the discipline's and the copy's set-up every 64 bytes.
ssize_t iterate_tty_read(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *to)
{
	void *cookie = nullptr;
	unsigned long offset = 0;
	unsigned char small_buf[64];
	unsigned char *kernel_buf = small_buf;
	size_t buf_size = sizeof small_buf;
	size_t used = 0;
	ssize_t retval = 0;
	size_t count = iov_iter_count(to);

	if (count > READ_BUF_MIN) {
		size_t want = count < PAGE_SIZE ? count : PAGE_SIZE;
		auto *big = static_cast<unsigned char *>(kmalloc(want, GFP_KERNEL));
		if (big) {
			kernel_buf = big;
			buf_size = want;
		}
	}

	do {
		size_t size = count > buf_size ? buf_size : count;
		ssize_t r = ld->ops->read(tty, file, kernel_buf, size, &cookie, offset);
		if (!r)
			break;
		if (r < 0) {
			if (retval == 0)
				retval = r;
			// A partial packet is worse than none: the error wins.
			if (r == -EOVERFLOW) {
				offset = 0;
				retval = r;
			}
			break;
		}
		if (size_t(r) > used)
			used = size_t(r);
		size_t copied = copy_to_iter(kernel_buf, size_t(r), to);
		offset += copied;
		count -= copied;
		if (copied != size_t(r)) {
			count = 0;
			retval = -EFAULT;
		}
	} while (cookie);

	// What was read may be a password: nothing of it stays behind.
	if (kernel_buf == small_buf) {
		memset(small_buf, 0, sizeof small_buf);
	} else {
		memset(kernel_buf, 0, used);
		kfree(kernel_buf);
	}
	return offset ? ssize_t(offset) : retval;
}

ssize_t iterate_tty_write(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);
	ssize_t ret, written = 0;

	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
	if (ret < 0)
		return ret;

	unsigned int chunk = test_bit(TTYF_NO_WRITE_SPLIT, &tty->flags) ? WRITE_CHUNK_NOSPLIT : WRITE_CHUNK;
	if (count < chunk)
		chunk = unsigned(count);
	// The buffer only grows, and never below 1024 bytes.
	if (tty->write_cnt < int(chunk)) {
		if (chunk < 1024)
			chunk = 1024;
		unsigned char *buf_chunk = static_cast<unsigned char *>(kmalloc(chunk, GFP_KERNEL));
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kfree(tty->write_buf);
		tty->write_cnt = int(chunk);
		tty->write_buf = buf_chunk;
	}

	for (;;) {
		size_t size = count > size_t(chunk) ? chunk : count;
		ret = -EFAULT;
		if (copy_from_iter(tty->write_buf, size, from) != size)
			break;
		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;
		written += ret;
		if (size_t(ret) > size)
			break;
		if (size_t(ret) != size)
			iov_iter_revert(from, size - size_t(ret));
		count -= size_t(ret);
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	if (written) {
		tty_update_time(&file_inode(file)->i_mtime);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

} // namespace

extern "C" {

constinit const struct file_operations hung_up_tty_fops = {
	.llseek = no_llseek,
	.read_iter = hung_up_tty_read,
	.write_iter = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};

constinit const struct file_operations tty_fops = {
	.llseek = no_llseek,
	.read_iter = tty_read,
	.write_iter = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
	.show_fdinfo = tty_show_fdinfo,
};

constinit const struct file_operations console_fops = {
	.llseek = no_llseek,
	.read_iter = tty_read,
	.write_iter = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

void tty_default_fops(struct file_operations *fops)
{
	*fops = tty_fops;
}

ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct tty_struct *tty = file_tty(file);

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (!tty || tty_io_error(tty))
		return -EIO;

	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	ssize_t ret = ld->ops->read ? iterate_tty_read(ld, tty, file, to) : -EIO;
	tty_ldisc_deref(ld);
	if (ret > 0)
		tty_update_time(&inode->i_atime);
	return ret;
}

ssize_t file_tty_write(struct file *file, struct kiocb *, struct iov_iter *from)
{
	struct tty_struct *tty = file_tty(file);

	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty || !tty->ops->write || tty_io_error(tty))
		return -EIO;
	if (!tty->ops->write_room)
		pr_err("%s %s: missing write_room method\n", tty_driver_name(tty), tty_name(tty));
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ssize_t ret = ld->ops->write ? iterate_tty_write(ld, tty, file, from) : -EIO;
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	return file_tty_write(iocb->ki_filp, iocb, from);
}

__poll_t tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct tty_struct *tty = file_tty(filp);
	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return HUNG_UP_POLL;
	__poll_t ret = ld->ops->poll ? ld->ops->poll(tty, filp, wait) : 0;
	tty_ldisc_deref(ld);
	return ret;
}

int __tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	if (tty_paranoia_check(tty, file_inode(filp), "tty_fasync"))
		return 0;
	int retval = fasync_helper(fd, filp, on, &tty->fasync);
	if (retval <= 0)
		return retval;
	if (on) {
		// The signals go to the foreground group, or to the caller
		// when the terminal has none.
		struct pid *pid;
		enum pid_type type;
		{
			ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
			if (tty->pgrp) {
				pid = get_pid(tty->pgrp);
				type = PIDTYPE_PGID;
			} else {
				pid = get_pid(task_tgid(current));
				type = PIDTYPE_TGID;
			}
		}
		__f_setown(filp, pid, type, 0);
		put_pid(pid);
	}
	return 0;
}

int tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	int retval = -ENOTTY;
	tty_lock(tty);
	if (!tty_hung_up_p(filp))
		retval = __tty_fasync(fd, filp, on);
	tty_unlock(tty);
	return retval;
}

void tty_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct tty_struct *tty = file_tty(file);
	if (tty && tty->ops && tty->ops->show_fdinfo)
		tty->ops->show_fdinfo(tty, m);
}

} // extern "C"
