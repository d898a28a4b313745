// Line disciplines: the registry of disciplines by number, the per-tty
// instance with its counted references, and switching a tty from one
// discipline to another (by request, at hangup, at the final close) with
// a fixed order of fallbacks when the new one will not open.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/seq_file.h>
#include <ovrin/sysctl.h>
#include <ovrin/tty_port.h>
#include <uapi/ovrin/epoll.h>

#include "tty_internal.h"

extern "C" {
constinit int tty_ldisc_autoload = 1;
}

namespace {

constinit spinlock_t tty_ldiscs_lock = __SPIN_LOCK_UNLOCKED(tty_ldiscs_lock);
constinit struct tty_ldisc_ops *tty_ldiscs[NR_LDISCS] = {};

// dev.tty.ldisc_autoload: 0 or 1.
constinit struct ctl_table tty_table[] = {
	{
		.procname = "ldisc_autoload",
		.data = &tty_ldisc_autoload,
		.maxlen = sizeof(tty_ldisc_autoload),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{},
};

struct tty_ldisc_ops *get_ldops(int disc)
{
	ovrin::spin_lock_irqsave_guard g(tty_ldiscs_lock);
	struct tty_ldisc_ops *ldops = tty_ldiscs[disc];
	if (!ldops)
		return TTY_ERR((-EINVAL));
	if (!try_module_get(ldops->owner))
		return TTY_ERR((-EAGAIN));
	ldops->refcount++;
	return ldops;
}

void put_ldops(struct tty_ldisc_ops *ldops)
{
	ovrin::spin_lock_irqsave_guard g(tty_ldiscs_lock);
	ldops->refcount--;
	module_put(ldops->owner);
}

struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	if (disc < 0 || disc >= NR_LDISCS)
		return TTY_ERR(-EINVAL);

	struct tty_ldisc_ops *ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		if (!capable(CAP_SYS_MODULE) && !tty_ldisc_autoload)
			return TTY_ERR(-EPERM);
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return TTY_ERR(PTR_ERR(ldops));
	}

	struct tty_ldisc *ld =
		static_cast<struct tty_ldisc *>(kmalloc(sizeof(struct tty_ldisc), GFP_KERNEL | __GFP_NOFAIL));
	ld->ops = ldops;
	ld->tty = tty;
	return ld;
}

void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	put_ldops(ld->ops);
	kfree(ld);
}

int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTYF_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);
		if (ret)
			clear_bit(TTYF_LDISC_OPEN, &tty->flags);
		return ret;
	}
	return 0;
}

void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTYF_LDISC_OPEN, &tty->flags));
	clear_bit(TTYF_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (unsigned char)disc;
	up_write(&tty->termios_rwsem);
	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

int tty_ldisc_failto(struct tty_struct *tty, int ld)
{
	struct tty_ldisc *disc = tty_ldisc_get(tty, ld);
	if (IS_ERR(disc))
		return int(PTR_ERR(disc));
	tty->ldisc = disc;
	tty_set_termios_ldisc(tty, ld);
	int r = tty_ldisc_open(tty, disc);
	if (r < 0)
		tty_ldisc_put(disc);
	return r;
}

void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
{
	// Back to what was there; failing that, the default, then the
	// discipline that cannot fail.
	if (tty_ldisc_failto(tty, old->ops->num) < 0) {
		const char *name = tty_name(tty);
		pr_warn("Falling back ldisc for %s.\n", name);
		if (tty_ldisc_failto(tty, N_TTY) < 0 && tty_ldisc_failto(tty, N_NULL) < 0)
			panic("Couldn't open N_NULL ldisc for %s.", name);
	}
}

void tty_ldisc_kill(struct tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

int tty_ldisc_lock_pair_timeout(struct tty_struct *tty, struct tty_struct *tty2, unsigned long timeout)
{
	int ret;
	if (tty < tty2) {
		ret = tty_ldisc_lock(tty, timeout);
		if (ret)
			return ret;
		ret = tty_ldisc_lock(tty2, timeout);
		if (ret)
			tty_ldisc_unlock(tty);
	} else {
		WARN_ON_ONCE(tty == tty2);
		if (tty2) {
			ret = tty_ldisc_lock(tty2, timeout);
			if (ret)
				return ret;
		}
		ret = tty_ldisc_lock(tty, timeout);
		if (ret && tty2)
			tty_ldisc_unlock(tty2);
	}
	return ret;
}

} // namespace

extern "C" {

int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc)
{
	if (disc < 0 || disc >= NR_LDISCS)
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard g(tty_ldiscs_lock);
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	return 0;
}

__cold int tty_unregister_ldisc(int disc)
{
	if (disc < 0 || disc >= NR_LDISCS)
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard g(tty_ldiscs_lock);
	if (tty_ldiscs[disc] && tty_ldiscs[disc]->refcount)
		return -EBUSY;
	tty_ldiscs[disc] = nullptr;
	return 0;
}

struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty)
{
	ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	struct tty_ldisc *ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
{
	struct tty_ldisc *ld = nullptr;
	if (ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

void tty_ldisc_deref(struct tty_ldisc *ld)
{
	ldsem_up_read(&ld->tty->ldisc_sem);
}

int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	// Readers and writers asleep in the discipline let go of their
	// references once they see the change coming.
	set_bit(TTYF_LDISC_CHANGING, &tty->flags);
	wake_up_interruptible_all(&tty->read_wait);
	wake_up_interruptible_all(&tty->write_wait);
	if (!ldsem_down_write(&tty->ldisc_sem, long(timeout)))
		return -EBUSY;
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	return 0;
}

void tty_ldisc_unlock(struct tty_struct *tty)
{
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	clear_bit(TTYF_LDISC_CHANGING, &tty->flags);
	ldsem_up_write(&tty->ldisc_sem);
}

void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	tty_buffer_flush(tty, ld);
	if (ld)
		tty_ldisc_deref(ld);
}

__cold int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	int retval;
	struct tty_ldisc *old_ldisc, *new_ldisc;

	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return int(PTR_ERR(new_ldisc));

	tty_lock(tty);
	retval = tty_ldisc_lock(tty, TTY_LDISC_LOCK_TIMEOUT);
	if (retval)
		goto err;

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		retval = -EIO;
		goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);
	tty->ldisc = new_ldisc;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}

	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}
	// What the switch left behind is freed; on a failed open the new
	// instance went already and the old one is the spare.
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	if (tty->port)
		tty_buffer_restart_work(tty->port);
err:
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

__cold int tty_ldisc_reinit(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return int(PTR_ERR(ld));
	}
	if (tty->ldisc) {
		tty_ldisc_close(tty, tty->ldisc);
		tty_ldisc_put(tty->ldisc);
	}
	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, disc);
	int retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		tty_ldisc_put(tty->ldisc);
		tty->ldisc = nullptr;
	}
	return retval;
}

void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTYF_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	tty_wake_poll(&tty->write_wait, EPOLLOUT);
	tty_wake_poll(&tty->read_wait, EPOLLIN);

	tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT);

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		down_write(&tty->termios_rwsem);
		tty->termios = tty->driver->init_termios;
		tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
		tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
		up_write(&tty->termios_rwsem);
	}

	if (tty->ldisc) {
		if (reinit) {
			if (tty_ldisc_reinit(tty, tty->termios.c_line) < 0 && tty_ldisc_reinit(tty, N_TTY) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_NULL) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

void tty_ldisc_release(struct tty_struct *tty)
{
	struct tty_struct *o_tty = tty->link;
	tty_ldisc_lock_pair_timeout(tty, o_tty, MAX_SCHEDULE_TIMEOUT);
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	if (o_tty)
		set_bit(TTYF_LDISC_HALTED, &o_tty->flags);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	// Both write sides go, the flags with them.
	tty_ldisc_unlock(tty);
	if (o_tty)
		tty_ldisc_unlock(o_tty);
}

int tty_ldisc_init(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);
	if (IS_ERR(ld))
		return int(PTR_ERR(ld));
	tty->ldisc = ld;
	return 0;
}

void tty_ldisc_deinit(struct tty_struct *tty)
{
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

void tty_sysctl_init(void)
{
	register_sysctl_init("dev/tty", tty_table);
}

} // extern "C"

namespace {

__cold void *tty_ldiscs_seq_start(struct seq_file *, loff_t *pos)
{
	return *pos < NR_LDISCS ? pos : nullptr;
}

__cold void *tty_ldiscs_seq_next(struct seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos < NR_LDISCS ? pos : nullptr;
}

__cold void tty_ldiscs_seq_stop(struct seq_file *, void *)
{
}

// One line per registered discipline; a line holds a reference on it.
__cold int tty_ldiscs_seq_show(struct seq_file *m, void *v)
{
	int i = int(*static_cast<loff_t *>(v));
	struct tty_ldisc_ops *ldops = get_ldops(i);
	if (IS_ERR(ldops))
		return 0;
	seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
	put_ldops(ldops);
	return 0;
}

} // namespace

extern "C" constinit const struct seq_operations tty_ldiscs_seq_ops = {
	.start = tty_ldiscs_seq_start,
	.stop = tty_ldiscs_seq_stop,
	.next = tty_ldiscs_seq_next,
	.show = tty_ldiscs_seq_show,
};
