// An 8250 port on a register window of the test's own: the registers a
// test wants a UART to show (an all-ones window, a receiver that never
// runs dry, a transmit-empty interrupt that does not come again), every
// write logged, and the port's line as a tty port whose received
// characters and flags the test reads back.
#pragma once

#include "ovtest.h"
#include "../../../kernel/deferred.h"
#include "../../../../../drivers/tty/serial/8250/8250.h"

#include <ovrin/string.h>
#include <ovrin/tty_port.h>

namespace uart8250_fixture {

struct window {
	unsigned char reg[8]; // as the UART shows them (LCR, MCR, SCR, IER...)
	unsigned char dll, dlm;
	bool all_ones;	// no UART behind the window
	bool thre_once; // IIR shows THRI only for the first enable
	int thri_enables;
	unsigned int rx_left; // characters the receiver still has
	unsigned char rx_lsr; // error bits each received character carries
	char tx[4096];	      // what was written to THR
	unsigned int tx_len;
	unsigned int dl_writes; // divisor latch writes
	unsigned char lcr_writes[16];
	unsigned int nr_lcr_writes;
	unsigned char fcr_last;
	// The Altera FIFO UARTs' threshold registers (0x40 and 0x41), and a
	// FIFO above its threshold: the holding register not empty.
	unsigned char altr[2];
	bool altr_written;
	bool fifo_above_threshold;
};

inline window win;

inline unsigned int fake_in(struct uart_port *, int offset)
{
	window &w = win;
	if (w.all_ones)
		return 0xff;
	bool dlab = w.reg[UART_LCR] & UART_LCR_DLAB;
	switch (offset) {
	case UART_RX:
		if (dlab)
			return w.dll;
		if (w.rx_left) {
			w.rx_left--;
			return 'a' + w.rx_left % 26;
		}
		return 0;
	case UART_IER:
		return dlab ? w.dlm : w.reg[UART_IER];
	case UART_IIR:
		if ((w.reg[UART_IER] & UART_IER_THRI) && (!w.thre_once || w.thri_enables == 1))
			return 0xc2;
		return 0xc1;
	case UART_LSR:
		return (w.fifo_above_threshold ? 0 : UART_LSR_THRE | UART_LSR_TEMT) |
		       (w.rx_left ? UART_LSR_DR | w.rx_lsr : 0);
	case 0x40:
	case 0x41:
		return w.altr[offset - 0x40];
	case UART_MSR:
		return 0xb0;
	default:
		return w.reg[offset & 7];
	}
}

inline void fake_out(struct uart_port *, int offset, int value)
{
	window &w = win;
	unsigned char v = (unsigned char)value;
	bool dlab = w.reg[UART_LCR] & UART_LCR_DLAB;
	switch (offset) {
	case UART_TX:
		if (dlab) {
			w.dll = v;
			w.dl_writes++;
		} else if (w.tx_len < sizeof w.tx) {
			w.tx[w.tx_len++] = char(v);
		}
		return;
	case UART_IER:
		if (dlab) {
			w.dlm = v;
			return;
		}
		if ((v & UART_IER_THRI) && !(w.reg[UART_IER] & UART_IER_THRI))
			w.thri_enables++;
		w.reg[UART_IER] = v;
		return;
	case UART_FCR:
		w.fcr_last = v;
		return;
	case 0x40:
	case 0x41:
		w.altr[offset - 0x40] = v;
		w.altr_written = true;
		return;
	case UART_LCR:
		if (w.nr_lcr_writes < 16)
			w.lcr_writes[w.nr_lcr_writes++] = v;
		w.reg[UART_LCR] = v;
		return;
	default:
		w.reg[offset & 7] = v;
	}
}

// What the line's tty port was handed by the flip buffers' work.
struct received {
	unsigned char chars[1024];
	char flags[1024];
	unsigned int len;
	int calls;
};
inline received rx;

inline int rx_receive(struct tty_port *, const unsigned char *cp, const char *fp, size_t count)
{
	rx.calls++;
	for (size_t i = 0; i < count && rx.len < sizeof rx.chars; i++) {
		rx.chars[rx.len] = cp[i];
		rx.flags[rx.len] = fp ? fp[i] : TTY_NORMAL;
		rx.len++;
	}
	return int(count);
}

inline void rx_wakeup(struct tty_port *)
{
}

inline constinit const struct tty_port_client_operations rx_client = {
	.receive_buf = rx_receive,
	.write_wakeup = rx_wakeup,
};

inline int fake_setup_irq(struct uart_8250_port *)
{
	return 0;
}
inline void fake_release_irq(struct uart_8250_port *)
{
}
inline int timers_set_up;
inline void fake_setup_timer(struct uart_8250_port *)
{
	timers_set_up++;
}
inline constinit const struct uart_8250_ops fake_ops = {
	.setup_irq = fake_setup_irq,
	.release_irq = fake_release_irq,
	.setup_timer = fake_setup_timer,
};

inline struct uart_8250_port up;
inline struct uart_state state;
inline char xmit_page[UART_XMIT_SIZE];

// A 16550A on the fake window at 1843200 Hz, with its line's tty port and
// transmit ring, not opened.
inline struct uart_8250_port *make_port(unsigned int type = PORT_16550A)
{
	win = {};
	win.reg[UART_LCR] = 0x03;
	rx = {};
	timers_set_up = 0;
	up = {};
	state = {};
	serial8250_init_port(&up);
	up.port.type = type;
	up.port.iotype = UARTIO_NONE;
	up.port.flags = UARTF_FIXED_TYPE;
	up.port.uartclk = 1843200;
	up.port.line = 0;
	up.port.name = "ttyS-test";
	up.ops = &fake_ops;
	up.mcr_mask = 0xff;
	serial8250_set_defaults(&up);
	up.port.serial_in = fake_in;
	up.port.serial_out = fake_out;
	up.fcr = uart_config[type].fcr;
	tty_port_init(&state.port);
	state.port.client_ops = &rx_client;
	state.xmit.buf = xmit_page;
	up.port.state = &state;
	state.uart_port = &up.port;
	return &up;
}

inline void drop_port()
{
	rcu_test::run_workers();
	tty_port_destroy(&state.port);
}

// Puts text into the transmit ring.
inline void queue_tx(const char *s)
{
	while (*s) {
		state.xmit.buf[state.xmit.head] = *s++;
		state.xmit.head = (state.xmit.head + 1) & (UART_XMIT_SIZE - 1);
	}
}

} // namespace uart8250_fixture
