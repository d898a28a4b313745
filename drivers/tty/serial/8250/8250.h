// The 8250 driver's own declarations: the type table, the receive-trigger
// attribute and the helpers its files share.
#pragma once

#include <ovrin/serial_8250.h>
#include <uapi/ovrin/termios.h>

struct attribute_group;

// One per interrupt line in use: the ports on it form a ring that the
// shared handler walks.
struct irq_info {
	struct hlist_node node;
	int irq;
	spinlock_t lock;
	struct list_head *head;
};

struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	unsigned char fcr;
	unsigned char rxtrig_bytes[4];
	unsigned int flags;
};

__BEGIN_DECLS
extern const struct serial8250_config uart_config[UART_NR_TYPES];
extern const struct attribute_group serial8250_dev_attr_group;
// Methods 2 and up reach the registers through memory.
bool serial8250_port_is_mmio(const struct uart_port *p);
// A register write followed by a read that makes sure it reached the UART.
void serial8250_out_sync(struct uart_8250_port *up, int offset, int value);
void serial8250_set_io_accessors(struct uart_port *port);
// Empty FIFO size, transmit load and capabilities come from the type's row.
void serial8250_fill_from_type(struct uart_8250_port *up);
// The legacy I/O-port window (multi-port boards' interrupt-control port).
void serial8250_io_outb(unsigned char value, unsigned long port);
unsigned char serial8250_io_inb(unsigned long port);
// Transmission now, bypassing the RS485 start sequence (its start timer).
void serial8250_start_tx_now(struct uart_8250_port *up);
// The RS485 start sequence: false while the start waits for its delay.
bool serial8250_em485_begin_tx(struct uart_8250_port *up);
void serial8250_em485_finish_tx(struct uart_8250_port *p);

// DMA transfers of a port that a front end gave an engine's channels.
int serial8250_request_dma(struct uart_8250_port *p);
void serial8250_release_dma(struct uart_8250_port *p);
int serial8250_tx_dma(struct uart_8250_port *p);
int serial8250_rx_dma(struct uart_8250_port *p);
void serial8250_rx_dma_flush(struct uart_8250_port *p);
void serial8250_tx_dma_flush(struct uart_8250_port *p);
// Whether the interrupt service reads received bytes by hand (true) or
// leaves them to a receive transfer.
bool serial8250_rx_dma_decision(struct uart_8250_port *up, unsigned int iir);
bool serial8250_tx_dma_failed(struct uart_8250_dma *dma);
bool serial8250_tx_dma_running(struct uart_8250_port *up);

int of_platform_serial_driver_init(void);
void of_platform_serial_driver_exit(void);
__END_DECLS

// Modem-status interrupts are wanted for carrier events, hardware flow
// control or a line that watches carrier.
#define UART_ENABLE_MS(port, cflag) (((port)->flags & UARTF_CD_EVENTS) || ((cflag)&CRTSCTS) || !((cflag)&CLOCAL))
