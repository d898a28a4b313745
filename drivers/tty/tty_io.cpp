// The terminal core: the tty object and its life (allocation, first open,
// re-open, kernel opens, release and the final tear-down), its references
// and locks; the read, write and poll paths of its file are in tty_file.cpp.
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

extern "C" {
constinit DEFINE_MUTEX(tty_mutex);
}

namespace {

int match_devt(struct device *dev, const void *data)
{
	return dev->devt == *static_cast<const dev_t *>(data);
}

struct device *tty_get_device(struct tty_struct *tty)
{
	if (!tty_class)
		return nullptr;
	dev_t devt = tty_devnum(tty);
	return class_find_device(tty_class, nullptr, &devt, match_devt);
}

void do_tty_hangup(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	__tty_hangup(tty, 0);
}

void do_SAK_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);
	__do_SAK(tty);
}

void release_one_tty(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;
	struct module *owner = driver->owner;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	tty_driver_kref_put(driver);
	module_put(owner);
	{
		ovrin::spin_lock_guard g(tty->files_lock);
		list_del_init(&tty->tty_files);
	}
	put_pid(tty->pgrp);
	put_pid(tty->session);
	tty_ldisc_deinit(tty);
	put_device(tty->dev);
	kfree(tty->write_buf);
	tty->magic = int(0xDEADDEAD);
	kfree(tty);
}

void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);
	// The release may sleep and the last reference may go in an atomic
	// context: the work item runs it.
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

void tty_del_file(struct file *file)
{
	struct tty_file_private *priv = static_cast<struct tty_file_private *>(file->private_data);
	{
		ovrin::spin_lock_guard g(priv->tty->files_lock);
		list_del(&priv->list);
	}
	tty_free_file(file);
}

int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;

	if (driver->type == TTY_DRIVER_TYPE_PTY && driver->subtype == PTY_TYPE_MASTER)
		return -EIO;
	if (!tty->count)
		return -EAGAIN;
	if (test_bit(TTYF_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;

	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	int retval = 0;
	if (ld) {
		tty_ldisc_deref(ld);
	} else {
		retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
		if (retval)
			return retval;
		if (!tty->ldisc)
			retval = tty_ldisc_reinit(tty, tty->termios.c_line);
		tty_ldisc_unlock(tty);
	}
	if (retval == 0)
		tty->count++;
	return retval;
}

struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
{
	if (device != MKDEV(5, 0))
		return nullptr;
	struct tty_struct *tty = get_current_tty();
	if (!tty)
		return TTY_ERR(-ENXIO);
	filp->f_flags |= O_NONBLOCK;
	tty_lock(tty);
	tty_kref_put(tty);
	int retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty = TTY_ERR(retval);
	}
	return tty;
}

struct tty_struct *tty_open_by_driver(dev_t device, struct file *filp)
{
	int index = -1;
	struct tty_struct *tty;

	mutex_lock(&tty_mutex);
	struct tty_driver *driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return TTY_ERR(PTR_ERR(driver));
	}
	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}
	if (tty) {
		if (tty->port && test_bit(PORTF_KOPENED, &tty->port->iflags)) {
			tty_kref_put(tty);
			tty = TTY_ERR(-EBUSY);
			mutex_unlock(&tty_mutex);
			goto out;
		}
		mutex_unlock(&tty_mutex);
		int retval = tty_lock_interruptible(tty);
		tty_kref_put(tty);
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = TTY_ERR(retval);
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = TTY_ERR(retval);
		}
	} else {
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

} // namespace

extern "C" {

struct tty_file_private *tty_alloc_file(void)
{
	return static_cast<struct tty_file_private *>(kmalloc(sizeof(struct tty_file_private), GFP_KERNEL));
}

void tty_free_file(struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

struct tty_struct *file_tty(struct file *file)
{
	return static_cast<struct tty_file_private *>(file->private_data)->tty;
}

int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", MAJOR(inode->i_rdev), MINOR(inode->i_rdev), routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		pr_warn("(%d:%d): %s: bad magic number\n", MAJOR(inode->i_rdev), MINOR(inode->i_rdev), routine);
		return 1;
	}
	return 0;
}

struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}

void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

const char *tty_name(const struct tty_struct *tty)
{
	return tty ? tty->name : "NULL tty";
}

const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

dev_t tty_devnum(struct tty_struct *tty)
{
	return MKDEV(unsigned(tty->driver->major), unsigned(tty->driver->minor_start)) + unsigned(tty->index);
}

int tty_hung_up_p(struct file *filp)
{
	return filp && filp->f_op == &hung_up_tty_fops;
}

void tty_lock(struct tty_struct *tty)
{
	if (WARN(tty->magic != TTY_MAGIC, "L Bad %p\n", tty))
		return;
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

int tty_lock_interruptible(struct tty_struct *tty)
{
	if (WARN(tty->magic != TTY_MAGIC, "L Bad %p\n", tty))
		return -EIO;
	tty_kref_get(tty);
	int ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

void tty_unlock(struct tty_struct *tty)
{
	if (WARN(tty->magic != TTY_MAGIC, "U Bad %p\n", tty))
		return;
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

void tty_lock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_lock(tty);
}

void tty_unlock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_unlock(tty);
}

void tty_set_lock_subclass(struct tty_struct *)
{
}

int tty_write_lock(struct tty_struct *tty, int ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

void tty_write_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	tty_wake_poll(&tty->write_wait, EPOLLOUT);
}

void tty_wake_poll(wait_queue_head_t *wq, unsigned long key)
{
	__wake_up(wq, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(key));
}

void tty_wakeup(struct tty_struct *tty)
{
	if (test_bit(TTYF_WRITE_WAKEUP, &tty->flags)) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	tty_wake_poll(&tty->write_wait, EPOLLOUT);
}

int tty_put_char(struct tty_struct *tty, unsigned char ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}

void __stop_tty(struct tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void stop_tty(struct tty_struct *tty)
{
	ovrin::spin_lock_irqsave_guard g(tty->flow_lock);
	__stop_tty(tty);
}

void __start_tty(struct tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

void start_tty(struct tty_struct *tty)
{
	ovrin::spin_lock_irqsave_guard g(tty->flow_lock);
	__start_tty(tty);
}

int tty_send_xchar(struct tty_struct *tty, char ch)
{
	bool was_stopped = tty->stopped;

	if (tty->ops->send_xchar) {
		ovrin::read_guard g(tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		return 0;
	}
	if (tty_write_lock(tty, 0) < 0)
		return -ERESTARTSYS;
	down_read(&tty->termios_rwsem);
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, reinterpret_cast<const unsigned char *>(&ch), 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

void tty_write_message(struct tty_struct *tty, char *msg)
{
	if (!tty)
		return;
	mutex_lock(&tty->atomic_write_lock);
	tty_lock(tty);
	if (tty->ops->write && tty->count > 0)
		tty->ops->write(tty, reinterpret_cast<const unsigned char *>(msg), int(strlen(msg)));
	tty_unlock(tty);
	tty_write_unlock(tty);
}

void tty_add_file(struct tty_struct *tty, struct file *file)
{
	struct tty_file_private *priv = static_cast<struct tty_file_private *>(file->private_data);
	priv->tty = tty;
	priv->file = file;
	ovrin::spin_lock_guard g(tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
}

int check_tty_count(struct tty_struct *tty, const char *routine)
{
	int count = 0, kopen_count = 0;
	struct list_head *p;
	{
		ovrin::spin_lock_guard g(tty->files_lock);
		list_for_each(p, &tty->tty_files)
			count++;
	}
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty->port && test_bit(PORTF_KOPENED, &tty->port->iflags))
		kopen_count++;
	if (tty->count != count + kopen_count) {
		pr_warn("%s %s: %s: tty->count(%d) != (#fd's(%d) + #kopen's(%d))\n", tty_driver_name(tty),
			tty_name(tty), routine, tty->count, count, kopen_count);
		return count + kopen_count;
	}
	return 0;
}

struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty = static_cast<struct tty_struct *>(kzalloc(sizeof *tty, GFP_KERNEL));
	if (!tty)
		return nullptr;

	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	init_ldsem(&tty->ldisc_sem);
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	tty->session = nullptr;
	tty->pgrp = nullptr;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl_lock);
	spin_lock_init(&tty->flow_lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);

	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	tty->dev = tty_get_device(tty);
	return tty;
}

void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios[idx];
		if (tp) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

void tty_save_termios(struct tty_struct *tty)
{
	int idx = tty->index;
	if (tty->driver->flags & TTYDRV_RESET_TERMIOS)
		return;
	struct ktermios *tp = tty->driver->termios[idx];
	if (!tp) {
		tp = static_cast<struct ktermios *>(kmalloc(sizeof *tp, GFP_KERNEL));
		if (!tp)
			return;
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;
	int retval;

	if (!try_module_get(driver->owner))
		return TTY_ERR(-ENODEV);

	tty = alloc_tty_struct(driver, idx);
	if (!tty) {
		retval = -ENOMEM;
		goto err_module_put;
	}

	tty_lock(tty);
	retval = driver->ops->install ? driver->ops->install(driver, tty) : tty_standard_install(driver, tty);
	if (retval < 0)
		goto err_free_tty;

	if (!tty->port)
		tty->port = driver->ports ? driver->ports[idx] : nullptr;
	if (!tty->port) {
		pr_warn("%s: %s driver does not set tty->port. This would crash the kernel. Fix the driver!\n",
			__func__, tty->driver->name);
		retval = -EINVAL;
		goto err_release_lock;
	}

	retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
	if (retval)
		goto err_release_lock;
	tty->port->itty = tty;

	retval = tty_ldisc_setup(tty, tty->link);
	if (retval)
		goto err_release_tty;
	tty_ldisc_unlock(tty);
	return tty;

err_free_tty:
	tty_unlock(tty);
	tty_ldisc_deinit(tty);
	put_device(tty->dev);
	kfree(tty);
err_module_put:
	module_put(driver->owner);
	return TTY_ERR(retval);

err_release_tty:
	tty_ldisc_unlock(tty);
	pr_info("%s %s: ldisc open failed (%d), clearing slot %d\n", tty_driver_name(tty), tty_name(tty), retval, idx);
err_release_lock:
	tty_unlock(tty);
	release_tty(tty, idx);
	return TTY_ERR(retval);
}

void tty_flush_works(struct tty_struct *tty)
{
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
}

void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_save_termios(tty);
	if (tty->ops->remove)
		tty->ops->remove(tty->driver, tty);
	else
		tty->driver->ttys[idx] = nullptr;

	if (tty->port) {
		tty->port->itty = nullptr;
		tty_buffer_cancel_work(tty->port);
	}
	if (tty->link && tty->link->port) {
		tty->link->port->itty = nullptr;
		tty_buffer_cancel_work(tty->link->port);
	}
	tty_kref_put(tty->link);
	tty_kref_put(tty);
}

void tty_release_struct(struct tty_struct *tty, int idx)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);
	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
}

struct tty_struct *tty_kopen(dev_t device)
{
	int index = -1;
	struct tty_struct *tty;

	mutex_lock(&tty_mutex);
	struct tty_driver *driver = tty_lookup_driver(device, nullptr, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return TTY_ERR(PTR_ERR(driver));
	}
	tty = tty_driver_lookup_tty(driver, nullptr, index);
	if (IS_ERR(tty))
		goto out;
	if (tty) {
		tty_kref_put(tty);
		tty = TTY_ERR(-EBUSY);
	} else {
		tty = tty_init_dev(driver, index);
		if (IS_ERR(tty))
			goto out;
		set_bit(PORTF_KOPENED, &tty->port->iflags);
	}
out:
	mutex_unlock(&tty_mutex);
	tty_driver_kref_put(driver);
	return tty;
}

void tty_kclose(struct tty_struct *tty)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);
	mutex_lock(&tty_mutex);
	clear_bit(PORTF_KOPENED, &tty->port->iflags);
	release_tty(tty, tty->index);
	mutex_unlock(&tty_mutex);
}

int tty_open(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty;
	int retval;
	dev_t device = inode->i_rdev;
	unsigned int saved_flags = filp->f_flags;

	nonseekable_open(inode, filp);
retry_open:
	filp->private_data = tty_alloc_file();
	if (!filp->private_data)
		return -ENOMEM;

	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, filp);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = int(PTR_ERR(tty));
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		schedule();
		goto retry_open;
	}

	tty_add_file(tty, filp);
	check_tty_count(tty, __func__);
	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		if (signal_pending(current))
			return retval;
		schedule();
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	clear_bit(TTYF_HUPPED, &tty->flags);

	bool noctty = (filp->f_flags & O_NOCTTY) || device == MKDEV(5, 1) ||
		      (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);
	if (!noctty)
		tty_open_proc_set_tty(filp, tty);
	tty_unlock(tty);
	return 0;
}

int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (tty_paranoia_check(tty, inode, __func__))
		return 0;

	tty_lock(tty);
	check_tty_count(tty, __func__);
	__tty_fasync(-1, filp, 0);
	idx = tty->index;
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		o_tty = tty->link;

	if (idx < 0 || unsigned(idx) >= tty->driver->num) {
		pr_debug("%s %s: bad idx %d\n", tty_driver_name(tty), tty_name(tty), idx);
		tty_unlock(tty);
		return 0;
	}
	if (!(tty->driver->flags & TTYDRV_DEVPTS_MEM)) {
		if (tty != tty->driver->ttys[idx]) {
			pr_debug("%s %s: bad driver table[%d] = %p\n", tty_driver_name(tty), tty_name(tty), idx,
				 tty->driver->ttys[idx]);
			tty_unlock(tty);
			return 0;
		}
		if (tty->driver->other) {
			struct tty_struct *peer = tty->driver->other->ttys[idx];
			if (peer != tty->link) {
				pr_debug("%s %s: bad other table[%d] = %p\n", tty_driver_name(tty), tty_name(tty), idx,
					 peer);
				tty_unlock(tty);
				return 0;
			}
			if (tty->link && tty->link->link != tty) {
				pr_debug("%s %s: bad link = %p\n", tty_driver_name(tty), tty_name(tty),
					 tty->link->link);
				tty_unlock(tty);
				return 0;
			}
		}
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	tty_lock_slave(o_tty);

	// Whoever still sleeps on the queues of a line being closed for the
	// last time is woken until it has let go, with growing waits.
	for (;;) {
		do_sleep = 0;
		if (tty->count <= 1) {
			if (waitqueue_active(&tty->read_wait)) {
				tty_wake_poll(&tty->read_wait, EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&tty->write_wait)) {
				tty_wake_poll(&tty->write_wait, EPOLLOUT);
				do_sleep++;
			}
		}
		if (o_tty && o_tty->count <= 1) {
			if (waitqueue_active(&o_tty->read_wait)) {
				tty_wake_poll(&o_tty->read_wait, EPOLLIN);
				do_sleep++;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				tty_wake_poll(&o_tty->write_wait, EPOLLOUT);
				do_sleep++;
			}
		}
		if (!do_sleep)
			break;
		if (once) {
			once = 0;
			pr_warn("%s %s: read/write wait queue active!\n", tty_driver_name(tty), tty_name(tty));
		}
		schedule_timeout_killable(timeout);
		if (timeout < 30000)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			pr_warn("%s %s: bad slave count (%d)\n", tty_driver_name(o_tty), tty_name(o_tty), o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		pr_warn("%s %s: bad tty->count (%d)\n", tty_driver_name(tty), tty_name(tty), tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	if (!tty->count) {
		session_clear_tty(tty->session);
		if (o_tty)
			session_clear_tty(o_tty->session);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (final)
		tty_release_struct(tty, idx);
	return 0;
}

} // extern "C"
