// Operations on a terminal as a whole: the generic ioctl dispatch (window
// size, exclusive mode, simulated input, breaks, modem lines, serial
// information, the discipline, console redirection) that hands the rest
// to job control, the driver and the discipline; hangup, which detaches
// every open file; the secure attention key; and /dev/console's redirect.
#include <ovrin/cred.h>
#include <ovrin/timer.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/serial.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/tty_port.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/ioctl.h>

#include "tty_internal.h"

namespace {

constinit spinlock_t redirect_lock = __SPIN_LOCK_UNLOCKED(redirect_lock);
constinit struct file *redirect = nullptr;

int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write_iter == redirected_tty_write) {
		struct file *f;
		{
			ovrin::spin_lock_irqsave_guard g(redirect_lock);
			f = redirect;
			redirect = nullptr;
		}
		if (f)
			fput(f);
		return 0;
	}
	if (file->f_op->write_iter != tty_write)
		return -ENOTTY;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard g(redirect_lock);
	if (redirect)
		return -EBUSY;
	redirect = get_file(file);
	return 0;
}

int tiocsti(struct tty_struct *tty, unsigned long arg)
{
	char ch;
	if (current->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (get_user(ch, user_ptr<const char>(arg)))
		return -EFAULT;
	tty_audit_tiocsti(tty, ch);
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	tty_buffer_lock_exclusive(tty->port);
	if (ld->ops->receive_buf) {
		char mbz = 0;
		ld->ops->receive_buf(tty, reinterpret_cast<const unsigned char *>(&ch), &mbz, 1);
	}
	tty_buffer_unlock_exclusive(tty->port);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(struct tty_struct *tty, unsigned long arg)
{
	struct tty_winsize ws;
	{
		ovrin::mutex_guard g(tty->winsize_mutex);
		ws = tty->winsize;
	}
	return copy_to_user(user_ptr<struct tty_winsize>(arg), &ws, sizeof ws) ? -EFAULT : 0;
}

int tiocswinsz(struct tty_struct *tty, unsigned long arg)
{
	struct tty_winsize ws;
	if (copy_from_user(&ws, user_ptr<const struct tty_winsize>(arg), sizeof ws))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &ws);
	return tty_do_resize(tty, &ws);
}

int tiocgetd(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	int ret = put_user(ld->ops->num, user_ptr<int>(arg));
	tty_ldisc_deref(ld);
	return ret;
}

int tiocsetd(struct tty_struct *tty, unsigned long arg)
{
	int disc;
	if (get_user(disc, user_ptr<const int>(arg)))
		return -EFAULT;
	return tty_set_ldisc(tty, disc);
}

int tty_tiocmget(struct tty_struct *tty, unsigned long arg)
{
	if (!tty->ops->tiocmget)
		return -ENOTTY;
	int retval = tty->ops->tiocmget(tty);
	if (retval >= 0)
		retval = put_user(retval, user_ptr<int>(arg));
	return retval;
}

int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	if (!tty->ops->tiocmset)
		return -ENOTTY;
	unsigned int val, set, clear;
	int retval = get_user(val, user_ptr<const unsigned int>(arg));
	if (retval)
		return retval;
	set = clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		clear = ~val;
		break;
	}
	constexpr unsigned int mask = 0xe006; // DTR, RTS, OUT1, OUT2, LOOP
	return tty->ops->tiocmset(tty, set & mask, clear & mask);
}

int tty_tiocgicount(struct tty_struct *tty, unsigned long arg)
{
	struct serial_icounter_struct icount = {};
	if (!tty->ops->get_icount)
		return -EINVAL;
	int retval = tty->ops->get_icount(tty, &icount);
	if (retval)
		return retval;
	return copy_to_user(user_ptr<struct serial_icounter_struct>(arg), &icount, sizeof icount) ? -EFAULT : 0;
}

int tty_tiocgserial(struct tty_struct *tty, unsigned long arg)
{
	struct serial_struct v = {};
	if (!tty->ops->get_serial)
		return -ENOTTY;
	int err = tty->ops->get_serial(tty, &v);
	if (!err && copy_to_user(user_ptr<struct serial_struct>(arg), &v, sizeof v))
		err = -EFAULT;
	return err;
}

int tty_tiocsserial(struct tty_struct *tty, unsigned long arg)
{
	struct serial_struct v;
	if (copy_from_user(&v, user_ptr<const struct serial_struct>(arg), sizeof v))
		return -EFAULT;
	unsigned int flags = unsigned(v.flags) & ASYNC_DEPRECATED_FLAGS;
	if (flags)
		pr_warn("%s: '%s' is using deprecated serial flags (with no effect): %.8x\n", "tty_tiocsserial",
			current->comm, flags);
	if (!tty->ops->set_serial)
		return -ENOTTY;
	return tty->ops->set_serial(tty, &v);
}

struct tty_struct *tty_pair_get_pty(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		tty = tty->link;
	return tty;
}

int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (file->f_op->read_iter != tty_read)
		return 0;
	return file_tty(file) != t ? 0 : int(fd + 1);
}

} // namespace

extern "C" {

struct tty_struct *tty_pair_get_tty(struct tty_struct *tty)
{
	return tty_pair_get_pty(tty);
}

ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *p = nullptr;
	{
		ovrin::spin_lock_irqsave_guard g(redirect_lock);
		if (redirect)
			p = get_file(redirect);
	}
	if (p) {
		ssize_t res = file_tty_write(p, iocb, iter);
		fput(p);
		return res;
	}
	return tty_write(iocb, iter);
}

int tty_do_resize(struct tty_struct *tty, struct tty_winsize *ws)
{
	ovrin::mutex_guard g(tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof *ws))
		return 0;
	struct pid *pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	put_pid(pgrp);
	tty->winsize = *ws;
	return 0;
}

long send_break(struct tty_struct *tty, unsigned int duration)
{
	int retval;

	if (!tty->ops->break_ctl)
		return 0;
	if (tty->driver->flags & TTYDRV_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, int(duration));

	if (tty_write_lock(tty, 0) < 0)
		return -EINTR;
	retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		msleep_interruptible(duration);
		retval = tty->ops->break_ctl(tty, 0);
	} else if (retval == -EOPNOTSUPP) {
		retval = 0;
	}
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	int retval;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;
	real_tty = tty_pair_get_tty(tty);

	// Requests that act on the line wait for its output first.
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, arg);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, arg);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, arg);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TIOCEXCL:
		set_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCGEXCL: {
		int excl = test_bit(TTYF_EXCLUSIVE, &tty->flags);
		return put_user(excl, user_ptr<int>(arg));
	}
	case TIOCGETD:
		return tiocgetd(tty, arg);
	case TIOCSETD:
		return tiocsetd(tty, arg);
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV: {
		dev_t d = tty_devnum(real_tty);
		unsigned int v = (MINOR(d) & 0xff) | (MAJOR(d) << 8) | ((MINOR(d) & ~0xffU) << 12);
		return put_user(v, user_ptr<unsigned int>(arg));
	}
	case TIOCSBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, -1) : 0;
	case TIOCCBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, 0) : 0;
	case TCSBRK:
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP:
		return send_break(tty, arg ? unsigned(arg) * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, arg);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, arg);
	case TIOCGICOUNT:
		return tty_tiocgicount(tty, arg);
	case TCFLSH:
		switch (arg) {
		case 0:
		case 2:
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TIOCGSERIAL:
		return tty_tiocgserial(tty, arg);
	case TIOCSSERIAL:
		return tty_tiocsserial(tty, arg);
	case TIOCGPTPEER:
		return ptm_open_peer(file, tty, int(arg));
	default:
		retval = int(tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg));
		if (retval != -ENOIOCTLCMD)
			return retval;
	}

	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, file, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *f = nullptr;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	{
		ovrin::spin_lock_irqsave_guard g(redirect_lock);
		if (redirect && file_tty(redirect) == tty) {
			f = redirect;
			redirect = nullptr;
		}
	}

	tty_lock(tty);
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		tty_unlock(tty);
		if (f)
			fput(f);
		return;
	}
	set_bit(TTYF_HUPPING, &tty->flags);
	check_tty_count(tty, "tty_hangup");

	{
		ovrin::spin_lock_guard g(tty->files_lock);
		list_for_each_entry(priv, &tty->tty_files, list) {
			struct file *filp = priv->file;
			if (filp->f_op->write_iter == redirected_tty_write)
				cons_filp = filp;
			if (filp->f_op->write_iter != tty_write)
				continue;
			closecount++;
			__tty_fasync(-1, filp, 0);
			filp->f_op = &hung_up_tty_fops;
		}
	}

	refs = tty_signal_session_leader(tty, exit_session);
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	{
		ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
		clear_bit(TTYF_THROTTLED, &tty->flags);
		clear_bit(TTYF_WRITE_WAKEUP, &tty->flags);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->session = nullptr;
		tty->pgrp = nullptr;
		tty->ctrl_status = 0;
	}

	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	set_bit(TTYF_HUPPED, &tty->flags);
	clear_bit(TTYF_HUPPING, &tty->flags);
	tty_unlock(tty);
	if (f)
		fput(f);
}

void tty_hangup(struct tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}

void tty_vhangup(struct tty_struct *tty)
{
	__tty_hangup(tty, 0);
}

void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

void tty_vhangup_session(struct tty_struct *tty)
{
	__tty_hangup(tty, 1);
}

void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

void __do_SAK(struct tty_struct *tty)
{
	struct task_struct *g, *p;
	struct pid *session;

	if (!tty)
		return;
	{
		ovrin::spin_lock_irqsave_guard lk(tty->ctrl_lock);
		session = get_pid(tty->session);
	}
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	ovrin::spin_lock_irqsave_guard lk(tasklist_lock);
	if (session) {
		hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID]) {
			pr_notice("%s %s: SAK: killed process %d (%s): by session\n", tty_driver_name(tty),
				  tty_name(tty), task_pid_nr(p), p->comm);
			group_send_sig_info(SIGKILL, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
		}
	}
	for_each_process(g) {
		for_each_thread(g, p) {
			if (p->signal->tty == tty) {
				pr_notice("%s %s: SAK: killed process %d (%s): by controlling tty\n",
					  tty_driver_name(tty), tty_name(tty), task_pid_nr(p), p->comm);
				group_send_sig_info(SIGKILL, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
				continue;
			}
			if (!p->files)
				continue;
			int i = iterate_fd(p->files, 0, this_tty, tty);
			if (i != 0) {
				pr_notice("%s %s: SAK: killed process %d (%s): by fd#%d\n", tty_driver_name(tty),
					  tty_name(tty), task_pid_nr(p), p->comm, i - 1);
				group_send_sig_info(SIGKILL, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
			}
		}
	}
	put_pid(session);
}

} // extern "C"
