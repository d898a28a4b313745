// The serial core and the tty port helpers through the fake UART driver:
// who waits for carrier at open and what ends the wait, the drain and
// shutdown at close (never for a console), the type-0 line, the transmit
// ring's bounds, attaching and removing ports, and the driver helpers'
// rate, divisor and time-out arithmetic.
#include "ovtest.h"
#include "serial_fixture.h"
#include "../../../kernel/actors.h"

#include <ovrin/sched.h>
#include <stubs/sched.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

using namespace actors;

namespace {

uart_file f_a;
long res_a;

struct tty_struct *line_tty(int line)
{
	return drv.tty_driver->ttys[line];
}

// The carrier comes up as a modem-status interrupt would report it.
void raise_carrier(int line)
{
	struct uart_port *port = &fakes[line].port;
	ovrin::spin_lock_irqsave_guard g(port->lock);
	fakes[line].msr |= TIOCM_CAR;
	uart_handle_dcd_change(port, true);
}

} // namespace

OVTEST(serial_port, blocking_open_waits_for_carrier_unless_local_or_nonblocking)
{
	static const struct {
		bool clocal, nonblock, carrier;
		bool waits;
	} cases[] = {
		{true, false, false, false}, // a local line never waits
		{false, true, false, false}, // nor does a non-blocking open
		{false, false, true, false}, // carrier already there
		{false, false, false, true}, // the one case that sleeps
		{true, true, false, false},
	};
	for (const auto &c : cases) {
		uart_setup();
		scene s;
		drv.tty_driver->init_termios.c_cflag = c.clocal ? 0xcbd : (0xcbd & ~CLOCAL);
		if (!c.carrier)
			fakes[0].msr &= ~TIOCM_CAR;
		static unsigned int flags;
		flags = O_RDWR | O_NOCTTY | (c.nonblock ? O_NONBLOCK : 0);
		s.run(s.A, [] { res_a = f_a.open(0, flags); });
		EXPECT_EQ(s.A.busy(), c.waits);
		if (c.waits) {
			// Not counted as a user while it waits.
			EXPECT_EQ(state(0)->port.count, 0);
			EXPECT_EQ(state(0)->port.blocked_open, 1);
			raise_carrier(0);
			settle();
			EXPECT_FALSE(s.A.busy());
		}
		EXPECT_EQ(res_a, 0);
		EXPECT_TRUE(tty_port_active(&state(0)->port));
		EXPECT_EQ(state(0)->port.count, 1);
		EXPECT_EQ(state(0)->port.blocked_open, 0);
		// DTR and RTS go up for the peer at open (9600 baud is set).
		EXPECT_EQ(fakes[0].mctrl_out & (TIOCM_DTR | TIOCM_RTS), unsigned(TIOCM_DTR | TIOCM_RTS));
		s.run(s.A, [] { f_a.close(); });
	}
}

OVTEST(serial_port, what_ends_a_carrier_wait_early)
{
	// A hangup fails the open with -EAGAIN when the port asks for it;
	// otherwise the open starts over and waits again.  A signal ends it
	// with -ERESTARTSYS.
	enum { HANGUP_NOTIFY, SIGNAL };
	static const struct {
		int event;
		long result;
	} cases[] = {
		{HANGUP_NOTIFY, -EAGAIN},
		{SIGNAL, -ERESTARTSYS},
	};
	for (const auto &c : cases) {
		uart_setup();
		scene s;
		drv.tty_driver->init_termios.c_cflag = 0xcbd & ~CLOCAL;
		fakes[0].msr &= ~TIOCM_CAR;
		state(0)->port.flags = c.event == HANGUP_NOTIFY ? TTY_PORT_HUPNOTIFY : 0;
		res_a = 1;
		s.run(s.A, [] { res_a = f_a.open(0, O_RDWR | O_NOCTTY); });
		ASSERT_TRUE(s.A.busy());
		if (c.event == SIGNAL) {
			stub_set_signal(s.A, true, false);
			wake_up_process(s.A);
		} else {
			tty_vhangup(line_tty(0));
		}
		settle();
		rcu_test::run_workers();
		EXPECT_FALSE(s.A.busy());
		EXPECT_EQ(res_a, c.result);
		stub_set_signal(s.A, false, false);
		s.run(s.A, [] { f_a.close(); });
		// Every open was undone: nobody left counted on the port.
		EXPECT_EQ(state(0)->port.count, 0);
		EXPECT_EQ(state(0)->port.blocked_open, 0);
	}
}

OVTEST(serial_port, close_drains_output_unless_closing_wait_is_none)
{
	static const struct {
		unsigned int closing_wait;
		bool waits;
	} cases[] = {
		{TTY_PORT_CLOSING_WAIT_NONE, false},
		{7500, true},
	};
	for (const auto &c : cases) {
		uart_setup();
		scene s;
		state(0)->port.closing_wait = c.closing_wait;
		s.run(s.A, [] { res_a = f_a.open(0, O_RDWR | O_NOCTTY | O_NONBLOCK); });
		ASSERT_EQ(res_a, 0);
		fakes[0].tx_empty = false;
		s.run(s.A, [] { res_a = f_a.write("pending"); });
		EXPECT_EQ(res_a, 7);
		s.run(s.A, [] { f_a.close(); });
		EXPECT_EQ(s.A.busy(), c.waits);
		if (c.waits) {
			EXPECT_EQ(fakes[0].shutdowns, 0);
			// The transmitter sends it all, as its interrupt would.
			struct uart_port *port = &fakes[0].port;
			{
				ovrin::spin_lock_irqsave_guard g(port->lock);
				state(0)->xmit.tail = state(0)->xmit.head;
				fakes[0].tx_empty = true;
				uart_write_wakeup(port);
			}
			settle();
			rcu_test::run_workers();
			EXPECT_FALSE(s.A.busy());
		}
		EXPECT_EQ(fakes[0].shutdowns, 1);
		EXPECT_FALSE(tty_port_initialized(&state(0)->port));
		// The ring went with the hardware.
		EXPECT_EQ(state(0)->xmit.buf, nullptr);
	}
}

OVTEST(serial_port, a_console_port_is_never_shut_down)
{
	uart_setup();
	static struct console fx_console = {.name = "ttyFX", .index = 0};
	fakes[0].port.cons = &fx_console;
	state(0)->port.console = 1;
	{
		open_uart f(0);
		ASSERT_EQ(f.error, 0);
		EXPECT_EQ(fakes[0].startups, 1);
		f.close();
		EXPECT_EQ(fakes[0].shutdowns, 0);
		EXPECT_TRUE(tty_port_initialized(&state(0)->port));
		EXPECT_FALSE(tty_io_error(line_tty(0)));
	}
	// Still running: the next open does not start it again.
	open_uart f(0);
	ASSERT_EQ(f.error, 0);
	EXPECT_EQ(fakes[0].startups, 1);
	f.close();
	fakes[0].port.cons = nullptr;
	state(0)->port.console = 0;
}

OVTEST(serial_port, a_type_0_line_opens_but_every_transfer_fails)
{
	uart_setup(PORT_UNKNOWN);
	drv.tty_driver->init_termios.c_cflag = 0xcbd & ~CLOCAL;
	fakes[1].msr = 0; // no carrier either: the open must not wait
	open_uart f(1, O_RDWR | O_NOCTTY);
	ASSERT_EQ(f.error, 0);
	EXPECT_EQ(fakes[1].startups, 0);
	char c;
	EXPECT_EQ(f.write("x"), -EIO);
	EXPECT_EQ(f.read(&c, 1), -EIO);
	int lines = 0;
	EXPECT_EQ(f.ioctl(TIOCMGET, &lines), -EIO);
	EXPECT_EQ(f.ioctl(TIOCMBIS, &lines), -EIO);
}

OVTEST(serial_port, the_ring_holds_4095_bytes)
{
	uart_setup();
	open_uart f(0);
	ASSERT_EQ(f.error, 0);
	fakes[0].tx_empty = false;
	static char big[5000];
	memset(big, 'a', sizeof big);
	EXPECT_EQ(f.write(big, sizeof big), 4095);
	struct tty_struct *tty = f.tty();
	EXPECT_EQ(tty->ops->write_room(tty), 0u);
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 4095u);
	EXPECT_EQ(tty->ops->put_char(tty, 'b'), 0);
	EXPECT_GT(fakes[0].start_tx, 0);
	// A flush empties it and tells the driver.
	tty->ops->flush_buffer(tty);
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 0u);
	EXPECT_EQ(fakes[0].flushes, 1);
	EXPECT_EQ(tty->ops->write_room(tty), 4095u);
	fakes[0].tx_empty = true;
}

OVTEST(serial_port, writes_to_a_removed_port_touch_no_hardware)
{
	uart_setup();
	open_uart f(2);
	ASSERT_EQ(f.error, 0);
	struct tty_struct *tty = tty_kref_get(f.tty());
	EXPECT_EQ(uart_remove_one_port(&drv, &fakes[2].port), 0);
	rcu_test::run_workers();
	EXPECT_EQ(state(2)->uart_port, nullptr);
	int starts = fakes[2].start_tx;
	EXPECT_EQ(tty->ops->write(tty, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
	EXPECT_EQ(tty->ops->put_char(tty, 'x'), 0);
	EXPECT_EQ(fakes[2].start_tx, starts);
	// A write through the file fails: the line was hung up.
	EXPECT_EQ(f.write("abc"), -EIO);
	f.close();
	tty_kref_put(tty);
	// An open of the empty line finds no port.
	uart_file g;
	EXPECT_EQ(g.open(2), -ENXIO);
}

OVTEST(serial_port, attach_and_remove_errors)
{
	uart_setup();
	static struct uart_port extra;
	extra = {};
	spin_lock_init(&extra.lock);
	extra.ops = &fx_uart_ops;
	extra.line = 1; // taken
	EXPECT_EQ(uart_add_one_port(&drv, &extra), -EINVAL);
	extra.line = NR;
	EXPECT_EQ(uart_add_one_port(&drv, &extra), -EINVAL);
	// A port never attached; its line is empty after the removal below.
	EXPECT_EQ(uart_remove_one_port(&drv, &fakes[3].port), 0);
	extra.line = 3;
	EXPECT_EQ(uart_remove_one_port(&drv, &extra), -EINVAL);
	EXPECT_EQ(uart_add_one_port(&drv, &extra), 0);
	EXPECT_EQ(uart_remove_one_port(&drv, &extra), 0);
}

OVTEST(serial_helpers, baud_rate_choice)
{
	// Limits 50..115200 unless given; "old" 0 means no old settings.
	static const struct {
		unsigned int cflag_baud, speed_field, old_baud, min, max;
		unsigned int result, termios_after;
	} cases[] = {
		{B38400, unsigned(UARTF_SPD_VHI), 0, 50, 115200, 115200, B38400},
		{B38400, unsigned(UARTF_SPD_HI), 0, 50, 115200, 57600, B38400},
		{B38400, unsigned(UARTF_SPD_CUST), 0, 50, 115200, 38400, B38400},
		{B38400, 0, 0, 50, 115200, 38400, B38400},
		// 0 is a hang-up: run at 9600 and leave the request alone.
		{B0, 0, 0, 50, 115200, 9600, B0},
		// Too fast: the old rate, else the limit.
		{B230400, 0, B9600, 1200, 115200, 9600, B9600},
		{B230400, 0, 0, 1200, 115200, 115200, B115200},
		{B300, 0, 0, 1200, 115200, 1200, B1200},
		// A hang-up outside the limits finds nothing.
		{B0, 0, 0, 1200, 2400, 0, 0},
	};
	for (const auto &c : cases) {
		struct uart_port port = {};
		port.flags = c.speed_field;
		struct ktermios tm = {};
		tm.c_cflag = CS8 | CREAD | c.cflag_baud;
		struct ktermios old = {};
		old.c_cflag = CS8 | c.old_baud;
		EXPECT_EQ(uart_get_baud_rate(&port, &tm, c.old_baud ? &old : nullptr, c.min, c.max), c.result);
		EXPECT_EQ(tm.c_cflag & CBAUD, c.termios_after);
		EXPECT_EQ(tm.c_cflag & CSIZE, unsigned(CS8));
	}
}

OVTEST(serial_helpers, divisor_and_drain_time)
{
	struct uart_port port = {};
	port.uartclk = 1843200;
	port.custom_divisor = 7;
	static const struct {
		unsigned int baud, speed_field, divisor;
	} divisors[] = {
		{9600, 0, 12}, {115200, 0, 1}, {38400, 0, 3}, {38400, unsigned(UARTF_SPD_CUST), 7},
		{7000, 0, 16}, // 16.46 rounds to the nearest
	};
	for (const auto &d : divisors) {
		port.flags = d.speed_field;
		EXPECT_EQ(uart_get_divisor(&port, d.baud), d.divisor);
	}

	static const struct {
		unsigned int cflag, baud, fifo, timeout;
	} timeouts[] = {
		{CS8, 115200, 16, 5},
		{CS8 | CSTOPB | PARENB, 9600, 16, 5 + 250 * 12 * 16 / 9600},
		{CS5, 300, 1, 5 + 250 * 7 / 300},
		{CS7 | PARENB, 1200, 64, 5 + 250 * 10 * 64 / 1200},
	};
	for (const auto &tc : timeouts) {
		port.fifosize = tc.fifo;
		uart_update_timeout(&port, tc.cflag, tc.baud);
		EXPECT_EQ(port.timeout, tc.timeout);
	}
}

namespace {

// Takes the port's input in place of a line discipline, with the flags.
char got_chars[8], got_flags[8];
int got;

int record_receive(struct tty_port *, const unsigned char *p, const char *f, size_t count)
{
	for (size_t i = 0; i < count && got < 8; i++, got++) {
		got_chars[got] = char(p[i]);
		got_flags[got] = f ? f[i] : TTY_NORMAL;
	}
	return int(count);
}

constinit const struct tty_port_client_operations record_client = {
	.receive_buf = record_receive,
};

} // namespace

OVTEST(serial_helpers, received_characters_and_overruns)
{
	uart_setup();
	struct uart_port *port = &fakes[0].port;
	struct tty_port *tport = &state(0)->port;
	constexpr unsigned int LSR_OE = 0x02, LSR_PE = 0x04;
	static const struct {
		unsigned int status, ignore;
		int n;
		char flags[2]; // of what arrives
	} cases[] = {
		{0, 0, 1, {TTY_NORMAL}},
		{LSR_PE, 0, 1, {TTY_PARITY}},
		{LSR_OE, 0, 2, {TTY_NORMAL, TTY_OVERRUN}}, // the lost one follows as a NUL
		{LSR_PE, LSR_PE, 0, {}},		   // an ignored error drops the character
		{LSR_OE, LSR_OE, 1, {TTY_NORMAL}},	   // an ignored overrun adds nothing
	};
	tport->client_ops = &record_client;
	for (const auto &c : cases) {
		got = 0;
		port->ignore_status_mask = c.ignore;
		{
			ovrin::spin_lock_irqsave_guard g(port->lock);
			uart_insert_char(port, c.status, LSR_OE, 'a', c.status & LSR_PE ? TTY_PARITY : TTY_NORMAL);
		}
		tty_flip_buffer_push(tport);
		rcu_test::run_workers();
		ASSERT_EQ(got, c.n);
		for (int i = 0; i < c.n; i++) {
			EXPECT_EQ(got_chars[i], i == 0 ? 'a' : '\0');
			EXPECT_EQ(got_flags[i], c.flags[i]);
		}
	}
	EXPECT_EQ(port->icount.buf_overrun, 0u);
	tport->client_ops = &tty_port_default_client_ops;
}

OVTEST(serial_port, input_flow_control_by_rts_or_xoff)
{
	static const struct {
		unsigned int cflag, iflag;
		bool rts_dropped;
		unsigned char x_char;
	} cases[] = {
		{CRTSCTS, 0, true, 0},
		{0, IXOFF, false, 0x13},
		{0, 0, false, 0},
	};
	for (const auto &c : cases) {
		uart_setup();
		open_uart f(0);
		ASSERT_EQ(f.error, 0);
		static unsigned int cflag, iflag;
		cflag = c.cflag;
		iflag = c.iflag;
		change_termios(f.tty(), [](struct ktermios &k) {
			k.c_cflag = (k.c_cflag & ~CRTSCTS) | cflag;
			k.c_iflag = (k.c_iflag & ~(IXOFF | IXON)) | iflag;
		});
		ASSERT_TRUE(fakes[0].mctrl_out & TIOCM_RTS);
		struct tty_struct *tty = f.tty();
		tty->ops->throttle(tty);
		EXPECT_EQ(!(fakes[0].mctrl_out & TIOCM_RTS), c.rts_dropped);
		EXPECT_EQ(fakes[0].port.x_char, c.x_char);
		fakes[0].port.x_char = 0;
		tty->ops->unthrottle(tty);
		EXPECT_TRUE(fakes[0].mctrl_out & TIOCM_RTS);
		EXPECT_EQ(fakes[0].port.x_char, c.x_char ? 0x11 : 0);
		fakes[0].port.x_char = 0;
	}
}

OVTEST(serial_port, drain_delay_at_close)
{
	// One unit of drain delay: at least 25 ticks above 1200 bit/s, 2 s at
	// 1200 and below.
	static const struct {
		unsigned int baud;
		unsigned long ticks;
	} cases[] = {
		{B9600, 25},
		{B1200, 500},
	};
	for (const auto &c : cases) {
		uart_setup();
		scene s;
		static unsigned int baud;
		baud = c.baud;
		s.run(s.A, [] {
			res_a = f_a.open(0, O_RDWR | O_NOCTTY | O_NONBLOCK);
			change_termios(f_a.tty(), [](struct ktermios &k) { k.c_cflag = (k.c_cflag & ~CBAUD) | baud; });
		});
		ASSERT_EQ(res_a, 0);
		state(0)->port.drain_delay = 1;
		s.run(s.A, [] { f_a.close(); });
		unsigned long n = 0;
		while (s.A.busy() && n < 2000) {
			pass_ticks(1);
			n++;
		}
		// Not a tick early; late only by the timer wheel's rounding.
		EXPECT_GE(n, c.ticks);
		EXPECT_LE(n, c.ticks + 8);
		rcu_test::run_workers();
		EXPECT_FALSE(s.A.busy());
		EXPECT_EQ(fakes[0].shutdowns, 1);
	}
}
