// A UART driver for the tests: four lines ("ttyFX0".."ttyFX3", major 160)
// whose fake ports record what the serial core asks of the hardware and
// answer with a modem status, a start-up result and a transmitter state
// the test sets.  Lines are opened through the terminal core as a process
// would (tty_fixture's files).
#pragma once

#include "ovtest.h"
#include "../tty_fixture.h"

#include <ovrin/serial_core.h>
#include <ovrin/kdev_t.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace serial_fixture {

constexpr unsigned int UART_MAJOR = 160;
constexpr int NR = 4;

struct fake {
	struct uart_port port;
	unsigned int msr;	// what get_mctrl answers (TIOCM_CAR, TIOCM_CTS, ...)
	unsigned int mctrl_out; // the last set_mctrl
	int set_mctrls;
	int startups, shutdowns;
	int startup_error;
	int start_tx, stop_tx, stop_rx, enable_ms;
	int set_termios;
	unsigned int termios_cflag;
	unsigned int baud; // from uart_get_baud_rate in set_termios
	bool tx_empty;
	int tx_empty_calls;
	int breaks;
	int rs485_configs;
	int rs485_error;
	int flushes;
	int pm_calls;
	unsigned int pm_state;
};

inline fake fakes[NR];

inline fake &fake_of(struct uart_port *p)
{
	return *container_of(p, fake, port);
}

inline unsigned int fx_tx_empty(struct uart_port *p)
{
	fake_of(p).tx_empty_calls++;
	return fake_of(p).tx_empty ? TIOCSER_TEMT : 0;
}
inline void fx_set_mctrl(struct uart_port *p, unsigned int m)
{
	fake_of(p).mctrl_out = m;
	fake_of(p).set_mctrls++;
}
inline unsigned int fx_get_mctrl(struct uart_port *p)
{
	return fake_of(p).msr;
}
inline void fx_stop_tx(struct uart_port *p)
{
	fake_of(p).stop_tx++;
}
inline void fx_start_tx(struct uart_port *p)
{
	fake_of(p).start_tx++;
}
inline void fx_stop_rx(struct uart_port *p)
{
	fake_of(p).stop_rx++;
}
inline void fx_enable_ms(struct uart_port *p)
{
	fake_of(p).enable_ms++;
}
inline void fx_break_ctl(struct uart_port *p, int)
{
	fake_of(p).breaks++;
}
inline int fx_startup(struct uart_port *p)
{
	fake_of(p).startups++;
	return fake_of(p).startup_error;
}
inline void fx_shutdown(struct uart_port *p)
{
	fake_of(p).shutdowns++;
}
inline void fx_flush_buffer(struct uart_port *p)
{
	fake_of(p).flushes++;
}
inline void fx_set_termios(struct uart_port *p, struct ktermios *t, const struct ktermios *old)
{
	fake_of(p).set_termios++;
	fake_of(p).baud = uart_get_baud_rate(p, t, old, 50, 115200);
	fake_of(p).termios_cflag = t->c_cflag;
	uart_update_timeout(p, t->c_cflag, fake_of(p).baud);
}
inline void fx_pm(struct uart_port *p, unsigned int state, unsigned int)
{
	fake_of(p).pm_calls++;
	fake_of(p).pm_state = state;
}
inline const char *fx_type(struct uart_port *p)
{
	return p->type == PORT_16550A ? "16550A" : nullptr;
}
inline void fx_config_port(struct uart_port *p, int flags)
{
	if (flags & UARTCFG_TYPE)
		p->type = PORT_16550A;
}
inline int fx_rs485_config(struct uart_port *p, struct serial_rs485 *)
{
	fake_of(p).rs485_configs++;
	return fake_of(p).rs485_error;
}

inline constinit const struct uart_ops fx_uart_ops = {
	.tx_empty = fx_tx_empty,
	.set_mctrl = fx_set_mctrl,
	.get_mctrl = fx_get_mctrl,
	.stop_tx = fx_stop_tx,
	.start_tx = fx_start_tx,
	.stop_rx = fx_stop_rx,
	.enable_ms = fx_enable_ms,
	.break_ctl = fx_break_ctl,
	.startup = fx_startup,
	.shutdown = fx_shutdown,
	.flush_buffer = fx_flush_buffer,
	.set_termios = fx_set_termios,
	.pm = fx_pm,
	.type = fx_type,
	.config_port = fx_config_port,
};

inline struct uart_driver drv = {
	.driver_name = "fxserial",
	.dev_name = "ttyFX",
	.major = int(UART_MAJOR),
	.minor = 0,
	.nr = NR,
};

// The driver and its ports once per image (a port a case removed comes
// back); every port's records and settings afresh for the caller: the
// given type, a 16-byte FIFO, carrier and CTS up, the transmitter empty.
// Static: each file keeps its own copy with its own bug-table entries.
static inline void uart_setup(unsigned int type = PORT_16550A)
{
	tty_fixture::setup();
	// No BUG_ON here: an inline function in two cases' files cannot carry
	// a bug-table entry.
	if (!drv.state && uart_register_driver(&drv))
		pr_err("serial fixture: driver not registered\n");
	for (int i = 0; i < NR; i++) {
		fake &f = fakes[i];
		if (drv.state[i].uart_port != &f.port) {
			f.port = {};
			spin_lock_init(&f.port.lock);
			f.port.ops = &fx_uart_ops;
			f.port.line = unsigned(i);
			f.port.mapbase = 0xf1012000 + 0x100 * unsigned(i);
			f.port.iotype = UARTIO_MEM32;
			f.port.uartclk = 1843200;
			f.port.type = PORT_16550A;
			f.port.flags = UARTF_FIXED_TYPE;
			if (uart_add_one_port(&drv, &f.port))
				pr_err("serial fixture: line %d not attached\n", i);
		}
		struct uart_port saved = f.port;
		f = {};
		f.port = saved;
		f.port.type = type;
		f.port.flags = UARTF_FIXED_TYPE;
		f.port.fifosize = 16;
		f.port.uartclk = 1843200;
		f.port.custom_divisor = 0;
		f.port.irq = 0;
		f.port.rs485 = {};
		f.port.rs485_config = nullptr;
		f.port.icount = {};
		f.port.mapbase = 0xf1012000 + 0x100 * unsigned(i);
		f.port.iotype = UARTIO_MEM32;
		f.port.iobase = 0;
		f.port.hub6 = 0;
		f.port.regshift = 0;
		f.port.mctrl = 0;
		f.port.x_char = 0;
		f.port.status = 0;
		f.port.hw_stopped = 0;
		f.msr = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;
		f.tx_empty = true;
		struct tty_port *tport = &drv.state[i].port;
		tport->closing_wait = 7500;
		tport->close_delay = 125;
		tport->flags = 0;
		tport->drain_delay = 0;
		// Every case opens its lines with the driver's settings.
		kfree(drv.tty_driver->termios[i]);
		drv.tty_driver->termios[i] = nullptr;
	}
	drv.tty_driver->init_termios.c_cflag = 0xcbd;
	rcu_test::run_workers();
}

inline dev_t devt(int line)
{
	return MKDEV(UART_MAJOR, unsigned(line));
}

inline struct uart_state *state(int line)
{
	return drv.state + line;
}

struct uart_file : tty_fixture::tty_file {
	int open(int line, unsigned int flags = O_RDWR | O_NOCTTY) { return tty_file::open(0, flags, devt(line)); }
};

struct open_uart : uart_file {
	explicit open_uart(int line, unsigned int flags = O_RDWR | O_NOCTTY | O_NONBLOCK)
	{
		opened = false;
		open(line, flags);
	}
	~open_uart() { close(); }
	open_uart(const open_uart &) = delete;
	open_uart &operator=(const open_uart &) = delete;
};

} // namespace serial_fixture

using namespace serial_fixture;
