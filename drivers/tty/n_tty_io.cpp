// The default line discipline, output half: the echo writer, output
// post-processing with column tracking, and the read, write, poll and
// queue-size requests of a terminal running it.
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <ovrin/uaccess.h>
#include <ovrin/lock_held.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/ioctl.h>

#include "n_tty.h"
#include "tty_internal.h"

namespace {

struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return static_cast<struct n_tty_data *>(tty->disc_data);
}

// Writes as much of buf as needs no per-character treatment, in one call
// of the driver's write; the number written or a negative error.
ssize_t process_output_block(struct tty_struct *tty, const unsigned char *buf, size_t nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t i;
	const unsigned char *cp;

	ovrin::mutex_guard g(ldata->output_lock);
	int space = int(tty_write_room(tty));
	if (space <= 0)
		return space;
	if (nr > size_t(space))
		nr = size_t(space);

	for (i = 0, cp = buf; i < nr; i++, cp++) {
		unsigned char c = *cp;
		switch (c) {
		case '\n':
			if (O_FLAG(tty, ONLRET))
				ldata->column = 0;
			if (O_FLAG(tty, ONLCR))
				goto break_out;
			ldata->canon_column = ldata->column;
			break;
		case '\r':
			if (O_FLAG(tty, ONOCR) && ldata->column == 0)
				goto break_out;
			if (O_FLAG(tty, OCRNL))
				goto break_out;
			ldata->canon_column = ldata->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (ldata->column > 0)
				ldata->column--;
			break;
		default:
			if (!iscntrl(c)) {
				if (O_FLAG(tty, OLCUC))
					goto break_out;
				if (!n_tty_is_continuation(c, tty))
					ldata->column++;
			}
			break;
		}
	}
break_out:
	if (!i)
		return 0;
	return tty->ops->write(tty, buf, int(i));
}

bool input_available_p(struct tty_struct *tty, int poll)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t amt = poll && !CC(tty, VTIME) && CC(tty, VMIN) ? CC(tty, VMIN) : 1;

	if (ldata->icanon && !L_FLAG(tty, EXTPROC))
		return READ_ONCE(ldata->canon_head) != ldata->read_tail;
	return READ_ONCE(ldata->commit_head) - ldata->read_tail >= amt;
}

void tty_audit_copy(struct tty_struct *tty, const unsigned char *from, size_t n)
{
	tty_audit_add_data(tty, from, n);
}

// The plain copy: true when more remains.
bool copy_from_read_buf(struct tty_struct *tty, unsigned char **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n;
	bool is_eof;
	size_t head = READ_ONCE(ldata->commit_head);
	size_t tail = ldata->read_tail & (N_TTY_BUF_SIZE - 1);

	n = head - ldata->read_tail;
	if (n > N_TTY_BUF_SIZE - tail)
		n = N_TTY_BUF_SIZE - tail;
	if (n > *nr)
		n = *nr;
	if (!n)
		return false;

	unsigned char *from = n_tty_read_buf_addr(ldata, tail);
	memcpy(*kbp, from, n);
	tty_audit_copy(tty, from, n);
	is_eof = n == 1 && *from == CC(tty, VEOF);
	// What a program read with echo off (a password) does not stay in
	// the ring.
	if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
		memset(from, 0, n);
	barrier();
	WRITE_ONCE(ldata->read_tail, ldata->read_tail + n);
	if (L_FLAG(tty, EXTPROC) && ldata->icanon && is_eof && head == ldata->read_tail)
		return false;
	*kbp += n;
	*nr -= n;
	return head != ldata->read_tail;
}

size_t find_read_flag(struct n_tty_data *ldata, size_t from, size_t to)
{
	return find_next_bit(ldata->read_flags, to, from);
}

// The canonical copy: at most one line; true when more of it remains.
bool canon_copy_from_read_buf(struct tty_struct *tty, unsigned char **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, size, more, c;
	size_t eol;
	size_t tail, canon_head;
	int found = 0;

	if (!*nr)
		return false;

	canon_head = READ_ONCE(ldata->canon_head);
	n = *nr < canon_head - ldata->read_tail ? *nr : canon_head - ldata->read_tail;

	tail = ldata->read_tail & (N_TTY_BUF_SIZE - 1);
	size = tail + n < N_TTY_BUF_SIZE ? tail + n : N_TTY_BUF_SIZE;

	eol = find_read_flag(ldata, tail, size);
	more = n - (size - tail);
	if (eol == N_TTY_BUF_SIZE && more) {
		eol = find_read_flag(ldata, 0, more);
		found = eol != more;
	} else {
		found = eol != size;
	}

	n = eol - tail;
	if (n > N_TTY_BUF_SIZE)
		n += N_TTY_BUF_SIZE;
	c = n + size_t(found);

	if (!found || n_tty_read_buf(ldata, eol) != 0)
		n = c;

	// At most two pieces around the end of the ring.
	size_t first = n < N_TTY_BUF_SIZE - tail ? n : N_TTY_BUF_SIZE - tail;
	unsigned char *from = n_tty_read_buf_addr(ldata, tail);
	memcpy(*kbp, from, first);
	tty_audit_copy(tty, from, first);
	if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
		memset(from, 0, first);
	if (n > first) {
		from = ldata->read_buf;
		memcpy(*kbp + first, from, n - first);
		tty_audit_copy(tty, from, n - first);
		if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
			memset(from, 0, n - first);
	}
	*kbp += n;
	*nr -= n;

	if (found)
		clear_bit(eol, ldata->read_flags);
	barrier();
	WRITE_ONCE(ldata->read_tail, ldata->read_tail + c);

	if (found) {
		tty_audit_push();
		return false;
	}
	return ldata->read_tail != canon_head;
}

// A line that exactly filled the caller's buffer leaves no empty read
// behind for its end-of-file marker.
void canon_skip_eof(struct n_tty_data *ldata)
{
	size_t tail = ldata->read_tail;
	size_t canon_head = READ_ONCE(ldata->canon_head);
	if (tail == canon_head)
		return;
	size_t pos = tail & (N_TTY_BUF_SIZE - 1);
	if (!test_bit(pos, ldata->read_flags) || n_tty_read_buf(ldata, tail) != 0)
		return;
	clear_bit(pos, ldata->read_flags);
	barrier();
	WRITE_ONCE(ldata->read_tail, tail + 1);
}

size_t inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;
	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	// End-of-file markers are not input.
	while (((head - tail) & (N_TTY_BUF_SIZE - 1)) != 0) {
		if (test_bit(tail & (N_TTY_BUF_SIZE - 1), ldata->read_flags) && n_tty_read_buf(ldata, tail) == 0)
			nr--;
		tail++;
	}
	return nr;
}

// Output is blocked: the oldest echoes go, whole operations at a time,
// rather than let the receive side overwrite unprocessed ones.
size_t discard_old_echoes(struct n_tty_data *ldata, size_t tail)
{
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (n_tty_echo_buf(ldata, tail) == ECHO_OP_START) {
			if (n_tty_echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}
	return tail;
}

} // namespace

extern "C" {

int n_tty_do_output_char(unsigned char c, struct tty_struct *tty, int space)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int spaces;

	if (!space)
		return -1;

	switch (c) {
	case '\n':
		if (O_FLAG(tty, ONLRET))
			ldata->column = 0;
		if (O_FLAG(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, reinterpret_cast<const unsigned char *>("\r\n"), 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (O_FLAG(tty, ONOCR) && ldata->column == 0)
			return 0;
		if (O_FLAG(tty, OCRNL)) {
			c = '\n';
			if (O_FLAG(tty, ONLRET))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - int(ldata->column & 7);
		if (O_FLAG(tty, TABDLY) == XTABS) {
			if (space < spaces)
				return -1;
			ldata->column += unsigned(spaces);
			tty->ops->write(tty, reinterpret_cast<const unsigned char *>("        "), spaces);
			return spaces;
		}
		ldata->column += unsigned(spaces);
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (O_FLAG(tty, OLCUC))
				c = (unsigned char)__toupper(c);
			if (!n_tty_is_continuation(c, tty))
				ldata->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}

size_t n_tty_process_echoes_locked(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	lock_held(&ldata->output_lock);
	int space, old_space;
	size_t tail;
	unsigned char c;

	old_space = space = int(tty_write_room(tty));

	tail = ldata->echo_tail;
	while ((ldata->echo_commit & (N_TTY_BUF_SIZE - 1)) != (tail & (N_TTY_BUF_SIZE - 1))) {
		c = n_tty_echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			unsigned char op;
			bool caret = false;

			// The operation may be only half queued yet.
			if (ldata->echo_commit - tail < 2)
				goto not_yet_stored;
			op = n_tty_echo_buf(ldata, tail + 1);

			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;
				if (ldata->echo_commit - tail < 3)
					goto not_yet_stored;
				num_chars = n_tty_echo_buf(ldata, tail + 2);
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);
				if (int(num_bs) > space)
					goto out;
				space -= int(num_bs);
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				if (space < 1)
					goto out;
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;
			default:
				caret = true;
				break;
			}
			if (caret) {
				if (space < 2)
					goto out;
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0100);
				ldata->column += 2;
				space -= 2;
				tail += 2;
			}
		} else {
			if (O_FLAG(tty, OPOST)) {
				int retval = n_tty_do_output_char(c, tty, space);
				if (retval < 0)
					goto out;
				space -= retval;
			} else {
				if (!space)
					goto out;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

out:
	tail = discard_old_echoes(ldata, tail);
not_yet_stored:
	ldata->echo_tail = tail;
	return size_t(old_space - space);
}

ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	const unsigned char *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	ssize_t retval = 0;
	ssize_t c;

	if (L_FLAG(tty, TOSTOP) && file->f_op->write_iter != redirected_tty_write) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);
	n_tty_process_echoes(tty);

	add_wait_queue(&tty->write_wait, &wait);
	for (;;) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (O_FLAG(tty, OPOST)) {
			while (nr > 0) {
				ssize_t num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= size_t(num);
				if (nr == 0)
					break;
				int r;
				{
					struct n_tty_data *ldata = ldata_of(tty);
					ovrin::mutex_guard g(ldata->output_lock);
					r = n_tty_do_output_char(*b, tty, int(tty_write_room(tty)));
				}
				if (r < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			struct n_tty_data *ldata = ldata_of(tty);
			while (nr > 0) {
				{
					ovrin::mutex_guard g(ldata->output_lock);
					c = tty->ops->write(tty, b, int(nr));
				}
				if (c < 0) {
					retval = c;
					goto break_out;
				}
				if (!c)
					break;
				b += c;
				nr -= size_t(c);
			}
		}
		if (!nr)
			break;
		if ((file->f_flags & O_NONBLOCK) || test_bit(TTYF_LDISC_CHANGING, &tty->flags)) {
			retval = -EAGAIN;
			break;
		}
		up_read(&tty->termios_rwsem);
		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		down_read(&tty->termios_rwsem);
	}
break_out:
	remove_wait_queue(&tty->write_wait, &wait);
	// A writer that left bytes behind hears of room by SIGIO.
	if (nr && tty->fasync)
		set_bit(TTYF_WRITE_WAKEUP, &tty->flags);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

ssize_t n_tty_read(struct tty_struct *tty, struct file *file, unsigned char *kbuf, size_t nr, void **cookie,
		   unsigned long)
{
	struct n_tty_data *ldata = ldata_of(tty);
	unsigned char *kb = kbuf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int minimum, time;
	ssize_t retval = 0;
	long timeout;
	bool packet;
	size_t tail;

	// A continuation: both locks are still held from the last call.
	if (*cookie) {
		if (ldata->icanon && !L_FLAG(tty, EXTPROC)) {
			if (!nr)
				canon_skip_eof(ldata);
			else if (canon_copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		} else {
			if (copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		}
		n_tty_kick_worker(tty);
		n_tty_check_unthrottle(tty);
		up_read(&tty->termios_rwsem);
		mutex_unlock(&ldata->atomic_read_lock);
		*cookie = nullptr;
		return kb - kbuf;
	}

	if (file->f_op->write_iter != redirected_tty_write) {
		retval = __tty_check_change(tty, SIGTTIN);
		if (retval < 0)
			return retval;
	}

	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}

	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = CC(tty, VMIN);
		if (minimum) {
			time = (HZ / 10) * CC(tty, VTIME);
		} else {
			timeout = (HZ / 10) * CC(tty, VTIME);
			minimum = 1;
		}
	}

	packet = tty->packet;
	tail = ldata->read_tail;

	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link && tty->link->ctrl_status) {
			unsigned char cs;
			if (kb != kbuf)
				break;
			{
				ovrin::spin_lock_irqsave_guard g(tty->link->ctrl_lock);
				cs = tty->link->ctrl_status;
				tty->link->ctrl_status = 0;
			}
			*kb++ = cs;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (test_bit(TTYF_OTHER_CLOSED, &tty->flags)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				if (test_bit(TTYF_HUPPING, &tty->flags))
					break;
				if (!timeout)
					break;
				if ((file->f_flags & O_NONBLOCK) || test_bit(TTYF_LDISC_CHANGING, &tty->flags)) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				up_read(&tty->termios_rwsem);
				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);
				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !L_FLAG(tty, EXTPROC)) {
			if (canon_copy_from_read_buf(tty, &kb, &nr))
				goto more_to_be_read;
		} else {
			if (packet && kb == kbuf) {
				*kb++ = 0; // data follows
				nr--;
			}
			if (copy_from_read_buf(tty, &kb, &nr) && kb - kbuf >= minimum)
				goto more_to_be_read;
		}

		n_tty_check_unthrottle(tty);

		if (kb - kbuf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (tail != ldata->read_tail)
		n_tty_kick_worker(tty);
	up_read(&tty->termios_rwsem);

	remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (kb - kbuf)
		retval = kb - kbuf;
	return retval;

more_to_be_read:
	// Both locks stay held for the caller's next call.
	remove_wait_queue(&tty->read_wait, &wait);
	*cookie = cookie;
	return kb - kbuf;
}

__poll_t n_tty_poll(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait)
{
	__poll_t mask = 0;

	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	if (input_available_p(tty, 1)) {
		mask |= EPOLLIN | EPOLLRDNORM;
	} else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, 1))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	if (tty->packet && tty->link && tty->link->ctrl_status)
		mask |= EPOLLPRI | EPOLLIN | EPOLLRDNORM;
	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags))
		mask |= EPOLLHUP;
	if (tty_hung_up_p(file))
		mask |= EPOLLHUP;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) && tty_chars_in_buffer(tty) < WAKEUP_CHARS &&
	    tty_write_room(tty) > 0)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

int n_tty_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int retval;

	switch (cmd) {
	case TIOCOUTQ:
		return put_user(tty_chars_in_buffer(tty), user_ptr<unsigned int>(arg));
	case TIOCINQ:
		down_write(&tty->termios_rwsem);
		if (L_FLAG(tty, ICANON) && !L_FLAG(tty, EXTPROC))
			retval = int(inq_canon(ldata));
		else
			retval = int(n_tty_read_cnt(ldata));
		up_write(&tty->termios_rwsem);
		return put_user(retval, user_ptr<unsigned int>(arg));
	default:
		return n_tty_ioctl_helper(tty, file, cmd, arg);
	}
}

} // extern "C"
