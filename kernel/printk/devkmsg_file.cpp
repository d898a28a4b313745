// The /dev/kmsg file: each open file has its own reader state, kept under
// a mutex so that readers of one file do not interleave; the reader core
// does the rest.
#include <ovrin/devkmsg.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mutex.h>
#include <ovrin/poll.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/fcntl.h>

#include "internal.h"

namespace {

struct devkmsg_file {
	struct mutex lock;
	struct devkmsg_user user;
};

struct devkmsg_file *file_state(struct file *file)
{
	return static_cast<struct devkmsg_file *>(file->private_data);
}

int devkmsg_open(struct inode *, struct file *file)
{
	auto *f = static_cast<struct devkmsg_file *>(kmalloc(sizeof(struct devkmsg_file), GFP_KERNEL));
	if (!f)
		return -ENOMEM;
	// A write-only opener needs no permission to read the log.
	int err = devkmsg_user_open(&f->user, (file->f_flags & O_ACCMODE) != O_WRONLY);
	if (err) {
		kfree(f);
		return err;
	}
	mutex_init(&f->lock);
	file->private_data = f;
	return 0;
}

ssize_t devkmsg_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	struct devkmsg_file *f = file_state(file);
	if (!f)
		return -EBADF;
	int err = mutex_lock_interruptible(&f->lock);
	if (err)
		return err;
	ssize_t ret = devkmsg_user_read(&f->user, buf, count, file->f_flags & O_NONBLOCK);
	mutex_unlock(&f->lock);
	return ret;
}

ssize_t devkmsg_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	struct devkmsg_file *f = file_state(file);
	return devkmsg_user_write(f ? &f->user : nullptr, buf, count);
}

loff_t devkmsg_llseek(struct file *file, loff_t offset, int whence)
{
	struct devkmsg_file *f = file_state(file);
	if (!f)
		return -EBADF;
	ovrin::mutex_guard guard(f->lock);
	return devkmsg_user_llseek(&f->user, offset, whence);
}

__poll_t devkmsg_poll(struct file *file, poll_table *wait)
{
	struct devkmsg_file *f = file_state(file);
	if (f)
		poll_wait(file, &log_wait, wait);
	return __poll_t(devkmsg_user_poll(f ? &f->user : nullptr));
}

int devkmsg_release(struct inode *, struct file *file)
{
	struct devkmsg_file *f = file_state(file);
	if (!f)
		return 0;
	devkmsg_user_release(&f->user);
	file->private_data = nullptr;
	kfree(f);
	return 0;
}

} // namespace

extern "C" const struct file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.write = devkmsg_write,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};
