// The 8250 port at run time: start-up and shut-down, the interrupt service
// that drains the receiver and feeds the transmitter, the modem lines,
// break and the operations table the serial core calls.
#include "8250.h"

#include <ovrin/export.h>
#include <ovrin/serial_mctrl_gpio.h>

#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/printk.h>
#include <ovrin/spinlock.h>
#include <ovrin/tty.h>
#include <ovrin/tty_port.h>
#include <uapi/ovrin/termios.h>

namespace {

// The pulse-per-second discipline wants carrier changes.
constexpr unsigned char N_PPS_LDISC = 18;

// A service pass reads at most this many characters.
constexpr unsigned int RX_BUDGET = 256;

// The Altera FIFO UARTs' transmit threshold: with the low-water mode on,
// the transmit-empty interrupt comes when the FIFO falls to the level in
// the second register, not when it is empty.
constexpr int UART_ALTR_AFR = 0x40;
constexpr int UART_ALTR_EN_TXFIFO_LW = 0x01;
constexpr int UART_ALTR_TX_LOW = 0x41;

bool altera_fifo_type(unsigned int type)
{
	return type >= PORT_ALTERA_FIFO32 && type <= PORT_ALTERA_FIFO128;
}

// At the threshold the holding register is not empty, so the ordinary
// service would not send: the transmit-empty interrupt is served first.
int serial8250_tx_threshold_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int iir = unsigned(serial_in(up, UART_IIR));
	if ((iir & UART_IIR_ID) == UART_IIR_THRI) {
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		serial8250_tx_chars(up);
	}
	iir = unsigned(serial_in(up, UART_IIR));
	return serial8250_handle_irq(port, iir);
}

unsigned char serial8250_TIOCM_to_MCR(unsigned int tiocm)
{
	unsigned char mcr = 0;
	if (tiocm & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (tiocm & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (tiocm & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (tiocm & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (tiocm & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;
	return mcr;
}

unsigned int serial8250_MSR_to_TIOCM(unsigned int msr)
{
	unsigned int r = 0;
	if (msr & UART_MSR_DCD)
		r |= TIOCM_CAR;
	if (msr & UART_MSR_RI)
		r |= TIOCM_RNG;
	if (msr & UART_MSR_DSR)
		r |= TIOCM_DSR;
	if (msr & UART_MSR_CTS)
		r |= TIOCM_CTS;
	return r;
}

bool serial8250_em485_enabled(struct uart_8250_port *up)
{
	return up->em485 && (up->port.rs485.flags & SER_RS485_ENABLED);
}

void serial8250_stop_rx_locked(struct uart_8250_port *up)
{
	up->ier &= ~(UART_IER_RLSI | UART_IER_RDI);
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

void __stop_tx(struct uart_8250_port *p)
{
	if (serial8250_em485_enabled(p)) {
		u16 lsr = serial_lsr_in(p);
		if ((lsr & UART_LSR_BOTH_EMPTY) != UART_LSR_BOTH_EMPTY)
			return;
		serial8250_em485_finish_tx(p);
	}
	if (p->ier & UART_IER_THRI) {
		p->ier &= ~UART_IER_THRI;
		serial_out(p, UART_IER, p->ier);
		serial8250_rpm_put_tx(p);
	}
}

void __do_stop_tx(struct uart_8250_port *up)
{
	__stop_tx(up);
	if (up->port.type == PORT_16C950) {
		up->acr |= 0x02;
		serial_out(up, UART_SCR, 0);
		serial_out(up, UART_LSR, up->acr);
	}
}

void __start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
		if (up->bugs & UBUG_TXEN) {
			u16 lsr = serial_lsr_in(up);
			if (lsr & UART_LSR_THRE)
				serial8250_tx_chars(up);
		}
	}
	if (port->type == PORT_16C950 && (up->acr & 0x02)) {
		up->acr &= ~0x02;
		serial_out(up, UART_SCR, 0);
		serial_out(up, UART_LSR, up->acr);
	}
}

void serial8250_out_MCR(struct uart_8250_port *up, int value)
{
	serial_out(up, UART_MCR, value);
}

void disable_ms(struct uart_8250_port *up)
{
	mctrl_gpio_disable_ms(up->gpios);
	up->ier &= ~UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

} // namespace

extern "C" {

void serial8250_rpm_get(struct uart_8250_port *)
{
}
void serial8250_rpm_put(struct uart_8250_port *)
{
}

void serial8250_rpm_get_tx(struct uart_8250_port *p)
{
	if (p->capabilities & UCAP_RPM)
		p->rpm_tx_active = 1;
}

void serial8250_rpm_put_tx(struct uart_8250_port *p)
{
	if (p->capabilities & UCAP_RPM)
		p->rpm_tx_active = 0;
}

int serial8250_do_startup(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	serial8250_fill_from_type(up);
	up->mcr = 0;
	if (port->iotype != up->cur_iotype)
		serial8250_set_io_accessors(port);

	if (port->type == PORT_16C950) {
		up->acr = 0;
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_SCR, 12);
		serial_out(up, UART_LSR, 0);
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}
	if (port->type == PORT_DA8XX) {
		serial_out(up, UART_IER, 0);
		serial_out(up, 12, 0);
		mdelay(10);
		serial_out(up, 12, 0x6001);
	}
	if (port->type == PORT_NUVOTON)
		serial_out(up, UART_SCR, 0xa0);

	// Nothing left over from before: no stale interrupt at enable.
	serial8250_clear_fifos(up);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);

	// A window that reads all ones holds no UART.
	if (!(port->flags & UARTF_BUGGY_UART) && serial_in(up, UART_LSR) == 0xff) {
		if (printk_ratelimit())
			pr_info("%s: LSR safety check engaged!\n", port->name);
		return -ENODEV;
	}

	if (port->type == PORT_16850) {
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		unsigned char fctr = u8(serial_in(up, UART_FCR)) & ~0x80;
		serial_out(up, 1, fctr | 0x30);
		serial_out(up, 0, 0x60);
		serial_out(up, 1, fctr | 0xb0);
		serial_out(up, 0, 0x60);
		serial_out(up, UART_LCR, 0);
	}

	if (altera_fifo_type(port->type) && port->fifosize > 1) {
		if (up->tx_loadsz < 2 || up->tx_loadsz > port->fifosize) {
			pr_err("TX FIFO Threshold errors, skipping\n");
		} else {
			serial_out(up, UART_ALTR_AFR, UART_ALTR_EN_TXFIFO_LW);
			serial_out(up, UART_ALTR_TX_LOW, int(port->fifosize - up->tx_loadsz));
			port->handle_irq = serial8250_tx_threshold_handle_irq;
		}
	}

	if (port->irq && (port->flags & UARTF_SHARE_IRQ))
		port->irqflags |= IRQREQ_SHARED;

	int retval = up->ops->setup_irq(up);
	if (retval)
		return retval;

	if (port->irq && !(port->flags & UARTF_NO_THRE_TEST)) {
		// Does the transmit-empty interrupt come again once re-enabled?
		if (port->irqflags & IRQREQ_SHARED)
			disable_irq_nosync(port->irq);
		unsigned char iir1, iir;
		{
			ovrin::spin_lock_irqsave_guard lock(port->lock);
			serial8250_wait_for_xmitr(up, UART_LSR_THRE);
			serial8250_out_sync(up, UART_IER, UART_IER_THRI);
			udelay(1);
			iir1 = u8(serial_in(up, UART_IIR));
			serial_out(up, UART_IER, 0);
			serial8250_out_sync(up, UART_IER, UART_IER_THRI);
			udelay(1);
			iir = u8(serial_in(up, UART_IIR));
			serial_out(up, UART_IER, 0);
		}
		if (port->irqflags & IRQREQ_SHARED)
			enable_irq(port->irq);
		if ((!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT)) || (port->flags & UARTF_BUG_THRE))
			up->bugs |= UBUG_THRE;
	}

	up->ops->setup_timer(up);

	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		if ((port->flags & UARTF_BOARD_CTRL) && !port->irq)
			port->mctrl |= TIOCM_OUT1;
		else if (port->irq)
			port->mctrl |= TIOCM_OUT2;
		serial8250_set_mctrl(port, port->mctrl);

		if (!(port->quirks & UQUIRK_NO_TXEN_TEST)) {
			// Does enabling the transmit interrupt raise it at once?
			serial_out(up, UART_IER, UART_IER_THRI);
			u16 lsr = u16(serial_in(up, UART_LSR));
			unsigned char iir = u8(serial_in(up, UART_IIR));
			serial_out(up, UART_IER, 0);
			if ((lsr & UART_LSR_TEMT) && (iir & UART_IIR_NO_INT)) {
				if (!(up->bugs & UBUG_TXEN)) {
					up->bugs |= UBUG_TXEN;
					pr_debug("%s: enabling bad tx status workarounds\n", port->name);
				}
			} else {
				up->bugs &= ~UBUG_TXEN;
			}
		}
	}

	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	if (up->dma) {
		const char *msg = nullptr;
		if (uart_console(port))
			msg = "forbid DMA for kernel console";
		else if (serial8250_request_dma(up))
			msg = "failed to request DMA";
		if (msg) {
			if (printk_ratelimit())
				pr_warn("%s: %s\n", port->name, msg);
			up->dma = nullptr;
		}
	}

	// Armed in the shadow; the line settings write it.
	up->ier = UART_IER_RLSI | UART_IER_RDI;

	if (port->flags & UARTF_BOARD_CTRL) {
		unsigned long icp = (port->iobase & 0xfe0) | 0x1f;
		serial8250_io_outb(0x80, icp);
		serial8250_io_inb(icp);
	}
	return 0;
}

int serial8250_startup(struct uart_port *port)
{
	if (port->startup)
		return port->startup(port);
	return serial8250_do_startup(port);
}

void serial8250_do_shutdown(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		up->ier = 0;
		serial_out(up, UART_IER, 0);
	}
	synchronize_irq(port->irq);
	if (up->dma)
		serial8250_release_dma(up);
	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		if (port->flags & UARTF_BOARD_CTRL) {
			serial8250_io_inb((port->iobase & 0xfe0) | 0x1f);
			port->mctrl |= TIOCM_OUT1;
		} else {
			port->mctrl &= ~TIOCM_OUT2;
		}
		serial8250_set_mctrl(port, port->mctrl);
	}
	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);
	serial_in(up, UART_RX);
	up->ops->release_irq(up);
}

void serial8250_shutdown(struct uart_port *port)
{
	if (port->shutdown)
		port->shutdown(port);
	else
		serial8250_do_shutdown(port);
}

void serial8250_read_char(struct uart_8250_port *up, u16 lsr)
{
	struct uart_port *port = &up->port;
	unsigned char ch = 0;
	char flag = TTY_NORMAL;

	if (lsr & UART_LSR_DR)
		ch = u8(serial_in(up, UART_RX));
	port->icount.rx++;

	lsr |= up->lsr_saved_flags;
	up->lsr_saved_flags = 0;

	if (lsr & UART_LSR_BRK_ERROR_BITS) {
		if (lsr & UART_LSR_BI) {
			lsr &= ~(UART_LSR_FE | UART_LSR_PE);
			port->icount.brk++;
			// A break that arms SysRq goes no further.
			if (uart_handle_break(port))
				return;
		} else if (lsr & UART_LSR_PE) {
			port->icount.parity++;
		} else if (lsr & UART_LSR_FE) {
			port->icount.frame++;
		}
		if (lsr & UART_LSR_OE)
			port->icount.overrun++;

		lsr &= u16(port->read_status_mask);
		if (lsr & UART_LSR_BI) {
			pr_debug("handling break\n");
			flag = TTY_BREAK;
		} else if (lsr & UART_LSR_PE) {
			flag = TTY_PARITY;
		} else if (lsr & UART_LSR_FE) {
			flag = TTY_FRAME;
		}
	}
	if (uart_handle_sysrq_char(port, ch))
		return;
	uart_insert_char(port, lsr, UART_LSR_OE, ch, flag);
}

u16 serial8250_rx_chars(struct uart_8250_port *up, u16 lsr)
{
	struct uart_port *port = &up->port;
	unsigned int max_count = RX_BUDGET;
	do {
		serial8250_read_char(up, lsr);
		if (--max_count == 0)
			break;
		lsr = u16(serial_in(up, UART_LSR));
	} while (lsr & (UART_LSR_DR | UART_LSR_BI));
	tty_flip_buffer_push(&port->state->port);
	return lsr;
}

void serial8250_tx_chars(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct circ_buf *xmit = &port->state->xmit;

	if (port->x_char) {
		uart_xchar_out(port, UART_TX);
		return;
	}
	if (uart_tx_stopped(port)) {
		serial8250_stop_tx(port);
		return;
	}
	if (uart_circ_empty(xmit)) {
		__stop_tx(up);
		return;
	}

	unsigned int count = up->tx_loadsz;
	do {
		serial_out(up, UART_TX, xmit->buf[xmit->tail]);
		if (up->bugs & UBUG_TXRACE)
			serial_in(up, UART_SCR);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
		if ((up->capabilities & UCAP_HFIFO) &&
		    (serial_in(up, UART_LSR) & UART_LSR_BOTH_EMPTY) != UART_LSR_BOTH_EMPTY)
			break;
		if ((up->capabilities & UCAP_MINI) && !(serial_in(up, UART_LSR) & UART_LSR_THRE))
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);

	if (uart_circ_empty(xmit) && !(up->capabilities & UCAP_RPM))
		__stop_tx(up);
}

unsigned int serial8250_modem_status(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned int status = unsigned(serial_in(up, UART_MSR));
	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if ((status & UART_MSR_ANY_DELTA) && (up->ier & UART_IER_MSI) && port->state) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(port, status & UART_MSR_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	return status;
}

int serial8250_handle_irq(struct uart_port *port, unsigned int iir)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	struct uart_8250_dma *dma = up->dma;
	bool skip_rx = false;
	unsigned long flags;

	if (iir & UART_IIR_NO_INT)
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	u16 status = serial_lsr_in(up);

	// A throttled receiver with hardware flow control leaves its data in
	// the FIFO: the far end is held off until we unthrottle.
	if (!(status & (UART_LSR_FIFOE | UART_LSR_BRK_ERROR_BITS)) &&
	    (port->status & (UARTST_AUTOCTS | UARTST_AUTORTS)) && !(port->read_status_mask & UART_LSR_DR))
		skip_rx = true;

	if ((status & (UART_LSR_DR | UART_LSR_BI)) && !skip_rx) {
		if (!dma || serial8250_rx_dma_decision(up, iir))
			status = serial8250_rx_chars(up, status);
	}
	serial8250_modem_status(up);
	if ((!dma || serial8250_tx_dma_failed(dma)) && (status & UART_LSR_THRE) && (up->ier & UART_IER_THRI))
		serial8250_tx_chars(up);

	uart_unlock_and_check_sysrq_irqrestore(port, flags);
	return 1;
}

int serial8250_default_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int iir = unsigned(serial_in(up, UART_IIR));
	return serial8250_handle_irq(port, iir);
}

unsigned int serial8250_tx_empty(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	ovrin::spin_lock_irqsave_guard lock(port->lock);
	if (serial8250_tx_dma_running(up))
		return 0;
	u16 lsr = serial_lsr_in(up);
	return (lsr & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY ? TIOCSER_TEMT : 0;
}

unsigned int serial8250_do_get_mctrl(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int mctrl = serial8250_MSR_to_TIOCM(serial8250_modem_status(up));
	// Lines on GPIOs have the last word.
	return mctrl_gpio_get(up->gpios, &mctrl);
}

unsigned int serial8250_get_mctrl(struct uart_port *port)
{
	if (port->get_mctrl)
		return port->get_mctrl(port);
	return serial8250_do_get_mctrl(port);
}

void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr = serial8250_TIOCM_to_MCR(mctrl);
	mcr = u8((mcr & up->mcr_mask) | up->mcr_force | up->mcr);
	serial8250_out_MCR(up, mcr);
	mctrl_gpio_set(up->gpios, mctrl);
}

void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	// The RS485 direction logic owns RTS while it is enabled.
	if (port->rs485.flags & SER_RS485_ENABLED)
		return;
	if (port->set_mctrl)
		port->set_mctrl(port, mctrl);
	else
		serial8250_do_set_mctrl(port, mctrl);
}

void serial8250_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	ovrin::spin_lock_irqsave_guard lock(port->lock);
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
}

void serial8250_stop_rx(struct uart_port *port)
{
	serial8250_stop_rx_locked(up_to_u8250p(port));
}

void serial8250_enable_ms(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (up->bugs & UBUG_NOMSR)
		return;
	mctrl_gpio_enable_ms(up->gpios);
	up->ier |= UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

void serial8250_stop_tx(struct uart_port *port)
{
	__do_stop_tx(up_to_u8250p(port));
}

void serial8250_start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	serial8250_rpm_get_tx(up);
	if (serial8250_em485_enabled(up)) {
		if (!serial8250_em485_begin_tx(up))
			return;
	}
	if (up->dma && !up->dma->tx_dma(up))
		return;
	__start_tx(port);
	// A polled port sends what the transmitter takes now; the poll timer
	// sends the rest.
	if (!port->irq) {
		struct circ_buf *xmit = &port->state->xmit;
		for (int n = 0; n < UART_XMIT_SIZE && !uart_circ_empty(xmit) && !uart_tx_stopped(port) &&
				(serial_in(up, UART_LSR) & UART_LSR_THRE);
		     n++)
			serial8250_tx_chars(up);
	}
}

void serial8250_start_tx_now(struct uart_8250_port *up)
{
	__start_tx(&up->port);
}

void serial8250_throttle(struct uart_port *port)
{
	if (port->throttle)
		port->throttle(port);
}

void serial8250_unthrottle(struct uart_port *port)
{
	if (port->unthrottle)
		port->unthrottle(port);
}

void serial8250_flush_buffer(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (up->dma)
		serial8250_tx_dma_flush(up);
}

__cold void serial8250_do_set_ldisc(struct uart_port *port, struct ktermios *termios)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (termios->c_line == N_PPS_LDISC) {
		port->flags |= UARTF_CD_EVENTS;
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		serial8250_enable_ms(port);
	} else {
		port->flags &= ~UARTF_CD_EVENTS;
		if (!UART_ENABLE_MS(port, termios->c_cflag)) {
			ovrin::spin_lock_irqsave_guard lock(port->lock);
			disable_ms(up);
		}
	}
}

__cold void serial8250_set_ldisc(struct uart_port *port, struct ktermios *termios)
{
	if (port->set_ldisc)
		port->set_ldisc(port, termios);
	else
		serial8250_do_set_ldisc(port, termios);
}

} // extern "C"

EXPORT_SYMBOL(serial8250_rpm_get);
EXPORT_SYMBOL(serial8250_rpm_put);
