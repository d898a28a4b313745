// Pseudo terminals: pairs of a master and a slave terminal, each side's
// writes the other side's received input.  Only the UNIX 98 scheme exists:
// an open of /dev/ptmx (5,2) makes a new pair, whose slave appears as a
// node of the devpts instance that ptmx belongs to; devpts hands out the
// numbers and keeps the limits.
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/devpts_fs.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/panic.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tty.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/ioctl.h>
#include <ovrin/signal.h>
#include <uapi/ovrin/termios.h>

#include "tty_internal.h"

namespace {

constexpr int PTY_BUFFER_LIMIT = 8192;
// 38400 baud, 8 data bits, receiver on.
constexpr unsigned int PTY_CFLAG = B38400 | CS8 | CREAD;

// Guards the devpts look-ups, index allocation and node removal.
constinit DEFINE_MUTEX(devpts_mutex);

constinit struct tty_driver *ptm_driver;
constinit struct tty_driver *pts_driver;
constinit struct cdev ptmx_cdev;
constinit struct file_operations ptmx_fops;

bool is_master(const struct tty_struct *tty)
{
	return tty->driver->subtype == PTY_TYPE_MASTER;
}

void pty_close(struct tty_struct *tty, struct file *)
{
	if (is_master(tty)) {
		WARN_ON(tty->count > 1);
	} else {
		if (tty_io_error(tty))
			return;
		// The master holds one count of its slave: this is not the
		// slave's last file.
		if (tty->count > 2)
			return;
	}
	set_bit(TTYF_IO_ERROR, &tty->flags);
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
	{
		ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
		tty->packet = 0;
	}
	if (!tty->link)
		return;
	set_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	wake_up_interruptible(&tty->link->read_wait);
	wake_up_interruptible(&tty->link->write_wait);
	if (is_master(tty)) {
		set_bit(TTYF_OTHER_CLOSED, &tty->flags);
		if (tty->driver == ptm_driver) {
			ovrin::mutex_guard g(devpts_mutex);
			if (tty->link->driver_data)
				devpts_pty_kill(static_cast<struct dentry *>(tty->link->driver_data));
			tty->link->driver_data = nullptr;
		}
		tty_vhangup(tty->link);
	}
}

// The writer's bytes become the peer's input at once: nothing waits on the
// writing side.
int pty_write(struct tty_struct *tty, const unsigned char *buf, int c)
{
	if (tty->stopped || c <= 0)
		return 0;
	return tty_insert_flip_string_and_push_buffer(tty->link->port, buf, size_t(c));
}

unsigned int pty_write_room(struct tty_struct *tty)
{
	if (tty->stopped)
		return 0;
	return tty_buffer_space_avail(tty->link->port);
}

unsigned int pty_chars_in_buffer(struct tty_struct *)
{
	return 0;
}

// The reader's discipline drained its buffer: wake our writers, and stay
// "throttled" so that the next drain calls here again.
void pty_unthrottle(struct tty_struct *tty)
{
	tty_wakeup(tty->link);
	set_bit(TTYF_THROTTLED, &tty->flags);
}

void pty_set_status(struct tty_struct *tty, unsigned char set, unsigned char clear)
{
	ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
	tty->ctrl_status = static_cast<unsigned char>((tty->ctrl_status & ~clear) | set);
}

void pty_stop(struct tty_struct *tty)
{
	if (tty->link && tty->link->packet) {
		pty_set_status(tty, TIOCPKT_STOP, TIOCPKT_START);
		__wake_up(&tty->link->read_wait, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(EPOLLIN)));
	}
}

void pty_start(struct tty_struct *tty)
{
	if (tty->link && tty->link->packet) {
		pty_set_status(tty, TIOCPKT_START, TIOCPKT_STOP);
		__wake_up(&tty->link->read_wait, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(EPOLLIN)));
	}
}

// What this side wrote and the peer has not taken yet is thrown away.
void pty_flush_buffer(struct tty_struct *tty)
{
	struct tty_struct *to = tty->link;
	if (!to)
		return;
	tty_buffer_flush(to, nullptr);
	if (to->packet) {
		pty_set_status(tty, TIOCPKT_FLUSHWRITE, 0);
		wake_up_interruptible(&to->read_wait);
	}
}

bool standard_flow(unsigned int iflag, const unsigned char *cc)
{
	return (iflag & IXON) && cc[VSTOP] == 0x13 && cc[VSTART] == 0x11;
}

// The slave's settings changed: a master in packet mode hears how flow
// control now works, and the line stays 8 bits without parity.
void pty_set_termios(struct tty_struct *tty, struct ktermios *old)
{
	if (tty->link && tty->link->packet) {
		bool extproc = (old->c_lflag & EXTPROC) || (tty->termios.c_lflag & EXTPROC);
		bool old_flow = standard_flow(old->c_iflag, old->c_cc);
		bool new_flow = standard_flow(tty->termios.c_iflag, tty->termios.c_cc);
		if (old_flow != new_flow || extproc) {
			{
				ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
				if (old_flow != new_flow) {
					tty->ctrl_status &=
						static_cast<unsigned char>(~(TIOCPKT_NOSTOP | TIOCPKT_DOSTOP));
					tty->ctrl_status |= new_flow ? TIOCPKT_DOSTOP : TIOCPKT_NOSTOP;
				}
				if (extproc)
					tty->ctrl_status |= TIOCPKT_IOCTL;
			}
			wake_up_interruptible(&tty->link->read_wait);
		}
	}
	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= CS8 | CREAD;
}

// Both sides take the new size; both foreground groups hear of it, one
// that is both only once.
int pty_resize(struct tty_struct *tty, struct tty_winsize *ws)
{
	struct tty_struct *pty = tty->link;
	ovrin::mutex_guard g(tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof *ws))
		return 0;
	struct pid *pgrp = tty_get_pgrp(tty);
	struct pid *rpgrp = tty_get_pgrp(pty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	if (rpgrp && rpgrp != pgrp)
		kill_pgrp(rpgrp, SIGWINCH, 1);
	put_pid(pgrp);
	put_pid(rpgrp);
	tty->winsize = *ws;
	pty->winsize = *ws;
	return 0;
}

void pty_show_fdinfo(struct tty_struct *tty, struct seq_file *m)
{
	seq_printf(m, "tty-index:\t%d\n", tty->index);
}

int pty_open(struct tty_struct *tty, struct file *)
{
	if (!tty || !tty->link)
		return -ENODEV;
	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags) || test_bit(TTYF_PTY_LOCK, &tty->link->flags) ||
	    (tty->driver->subtype == PTY_TYPE_SLAVE && tty->link->count != 1)) {
		set_bit(TTYF_IO_ERROR, &tty->flags);
		return -EIO;
	}
	clear_bit(TTYF_IO_ERROR, &tty->flags);
	clear_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	// So that the reader's first unthrottle reaches pty_unthrottle.
	set_bit(TTYF_THROTTLED, &tty->flags);
	return 0;
}

void pty_cleanup(struct tty_struct *tty)
{
	tty_port_put(tty->port);
}

int pty_set_lock(struct tty_struct *tty, unsigned long arg)
{
	int val;
	if (get_user(val, user_ptr<const int>(arg)))
		return -EFAULT;
	if (val)
		set_bit(TTYF_PTY_LOCK, &tty->flags);
	else
		clear_bit(TTYF_PTY_LOCK, &tty->flags);
	return 0;
}

int pty_set_pktmode(struct tty_struct *tty, unsigned long arg)
{
	int pktmode;
	if (get_user(pktmode, user_ptr<const int>(arg)))
		return -EFAULT;
	ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
	if (pktmode) {
		// Status gathered while packet mode was off is stale.
		if (!tty->packet) {
			tty->link->ctrl_status = 0;
			barrier();
			tty->packet = 1;
		}
	} else {
		tty->packet = 0;
	}
	return 0;
}

int pty_signal(struct tty_struct *tty, int sig)
{
	if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP)
		return -EINVAL;
	if (tty->link) {
		struct pid *pgrp = tty_get_pgrp(tty->link);
		if (pgrp)
			kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
	return 0;
}

int pty_unix98_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, arg);
	case TIOCGPTLCK:
		return put_user(int(test_bit(TTYF_PTY_LOCK, &tty->flags)), user_ptr<int>(arg));
	case TIOCPKT:
		return pty_set_pktmode(tty, arg);
	case TIOCGPKT:
		return put_user(int(tty->packet), user_ptr<int>(arg));
	case TIOCGPTN:
		return put_user(unsigned(tty->index), user_ptr<unsigned int>(arg));
	case TIOCSIG:
		return pty_signal(tty, int(arg));
	}
	return -ENOIOCTLCMD;
}

struct tty_struct *ptm_unix98_lookup(struct tty_driver *, struct file *, int)
{
	// A master is only ever made new, through ptmx.
	return TTY_ERR(-EIO);
}

struct tty_struct *pts_unix98_lookup(struct tty_driver *, struct file *file, int)
{
	struct tty_struct *tty;
	{
		ovrin::mutex_guard g(devpts_mutex);
		tty = static_cast<struct tty_struct *>(devpts_get_priv(file->f_path.dentry));
	}
	if (!tty)
		return TTY_ERR(-EIO);
	return tty;
}

// Makes the slave beside the master being made; the slave is never made on
// its own.
int pty_unix98_install(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->subtype != PTY_TYPE_MASTER)
		return -EIO;

	int idx = tty->index;
	struct tty_struct *o_tty = nullptr;
	auto *slave_port = static_cast<struct tty_port *>(kmalloc(sizeof(struct tty_port), GFP_KERNEL));
	auto *master_port = static_cast<struct tty_port *>(kmalloc(sizeof(struct tty_port), GFP_KERNEL));
	if (!slave_port || !master_port)
		goto err;
	if (!try_module_get(driver->other->owner))
		goto err;
	o_tty = alloc_tty_struct(driver->other, idx);
	if (!o_tty)
		goto err_put_module;

	tty_set_lock_subclass(o_tty);
	memset(&tty->termios_locked, 0, sizeof tty->termios_locked);
	memset(&o_tty->termios_locked, 0, sizeof o_tty->termios_locked);
	tty->termios = driver->init_termios;
	o_tty->termios = driver->other->init_termios;

	tty_driver_kref_get(driver->other);
	tty->link = o_tty;
	o_tty->link = tty;

	tty_port_init(slave_port);
	tty_port_init(master_port);
	tty_buffer_set_limit(slave_port, PTY_BUFFER_LIMIT);
	tty_buffer_set_limit(master_port, PTY_BUFFER_LIMIT);
	o_tty->port = slave_port;
	tty->port = master_port;
	slave_port->itty = o_tty;
	tty_buffer_set_lock_subclass(slave_port);

	tty_driver_kref_get(driver);
	tty->count++;
	o_tty->count++;
	return 0;

err_put_module:
	module_put(driver->other->owner);
err:
	kfree(slave_port);
	kfree(master_port);
	return -ENOMEM;
}

void pty_unix98_remove(struct tty_driver *, struct tty_struct *tty)
{
	struct pts_fs_info *fsi =
		static_cast<struct pts_fs_info *>(is_master(tty) ? tty->driver_data : tty->link->driver_data);
	if (!fsi)
		return;
	{
		ovrin::mutex_guard g(devpts_mutex);
		devpts_kill_index(fsi, tty->index);
	}
	devpts_release(fsi);
}

constinit const struct tty_operations ptm_unix98_ops = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.ioctl = pty_unix98_ioctl,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
	.show_fdinfo = pty_show_fdinfo,
};

constinit const struct tty_operations pty_unix98_ops = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.chars_in_buffer = pty_chars_in_buffer,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.stop = pty_stop,
	.start = pty_start,
	.flush_buffer = pty_flush_buffer,
};

// A new pair, locked until the master unlocks it, with the slave's node in
// the devpts instance of the opened ptmx.
int ptmx_open(struct inode *inode, struct file *filp)
{
	nonseekable_open(inode, filp);
	// Every user opens the same node: no change notifications for it.
	filp->f_mode |= FMODE_NONOTIFY;

	filp->private_data = tty_alloc_file();
	if (!filp->private_data)
		return -ENOMEM;

	int retval;
	int index;
	struct tty_struct *tty;
	struct dentry *dentry;
	struct pts_fs_info *fsi = devpts_acquire(filp);
	if (IS_ERR(fsi)) {
		retval = int(PTR_ERR(fsi));
		goto out_free_file;
	}
	{
		ovrin::mutex_guard g(devpts_mutex);
		index = devpts_new_index(fsi);
	}
	retval = index;
	if (index < 0)
		goto out_put_fsi;

	mutex_lock(&tty_mutex);
	tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		retval = int(PTR_ERR(tty));
		goto out_kill_index;
	}

	// From here the tty owns the index and the instance.
	set_bit(TTYF_PTY_LOCK, &tty->flags);
	tty->driver_data = fsi;
	tty_add_file(tty, filp);

	dentry = devpts_pty_new(fsi, index, tty->link);
	if (IS_ERR(dentry)) {
		retval = int(PTR_ERR(dentry));
		goto err_release;
	}
	tty->link->driver_data = dentry;

	retval = ptm_driver->ops->open(tty, filp);
	if (retval)
		goto err_release;
	tty_unlock(tty);
	return 0;

err_release:
	tty_unlock(tty);
	tty_release(inode, filp);
	return retval;
out_kill_index : {
	ovrin::mutex_guard g(devpts_mutex);
	devpts_kill_index(fsi, index);
}
out_put_fsi:
	devpts_release(fsi);
out_free_file:
	tty_free_file(filp);
	return retval;
}

struct tty_driver *alloc_pty_driver(const char *what)
{
	struct tty_driver *d =
		tty_alloc_driver(NR_UNIX98_PTY_MAX, TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV |
							    TTYDRV_DEVPTS_MEM | TTYDRV_DYNAMIC_ALLOC);
	if (IS_ERR(d))
		panic("Couldn't allocate Unix98 %s driver", what);
	return d;
}

int __init pty_init(void)
{
	ptm_driver = alloc_pty_driver("ptm");
	pts_driver = alloc_pty_driver("pts");

	ptm_driver->driver_name = "pty_master";
	ptm_driver->name = "ptm";
	ptm_driver->major = 128;
	ptm_driver->minor_start = 0;
	ptm_driver->type = TTY_DRIVER_TYPE_PTY;
	ptm_driver->subtype = PTY_TYPE_MASTER;
	ptm_driver->init_termios = tty_std_termios;
	ptm_driver->init_termios.c_iflag = 0;
	ptm_driver->init_termios.c_oflag = 0;
	ptm_driver->init_termios.c_cflag = PTY_CFLAG;
	ptm_driver->init_termios.c_lflag = 0;
	ptm_driver->init_termios.c_ispeed = 38400;
	ptm_driver->init_termios.c_ospeed = 38400;
	ptm_driver->other = pts_driver;
	tty_set_operations(ptm_driver, &ptm_unix98_ops);

	pts_driver->driver_name = "pty_slave";
	pts_driver->name = "pts";
	pts_driver->major = UNIX98_PTY_SLAVE_MAJOR;
	pts_driver->minor_start = 0;
	pts_driver->type = TTY_DRIVER_TYPE_PTY;
	pts_driver->subtype = PTY_TYPE_SLAVE;
	pts_driver->init_termios = tty_std_termios;
	pts_driver->init_termios.c_cflag = PTY_CFLAG;
	pts_driver->init_termios.c_ispeed = 38400;
	pts_driver->init_termios.c_ospeed = 38400;
	pts_driver->other = ptm_driver;
	tty_set_operations(pts_driver, &pty_unix98_ops);

	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver");

	tty_default_fops(&ptmx_fops);
	ptmx_fops.open = ptmx_open;
	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(TTYAUX_MAJOR, 2), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 2), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver");
	device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 2), nullptr, "ptmx");
	return 0;
}
device_initcall(pty_init);

} // namespace

extern "C" int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags)
{
	if (tty->driver != ptm_driver)
		return -EIO;
	int fd = get_unused_fd_flags(unsigned(flags));
	if (fd < 0)
		return fd;

	struct path path;
	path.mnt = devpts_mntget(master, static_cast<struct pts_fs_info *>(tty->driver_data));
	if (IS_ERR(path.mnt)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(path.mnt));
	}
	path.dentry = static_cast<struct dentry *>(tty->link->driver_data);
	struct file *filp = dentry_open(&path, flags, current_cred());
	mntput(path.mnt);
	if (IS_ERR(filp)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(filp));
	}
	fd_install(unsigned(fd), filp);
	return fd;
}
