// The default line discipline, input half: its per-tty state, settings
// changes, and the receive path that applies the input modes (translation,
// flow-control and signal characters, canonical editing with its echo),
// stores bytes in the 4096-byte read ring and throttles the driver when
// the ring fills.
#include <ovrin/bitmap.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <ovrin/vmalloc.h>
#include <uapi/ovrin/epoll.h>

#include "n_tty.h"
#include "tty_internal.h"

namespace {

struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return static_cast<struct n_tty_data *>(tty->disc_data);
}

void put_tty_queue(unsigned char c, struct n_tty_data *ldata)
{
	*n_tty_read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;
	ldata->erasing = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
}

// Echo buffer: the receive path appends, the echo writer consumes under
// output_lock.
void add_echo_byte(unsigned char c, struct n_tty_data *ldata)
{
	ldata->echo_buf[ldata->echo_head & (N_TTY_BUF_SIZE - 1)] = c;
	barrier();
	ldata->echo_head++;
}

void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

void echo_erase_tab(unsigned int num_chars, int after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, ldata);
}

void echo_char_raw(unsigned char c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

void echo_char(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (L_FLAG(tty, ECHOCTL) && iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t nr, old, echoed;
	size_t head = ldata->echo_head;

	ldata->echo_mark = head;
	old = ldata->echo_commit - ldata->echo_tail;
	// Written once a block of echo is pending, and again for each
	// further block.
	nr = head - ldata->echo_tail;
	if (nr < ECHO_COMMIT_WATERMARK || (nr % ECHO_BLOCK > old % ECHO_BLOCK))
		return;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = head;
	echoed = n_tty_process_echoes_locked(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	if ((!L_FLAG(tty, ECHO) && !L_FLAG(tty, ECHONL)) || ldata->echo_commit == ldata->echo_head)
		return;
	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_head;
	n_tty_process_echoes_locked(tty);
	mutex_unlock(&ldata->output_lock);
}

void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	// An incomplete canonical line never throttles: the reader could
	// never take it, and the line could never be ended.
	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;

	// tty_throttle_safe reports 1 when the request went stale between
	// announcing and acting (another caller changed the flow); only then
	// is it worth asking again.  0 means done.
	for (;;) {
		tty_set_flow_change(tty, TTY_THROTTLE_SAFE);
		if (N_TTY_BUF_SIZE - n_tty_read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		if (!tty_throttle_safe(tty))
			break;
	}
	tty_set_flow_change(tty, 0);
}

void n_tty_wake_readers(struct tty_struct *tty)
{
	tty_wake_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
}

void isig_send(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);
	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

void isig(int sig, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (L_FLAG(tty, NOFLSH)) {
		isig_send(sig, tty);
		return;
	}
	up_read(&tty->termios_rwsem);
	down_write(&tty->termios_rwsem);

	isig_send(sig, tty);
	mutex_lock(&ldata->output_lock);
	ldata->echo_head = ldata->echo_tail = 0;
	ldata->echo_mark = ldata->echo_commit = 0;
	mutex_unlock(&ldata->output_lock);
	tty_driver_flush_buffer(tty);
	reset_buffer_flags(ldata);
	if (tty->link)
		n_tty_packet_mode_flush(tty);

	up_write(&tty->termios_rwsem);
	down_read(&tty->termios_rwsem);
}

void n_tty_receive_break(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	if (I_FLAG(tty, IGNBRK))
		return;
	if (I_FLAG(tty, BRKINT)) {
		isig(SIGINT, tty);
		return;
	}
	if (I_FLAG(tty, PARMRK)) {
		put_tty_queue('\377', ldata);
		put_tty_queue('\0', ldata);
	}
	put_tty_queue('\0', ldata);
}

void n_tty_receive_overrun(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	ldata->num_overrun++;
	if (time_after(jiffies, ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		pr_warn("%s %s: %d input overrun(s)\n", tty_driver_name(tty), tty_name(tty), ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

void n_tty_receive_parity_error(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);
	if (I_FLAG(tty, INPCK)) {
		if (I_FLAG(tty, IGNPAR))
			return;
		if (I_FLAG(tty, PARMRK)) {
			put_tty_queue('\377', ldata);
			put_tty_queue('\0', ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue('\0', ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

void n_tty_receive_signal_char(struct tty_struct *tty, int signal, unsigned char c)
{
	isig(signal, tty);
	if (I_FLAG(tty, IXON))
		start_tty(tty);
	if (L_FLAG(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		n_tty_process_echoes(tty);
	}
}

// The line editor: ERASE, WERASE and KILL with the echo each asks for.
void eraser(unsigned char c, struct tty_struct *tty)
{
	enum { ERASE, WERASE, KILL } kill_type;
	struct n_tty_data *ldata = ldata_of(tty);
	size_t head;
	size_t cnt;
	int seen_alnums;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == CC(tty, VERASE))
		kill_type = ERASE;
	else if (c == CC(tty, VWERASE))
		kill_type = WERASE;
	else {
		if (!L_FLAG(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!L_FLAG(tty, ECHOK) || !L_FLAG(tty, ECHOKE) || !L_FLAG(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(CC(tty, VKILL), tty);
			if (L_FLAG(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (((ldata->read_head - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
		head = ldata->read_head;

		// Step back over one character: its continuation bytes first.
		do {
			head--;
			c = n_tty_read_buf(ldata, head);
		} while (n_tty_is_continuation(c, tty) && ((head - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)));

		// The line starts inside a multi-byte sequence: leave it.
		if (n_tty_is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			if (isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (L_FLAG(tty, ECHO)) {
			if (L_FLAG(tty, ECHOPRT)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(n_tty_read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !L_FLAG(tty, ECHOE)) {
				echo_char(CC(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;

				// The columns the tab took: count back to the
				// previous tab or the start of the line.
				while (((tail - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
					tail--;
					c = n_tty_read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (iscntrl(c)) {
						if (L_FLAG(tty, ECHOCTL))
							num_chars += 2;
					} else if (!n_tty_is_continuation(c, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (iscntrl(c) && L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!iscntrl(c) || L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && L_FLAG(tty, ECHO))
		finish_erasing(ldata);
}

void n_tty_end_line(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	set_bit(ldata->read_head & (N_TTY_BUF_SIZE - 1), ldata->read_flags);
	put_tty_queue(c, ldata);
	barrier();
	WRITE_ONCE(ldata->canon_head, ldata->read_head);
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	n_tty_wake_readers(tty);
}

// 1 when the next byte is to be taken literally.
int n_tty_receive_char_special(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, IXON)) {
		if (c == CC(tty, VSTART)) {
			start_tty(tty);
			n_tty_process_echoes(tty);
			return 0;
		}
		if (c == CC(tty, VSTOP)) {
			stop_tty(tty);
			return 0;
		}
	}

	if (L_FLAG(tty, ISIG)) {
		if (c == CC(tty, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return 0;
		} else if (c == CC(tty, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return 0;
		} else if (c == CC(tty, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return 0;
		}
	}

	if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		n_tty_process_echoes(tty);
	}

	if (c == '\r') {
		if (I_FLAG(tty, IGNCR))
			return 0;
		if (I_FLAG(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I_FLAG(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon) {
		if (c == CC(tty, VERASE) || c == CC(tty, VKILL) || (c == CC(tty, VWERASE) && L_FLAG(tty, IEXTEN))) {
			eraser(c, tty);
			commit_echoes(tty);
			return 0;
		}
		if (c == CC(tty, VLNEXT) && L_FLAG(tty, IEXTEN)) {
			ldata->lnext = 1;
			if (L_FLAG(tty, ECHO)) {
				finish_erasing(ldata);
				if (L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('^', ldata);
					echo_char_raw('\b', ldata);
					commit_echoes(tty);
				}
			}
			return 1;
		}
		if (c == CC(tty, VREPRINT) && L_FLAG(tty, ECHO) && L_FLAG(tty, IEXTEN)) {
			size_t tail = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(c, tty);
			echo_char_raw('\n', ldata);
			while (((tail - ldata->read_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
				echo_char(n_tty_read_buf(ldata, tail), tty);
				tail++;
			}
			commit_echoes(tty);
			return 0;
		}
		if (c == '\n') {
			if (L_FLAG(tty, ECHO) || L_FLAG(tty, ECHONL)) {
				echo_char_raw('\n', ldata);
				commit_echoes(tty);
			}
			n_tty_end_line(c, tty);
			return 0;
		}
		if (c == CC(tty, VEOF)) {
			c = 0;
			n_tty_end_line(c, tty);
			return 0;
		}
		if ((c == CC(tty, VEOL)) || (c == CC(tty, VEOL2) && L_FLAG(tty, IEXTEN))) {
			if (L_FLAG(tty, ECHO)) {
				if (ldata->canon_head == ldata->read_head)
					echo_set_canon_col(ldata);
				echo_char(c, tty);
				commit_echoes(tty);
			}
			if (c == 0xff && I_FLAG(tty, PARMRK))
				put_tty_queue(c, ldata);
			n_tty_end_line(c, tty);
			return 0;
		}
	}

	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		if (c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}
	if (c == 0xff && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
	return 0;
}

void n_tty_receive_char(struct tty_struct *tty, unsigned char c, bool with_parmrk)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		n_tty_process_echoes(tty);
	}
	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		if (ldata->canon_head == ldata->read_head)
			echo_set_canon_col(ldata);
		echo_char(c, tty);
		commit_echoes(tty);
	}
	if (with_parmrk && c == 0xff && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

void n_tty_receive_char_flagged(struct tty_struct *tty, unsigned char c, char flag)
{
	switch (flag) {
	case TTY_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_PARITY:
	case TTY_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		pr_err("%s %s: unknown flag %d\n", tty_driver_name(tty), tty_name(tty), flag);
		break;
	}
}

unsigned char preop(struct tty_struct *tty, unsigned char c)
{
	if (I_FLAG(tty, ISTRIP))
		c &= 0x7f;
	if (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN))
		c = (unsigned char)tolower(c);
	return c;
}

void n_tty_receive_char_lnext(struct tty_struct *tty, unsigned char c, char flag)
{
	struct n_tty_data *ldata = ldata_of(tty);
	ldata->lnext = 0;
	if (flag == TTY_NORMAL) {
		c = preop(tty, c);
		n_tty_receive_char(tty, c, true);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

void n_tty_receive_buf_real_raw(struct tty_struct *tty, const unsigned char *cp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, head;

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = size_t(count) < N_TTY_BUF_SIZE - head ? size_t(count) : N_TTY_BUF_SIZE - head;
	memcpy(n_tty_read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= int(n);

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = size_t(count) < N_TTY_BUF_SIZE - head ? size_t(count) : N_TTY_BUF_SIZE - head;
	memcpy(n_tty_read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

void n_tty_receive_buf_raw(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_NORMAL;
	while (count--) {
		if (fp)
			flag = *fp++;
		if (flag == TTY_NORMAL)
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

void n_tty_receive_buf_closing(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	char flag = TTY_NORMAL;
	while (count--) {
		if (fp)
			flag = *fp++;
		unsigned char c = *cp++;
		if (flag != TTY_NORMAL)
			continue;
		c = preop(tty, c);
		if (!I_FLAG(tty, IXON))
			continue;
		if (c == CC(tty, VSTOP)) {
			stop_tty(tty);
		} else if (c == CC(tty, VSTART)) {
			start_tty(tty);
			n_tty_process_echoes(tty);
		} else if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXANY) && c != CC(tty, VINTR) &&
			   c != CC(tty, VQUIT) && c != CC(tty, VSUSP)) {
			start_tty(tty);
			n_tty_process_echoes(tty);
		}
	}
}

// The standard loop (per-byte transforms) and the fast one (none).
void n_tty_receive_buf_processed(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count,
				 bool preops)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		unsigned char c = *cp++;
		if (flag != TTY_NORMAL) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		if (preops) {
			c = preop(tty, c);
			if (L_FLAG(tty, EXTPROC)) {
				put_tty_queue(c, ldata);
				continue;
			}
		}
		if (!test_bit(c, ldata->char_map)) {
			n_tty_receive_char(tty, c, preops);
			continue;
		}
		if (n_tty_receive_char_special(tty, c) && count) {
			if (fp)
				flag = *fp++;
			n_tty_receive_char_lnext(tty, *cp++, flag);
			count--;
		}
	}
}

void __receive_buf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	bool preops = I_FLAG(tty, ISTRIP) || (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN));

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, count);
	} else if (ldata->raw || (L_FLAG(tty, EXTPROC) && !preops)) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !L_FLAG(tty, EXTPROC)) {
		n_tty_receive_buf_closing(tty, cp, fp, count);
	} else {
		if (ldata->lnext) {
			char flag = fp ? *fp++ : TTY_NORMAL;
			n_tty_receive_char_lnext(tty, *cp++, flag);
			count--;
		}
		n_tty_receive_buf_processed(tty, cp, fp, count, preops || I_FLAG(tty, PARMRK));
		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	if (ldata->icanon && !L_FLAG(tty, EXTPROC))
		return;

	barrier();
	WRITE_ONCE(ldata->commit_head, ldata->read_head);
	if (n_tty_read_cnt(ldata)) {
		kill_fasync(&tty->fasync, SIGIO, POLL_IN);
		n_tty_wake_readers(tty);
	}
}

int n_tty_receive_buf_common(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count, bool flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int room, n, rcvd = 0, overflow;

	down_read(&tty->termios_rwsem);
	do {
		size_t tail = READ_ONCE(ldata->read_tail);
		room = N_TTY_BUF_SIZE - int(ldata->read_head - tail);
		if (I_FLAG(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			ldata->no_room = flow && !room;
		} else {
			overflow = 0;
		}

		n = count < room ? count : room;
		if (!n)
			break;

		// A run of parity errors is dropped while overflowing.
		if (!overflow || !fp || *fp != TTY_PARITY)
			__receive_buf(tty, cp, fp, n);

		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	} while (!test_bit(TTYF_LDISC_CHANGING, &tty->flags));

	tty->receive_room = unsigned(room > 0 ? room : 0);

	if (tty_is_pty(tty)) {
		if (overflow) {
			tty_set_flow_change(tty, TTY_UNTHROTTLE_SAFE);
			tty_unthrottle_safe(tty);
			tty_set_flow_change(tty, 0);
		}
	} else {
		n_tty_check_throttle(tty);
	}
	up_read(&tty->termios_rwsem);
	return rcvd;
}

} // namespace

extern "C" {

void n_tty_kick_worker(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	if (ldata->no_room) {
		ldata->no_room = 0;
		static DEFINE_RATELIMIT_STATE(itty_rs, 5 * HZ, 10);
		static DEFINE_RATELIMIT_STATE(halted_rs, 5 * HZ, 10);
		if (tty->port->itty == nullptr && __ratelimit(&itty_rs))
			WARN(1, "scheduling with invalid itty\n");
		if (test_bit(TTYF_LDISC_HALTED, &tty->flags) && __ratelimit(&halted_rs))
			WARN(1, "scheduling buffer work for halted ldisc\n");
		tty_buffer_restart_work(tty->port);
	}
}

void n_tty_check_unthrottle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t stored;

	if (tty_is_pty(tty)) {
		if (n_tty_read_cnt(ldata) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		if (tty->link)
			tty_wakeup(tty->link);
		return;
	}

	// As with throttling: repeat only while the request goes stale (1),
	// stop once it is done (0).
	for (;;) {
		tty_set_flow_change(tty, TTY_UNTHROTTLE_SAFE);
		if (ldata->icanon && !L_FLAG(tty, EXTPROC))
			stored = ldata->canon_head - ldata->read_tail;
		else
			stored = ldata->commit_head - ldata->read_tail;
		if (stored > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		if (!tty_unthrottle_safe(tty))
			break;
	}
	tty_set_flow_change(tty, 0);
}

void n_tty_process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t echoed;

	if (ldata->echo_mark == ldata->echo_tail)
		return;
	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_mark;
	echoed = n_tty_process_echoes_locked(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	if (tty->link && tty->link->packet) {
		{
			ovrin::spin_lock_irqsave_guard g(tty->ctrl_lock);
			tty->ctrl_status |= 0x01;
		}
		wake_up_interruptible(&tty->link->read_wait);
	}
}

void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags(ldata_of(tty));
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

void n_tty_set_termios(struct tty_struct *tty, struct ktermios *old)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | EXTPROC)) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		if (!L_FLAG(tty, ICANON) || !n_tty_read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
		} else {
			set_bit((ldata->read_head - 1) & (N_TTY_BUF_SIZE - 1), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = (L_FLAG(tty, ICANON) != 0);

	if (I_FLAG(tty, ISTRIP) || I_FLAG(tty, IUCLC) || I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL) ||
	    I_FLAG(tty, INLCR) || L_FLAG(tty, ICANON) || I_FLAG(tty, IXON) || L_FLAG(tty, ISIG) || L_FLAG(tty, ECHO) ||
	    I_FLAG(tty, PARMRK)) {
		bitmap_zero(ldata->char_map, 256);
		if (I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL))
			set_bit('\r', ldata->char_map);
		if (I_FLAG(tty, INLCR))
			set_bit('\n', ldata->char_map);
		if (L_FLAG(tty, ICANON)) {
			set_bit(CC(tty, VERASE), ldata->char_map);
			set_bit(CC(tty, VKILL), ldata->char_map);
			set_bit(CC(tty, VEOF), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(CC(tty, VEOL), ldata->char_map);
			if (L_FLAG(tty, IEXTEN)) {
				set_bit(CC(tty, VWERASE), ldata->char_map);
				set_bit(CC(tty, VLNEXT), ldata->char_map);
				set_bit(CC(tty, VEOL2), ldata->char_map);
				if (L_FLAG(tty, ECHO))
					set_bit(CC(tty, VREPRINT), ldata->char_map);
			}
		}
		if (I_FLAG(tty, IXON)) {
			set_bit(CC(tty, VSTART), ldata->char_map);
			set_bit(CC(tty, VSTOP), ldata->char_map);
		}
		if (L_FLAG(tty, ISIG)) {
			set_bit(CC(tty, VINTR), ldata->char_map);
			set_bit(CC(tty, VQUIT), ldata->char_map);
			set_bit(CC(tty, VSUSP), ldata->char_map);
		}
		// A disabled control character is 0 and never matches.
		clear_bit(0, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((I_FLAG(tty, IGNBRK) || (!I_FLAG(tty, BRKINT) && !I_FLAG(tty, PARMRK))) &&
		    (I_FLAG(tty, IGNPAR) || !I_FLAG(tty, INPCK)) && (tty->driver->flags & TTYDRV_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}

	// With IXON gone a line stopped by VSTOP could never start again.
	if (!I_FLAG(tty, IXON) && old && (old->c_iflag & IXON) && !tty->flow_stopped) {
		start_tty(tty);
		n_tty_process_echoes(tty);
	}

	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata = static_cast<struct n_tty_data *>(vzalloc(sizeof(*ldata)));
	if (!ldata)
		return -ENOMEM;
	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);

	tty->disc_data = ldata;
	tty->closing = 0;
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

void n_tty_close(struct tty_struct *tty)
{
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	vfree(tty->disc_data);
	tty->disc_data = nullptr;
}

void n_tty_receive_buf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, false);
}

int n_tty_receive_buf2(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, true);
}

void n_tty_write_wakeup(struct tty_struct *tty)
{
	clear_bit(TTYF_WRITE_WAKEUP, &tty->flags);
	kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}

constinit struct tty_ldisc_ops n_tty_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.receive_buf2 = n_tty_receive_buf2,
};

void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
	ops->refcount = ops->flags = 0;
}

void n_tty_init(void)
{
	tty_register_ldisc(N_TTY, &n_tty_ops);
}

} // extern "C"
