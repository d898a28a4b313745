// Dynamic POSIX clocks: drivers' clocks behind a character device, the
// file operations that pass through to the driver, and the clock calls on
// an id made of an open descriptor.  A clock the driver unregistered
// (a zombie) answers nothing but close.
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/posix-clock.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/time64.h>
#include <uapi/ovrin/epoll.h>
#include "posix_timers_internal.h"

namespace {

// The clock of an open file, its semaphore held for reading; NULL (and
// not held) once the clock is a zombie.
struct posix_clock *get_posix_clock(struct file *fp)
{
	auto *clk = static_cast<struct posix_clock *>(fp->private_data);
	down_read(&clk->rwsem);
	if (clk->zombie) {
		up_read(&clk->rwsem);
		return nullptr;
	}
	return clk;
}

void put_posix_clock(struct posix_clock *clk)
{
	up_read(&clk->rwsem);
}

ssize_t posix_clock_read(struct file *fp, user_ptr<char> buf, size_t count, loff_t *)
{
	struct posix_clock *clk = get_posix_clock(fp);
	if (!clk)
		return -ENODEV;
	ssize_t err = -EINVAL;
	if (clk->ops.read)
		err = clk->ops.read(clk, fp->f_flags, buf, count);
	put_posix_clock(clk);
	return err;
}

__poll_t posix_clock_poll(struct file *fp, struct poll_table_struct *wait)
{
	struct posix_clock *clk = get_posix_clock(fp);
	if (!clk)
		return EPOLLERR;
	__poll_t result = 0;
	if (clk->ops.poll)
		result = clk->ops.poll(clk, fp, wait);
	put_posix_clock(clk);
	return result;
}

long posix_clock_ioctl(struct file *fp, unsigned int cmd, unsigned long arg)
{
	struct posix_clock *clk = get_posix_clock(fp);
	if (!clk)
		return -ENODEV;
	long err = -ENOTTY;
	if (clk->ops.ioctl)
		err = clk->ops.ioctl(clk, cmd, arg);
	put_posix_clock(clk);
	return err;
}

int posix_clock_open(struct inode *inode, struct file *fp)
{
	struct posix_clock *clk = container_of(inode->i_cdev, struct posix_clock, cdev);
	down_read(&clk->rwsem);
	int err = 0;
	if (clk->zombie) {
		err = -ENODEV;
	} else {
		if (clk->ops.open)
			err = clk->ops.open(clk, fp->f_mode);
		if (!err) {
			get_device(clk->dev);
			fp->private_data = clk;
		}
	}
	up_read(&clk->rwsem);
	return err;
}

// Also for a zombie: the file must always close.
int posix_clock_release(struct inode *, struct file *fp)
{
	auto *clk = static_cast<struct posix_clock *>(fp->private_data);
	int err = 0;
	if (clk->ops.release)
		err = clk->ops.release(clk);
	put_device(clk->dev);
	fp->private_data = nullptr;
	return err;
}

constexpr struct file_operations posix_clock_file_operations = {
	.llseek = no_llseek,
	.read = posix_clock_read,
	.poll = posix_clock_poll,
	.unlocked_ioctl = posix_clock_ioctl,
	.open = posix_clock_open,
	.release = posix_clock_release,
};

struct posix_clock_desc {
	struct file *fp;
	struct posix_clock *clk;
};

int get_clock_desc(const clockid_t id, struct posix_clock_desc *cd)
{
	struct file *fp = fget(unsigned(~id >> 3));
	if (!fp)
		return -EINVAL;
	if (fp->f_op->open != posix_clock_open || !fp->private_data) {
		fput(fp);
		return -EINVAL;
	}
	cd->fp = fp;
	cd->clk = get_posix_clock(fp);
	if (!cd->clk) {
		fput(fp);
		return -ENODEV;
	}
	return 0;
}

void put_clock_desc(struct posix_clock_desc *cd)
{
	put_posix_clock(cd->clk);
	fput(cd->fp);
}

int pc_clock_adjtime(clockid_t id, struct __kernel_timex *tx)
{
	struct posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);
	if (err)
		return err;
	if (!(cd.fp->f_mode & FMODE_WRITE))
		err = -EACCES;
	else if (cd.clk->ops.clock_adjtime)
		err = cd.clk->ops.clock_adjtime(cd.clk, tx);
	else
		err = -EOPNOTSUPP;
	put_clock_desc(&cd);
	return err;
}

int pc_clock_gettime(clockid_t id, struct timespec64 *ts)
{
	struct posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);
	if (err)
		return err;
	err = cd.clk->ops.clock_gettime ? cd.clk->ops.clock_gettime(cd.clk, ts) : -EOPNOTSUPP;
	put_clock_desc(&cd);
	return err;
}

int pc_clock_getres(clockid_t id, struct timespec64 *ts)
{
	struct posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);
	if (err)
		return err;
	err = cd.clk->ops.clock_getres ? cd.clk->ops.clock_getres(cd.clk, ts) : -EOPNOTSUPP;
	put_clock_desc(&cd);
	return err;
}

int pc_clock_settime(clockid_t id, const struct timespec64 *ts)
{
	// A bad time is refused before the descriptor is looked at.
	if (!timespec64_valid_strict(ts))
		return -EINVAL;
	struct posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);
	if (err)
		return err;
	if (!(cd.fp->f_mode & FMODE_WRITE))
		err = -EACCES;
	else if (cd.clk->ops.clock_settime)
		err = cd.clk->ops.clock_settime(cd.clk, ts);
	else
		err = -EOPNOTSUPP;
	put_clock_desc(&cd);
	return err;
}

} // namespace

extern "C" {

const struct k_clock clock_posix_dynamic = {
	.clock_getres = pc_clock_getres,
	.clock_set = pc_clock_settime,
	.clock_get_timespec = pc_clock_gettime,
	.clock_adj = pc_clock_adjtime,
};

int posix_clock_register(struct posix_clock *clk, struct device *dev)
{
	init_rwsem(&clk->rwsem);
	cdev_init(&clk->cdev, &posix_clock_file_operations);
	int err = cdev_device_add(&clk->cdev, dev);
	if (err) {
		pr_err("%s unable to add device %d:%d\n", dev_name(dev), MAJOR(dev->devt), MINOR(dev->devt));
		return err;
	}
	clk->cdev.owner = clk->ops.owner;
	clk->dev = dev;
	return 0;
}
EXPORT_SYMBOL_GPL(posix_clock_register);

void posix_clock_unregister(struct posix_clock *clk)
{
	cdev_device_del(&clk->cdev, clk->dev);
	down_write(&clk->rwsem);
	clk->zombie = true;
	up_write(&clk->rwsem);
	put_device(clk->dev);
}
EXPORT_SYMBOL_GPL(posix_clock_unregister);

} // extern "C"
