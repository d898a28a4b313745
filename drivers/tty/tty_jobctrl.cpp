// Job control and the controlling terminal: a terminal controls at most
// one session, whose foreground group it names; background readers and
// writers are stopped with SIGTTIN and SIGTTOU; a session leader's exit or
// a hangup tells the session.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/ioctl.h>

#include "tty_internal.h"

namespace {

bool is_ignored(int sig)
{
	return sigismember(&current->blocked, sig) || current->sighand->action[sig - 1].sa.sa_handler == SIG_IGN;
}

// Takes the caller's terminal fields out, with interrupts off, so that a
// hangup walking the session sees them consistently.
struct tty_struct *take_current_tty()
{
	ovrin::spin_lock_irqsave_guard g(current->sighand->siglock);
	struct tty_struct *tty = current->signal->tty;
	current->signal->tty = nullptr;
	return tty;
}

struct pid *take_old_pgrp(struct task_struct *p)
{
	ovrin::spin_lock_irqsave_guard g(p->sighand->siglock);
	struct pid *old = p->signal->tty_old_pgrp;
	p->signal->tty_old_pgrp = nullptr;
	return old;
}

int tiocsctty(struct tty_struct *tty, struct file *file, int arg)
{
	tty_lock(tty);
	int ret = 0;
	if (current->signal->leader && task_session(current) == tty->session)
		goto unlock;
	if (!current->signal->leader || current->signal->tty) {
		ret = -EPERM;
		goto unlock;
	}
	if (tty->session) {
		// Taking a terminal away from another session needs both the
		// privilege and the explicit request.
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			session_clear_tty(tty->session);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}
	if (!(file->f_mode & FMODE_READ) && !capable(CAP_SYS_ADMIN)) {
		ret = -EPERM;
		goto unlock;
	}
	__proc_set_tty(tty);
unlock:
	tty_unlock(tty);
	return ret;
}

int tiocgpgrp(struct tty_struct *tty, struct tty_struct *real_tty, unsigned long arg)
{
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	struct pid *pid = tty_get_pgrp(real_tty);
	int ret = put_user(pid_vnr(pid), user_ptr<int>(arg));
	put_pid(pid);
	return ret;
}

int tiocspgrp(struct tty_struct *tty, struct tty_struct *real_tty, unsigned long arg)
{
	(void)tty;
	int pgrp_nr;
	int retval = tty_check_change(real_tty);
	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (get_user(pgrp_nr, user_ptr<const int>(arg)))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;

	ovrin::spin_lock_irqsave_guard g(real_tty->ctrl_lock);
	if (current->signal->tty != real_tty || real_tty->session != task_session(current))
		return -ENOTTY;
	struct pid *pgrp = find_vpid(pgrp_nr);
	if (!pgrp)
		return -ESRCH;
	struct task_struct *member = pid_task(pgrp, PIDTYPE_PGID);
	if (!member)
		member = pid_task(pgrp, PIDTYPE_PID);
	if (!member || task_session(member) != task_session(current))
		return -EPERM;
	put_pid(real_tty->pgrp);
	real_tty->pgrp = get_pid(pgrp);
	return 0;
}

int tiocgsid(struct tty_struct *tty, struct tty_struct *real_tty, unsigned long arg)
{
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	int sid;
	{
		ovrin::spin_lock_irqsave_guard g(real_tty->ctrl_lock);
		if (!real_tty->session)
			return -ENOTTY;
		sid = pid_vnr(real_tty->session);
	}
	return put_user(sid, user_ptr<int>(arg));
}

} // namespace

extern "C" {

struct tty_struct *get_current_tty(void)
{
	ovrin::spin_lock_irqsave_guard g(current->sighand->siglock);
	return tty_kref_get(current->signal->tty);
}

struct pid *tty_get_pgrp(struct tty_struct *tty)
{
	ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
	return get_pid(tty->pgrp);
}

int __tty_check_change(struct tty_struct *tty, int sig)
{
	if (current->signal->tty != tty)
		return 0;

	struct pid *pgrp = tty_get_pgrp(tty);
	struct pid *mine = task_pgrp(current);
	int ret = 0;

	if (pgrp && pgrp != mine) {
		if (is_ignored(sig)) {
			if (sig == SIGTTIN)
				ret = -EIO;
		} else if (is_current_pgrp_orphaned()) {
			ret = -EIO;
		} else {
			kill_pgrp(mine, sig, 1);
			ret = -ERESTARTSYS;
		}
	}
	put_pid(pgrp);
	if (!pgrp)
		pr_warn("%s %s: sig=%d, tty->pgrp == NULL!\n", tty_driver_name(tty), tty_name(tty), sig);
	return ret;
}

int tty_check_change(struct tty_struct *tty)
{
	return __tty_check_change(tty, SIGTTOU);
}

void proc_clear_tty(struct task_struct *p)
{
	struct tty_struct *tty;
	{
		ovrin::spin_lock_irqsave_guard g(p->sighand->siglock);
		tty = p->signal->tty;
		p->signal->tty = nullptr;
	}
	tty_kref_put(tty);
}

void session_clear_tty(struct pid *session)
{
	if (!session)
		return;
	struct task_struct *p;
	// Each task's terminal reference is dropped after the walk: the last
	// one of a closing terminal queues its release.
	struct tty_struct *drop[16];
	int n;
	do {
		n = 0;
		{
			ovrin::spin_lock_irqsave_guard g(tasklist_lock);
			hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID]) {
				if (!p->signal->tty)
					continue;
				if (n == int(ARRAY_SIZE(drop)))
					break;
				drop[n++] = p->signal->tty;
				p->signal->tty = nullptr;
			}
		}
		for (int i = 0; i < n; i++)
			tty_kref_put(drop[i]);
	} while (n == int(ARRAY_SIZE(drop)));
}

void __proc_set_tty(struct tty_struct *tty)
{
	{
		ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
		put_pid(tty->session);
		put_pid(tty->pgrp);
		tty->pgrp = get_pid(task_pgrp(current));
		tty->session = get_pid(task_session(current));
	}
	struct tty_struct *old = take_current_tty();
	if (old)
		pr_debug("%s %s: current tty %s not NULL!!\n", tty_driver_name(old), tty_name(old), tty_name(tty));
	tty_kref_put(old);
	put_pid(take_old_pgrp(current));
	ovrin::spin_lock_irqsave_guard g(current->sighand->siglock);
	current->signal->tty = tty_kref_get(tty);
}

void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty)
{
	// A write-only open never makes a controlling terminal: a daemon
	// writing to a console must not acquire it by accident.
	if (current->signal->leader && !current->signal->tty && !tty->session && (filp->f_mode & FMODE_READ))
		__proc_set_tty(tty);
}

int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	struct task_struct *p;
	int refs = 0;
	struct pid *tty_pgrp = nullptr;

	if (tty->session) {
		ovrin::spin_lock_irqsave_guard g(tasklist_lock);
		hlist_for_each_entry(p, &tty->session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID]) {
			if (p->signal->tty == tty) {
				p->signal->tty = nullptr;
				refs++;
			}
			if (!p->signal->leader)
				continue;
			group_send_sig_info(SIGHUP, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
			group_send_sig_info(SIGCONT, SIG_INFO_KERNEL, p, PIDTYPE_TGID);
			put_pid(p->signal->tty_old_pgrp);
			struct pid *fg = tty_get_pgrp(tty);
			p->signal->tty_old_pgrp = get_pid(fg);
			if (fg) {
				put_pid(tty_pgrp);
				tty_pgrp = fg;
			}
		}
	}
	if (tty_pgrp) {
		if (exit_session)
			kill_pgrp(tty_pgrp, SIGHUP, exit_session);
		put_pid(tty_pgrp);
	}
	return refs;
}

void disassociate_ctty(int on_exit)
{
	if (!current->signal->leader)
		return;

	struct tty_struct *tty = get_current_tty();
	if (tty) {
		if (on_exit && !tty_is_pty(tty)) {
			tty_vhangup_session(tty);
		} else {
			struct pid *tty_pgrp = tty_get_pgrp(tty);
			if (tty_pgrp) {
				kill_pgrp(tty_pgrp, SIGHUP, on_exit);
				if (!on_exit)
					kill_pgrp(tty_pgrp, SIGCONT, on_exit);
				put_pid(tty_pgrp);
			}
		}
		tty_kref_put(tty);
	} else if (on_exit) {
		struct pid *old_pgrp = take_old_pgrp(current);
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, on_exit);
			kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}

	tty = get_current_tty();
	if (tty) {
		tty_lock(tty);
		{
			ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
			put_pid(tty->session);
			put_pid(tty->pgrp);
			tty->session = nullptr;
			tty->pgrp = nullptr;
		}
		tty_unlock(tty);
		tty_kref_put(tty);
	}
	put_pid(take_old_pgrp(current));
	session_clear_tty(task_session(current));
}

void no_tty(void)
{
	disassociate_ctty(0);
	proc_clear_tty(current);
}

long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		       unsigned long arg)
{
	switch (cmd) {
	case TIOCNOTTY:
		if (current->signal->tty != tty)
			return -ENOTTY;
		no_tty();
		return 0;
	case TIOCSCTTY:
		return tiocsctty(real_tty, file, int(arg));
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, arg);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, arg);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, arg);
	}
	return -ENOIOCTLCMD;
}

} // extern "C"
