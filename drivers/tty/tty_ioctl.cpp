// Settings of a terminal: the default termios, the speed codes and their
// bit rates, installing new settings under the locked bits, the termios
// and flow-control requests the disciplines hand to the core, and the
// helpers through which disciplines drain output, flush and throttle.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

#include "tty_internal.h"

extern "C" {
constinit const struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = 0,
	.c_cc = {0x03, 0x1c, 0x7f, 0x15, 0x04, 0, 1, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};
}

namespace {

constexpr unsigned int baud_table[] = {0,	50,	 75,	  110,	   134,	    150,     200,    300,
				       600,	1200,	 1800,	  2400,	   4800,    9600,    19200,  38400,
				       57600,	115200,	 230400,  460800,  500000,  576000,  921600, 1000000,
				       1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
constexpr unsigned int baud_bits[] = {B0,	B50,	  B75,	    B110,     B134,	B150,	  B200,	   B300,
				      B600,	B1200,	  B1800,    B2400,    B4800,	B9600,	  B19200,  B38400,
				      B57600,	B115200,  B230400,  B460800,  B500000,	B576000,  B921600, B1000000,
				      B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000};
static_assert((ICRNL | IXON) == 0x500 && (OPOST | ONLCR) == 0x5 && (B38400 | CS8 | CREAD | HUPCL) == 0x4bf &&
	      (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN) == 0x8a3b);

unsigned char STOP_CHAR(const struct tty_struct *tty)
{
	return tty->termios.c_cc[VSTOP];
}

unsigned char START_CHAR(const struct tty_struct *tty)
{
	return tty->termios.c_cc[VSTART];
}

// Sleeps until the driver holds no output, a signal comes or timeout
// ticks pass; what is left of the timeout (at least 1 when the wait ended
// on the condition), 0 when it ran out, -ERESTARTSYS on a signal.
long wait_until_drained(struct tty_struct *tty, long timeout)
{
	DEFINE_WAIT(wait);
	long ret = timeout;
	for (;;) {
		prepare_to_wait(&tty->write_wait, &wait, TASK_INTERRUPTIBLE);
		if (!tty_chars_in_buffer(tty)) {
			if (!ret)
				ret = 1;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!ret)
			break;
		ret = schedule_timeout(ret);
	}
	finish_wait(&tty->write_wait, &wait);
	return ret;
}

constexpr int n_baud_table = int(ARRAY_SIZE(baud_table));
static_assert(ARRAY_SIZE(baud_bits) == ARRAY_SIZE(baud_table));

// Options of set_termios.
constexpr int TERMIOS_FLUSH = 1;
constexpr int TERMIOS_WAIT = 2;
constexpr int TERMIOS_TERMIO = 4;
constexpr int TERMIOS_OLD = 8;

unsigned int code_to_baud(unsigned int cbaud)
{
	if (cbaud & CBAUDEX) {
		cbaud &= ~CBAUDEX;
		cbaud += 15;
	}
	return cbaud < unsigned(n_baud_table) ? baud_table[cbaud] : 0;
}

void termios_from_user_form(struct ktermios *k, const struct termios *u)
{
	k->c_iflag = u->c_iflag;
	k->c_oflag = u->c_oflag;
	k->c_cflag = u->c_cflag;
	k->c_lflag = u->c_lflag;
	k->c_line = u->c_line;
	memcpy(k->c_cc, u->c_cc, NCCS);
}

void termios_to_user_form(struct termios *u, const struct ktermios *k)
{
	u->c_iflag = k->c_iflag;
	u->c_oflag = k->c_oflag;
	u->c_cflag = k->c_cflag;
	u->c_lflag = k->c_lflag;
	u->c_line = k->c_line;
	memcpy(u->c_cc, k->c_cc, NCCS);
}

int user_termio_to_kernel_termios(struct ktermios *k, unsigned long arg)
{
	struct termio v;
	if (copy_from_user(&v, user_ptr<const struct termio>(arg), sizeof v))
		return -EFAULT;
	// The 16-bit form replaces only the low halves.
	k->c_iflag = (k->c_iflag & 0xffff0000U) | v.c_iflag;
	k->c_oflag = (k->c_oflag & 0xffff0000U) | v.c_oflag;
	k->c_cflag = (k->c_cflag & 0xffff0000U) | v.c_cflag;
	k->c_lflag = (k->c_lflag & 0xffff0000U) | v.c_lflag;
	k->c_line = v.c_line;
	memcpy(k->c_cc, v.c_cc, NCC);
	return 0;
}

int kernel_termios_to_user_termio(unsigned long arg, const struct ktermios *k)
{
	struct termio v = {};
	v.c_iflag = (unsigned short)k->c_iflag;
	v.c_oflag = (unsigned short)k->c_oflag;
	v.c_cflag = (unsigned short)k->c_cflag;
	v.c_lflag = (unsigned short)k->c_lflag;
	v.c_line = k->c_line;
	memcpy(v.c_cc, k->c_cc, NCC);
	return copy_to_user(user_ptr<struct termio>(arg), &v, sizeof v) ? -EFAULT : 0;
}

int get_termios_form(struct ktermios *k, unsigned long arg, int opt)
{
	if (opt & TERMIOS_TERMIO)
		return user_termio_to_kernel_termios(k, arg);
	if (opt & TERMIOS_OLD) {
		struct termios u;
		if (copy_from_user(&u, user_ptr<const struct termios>(arg), sizeof u))
			return -EFAULT;
		termios_from_user_form(k, &u);
		return 0;
	}
	struct termios2 u;
	if (copy_from_user(&u, user_ptr<const struct termios2>(arg), sizeof u))
		return -EFAULT;
	termios_from_user_form(k, reinterpret_cast<const struct termios *>(&u));
	k->c_ispeed = u.c_ispeed;
	k->c_ospeed = u.c_ospeed;
	return 0;
}

int copy_termios_out(unsigned long arg, const struct ktermios *k, bool with_speeds)
{
	if (with_speeds) {
		struct termios2 u = {};
		termios_to_user_form(reinterpret_cast<struct termios *>(&u), k);
		u.c_ispeed = k->c_ispeed;
		u.c_ospeed = k->c_ospeed;
		return copy_to_user(user_ptr<struct termios2>(arg), &u, sizeof u) ? -EFAULT : 0;
	}
	struct termios u = {};
	termios_to_user_form(&u, k);
	return copy_to_user(user_ptr<struct termios>(arg), &u, sizeof u) ? -EFAULT : 0;
}

void unset_locked_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct ktermios *termios = &tty->termios;
	const struct ktermios *locked = &tty->termios_locked;
#define NOSET_MASK(x, y, z) (x = ((x) & ~(z)) | ((y) & (z)))
	NOSET_MASK(termios->c_iflag, old->c_iflag, locked->c_iflag);
	NOSET_MASK(termios->c_oflag, old->c_oflag, locked->c_oflag);
	NOSET_MASK(termios->c_cflag, old->c_cflag, locked->c_cflag);
	NOSET_MASK(termios->c_lflag, old->c_lflag, locked->c_lflag);
#undef NOSET_MASK
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (int i = 0; i < KNCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
}

int set_termios(struct tty_struct *tty, unsigned long arg, int opt)
{
	struct ktermios tmp_termios;
	int retval = tty_check_change(tty);
	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	retval = get_termios_form(&tmp_termios, arg, opt);
	if (retval)
		return retval;
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	if (opt & (TERMIOS_FLUSH | TERMIOS_WAIT)) {
retry_write_wait:
		retval = wait_event_interruptible(tty->write_wait, !tty_chars_in_buffer(tty));
		if (retval < 0)
			return retval;
		if (tty_write_lock(tty, 0) < 0)
			goto retry_write_wait;
		if (tty_chars_in_buffer(tty)) {
			tty_write_unlock(tty);
			goto retry_write_wait;
		}
		if (opt & TERMIOS_FLUSH) {
			struct tty_ldisc *ld = tty_ldisc_ref(tty);
			if (ld) {
				if (ld->ops->flush_buffer)
					ld->ops->flush_buffer(tty);
				tty_ldisc_deref(ld);
			}
		}
		if ((opt & TERMIOS_WAIT) && tty->ops->wait_until_sent) {
			tty->ops->wait_until_sent(tty, 0);
			if (signal_pending(current)) {
				tty_write_unlock(tty);
				return -ERESTARTSYS;
			}
		}
		tty_set_termios(tty, &tmp_termios);
		tty_write_unlock(tty);
	} else {
		tty_set_termios(tty, &tmp_termios);
	}
	return 0;
}

int tty_change_softcar(struct tty_struct *tty, unsigned long arg)
{
	int arg_val;
	if (get_user(arg_val, user_ptr<const int>(arg)))
		return -EFAULT;
	unsigned int bit = arg_val ? CLOCAL : 0;
	ovrin::write_guard g(tty->termios_rwsem);
	struct ktermios old = tty->termios;
	tty->termios.c_cflag = (tty->termios.c_cflag & ~CLOCAL) | bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	return (tty->termios.c_cflag & CLOCAL) != bit ? -EINVAL : 0;
}

} // namespace

extern "C" {

unsigned int tty_chars_in_buffer(struct tty_struct *tty)
{
	return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}

unsigned int tty_write_room(struct tty_struct *tty)
{
	return tty->ops->write_room ? tty->ops->write_room(tty) : 2048;
}

void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

unsigned int tty_termios_baud_rate(const struct ktermios *termios)
{
	unsigned int cbaud = termios->c_cflag & CBAUD;
	if (cbaud == BOTHER)
		return termios->c_ospeed;
	return code_to_baud(cbaud);
}

unsigned int tty_termios_input_baud_rate(const struct ktermios *termios)
{
	unsigned int cbaud = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BOTHER)
		return termios->c_ispeed;
	return code_to_baud(cbaud);
}

void tty_termios_encode_baud_rate(struct ktermios *termios, unsigned int ibaud, unsigned int obaud)
{
	int i = 0;
	int ifound = -1, ofound = -1;
	unsigned int iclose = ibaud / 50, oclose = obaud / 50;
	int ibinput = 0;

	if (obaud == 0)
		ibaud = 0;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	if (((termios->c_cflag >> IBSHIFT) & CBAUD) != B0)
		ibinput = 1;
	if ((termios->c_cflag & CBAUD) == BOTHER) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;

	termios->c_cflag &= ~CBAUD;
	termios->c_cflag &= ~(CBAUD << IBSHIFT);

	do {
		if (obaud - oclose <= baud_table[i] && obaud + oclose >= baud_table[i]) {
			termios->c_cflag |= baud_bits[i];
			ofound = i;
		}
		if (ibaud - iclose <= baud_table[i] && ibaud + iclose >= baud_table[i]) {
			// Input and output alike without an input code: leave the
			// input field at 0.
			if (ofound == i && !ibinput) {
				ifound = i;
			} else {
				ifound = i;
				termios->c_cflag |= (baud_bits[i] << IBSHIFT);
			}
		}
	} while (++i < n_baud_table);

	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (BOTHER << IBSHIFT);
}

void tty_encode_baud_rate(struct tty_struct *tty, unsigned int ibaud, unsigned int obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old)
{
	new_termios->c_cflag &= HUPCL | CREAD | CLOCAL;
	new_termios->c_cflag |= old->c_cflag & ~(HUPCL | CREAD | CLOCAL);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	if ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL))
		return 1;
	return 0;
}

int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	WARN_ON(tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);

	down_write(&tty->termios_rwsem);
	struct ktermios old_termios = tty->termios;
	tty->termios = *new_termios;
	unset_locked_termios(tty, &old_termios);

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	timeout = wait_until_drained(tty, timeout);
	if (timeout <= 0)
		return;
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, int(timeout));
}

void tty_throttle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (!test_and_set_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (test_and_clear_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

int tty_throttle_safe(struct tty_struct *tty)
{
	ovrin::mutex_guard g(tty->throttle_mutex);
	if (!tty_throttled(tty)) {
		if (tty->flow_change != TTY_THROTTLE_SAFE)
			return 1;
		set_bit(TTYF_THROTTLED, &tty->flags);
		if (tty->ops->throttle)
			tty->ops->throttle(tty);
	}
	return 0;
}

int tty_unthrottle_safe(struct tty_struct *tty)
{
	ovrin::mutex_guard g(tty->throttle_mutex);
	if (tty_throttled(tty)) {
		if (tty->flow_change != TTY_UNTHROTTLE_SAFE)
			return 1;
		clear_bit(TTYF_THROTTLED, &tty->flags);
		if (tty->ops->unthrottle)
			tty->ops->unthrottle(tty);
	}
	return 0;
}

int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty->ldisc;
	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	retval = __tty_perform_flush(tty, arg);
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

int tty_mode_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *real_tty;
	struct ktermios kterm;
	int ret;

	BUG_ON(!file);
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TCGETS:
	case TCGETS2:
		down_read(&real_tty->termios_rwsem);
		kterm = real_tty->termios;
		up_read(&real_tty->termios_rwsem);
		return copy_termios_out(arg, &kterm, cmd == TCGETS2);
	case TCSETSF:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, arg, TERMIOS_OLD);
	case TCSETSF2:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, arg, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, arg, 0);
	case TCGETA:
		down_read(&real_tty->termios_rwsem);
		kterm = real_tty->termios;
		up_read(&real_tty->termios_rwsem);
		return kernel_termios_to_user_termio(arg, &kterm);
	case TCSETAF:
		return set_termios(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, arg, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, arg, TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		down_read(&real_tty->termios_rwsem);
		kterm = real_tty->termios_locked;
		up_read(&real_tty->termios_rwsem);
		return copy_termios_out(arg, &kterm, false);
	case TIOCSLCKTRMIOS: {
		if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
			return -EPERM;
		down_read(&real_tty->termios_rwsem);
		kterm = real_tty->termios_locked;
		up_read(&real_tty->termios_rwsem);
		struct termios u;
		if (copy_from_user(&u, user_ptr<const struct termios>(arg), sizeof u))
			return -EFAULT;
		termios_from_user_form(&kterm, &u);
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	}
	case TIOCGSOFTCAR:
		down_read(&real_tty->termios_rwsem);
		ret = (real_tty->termios.c_cflag & CLOCAL) ? 1 : 0;
		up_read(&real_tty->termios_rwsem);
		return put_user(ret, user_ptr<int>(arg));
	case TIOCSSOFTCAR:
		return tty_change_softcar(real_tty, arg);
	case 0x5432:
	case 0x5433:
	case 0x5434:
	case 0x5435:
		return -ENOTTY;
	default:
		return -ENOIOCTLCMD;
	}
}

int n_tty_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	int retval;

	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF: {
			ovrin::spin_lock_irqsave_guard g(tty->flow_lock);
			if (!tty->flow_stopped) {
				tty->flow_stopped = 1;
				__stop_tty(tty);
			}
			break;
		}
		case TCOON: {
			ovrin::spin_lock_irqsave_guard g(tty->flow_lock);
			if (tty->flow_stopped) {
				tty->flow_stopped = 0;
				__start_tty(tty);
			}
			break;
		}
		case TCIOFF:
			if (STOP_CHAR(tty))
				return tty_send_xchar(tty, char(STOP_CHAR(tty)));
			break;
		case TCION:
			if (START_CHAR(tty))
				return tty_send_xchar(tty, char(START_CHAR(tty)));
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TCFLSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, file, cmd, arg);
	}
}

} // extern "C"
