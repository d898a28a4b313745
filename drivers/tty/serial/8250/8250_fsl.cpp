// The Freescale 16550's interrupt handler: the extra character its UART
// delivers after a break is dropped, and an overrun can hold reception off
// for a while (the overrun back-off).
#include "8250.h"

#include <ovrin/jiffies.h>
#include <ovrin/spinlock.h>
#include <ovrin/workqueue.h>

extern "C" int fsl8250_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	unsigned int iir = unsigned(port->serial_in(port, UART_IIR));
	if (iir & UART_IIR_NO_INT) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}

	// The UART delivers a spurious character right after a break.
	if (up->lsr_saved_flags & UART_LSR_BI) {
		up->lsr_saved_flags &= ~UART_LSR_BI;
		port->serial_in(port, UART_RX);
		spin_unlock_irqrestore(&port->lock, flags);
		return 1;
	}

	u16 orig_lsr = u16(port->serial_in(port, UART_LSR));
	u16 lsr = orig_lsr;
	if ((lsr & (UART_LSR_DR | UART_LSR_BI)) && (up->ier & (UART_IER_RLSI | UART_IER_RDI)))
		lsr = serial8250_rx_chars(up, lsr);

	if ((orig_lsr & UART_LSR_OE) && up->overrun_backoff_time_ms > 0) {
		up->ier = u8(port->serial_in(port, UART_IER));
		if (up->ier & (UART_IER_RLSI | UART_IER_RDI))
			port->ops->stop_rx(port);
		else
			cancel_delayed_work(&up->overrun_backoff);
		schedule_delayed_work(&up->overrun_backoff, msecs_to_jiffies(up->overrun_backoff_time_ms));
	}

	serial8250_modem_status(up);
	if ((lsr & UART_LSR_THRE) && (up->ier & UART_IER_THRI))
		serial8250_tx_chars(up);

	up->lsr_saved_flags = orig_lsr;
	uart_unlock_and_check_sysrq_irqrestore(port, flags);
	return 1;
}
