// DMA transfers of an 8250 port.  This system has no DMA engine whose
// channels a UART could use (no front end hands a port any), so a port
// given a DMA record is refused at start-up and runs on interrupts: these
// are the decisions the interrupt service asks of the DMA side.
#include "8250.h"

#include <ovrin/errno.h>

struct uart_8250_dma {
	unsigned char tx_running;
	unsigned char tx_err;
	unsigned char rx_running;
};

extern "C" {

int serial8250_request_dma(struct uart_8250_port *)
{
	return -ENODEV;
}

void serial8250_release_dma(struct uart_8250_port *p)
{
	if (p->dma)
		p->dma->tx_running = 0;
}

int serial8250_tx_dma(struct uart_8250_port *)
{
	return -EBUSY;
}

int serial8250_rx_dma(struct uart_8250_port *)
{
	return -EBUSY;
}

void serial8250_rx_dma_flush(struct uart_8250_port *p)
{
	if (p->dma)
		p->dma->rx_running = 0;
}

void serial8250_tx_dma_flush(struct uart_8250_port *p)
{
	if (p->dma)
		p->dma->tx_running = 0;
}

bool serial8250_rx_dma_decision(struct uart_8250_port *up, unsigned int iir)
{
	switch (iir & 0x3f) {
	case UART_IIR_RLSI:
	case UART_IIR_RX_TIMEOUT:
		serial8250_rx_dma_flush(up);
		return true;
	case UART_IIR_RDI:
		if (up->dma->rx_running) {
			serial8250_rx_dma_flush(up);
			return true;
		}
		[[fallthrough]];
	default:
		return serial8250_rx_dma(up) != 0;
	}
}

bool serial8250_tx_dma_failed(struct uart_8250_dma *dma)
{
	return dma->tx_err;
}

bool serial8250_tx_dma_running(struct uart_8250_port *up)
{
	return up->dma && up->dma->tx_running;
}

} // extern "C"
