// The serial core's terminal side: a UART driver's lines become a tty
// driver, each line's tty_port starts and stops the attached port, and the
// line's tty operations run the transmit ring, flow control and the modem
// lines.  Ports come and go under open lines through the state's reference
// count.
#include <asm/param.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/tty_driver.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/termios.h>

#include "serial_internal.h"

using serial_detail::port_locked;
using serial_detail::port_ref;

namespace {

struct uart_state *tty_state(struct tty_struct *tty)
{
	return static_cast<struct uart_state *>(tty->driver_data);
}

struct uart_state *port_state(struct tty_port *port)
{
	return container_of(port, struct uart_state, port);
}

void uart_circ_clear(struct circ_buf *circ)
{
	circ->head = circ->tail = 0;
}

// Transmission goes on unless the tty was stopped or CTS holds it.
void __uart_start(struct tty_struct *tty)
{
	struct uart_port *port = tty_state(tty)->uart_port;
	if (port && !tty->stopped && !port->hw_stopped)
		port->ops->start_tx(port);
}

void uart_start(struct tty_struct *tty)
{
	port_locked port(tty_state(tty));
	__uart_start(tty);
}

void uart_stop(struct tty_struct *tty)
{
	port_locked port(tty_state(tty));
	if (port)
		port->ops->stop_tx(port.get());
}

int uart_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	struct uart_state *state = tty_state(tty);
	if (WARN_ON(!state))
		return -EL3HLT;
	port_locked port(state);
	struct circ_buf *circ = &state->xmit;
	if (!circ->buf)
		return 0;
	int ret = 0;
	while (port && count > 0) {
		int c = CIRC_SPACE_TO_END(circ->head, circ->tail, UART_XMIT_SIZE);
		if (count < c)
			c = count;
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, size_t(c));
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= c;
		ret += c;
	}
	__uart_start(tty);
	return ret;
}

int uart_put_char(struct tty_struct *tty, unsigned char c)
{
	struct uart_state *state = tty_state(tty);
	port_locked port(state);
	struct circ_buf *circ = &state->xmit;
	if (!circ->buf)
		return 0;
	if (port && uart_circ_chars_free(circ) > 0) {
		circ->buf[circ->head] = char(c);
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		return 1;
	}
	return 0;
}

void uart_flush_chars(struct tty_struct *tty)
{
	uart_start(tty);
}

unsigned int uart_write_room(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	port_locked port(state);
	return unsigned(uart_circ_chars_free(&state->xmit));
}

unsigned int uart_chars_in_buffer(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	port_locked port(state);
	return unsigned(uart_circ_chars_pending(&state->xmit));
}

void uart_send_xchar(struct tty_struct *tty, char ch)
{
	port_ref port(tty_state(tty));
	if (!port)
		return;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port.get(), ch);
		return;
	}
	ovrin::spin_lock_irqsave_guard g(port->lock);
	port->x_char = (unsigned char)ch;
	if (ch)
		port->ops->start_tx(port.get());
}

// Input flow control: the driver hears of it when it handles some of it
// itself (or asked to be told); RTS and XON/XOFF do the rest.
void uart_flow(struct tty_struct *tty, bool stop)
{
	port_ref port(tty_state(tty));
	if (!port)
		return;
	u32 mask = UARTST_SYNC_FIFO;
	if (tty->termios.c_iflag & IXOFF)
		mask |= UARTST_AUTOXOFF;
	if (tty->termios.c_cflag & CRTSCTS)
		mask |= UARTST_AUTORTS;
	if (port->status & mask) {
		void (*hook)(struct uart_port *) = stop ? port->ops->throttle : port->ops->unthrottle;
		if (hook)
			hook(port.get());
		mask &= ~port->status;
	}
	if (mask & UARTST_AUTORTS)
		uart_update_mctrl(port.get(), stop ? 0 : TIOCM_RTS, stop ? TIOCM_RTS : 0);
	if (mask & UARTST_AUTOXOFF)
		uart_send_xchar(tty, char(tty->termios.c_cc[stop ? VSTOP : VSTART]));
}

void uart_throttle(struct tty_struct *tty)
{
	uart_flow(tty, true);
}

void uart_unthrottle(struct tty_struct *tty)
{
	uart_flow(tty, false);
}

int uart_tiocmget(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	ovrin::mutex_guard g(state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	int result = int(uport->mctrl);
	ovrin::spin_lock_irqsave_guard lock(uport->lock);
	result |= int(uport->ops->get_mctrl(uport));
	return result;
}

int uart_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	struct uart_state *state = tty_state(tty);
	ovrin::mutex_guard g(state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	uart_update_mctrl(uport, set, clear);
	return 0;
}

int uart_break_ctl(struct tty_struct *tty, int break_state)
{
	struct uart_state *state = tty_state(tty);
	ovrin::mutex_guard g(state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;
	if (uport->type != PORT_UNKNOWN && uport->ops->break_ctl)
		uport->ops->break_ctl(uport, break_state);
	return 0;
}

void uart_set_termios(struct tty_struct *tty, struct ktermios *old_termios)
{
	struct uart_state *state = tty_state(tty);
	ovrin::mutex_guard g(state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return;

	unsigned int cflag = tty->termios.c_cflag;
	if (old_termios) {
		unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
		bool sw_changed = false;
		if (uport->flags & UARTF_SOFT_FLOW) {
			iflag_mask |= IXANY | IXON | IXOFF;
			sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
				     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
		}
		// Nothing the hardware sees changed.
		if (cflag == old_termios->c_cflag && tty->termios.c_ispeed == old_termios->c_ispeed &&
		    tty->termios.c_ospeed == old_termios->c_ospeed &&
		    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
			return;
	}

	uart_change_speed(tty, state, old_termios);
	// The driver may have changed the settings.
	cflag = tty->termios.c_cflag;
	unsigned int old_baud = old_termios ? (old_termios->c_cflag & TTY_CBAUD) : 0;
	if (old_baud && !(cflag & TTY_CBAUD)) {
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	} else if (!old_baud && (cflag & TTY_CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		if (!(cflag & CRTSCTS) || !tty_throttled(tty))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}
}

void uart_set_ldisc(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	if (!tty_port_initialized(&state->port))
		return;
	ovrin::mutex_guard g(state->port.mutex);
	struct uart_port *uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, &tty->termios);
}

void uart_wait_until_sent(struct tty_struct *tty, int timeout)
{
	port_ref port(tty_state(tty));
	if (!port)
		return;
	if (port->type == PORT_UNKNOWN || port->fifosize == 0 || !port->ops->tx_empty)
		return;

	// The time of one character, roughly, from the time to drain a FIFO.
	long char_time = (long(port->timeout) - HZ / 50) / long(port->fifosize);
	char_time = char_time / 5;
	if (char_time < 1)
		char_time = 1;
	if (timeout && timeout < char_time)
		char_time = timeout;
	long limit = 2 * long(port->timeout);
	if (timeout == 0 || timeout > limit)
		timeout = int(limit);
	unsigned long expire = jiffies + unsigned(timeout);
	pr_debug("uart_wait_until_sent(%d), jiffies=%lu, expire=%lu...\n", port->line, jiffies, expire);

	while (!port->ops->tx_empty(port.get())) {
		msleep_interruptible(jiffies_to_msecs(unsigned(char_time)));
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
}

void uart_hangup(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	struct tty_port *port = &state->port;
	pr_debug("uart_hangup(%d)\n", tty->index);

	ovrin::mutex_guard g(port->mutex);
	struct uart_port *uport = uart_port_check(state);
	WARN(!uport, "hangup of detached port!\n");

	if (tty_port_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		{
			ovrin::spin_lock_irqsave_guard lock(port->lock);
			port->count = 0;
		}
		tty_port_set_active(port, false);
		tty_port_tty_set(port, nullptr);
		if (uport && !uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
	}
	// Also when the line never became active: an opener still waiting for
	// carrier must see the hangup now, not at the next carrier change.
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

int uart_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct uart_driver *drv = static_cast<struct uart_driver *>(driver->driver_state);
	struct uart_state *state = drv->state + tty->index;
	tty->driver_data = state;
	// The line's port even before a UART is attached, so that an open of
	// an empty line fails in activate with -ENXIO.
	return tty_port_install(&state->port, driver, tty);
}

int uart_open(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = tty_state(tty);
	int retval = tty_port_open(&state->port, tty, filp);
	return retval > 0 ? 0 : retval;
}

void uart_close(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = tty_state(tty);
	if (!state) {
		// The install failed: only the open's count is there to undo.
		struct uart_driver *drv = static_cast<struct uart_driver *>(tty->driver->driver_state);
		struct tty_port *port = &drv->state[tty->index].port;
		ovrin::spin_lock_irqsave_guard g(port->lock);
		--port->count;
		return;
	}
	pr_debug("uart_close(%d) called\n", tty->index);
	tty_port_close(tty->port, tty, filp);
}

// The hardware is brought up at the first open.  A type-0 port has no
// usable hardware: the open succeeds without waiting for carrier, and the
// tty reports I/O errors.
int uart_port_activate(struct tty_port *port, struct tty_struct *tty)
{
	struct uart_state *state = port_state(port);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || (uport->flags & UARTF_DEAD))
		return -ENXIO;
	port->low_latency = (uport->flags & UARTF_LOW_LATENCY) ? 1 : 0;
	int ret = uart_startup(tty, state, false);
	if (ret > 0)
		tty_port_set_active(port, true);
	return ret;
}

// At the last close.
void uart_tty_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = port_state(port);
	struct uart_port *uport = uart_port_check(state);
	if (WARN(!uport, "detached port still initialized!\n"))
		return;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		uport->ops->stop_rx(uport);
	}
	uart_port_shutdown(port);
	tty_port_set_suspended(port, false);
	char *buf;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		buf = state->xmit.buf;
		state->xmit.buf = nullptr;
	}
	free_page(reinterpret_cast<unsigned long>(buf));
	uart_change_pm(state, UART_PM_STATE_OFF);
}

int uart_carrier_raised(struct tty_port *port)
{
	port_ref uport(port_state(port));
	// A port removed under an open line cannot hold the open back.
	if (WARN_ON(!uport))
		return 1;
	unsigned int mctrl;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		if (uport->ops->enable_ms)
			uport->ops->enable_ms(uport.get());
		mctrl = uport->ops->get_mctrl(uport.get());
	}
	return (mctrl & TIOCM_CAR) ? 1 : 0;
}

void uart_dtr_rts(struct tty_port *port, int raise)
{
	port_ref uport(port_state(port));
	if (uport)
		uart_port_dtr_rts(uport.get(), raise);
}

// Powers the port on, installs the ring and starts the hardware.
int uart_port_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;
	if (uport->type == PORT_UNKNOWN)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		if (!state->xmit.buf) {
			state->xmit.buf = reinterpret_cast<char *>(page);
			uart_circ_clear(&state->xmit);
			page = 0;
		}
	}
	free_page(page);

	int retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (tty) {
			// The console's settings from before the first open carry over.
			if (uart_console(uport) && uport->cons->cflag) {
				tty->termios.c_cflag = unsigned(uport->cons->cflag);
				tty->termios.c_ispeed = uport->cons->ispeed;
				tty->termios.c_ospeed = uport->cons->ospeed;
				uport->cons->cflag = 0;
				uport->cons->ispeed = 0;
				uport->cons->ospeed = 0;
			}
			uart_change_speed(tty, state, nullptr);
			if (init_hw && (tty->termios.c_cflag & TTY_CBAUD))
				uart_port_dtr_rts(uport, true);
		}
	}
	// An administrator may open a port that fails to start, to
	// reconfigure it.
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;
	return retval;
}

} // namespace

extern "C" {

DEFINE_MUTEX(port_mutex);

constinit const struct tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
};

constinit const struct tty_operations uart_ops = {
	.install = uart_install,
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.get_serial = uart_get_info_user,
	.set_serial = uart_set_info_user,
	.proc_show = uart_proc_show,
};

struct uart_port *uart_port_ref(struct uart_state *state)
{
	if (atomic_inc_not_zero(&state->refcount))
		return state->uart_port;
	return nullptr;
}

void uart_port_deref(struct uart_port *uport)
{
	if (atomic_dec_and_test(&uport->state->refcount))
		wake_up(&uport->state->remove_wait);
}

void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	ovrin::spin_lock_irqsave_guard g(port->lock);
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	// Under RS485 the driver owns RTS.
	if (old != port->mctrl && !uart_rs485_enabled(port))
		port->ops->set_mctrl(port, port->mctrl);
}

void uart_port_dtr_rts(struct uart_port *uport, bool raise)
{
	if (raise)
		uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
}

void uart_flush_buffer(struct tty_struct *tty)
{
	struct uart_state *state = tty_state(tty);
	if (WARN_ON(!state))
		return;
	pr_debug("uart_flush_buffer(%d) called\n", tty->index);
	{
		port_locked port(state);
		if (!port)
			return;
		uart_circ_clear(&state->xmit);
		if (port->ops->flush_buffer)
			port->ops->flush_buffer(port.get());
	}
	tty_port_tty_wakeup(&state->port);
}

void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state)
{
	struct uart_port *port = uart_port_check(state);
	if (state->pm_state == pm_state)
		return;
	if (port && port->ops->pm)
		port->ops->pm(port, pm_state, state->pm_state);
	state->pm_state = pm_state;
}

void uart_change_speed(struct tty_struct *tty, struct uart_state *state, const struct ktermios *old_termios)
{
	struct uart_port *uport = uart_port_check(state);
	if (!tty || !uport || uport->type == PORT_UNKNOWN)
		return;
	struct ktermios *termios = &tty->termios;
	uport->ops->set_termios(uport, termios, old_termios);

	ovrin::spin_lock_irqsave_guard g(uport->lock);
	if (termios->c_cflag & CRTSCTS)
		uport->status |= UARTST_CTS_ENABLE;
	else
		uport->status &= ~UARTST_CTS_ENABLE;
	if (termios->c_cflag & TTY_CLOCAL)
		uport->status &= ~UARTST_DCD_ENABLE;
	else
		uport->status |= UARTST_DCD_ENABLE;

	int old_hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TIOCM_CTS);
	if (uport->hw_stopped != old_hw_stopped) {
		if (uport->hw_stopped)
			uport->ops->stop_tx(uport);
		else
			__uart_start(tty);
	}
}

int uart_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	if (tty_port_initialized(&state->port))
		return 0;
	int retval = uart_port_startup(tty, state, init_hw);
	if (tty) {
		// A line brought back up by re-detection or set-serial works
		// again for the files that have it open.
		if (retval)
			set_bit(TTYF_IO_ERROR, &tty->flags);
		else
			clear_bit(TTYF_IO_ERROR, &tty->flags);
	}
	return retval;
}

void uart_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = port_state(port);
	struct uart_port *uport = uart_port_check(state);
	// Modem-line waiters must not sleep on a port going down.
	wake_up_interruptible(&port->delta_msr_wait);
	if (uport) {
		uport->ops->shutdown(uport);
		synchronize_irq(uport->irq);
	}
}

void uart_shutdown(struct tty_struct *tty, struct uart_state *state)
{
	struct uart_port *uport = uart_port_check(state);
	struct tty_port *port = &state->port;

	if (tty)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	if (tty_port_initialized(port)) {
		tty_port_set_initialized(port, false);
		if (uport) {
			// The console keeps the line's settings for the next open.
			if (uart_console(uport) && tty) {
				uport->cons->cflag = int(tty->termios.c_cflag);
				uport->cons->ispeed = tty->termios.c_ispeed;
				uport->cons->ospeed = tty->termios.c_ospeed;
			}
			if (!tty || (tty->termios.c_cflag & TTY_HUPCL))
				uart_port_dtr_rts(uport, false);
			uart_port_shutdown(port);
		}
	}
	tty_port_set_suspended(port, false);

	char *buf;
	{
		port_locked locked(state);
		buf = state->xmit.buf;
		state->xmit.buf = nullptr;
	}
	free_page(reinterpret_cast<unsigned long>(buf));
}

} // extern "C"
