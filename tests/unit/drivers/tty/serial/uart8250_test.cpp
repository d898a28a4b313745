// The 8250 driver: type detection on the simulator's UART and on a window
// with nothing behind it, the port table's size, the shared interrupt's
// walk, the receive budget per pass and the error-flag priority, the
// backup timer of a UART without a reliable transmit-empty interrupt, the
// line-settings tables, the console's lost-power check and its speed taken
// from the hardware.
#include "uart8250_fixture.h"

#include <ovrin/console.h>
#include <ovrin/errno.h>
#include <ovrin/list.h>
#include <uapi/ovrin/termios.h>

using namespace uart8250_fixture;

namespace {

// UART1 of the simulated board (UART0 carries the test output).
constexpr unsigned long SIM_UART1 = 0xf1012100;

} // namespace

OVTEST(uart8250, detection)
{
	if (ovtest_platform_on_qemu())
		return; // QEMU's board has no UART at this address
	static const struct {
		const char *what;
		bool simulated; // the simulator's UART, else an all-ones window
		unsigned int type;
		const char *name;
	} cases[] = {
		{"the simulator's 16550A", true, PORT_16550A, "16550A"},
		{"an all-ones window", false, PORT_UNKNOWN, "unknown"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port(PORT_UNKNOWN);
		p->port.flags = 0;
		if (c.simulated) {
			p->port.iotype = UARTIO_MEM32;
			p->port.regshift = 2;
			p->port.mapbase = SIM_UART1;
			p->port.membase = reinterpret_cast<unsigned char __iomem *>(SIM_UART1);
			p->cur_iotype = 0xff; // real accessors
		} else {
			win.all_ones = true;
			p->port.membase = reinterpret_cast<unsigned char __iomem *>(&win);
			p->cur_iotype = p->port.iotype;
		}
		serial8250_config_port(&p->port, UARTCFG_TYPE);
		EXPECT_EQ(p->port.type, c.type);
		EXPECT_STREQ(serial8250_type(&p->port), c.name);
		if (c.type != PORT_UNKNOWN) {
			EXPECT_EQ(p->port.fifosize, 16u);
			EXPECT_EQ(p->capabilities, UCAP_FIFO);
			EXPECT_EQ(p->fcr, 0x81);
			serial8250_release_port(&p->port);
		}
		drop_port();
	}
	struct uart_port nothing = {};
	nothing.type = 200;
	EXPECT_STREQ(serial8250_type(&nothing), "unknown");
}

// The table's size: nothing when 0 ports are asked for, at most 4.
OVTEST(uart8250, nr_uarts)
{
	unsigned int saved = nr_uarts;
	nr_uarts = 0;
	EXPECT_EQ(univ8250_console_init(), -ENODEV);
	EXPECT_EQ(serial8250_init(), -ENODEV);
	struct uart_port early = {};
	early.line = 0;
	EXPECT_EQ(early_serial_setup(&early), -ENODEV);

	nr_uarts = 9;
	serial8250_isa_init_ports();
	EXPECT_EQ(nr_uarts, unsigned(UART_NR));
	early.line = 4;
	EXPECT_EQ(early_serial_setup(&early), -ENODEV);
	for (int line = 0; line < UART_NR; line++) {
		EXPECT_EQ(serial8250_get_port(line)->port.line, unsigned(line));
		EXPECT_TRUE(serial8250_get_port(line)->port.ops->startup == serial8250_startup);
	}
	nr_uarts = saved;
}

namespace {

struct walk_port {
	struct uart_8250_port up;
	int work; // passes with work left; -1: always busy
	int calls;
};
walk_port walkers[2];

int walk_handle_irq(struct uart_port *port)
{
	walk_port *w = container_of(up_to_u8250p(port), walk_port, up);
	w->calls++;
	if (w->work < 0)
		return 1;
	if (w->work == 0)
		return 0;
	w->work--;
	return 1;
}

} // namespace

// The shared handler walks its ports until a full round finds no work,
// and a port that never stops asserting is left after 512 rounds.
OVTEST(uart8250, shared_interrupt_walk)
{
	static const struct {
		const char *what;
		int work_a, work_b;
		int calls_a, calls_b;
		bool handled;
	} cases[] = {
		{"nothing to do", 0, 0, 1, 1, false},
		{"the first port has three passes of work", 3, 0, 4, 3, true},
		{"the second port has two", 0, 2, 3, 3, true},
		{"a port that never stops", -1, 0, 514, 514, true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct irq_info info = {};
		spin_lock_init(&info.lock);
		info.irq = 99;
		for (walk_port &w : walkers) {
			w = {};
			w.up.port.handle_irq = walk_handle_irq;
		}
		INIT_LIST_HEAD(&walkers[0].up.list);
		info.head = &walkers[0].up.list;
		list_add(&walkers[1].up.list, info.head);
		walkers[0].work = c.work_a;
		walkers[1].work = c.work_b;
		irqreturn_t r = serial8250_interrupt(99, &info);
		EXPECT_EQ(walkers[0].calls, c.calls_a);
		EXPECT_EQ(walkers[1].calls, c.calls_b);
		EXPECT_EQ(r == IRQ_HANDLED, c.handled);
	}
}

// A receiver that keeps data coming gives 256 characters a pass.
OVTEST(uart8250, receive_budget_per_pass)
{
	struct uart_8250_port *p = make_port();
	p->port.read_status_mask = UART_LSR_DR | UART_LSR_OE;
	win.rx_left = 300;
	win.reg[UART_IER] = UART_IER_RDI;
	p->ier = UART_IER_RDI;
	EXPECT_EQ(serial8250_handle_irq(&p->port, 0xc4), 1);
	EXPECT_EQ(win.rx_left, 44u);
	EXPECT_EQ(p->port.icount.rx, 256u);
	rcu_test::run_workers();
	EXPECT_EQ(rx.len, 256u);
	EXPECT_EQ(serial8250_handle_irq(&p->port, 0xc4), 1);
	EXPECT_EQ(win.rx_left, 0u);
	rcu_test::run_workers();
	EXPECT_EQ(rx.len, 300u);
	EXPECT_EQ(serial8250_handle_irq(&p->port, 0xc1), 0);
	drop_port();
}

// A character with several errors is reported as the worst one: break,
// then parity, then framing; an overrun adds a 0 marked as such.
OVTEST(uart8250, error_flag_priority)
{
	static const struct {
		const char *what;
		unsigned char lsr;
		unsigned int ignore;
		char flag;
		unsigned int brk, parity, frame, overrun;
		unsigned int chars; // characters handed on
	} cases[] = {
		{"plain", 0, 0, TTY_NORMAL, 0, 0, 0, 0, 1},
		{"framing", UART_LSR_FE, 0, TTY_FRAME, 0, 0, 1, 0, 1},
		{"parity beats framing", UART_LSR_PE | UART_LSR_FE, 0, TTY_PARITY, 0, 1, 0, 0, 1},
		{"break beats both", UART_LSR_BI | UART_LSR_PE | UART_LSR_FE, 0, TTY_BREAK, 1, 0, 0, 0, 1},
		{"overrun adds a marked 0", UART_LSR_OE, 0, TTY_NORMAL, 0, 0, 0, 1, 2},
		{"ignored parity errors", UART_LSR_PE, UART_LSR_PE | UART_LSR_FE, 0, 0, 1, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port();
		p->port.read_status_mask = 0x1f | UART_LSR_THRE;
		p->port.ignore_status_mask = c.ignore;
		win.rx_left = 1;
		win.rx_lsr = c.lsr;
		serial8250_rx_chars(p, u16(UART_LSR_DR | c.lsr));
		rcu_test::run_workers();
		EXPECT_EQ(rx.len, c.chars);
		if (c.chars) {
			EXPECT_EQ(rx.flags[0], c.flag);
		}
		if (c.chars == 2) {
			EXPECT_EQ(rx.flags[1], TTY_OVERRUN);
		}
		EXPECT_EQ(p->port.icount.brk, c.brk);
		EXPECT_EQ(p->port.icount.parity, c.parity);
		EXPECT_EQ(p->port.icount.frame, c.frame);
		EXPECT_EQ(p->port.icount.overrun, c.overrun);
		drop_port();
	}
}

// A UART whose transmit-empty interrupt does not come again once
// re-enabled is found out at start-up, and the backup timer sends.
OVTEST(uart8250, without_thre_interrupts_the_backup_timer_sends)
{
	struct uart_8250_port *p = make_port();
	p->port.irq = 99;
	win.thre_once = true;
	ASSERT_EQ(serial8250_do_startup(&p->port), 0);
	EXPECT_TRUE(p->bugs & UBUG_THRE);
	EXPECT_EQ(timers_set_up, 1);

	// The real timer set-up: the backup timer replaces the poll.
	univ8250_setup_timer(p);
	EXPECT_TRUE(p->timer.function == serial8250_backup_timeout);
	del_timer_sync(&p->timer);

	queue_tx("hello");
	p->ier |= UART_IER_THRI;
	win.reg[UART_IER] = p->ier;
	serial8250_backup_timeout(&p->timer);
	del_timer_sync(&p->timer);
	EXPECT_EQ(win.tx_len, 5u);
	EXPECT_EQ(memcmp(win.tx, "hello", 5), 0);
	EXPECT_EQ(p->ier & UART_IER_THRI, 0);

	// A UART that does raise it again has no such bug.
	p = make_port();
	p->port.irq = 99;
	ASSERT_EQ(serial8250_do_startup(&p->port), 0);
	EXPECT_FALSE(p->bugs & UBUG_THRE);
	drop_port();
}

// Start-up refuses a window whose line status reads all ones.
OVTEST(uart8250, startup_lsr_safety_check)
{
	struct uart_8250_port *p = make_port();
	win.all_ones = true;
	ovtest_capture_start();
	EXPECT_EQ(serial8250_do_startup(&p->port), -ENODEV);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("LSR safety check engaged!\n"));
	drop_port();
}

// The Altera FIFO UARTs: a transmit threshold outside 2..fifosize is
// refused with a message; else the low-water mode and level are written
// and the port's handler serves a transmit-empty interrupt first, which
// comes while the holding register is still busy.
OVTEST(uart8250, altera_fifo_transmit_threshold)
{
	static const struct {
		unsigned int type;
		unsigned int tx_loadsz;
		bool refused;
		unsigned char low; // register 0x41
	} rows[] = {
		{PORT_ALTERA_FIFO64, 1, true, 0},   {PORT_ALTERA_FIFO64, 65, true, 0},
		{PORT_ALTERA_FIFO64, 2, false, 62}, {PORT_ALTERA_FIFO64, 64, false, 0},
		{PORT_ALTERA_FIFO32, 24, false, 8}, {PORT_ALTERA_FIFO128, 100, false, 28},
	};
	for (const auto &row : rows) {
		struct uart_8250_port *p = make_port(row.type);
		p->tx_loadsz = row.tx_loadsz;
		ovtest_capture_start();
		ASSERT_EQ(serial8250_do_startup(&p->port), 0);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("TX FIFO Threshold errors, skipping\n"), row.refused);
		EXPECT_EQ(win.altr_written, !row.refused);
		if (!row.refused) {
			EXPECT_EQ(win.altr[0], 1);
			EXPECT_EQ(win.altr[1], row.low);
		}
		EXPECT_EQ(p->port.handle_irq == serial8250_default_handle_irq, row.refused);
		drop_port();
	}

	// At the threshold: the ordinary service sends nothing, the
	// threshold handler fills the FIFO.
	struct uart_8250_port *p = make_port(PORT_ALTERA_FIFO64);
	ASSERT_EQ(serial8250_do_startup(&p->port), 0);
	queue_tx("threshold");
	p->ier |= UART_IER_THRI;
	win.reg[UART_IER] = p->ier;
	win.fifo_above_threshold = true;
	EXPECT_EQ(serial8250_default_handle_irq(&p->port), 1);
	EXPECT_EQ(win.tx_len, 0u);
	// The ring emptied, so the second IIR shows nothing more to do.
	p->port.handle_irq(&p->port);
	EXPECT_EQ(win.tx_len, 9u);
	EXPECT_EQ(memcmp(win.tx, "threshold", 9), 0);
	drop_port();
}

// A 16550A gets neither register nor handler.
OVTEST(uart8250, no_transmit_threshold_on_other_types)
{
	struct uart_8250_port *p = make_port();
	ASSERT_EQ(serial8250_do_startup(&p->port), 0);
	EXPECT_FALSE(win.altr_written);
	EXPECT_TRUE(p->port.handle_irq == serial8250_default_handle_irq);
	drop_port();
}

namespace {

struct ktermios termios_for(tcflag_t cflag, tcflag_t iflag, speed_t baud)
{
	struct ktermios tm = {};
	tm.c_cflag = cflag;
	tm.c_iflag = iflag;
	tty_termios_encode_baud_rate(&tm, baud, baud);
	return tm;
}

} // namespace

OVTEST(uart8250, line_control_table)
{
	static const struct {
		const char *what;
		tcflag_t cflag;
		speed_t baud;
		unsigned char lcr;
		unsigned int divisor;
		unsigned char fcr;
	} cases[] = {
		{"8N1 at 115200", CS8 | CREAD | CLOCAL, 115200, 0x13, 1, 0x81},
		{"7E1", CS7 | PARENB | CREAD | CLOCAL, 115200, 0x1a, 1, 0x81},
		{"8O2", CS8 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL, 115200, 0x0f, 1, 0x81},
		{"8N1 with stick parity", CS8 | CMSPAR | CREAD | CLOCAL, 115200, 0x33, 1, 0x81},
		{"below 2400 the trigger drops to a byte", CS8 | CREAD | CLOCAL, 1200, 0x13, 96, 0x01},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port();
		struct ktermios tm = termios_for(c.cflag, 0, c.baud);
		serial8250_do_set_termios(&p->port, &tm, nullptr);
		EXPECT_EQ(win.reg[UART_LCR], c.lcr);
		EXPECT_EQ(unsigned(win.dll | win.dlm << 8), c.divisor);
		EXPECT_EQ(win.fcr_last, c.fcr);
		drop_port();
	}
}

OVTEST(uart8250, status_mask_table)
{
	static const struct {
		const char *what;
		tcflag_t iflag, cflag;
		unsigned int read, ignore;
	} cases[] = {
		{"defaults", 0, CREAD, 0x23, 0},
		{"INPCK reports parity and framing", INPCK, CREAD, 0x2f, 0},
		{"BRKINT reports breaks", BRKINT, CREAD, 0x33, 0},
		{"IGNPAR drops parity and framing", IGNPAR, CREAD, 0x23, 0x0c},
		{"IGNBRK drops breaks", IGNBRK, CREAD, 0x33, 0x10},
		{"IGNBRK with IGNPAR also drops overruns", IGNBRK | IGNPAR, CREAD, 0x33, 0x1e},
		{"no CREAD drops everything", 0, 0, 0x23, 0x01},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port();
		struct ktermios tm = termios_for(CS8 | CLOCAL | c.cflag, c.iflag, 9600);
		serial8250_do_set_termios(&p->port, &tm, nullptr);
		EXPECT_EQ(p->port.read_status_mask, c.read);
		EXPECT_EQ(p->port.ignore_status_mask, c.ignore);
		drop_port();
	}
}

namespace {

constinit struct console test_console = {
	.name = "ttyT",
	.index = 0,
};

} // namespace

// Console output checks the scratch register's canary: a UART that lost
// power gets its line programmed again before the text goes out.
OVTEST(uart8250, console_reprograms_a_uart_that_lost_power)
{
	static const struct {
		const char *what;
		unsigned char scratch;
		bool reprogrammed;
	} cases[] = {
		{"canary in place", 0xa5, false},
		{"canary lost", 0x00, true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port();
		test_console.cflag = int(B115200 | CS8 | CREAD | CLOCAL);
		p->port.cons = &test_console;
		p->lcr = 0x03;
		p->canary = 0xa5;
		win.reg[UART_SCR] = c.scratch;
		win.reg[UART_IER] = UART_IER_RDI;
		serial8250_console_write(p, "ok\n", 3);
		EXPECT_EQ(win.dl_writes != 0, c.reprogrammed);
		if (c.reprogrammed) {
			EXPECT_EQ(unsigned(win.dll | win.dlm << 8), 1u);
			EXPECT_EQ(p->canary, 0);
			EXPECT_EQ(win.reg[UART_MCR] & 0x03, 0x03);
		}
		EXPECT_EQ(win.tx_len, 4u);
		EXPECT_EQ(memcmp(win.tx, "ok\r\n", 4), 0);
		EXPECT_EQ(win.reg[UART_IER], UART_IER_RDI);
		drop_port();
	}
	test_console.cflag = 0;
}

// The console's speed taken from the divisor latch; a latch of 0 must
// not divide by zero and keeps 9600.
OVTEST(uart8250, console_speed_from_the_hardware)
{
	static const struct {
		const char *what;
		unsigned int latch;
		unsigned int divisor; // programmed by the set-up
	} cases[] = {
		{"115200", 1, 1},
		{"9600", 12, 12},
		{"a zero latch keeps 9600", 0, 12},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port();
		p->port.membase = reinterpret_cast<unsigned char __iomem *>(&win);
		p->port.cons = &test_console;
		win.dll = u8(c.latch);
		win.dlm = u8(c.latch >> 8);
		EXPECT_EQ(serial8250_console_setup(&p->port, nullptr, true), 0);
		EXPECT_EQ(unsigned(win.dll | win.dlm << 8), c.divisor);
		drop_port();
	}
	// Neither an I/O port nor a register window: no console here.
	struct uart_8250_port *p = make_port();
	EXPECT_EQ(serial8250_console_setup(&p->port, nullptr, true), -ENODEV);
	drop_port();
}

// The receive trigger in bytes: a setting takes the highest trigger not
// above it; a UART without adjustable triggers or without FIFO refuses.
OVTEST(uart8250, receive_trigger_bytes)
{
	static const struct {
		const char *what;
		unsigned int type;
		unsigned char bytes;
		int set; // what setting answers
		int got; // what reading back gives
	} cases[] = {
		{"10 selects 8", PORT_16550A, 10, 0, 8},
		{"0 selects 1", PORT_16550A, 0, 0, 1},
		{"200 selects 14", PORT_16550A, 200, 0, 14},
		{"no adjustable triggers", PORT_NS16550A, 8, -EOPNOTSUPP, -EOPNOTSUPP},
		{"no FIFO", PORT_16450, 8, -EINVAL, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct uart_8250_port *p = make_port(c.type);
		EXPECT_EQ(serial8250_set_rx_trig_bytes(p, c.bytes), c.set);
		EXPECT_EQ(serial8250_get_rx_trig_bytes(p), c.got);
		if (c.set == 0) {
			EXPECT_EQ(win.fcr_last, p->fcr);
		}
		drop_port();
	}
}
