// What hardware drivers call from their line-settings, receive, transmit
// and modem-status paths: baud rate, divisor and drain time-out, received
// characters with their flags, carrier and CTS changes, writer wake-ups,
// and the break and SysRq handling of a console line.
#include <asm/param.h>
#include <ovrin/bug.h>
#include <ovrin/jiffies.h>
#include <ovrin/sysrq.h>
#include <ovrin/tty_ldisc.h>
#include <uapi/ovrin/termios.h>

#include "serial_internal.h"

namespace {

// The rate a termios 38400 stands for, from the port's speed field.
unsigned int uart_alt_baud(const struct uart_port *port)
{
	switch (port->flags & UARTF_SPD_MASK) {
	case UARTF_SPD_HI:
		return 57600;
	case UARTF_SPD_VHI:
		return 115200;
	case UARTF_SPD_SHI:
		return 230400;
	case UARTF_SPD_WARP:
		return 460800;
	default:
		return 38400;
	}
}

} // namespace

extern "C" {

void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;
	switch (cflag & CSIZE) {
	case CS5:
		bits = 7;
		break;
	case CS6:
		bits = 8;
		break;
	case CS7:
		bits = 9;
		break;
	default:
		bits = 10;
		break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	// A rate of 0 never reaches a driver from the core; keep a caller's
	// mistake from dividing by it.
	if (!baud)
		baud = 9600;
	port->timeout = (HZ * bits * port->fifosize) / baud + HZ / 50;
}

unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max)
{
	unsigned int altbaud = uart_alt_baud(port);
	bool hung_up = false;

	for (int pass = 0; pass < 2; pass++) {
		unsigned int baud = tty_termios_baud_rate(termios);
		if (pass == 0 && baud == 38400)
			baud = altbaud;
		// 0 means hang up; the line runs at 9600 meanwhile.
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;

		// Out of range: fall back to the old rate, else the nearest limit.
		termios->c_cflag &= ~TTY_CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UARTF_SPD_MASK) == UARTF_SPD_CUST)
		return port->custom_divisor;
	// uart_get_baud_rate gives 0 when no rate fits: no divisor then.
	if (!baud)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag)
{
	struct tty_port *tport = &port->state->port;
	if ((status & port->ignore_status_mask & ~overrun) == 0) {
		if (tty_insert_flip_char(tport, (unsigned char)ch, char(flag)) == 0)
			++port->icount.buf_overrun;
	}
	// The overrun lost a character after this one: report it as its own.
	if (status & ~port->ignore_status_mask & overrun) {
		if (tty_insert_flip_char(tport, 0, TTY_OVERRUN) == 0)
			++port->icount.buf_overrun;
	}
}

void uart_handle_dcd_change(struct uart_port *uport, bool active)
{
	struct tty_port *port = &uport->state->port;
	struct tty_struct *tty = port->tty;
	if (tty) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->dcd_change)
				ld->ops->dcd_change(tty, active);
			tty_ldisc_deref(ld);
		}
	}
	uport->icount.dcd++;
	if (uart_dcd_enabled(uport)) {
		if (active)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

void uart_handle_cts_change(struct uart_port *uport, bool active)
{
	uport->icount.cts++;
	if (!uart_softcts_mode(uport))
		return;
	if (uport->hw_stopped) {
		if (active) {
			uport->hw_stopped = 0;
			uport->ops->start_tx(uport);
			uart_write_wakeup(uport);
		}
	} else if (!active) {
		uport->hw_stopped = 1;
		uport->ops->stop_tx(uport);
	}
}

void uart_write_wakeup(struct uart_port *port)
{
	BUG_ON(!port->state);
	tty_port_tty_wakeup(&port->state->port);
}

void uart_xchar_out(struct uart_port *port, int offset)
{
	port->serial_out(port, offset, port->x_char);
	port->icount.tx++;
	port->x_char = 0;
}

int uart_handle_break(struct uart_port *port)
{
	struct uart_state *state = port->state;
	if (port->handle_break)
		port->handle_break(port);
	// On the console a break followed by a character is a SysRq request.
	if (port->has_sysrq && uart_console(port)) {
		if (!port->sysrq) {
			port->sysrq = jiffies + 5 * HZ;
			return 1;
		}
		port->sysrq = 0;
	}
	if (port->flags & UARTF_SAK)
		do_SAK(state->port.tty);
	return 0;
}

int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch)
{
	if (!port->has_sysrq || !port->sysrq)
		return 0;
	if (ch && time_before(jiffies, port->sysrq)) {
		if (sysrq_mask()) {
			port->sysrq_ch = ch;
			port->sysrq = 0;
			return 1;
		}
		if (uart_try_toggle_sysrq(port, ch))
			return 1;
	}
	port->sysrq = 0;
	return 0;
}

bool uart_try_toggle_sysrq(struct uart_port *, unsigned int)
{
	return false;
}

void uart_unlock_and_check_sysrq(struct uart_port *port)
{
	unsigned int ch = 0;
	if (port->has_sysrq) {
		ch = port->sysrq_ch;
		port->sysrq_ch = 0;
	}
	spin_unlock(&port->lock);
	if (ch)
		handle_sysrq(int(ch));
}

void uart_unlock_and_check_sysrq_irqrestore(struct uart_port *port, unsigned long flags)
{
	unsigned int ch = 0;
	if (port->has_sysrq) {
		ch = port->sysrq_ch;
		port->sysrq_ch = 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);
	if (ch)
		handle_sysrq(int(ch));
}

} // extern "C"
