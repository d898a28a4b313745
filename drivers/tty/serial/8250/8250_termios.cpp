// The 8250 port's line settings (line control, divisor, FIFO trigger, flow
// control, status masks), its clock changes, the software RS485 direction
// control and the system console's polled output.
#include "8250.h"

#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/bitops.h>
#include <ovrin/mutex.h>
#include <ovrin/nmi.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/tty.h>
#include <uapi/ovrin/termios.h>

namespace {

unsigned char serial8250_compute_lcr(struct uart_8250_port *up, tcflag_t c_cflag)
{
	unsigned char cval;
	switch (c_cflag & CSIZE) {
	case CS5:
		cval = UART_LCR_WLEN5;
		break;
	case CS6:
		cval = UART_LCR_WLEN6;
		break;
	case CS7:
		cval = UART_LCR_WLEN7;
		break;
	default:
		cval = UART_LCR_WLEN8;
		break;
	}
	if (c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (c_cflag & PARENB)
		cval |= UART_LCR_PARITY;
	if (!(c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;
	return cval;
}

enum hrtimer_restart serial8250_em485_handle_start_tx(struct hrtimer *t)
{
	struct uart_8250_em485 *em485 = container_of(t, struct uart_8250_em485, start_tx_timer);
	struct uart_8250_port *p = em485->port;
	ovrin::spin_lock_irqsave_guard lock(p->port.lock);
	if (em485->active_timer == &em485->start_tx_timer) {
		em485->active_timer = nullptr;
		serial8250_start_tx_now(p);
	}
	return HRTIMER_NORESTART;
}

enum hrtimer_restart serial8250_em485_handle_stop_tx(struct hrtimer *t)
{
	struct uart_8250_em485 *em485 = container_of(t, struct uart_8250_em485, stop_tx_timer);
	struct uart_8250_port *p = em485->port;
	ovrin::spin_lock_irqsave_guard lock(p->port.lock);
	if (em485->active_timer == &em485->stop_tx_timer) {
		p->rs485_stop_tx(p);
		em485->active_timer = nullptr;
		em485->tx_stopped = true;
	}
	return HRTIMER_NORESTART;
}

void start_hrtimer_ms(struct hrtimer *hrt, unsigned long msec)
{
	hrtimer_start(hrt, ms_to_ktime(msec), HRTIMER_MODE_REL);
}

} // namespace

extern "C" {

unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	unsigned int tolerance = port->uartclk / 100;
	unsigned int min, max;
	if (port->flags & UARTF_HIGH_SPEED_DIV) {
		min = port->uartclk / 16 / 0xffff / 2;
		max = (port->uartclk + tolerance) / 4;
	} else {
		min = port->uartclk / 16 / 0xffff;
		max = (port->uartclk + tolerance) / 16;
	}
	return uart_get_baud_rate(port, termios, old, min, max);
}

unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int quot;
	if (port->get_divisor)
		return port->get_divisor(port, baud, frac);
	if ((port->flags & UARTF_HIGH_SPEED_DIV) && baud == port->uartclk / 4)
		quot = 0x8001;
	else if ((port->flags & UARTF_HIGH_SPEED_DIV) && baud == port->uartclk / 8)
		quot = 0x8002;
	else if (port->type == PORT_NUVOTON)
		quot = (port->uartclk + (16 * baud + 2) / 2) / (16 * baud + 2) - 2;
	else
		quot = uart_get_divisor(port, baud);
	if ((up->bugs & UBUG_QUOT) && (quot & 0xff) == 0)
		quot++;
	return quot;
}

void serial8250_do_set_divisor(struct uart_port *port, unsigned int, unsigned int quot, unsigned int)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (up->capabilities & UCAP_NATSEMI)
		serial_out(up, UART_LCR, 0xe0);
	else
		serial_out(up, UART_LCR, up->lcr | UART_LCR_DLAB);
	serial_dl_write(up, quot);
}

void serial8250_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac)
{
	if (port->set_divisor)
		port->set_divisor(port, baud, quot, quot_frac);
	else
		serial8250_do_set_divisor(port, baud, quot, quot_frac);
}

void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->capabilities & UCAP_MINI) {
		termios->c_cflag &= ~CMSPAR;
		if ((termios->c_cflag & CSIZE) == CS5 || (termios->c_cflag & CSIZE) == CS6)
			termios->c_cflag = (termios->c_cflag & ~CSIZE) | CS7;
		termios->c_cflag &= ~(CSTOPB | PARENB | PARODD);
	}
	unsigned char cval = serial8250_compute_lcr(up, termios->c_cflag);
	unsigned int baud = serial8250_get_baud_rate(port, termios, old);
	unsigned int frac = 0;
	unsigned int quot = serial8250_get_divisor(port, baud, &frac);

	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		up->lcr = cval;
		if ((up->capabilities & UCAP_FIFO) && port->fifosize > 1 && baud < 2400 && !up->dma)
			up->fcr &= ~UART_FCR_R_TRIG_MASK;
		if (up->capabilities & UCAP_AFE) {
			up->mcr &= ~UART_MCR_AFE;
			if (termios->c_cflag & CRTSCTS)
				up->mcr |= UART_MCR_AFE;
		}

		uart_update_timeout(port, termios->c_cflag, baud);

		port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
		if (termios->c_iflag & INPCK)
			port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
		if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
			port->read_status_mask |= UART_LSR_BI;

		port->ignore_status_mask = 0;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
		if (termios->c_iflag & IGNBRK) {
			port->ignore_status_mask |= UART_LSR_BI;
			if (termios->c_iflag & IGNPAR)
				port->ignore_status_mask |= UART_LSR_OE;
		}
		if (!(termios->c_cflag & CREAD))
			port->ignore_status_mask |= UART_LSR_DR;

		up->ier &= ~UART_IER_MSI;
		if (!(up->bugs & UBUG_NOMSR) && UART_ENABLE_MS(port, termios->c_cflag))
			up->ier |= UART_IER_MSI;
		if (up->capabilities & UCAP_UUE)
			up->ier |= UART_IER_UUE;
		if (up->capabilities & UCAP_RTOIE)
			up->ier |= UART_IER_RTOIE;
		serial_out(up, UART_IER, up->ier);

		if (up->capabilities & UCAP_EFR) {
			unsigned char efr = (termios->c_cflag & CRTSCTS) ? UART_EFR_CTS : 0;
			serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
			serial_out(up, (port->flags & UARTF_EFR_AT_REG9) ? 9 : UART_EFR, efr);
		}

		serial8250_set_divisor(port, baud, quot, frac);
		if (port->type == PORT_16750)
			serial_out(up, UART_FCR, up->fcr);
		serial_out(up, UART_LCR, up->lcr);
		if (port->type != PORT_16750) {
			if (up->fcr & UART_FCR_ENABLE_FIFO)
				serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
			serial_out(up, UART_FCR, up->fcr);
		}
		serial8250_set_mctrl(port, port->mctrl);
	}
	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

void serial8250_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

__cold void serial8250_update_uartclk(struct uart_port *port, unsigned int uartclk)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	struct tty_port *tport = &port->state->port;
	struct tty_struct *tty = tty_port_tty_get(tport);
	if (!tty) {
		ovrin::mutex_guard g(tport->mutex);
		port->uartclk = uartclk;
		return;
	}
	down_write(&tty->termios_rwsem);
	mutex_lock(&tport->mutex);
	if (port->uartclk != uartclk) {
		port->uartclk = uartclk;
		if (test_bit(PORTF_INITIALIZED, &tport->iflags)) {
			struct ktermios *termios = &tty->termios;
			unsigned int baud = serial8250_get_baud_rate(port, termios, nullptr);
			unsigned int frac = 0;
			unsigned int quot = serial8250_get_divisor(port, baud, &frac);
			ovrin::spin_lock_irqsave_guard lock(port->lock);
			uart_update_timeout(port, termios->c_cflag, baud);
			serial8250_set_divisor(port, baud, quot, frac);
			serial_out(up, UART_LCR, up->lcr);
		}
	}
	mutex_unlock(&tport->mutex);
	up_write(&tty->termios_rwsem);
	tty_kref_put(tty);
}

// RS485 direction control in software.

void serial8250_em485_start_tx(struct uart_8250_port *up)
{
	unsigned char mcr = u8(serial_in(up, UART_MCR));
	if (!(up->port.rs485.flags & SER_RS485_RX_DURING_TX))
		serial8250_stop_rx(&up->port);
	if (up->port.rs485.flags & SER_RS485_RTS_ON_SEND)
		mcr |= UART_MCR_RTS;
	else
		mcr &= ~UART_MCR_RTS;
	serial_out(up, UART_MCR, mcr);
}

void serial8250_em485_stop_tx(struct uart_8250_port *p)
{
	unsigned char mcr = u8(serial_in(p, UART_MCR));
	if (p->port.rs485.flags & SER_RS485_RTS_AFTER_SEND)
		mcr |= UART_MCR_RTS;
	else
		mcr &= ~UART_MCR_RTS;
	serial_out(p, UART_MCR, mcr);
	// The echo of what we sent is not input.
	if (!(p->port.rs485.flags & SER_RS485_RX_DURING_TX)) {
		serial8250_clear_and_reinit_fifos(p);
		p->ier |= UART_IER_RLSI | UART_IER_RDI;
		serial_out(p, UART_IER, p->ier);
	}
}

__cold void serial8250_em485_destroy(struct uart_8250_port *p)
{
	if (!p->em485)
		return;
	hrtimer_cancel(&p->em485->start_tx_timer);
	hrtimer_cancel(&p->em485->stop_tx_timer);
	kfree(p->em485);
	p->em485 = nullptr;
}

__cold int serial8250_em485_config(struct uart_port *port, struct serial_rs485 *rs485)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	// Exactly one of the two RTS levels must be chosen.
	if (!!(rs485->flags & SER_RS485_RTS_ON_SEND) == !!(rs485->flags & SER_RS485_RTS_AFTER_SEND)) {
		rs485->flags |= SER_RS485_RTS_ON_SEND;
		rs485->flags &= ~SER_RS485_RTS_AFTER_SEND;
	}
	if (!(rs485->flags & SER_RS485_ENABLED)) {
		serial8250_em485_destroy(up);
		return 0;
	}
	if (!up->em485) {
		auto *em485 = static_cast<struct uart_8250_em485 *>(kzalloc(sizeof *up->em485, GFP_ATOMIC));
		if (!em485)
			return -ENOMEM;
		hrtimer_init(&em485->stop_tx_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		hrtimer_init(&em485->start_tx_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		em485->stop_tx_timer.function = serial8250_em485_handle_stop_tx;
		em485->start_tx_timer.function = serial8250_em485_handle_start_tx;
		em485->port = up;
		em485->active_timer = nullptr;
		em485->tx_stopped = true;
		up->em485 = em485;
	}
	if (up->em485->tx_stopped)
		up->rs485_stop_tx(up);
	return 0;
}

// From start_tx with RS485 enabled: false when the start waits for the
// delay before sending.
bool serial8250_em485_begin_tx(struct uart_8250_port *up)
{
	struct uart_8250_em485 *em485 = up->em485;
	if (em485->active_timer == &em485->start_tx_timer)
		return false;
	if (em485->active_timer == &em485->stop_tx_timer)
		hrtimer_try_to_cancel(&em485->stop_tx_timer);
	em485->active_timer = nullptr;
	if (em485->tx_stopped) {
		em485->tx_stopped = false;
		up->rs485_start_tx(up);
		if (up->port.rs485.delay_rts_before_send > 0) {
			em485->active_timer = &em485->start_tx_timer;
			start_hrtimer_ms(&em485->start_tx_timer, up->port.rs485.delay_rts_before_send);
			return false;
		}
	}
	return true;
}

// Once the shift register is empty: back to receiving, now or after the
// delay after sending.
void serial8250_em485_finish_tx(struct uart_8250_port *p)
{
	struct uart_8250_em485 *em485 = p->em485;
	if (p->port.rs485.delay_rts_after_send > 0) {
		em485->active_timer = &em485->stop_tx_timer;
		start_hrtimer_ms(&em485->stop_tx_timer, p->port.rs485.delay_rts_after_send);
	} else {
		p->rs485_stop_tx(p);
		em485->active_timer = nullptr;
		em485->tx_stopped = true;
	}
}

// Console output.

void serial8250_wait_for_xmitr(struct uart_8250_port *up, int bits)
{
	unsigned int tmout = 10000;
	for (;;) {
		unsigned int status = unsigned(serial_in(up, UART_LSR));
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		if ((status & unsigned(bits)) == unsigned(bits))
			break;
		if (--tmout == 0)
			break;
		udelay(1);
		touch_softlockup_watchdog();
	}
	if (up->port.flags & UARTF_CONS_FLOW) {
		for (tmout = 1000000; tmout; tmout--) {
			unsigned int msr = unsigned(serial_in(up, UART_MSR));
			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			touch_softlockup_watchdog();
		}
	}
}

void serial8250_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	serial8250_wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, ch);
}

namespace {

// The UART lost power (its scratch register forgot the canary): program
// the console's line again before printing.
__cold void serial8250_console_restore(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct ktermios termios = {};
	termios.c_cflag = tcflag_t(port->cons->cflag);
	termios.c_ispeed = port->cons->ispeed;
	termios.c_ospeed = port->cons->ospeed;
	if (!port->cons->cflag && port->state && port->state->port.tty) {
		termios.c_cflag = port->state->port.tty->termios.c_cflag;
		termios.c_ispeed = port->state->port.tty->termios.c_ispeed;
		termios.c_ospeed = port->state->port.tty->termios.c_ospeed;
	}
	unsigned int baud = serial8250_get_baud_rate(port, &termios, nullptr);
	unsigned int frac = 0;
	unsigned int quot = serial8250_get_divisor(port, baud, &frac);
	serial8250_set_divisor(port, baud, quot, frac);
	serial_out(up, UART_LCR, up->lcr);
	serial_out(up, UART_MCR, up->mcr | UART_MCR_DTR | UART_MCR_RTS);
}

void console_putchar(struct uart_port *port, unsigned char ch)
{
	serial8250_console_putchar(port, ch);
}

} // namespace

void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count)
{
	struct uart_8250_em485 *em485 = up->em485;
	struct uart_port *port = &up->port;
	touch_softlockup_watchdog();
	ovrin::spin_lock_irqsave_guard lock(port->lock);

	unsigned int ier = unsigned(serial_in(up, UART_IER));
	serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);

	if (up->canary && up->canary != serial_in(up, UART_SCR)) {
		serial8250_console_restore(up);
		up->canary = 0;
	}
	if (em485) {
		if (em485->tx_stopped)
			up->rs485_start_tx(up);
		mdelay(port->rs485.delay_rts_before_send);
	}

	uart_console_write(port, s, count, console_putchar);

	serial8250_wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);

	if (em485) {
		mdelay(port->rs485.delay_rts_after_send);
		if (em485->tx_stopped)
			up->rs485_stop_tx(up);
	}
	serial_out(up, UART_IER, int(ier));
	if (up->msr_saved_flags)
		serial8250_modem_status(up);
}

int serial8250_console_setup(struct uart_port *port, char *options, bool probe)
{
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	if (!port->iobase && !port->membase)
		return -ENODEV;
	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else if (probe) {
		// Continue at the speed the boot loader left.
		struct uart_8250_port *up = up_to_u8250p(port);
		unsigned char lcr = u8(serial_in(up, UART_LCR));
		serial_out(up, UART_LCR, lcr | UART_LCR_DLAB);
		unsigned int quot = unsigned(serial_in(up, UART_DLL)) & 0xff;
		quot |= (unsigned(serial_in(up, UART_DLM)) & 0xff) << 8;
		serial_out(up, UART_LCR, lcr);
		// A latch that reads 0 would divide by zero: keep 9600 then.
		if (quot)
			baud = int((port->uartclk / 16) / quot);
	}
	// The boot loader's UART, taken before its clock is known: it keeps
	// the line as the boot loader set it (no rate can be computed).
	if (!port->uartclk)
		return 0;
	return uart_set_options(port, port->cons, baud, parity, bits, flow);
}

__cold int serial8250_console_exit(struct uart_port *)
{
	return 0;
}

} // extern "C"
