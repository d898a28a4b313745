// Configuration of a serial line through its ioctls: what set-serial lets
// an unprivileged caller change (and that a refusal changes nothing), the
// privileged errors, RS485 settings cleaned up and clamped, re-detection,
// the line-status query, the modem-status wait, and the console helpers'
// option and address parsing.
#include "ovtest.h"
#include "serial_fixture.h"
#include "../../../kernel/actors.h"
#include "../../../arch/arm/lib/user_window.h"
#include "../../../image/image.h"

#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <stubs/sched.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

using namespace actors;

namespace {

// No CAP_SYS_ADMIN for the scope.
struct unprivileged {
	unprivileged() { stub_caps_denied = 1ULL << CAP_SYS_ADMIN; }
	~unprivileged() { stub_caps_denied = 0; }
};

bool same_info(const struct serial_struct &a, const struct serial_struct &b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

int fx_rs485(struct uart_port *p, struct serial_rs485 *)
{
	return fx_rs485_config(p, nullptr);
}

} // namespace

OVTEST(serial_config, unprivileged_set_serial)
{
	enum {
		SPEED,
		LOW_LATENCY,
		ROUND_TRIP,
		IRQ,
		BAUD_BASE,
		CLOSE_DELAY,
		NO_CLOSING_WAIT,
		FIFO,
		FIFO_0,
		OTHER_FLAG,
		TYPE
	};
	static const struct {
		int change;
		int result;
	} cases[] = {
		{SPEED, 0},	{LOW_LATENCY, 0},     {ROUND_TRIP, 0},	     {FIFO_0, 0},
		{IRQ, -EPERM},	{BAUD_BASE, -EPERM},  {CLOSE_DELAY, -EPERM}, {NO_CLOSING_WAIT, -EPERM},
		{FIFO, -EPERM}, {OTHER_FLAG, -EPERM}, {TYPE, -EPERM},
	};
	for (const auto &c : cases) {
		uart_setup();
		// The driver maps its registers itself: bit 31 of the flags word,
		// negative as an int, must survive a get/set round trip.
		fakes[0].port.flags |= UARTF_IOREMAP;
		open_uart f(0);
		ASSERT_EQ(f.error, 0);
		struct serial_struct before = {}, ss, after = {};
		ASSERT_EQ(f.ioctl(TIOCGSERIAL, &before), 0);
		EXPECT_EQ(before.baud_base, 115200);
		EXPECT_EQ(before.close_delay, 50);    // 125 ticks, in 10 ms units
		EXPECT_EQ(before.closing_wait, 3000); // 7500 ticks
		ss = before;
		switch (c.change) {
		case SPEED:
			ss.flags |= int(UARTF_SPD_CUST);
			ss.custom_divisor = 3;
			break;
		case LOW_LATENCY:
			ss.flags |= int(UARTF_LOW_LATENCY);
			break;
		case ROUND_TRIP:
			break;
		case IRQ:
			ss.irq++;
			break;
		case BAUD_BASE:
			ss.baud_base /= 2;
			break;
		case CLOSE_DELAY:
			ss.close_delay++;
			break;
		case NO_CLOSING_WAIT:
			ss.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
			break;
		case FIFO:
			ss.xmit_fifo_size = 32;
			break;
		case FIFO_0: // 0 means "leave it"
			ss.xmit_fifo_size = 0;
			break;
		case OTHER_FLAG:
			ss.flags |= int(UARTF_SKIP_TEST);
			break;
		case TYPE:
			ss.type = PORT_16450;
			break;
		}
		int settings = fakes[0].set_termios;
		ovtest_capture_start();
		{
			unprivileged u;
			EXPECT_EQ(f.ioctl(TIOCSSERIAL, &ss), c.result);
		}
		ASSERT_EQ(f.ioctl(TIOCGSERIAL, &after), 0);
		if (c.result) {
			EXPECT_TRUE(same_info(before, after));
			EXPECT_EQ(fakes[0].set_termios, settings);
			continue;
		}
		EXPECT_EQ(after.flags, c.change == FIFO_0 || c.change == ROUND_TRIP ? before.flags : ss.flags);
		if (c.change == SPEED) {
			EXPECT_EQ(after.custom_divisor, 3);
			// Reprogrammed at once, and told it is deprecated.
			EXPECT_EQ(fakes[0].set_termios, settings + 1);
			EXPECT_LOGGED("sets custom speed on ttyFX0. This is deprecated.");
			EXPECT_EQ(uart_get_divisor(&fakes[0].port, 38400), 3u);
		}
	}
}

OVTEST(serial_config, privileged_set_serial_errors)
{
	enum { NO_BAUD_BASE, NO_BAUD_BASE_FIXED, NEGATIVE_IRQ, SLOW_BASE, MOVE_SHARED, MOVE_ALONE };
	static const struct {
		int change;
		int result;
	} cases[] = {
		{NO_BAUD_BASE, -EINVAL}, {NO_BAUD_BASE_FIXED, -EINVAL}, {NEGATIVE_IRQ, -EINVAL},
		{SLOW_BASE, -EINVAL},	 {MOVE_SHARED, -EBUSY},		{MOVE_ALONE, 0},
	};
	for (const auto &c : cases) {
		uart_setup();
		open_uart f(0);
		ASSERT_EQ(f.error, 0);
		struct serial_struct before = {}, ss, after = {};
		ASSERT_EQ(f.ioctl(TIOCGSERIAL, &before), 0);
		ss = before;
		switch (c.change) {
		case NO_BAUD_BASE:
			ss.baud_base = 0;
			break;
		case NO_BAUD_BASE_FIXED:
			// A fixed port ignores the base, but 0 is still below 9600.
			fakes[0].port.flags |= UARTF_FIXED_PORT;
			ss.baud_base = 0;
			break;
		case NEGATIVE_IRQ:
			ss.irq = -1;
			break;
		case SLOW_BASE:
			ss.baud_base = 4800;
			break;
		case MOVE_SHARED:
		case MOVE_ALONE:
			ss.iomem_base += 0x1000;
			break;
		}
		open_uart second(c.change == MOVE_SHARED ? 0 : 1);
		int startups = fakes[0].startups, shutdowns = fakes[0].shutdowns;
		EXPECT_EQ(f.ioctl(TIOCSSERIAL, &ss), c.result);
		ASSERT_EQ(f.ioctl(TIOCGSERIAL, &after), 0);
		if (c.result) {
			if (c.change == NO_BAUD_BASE_FIXED)
				after.flags &= ~int(UARTF_FIXED_PORT);
			EXPECT_TRUE(same_info(before, after));
			EXPECT_EQ(fakes[0].startups, startups);
			continue;
		}
		// Moved: the line went down and came back up at the new address.
		EXPECT_EQ(after.iomem_base, before.iomem_base + 0x1000);
		EXPECT_EQ(fakes[0].shutdowns, shutdowns + 1);
		EXPECT_EQ(fakes[0].startups, startups + 1);
	}
}

OVTEST(serial_config, rs485_settings_are_cleaned_up_and_clamped)
{
	constexpr u32 ON = SER_RS485_RTS_ON_SEND, AFTER = SER_RS485_RTS_AFTER_SEND, EN = SER_RS485_ENABLED;
	static const struct {
		u32 flags, before, after;
		int driver_error;
		int result;
		u32 flags_out, before_out, after_out;
		const char *logged;
	} cases[] = {
		{EN | ON, 10, 20, 0, 0, EN | ON, 10, 20, nullptr},
		{EN, 0, 0, 0, 0, EN | ON, 0, 0, "invalid RTS setting, using RTS_ON_SEND instead"},
		{EN | ON | AFTER, 0, 0, 0, 0, EN | ON, 0, 0, "invalid RTS setting"},
		{EN | AFTER, 250, 100, 0, 0, EN | AFTER, 100, 100, "RTS delay before sending clamped to 100 ms"},
		{EN | AFTER, 100, 250, 0, 0, EN | AFTER, 100, 100, "RTS delay after sending clamped to 100 ms"},
		// Refused by the driver: the settings stay as they were.
		{EN | ON, 5, 5, -EINVAL, -EINVAL, 0, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		uart_setup();
		fakes[0].port.rs485_config = fx_rs485;
		fakes[0].rs485_error = c.driver_error;
		open_uart f(0);
		ASSERT_EQ(f.error, 0);
		struct serial_rs485 rs = {};
		rs.flags = c.flags;
		rs.delay_rts_before_send = c.before;
		rs.delay_rts_after_send = c.after;
		rs.padding[2] = 0xdead;
		ovtest_capture_start();
		EXPECT_EQ(f.ioctl(TIOCSRS485, &rs), c.result);
		if (c.logged)
			EXPECT_LOGGED(c.logged);
		struct serial_rs485 now;
		memset(&now, 0xff, sizeof now);
		ASSERT_EQ(f.ioctl(TIOCGRS485, &now), 0);
		EXPECT_EQ(now.flags, c.flags_out);
		EXPECT_EQ(now.delay_rts_before_send, c.before_out);
		EXPECT_EQ(now.delay_rts_after_send, c.after_out);
		EXPECT_EQ(now.padding[2], 0u);
		if (!c.result) {
			// What came back is what was stored.
			EXPECT_EQ(rs.flags, c.flags_out);
			EXPECT_EQ(rs.delay_rts_before_send, c.before_out);
		}
	}
	// No RS485 on the port, or no record to read.
	uart_setup();
	open_uart f(0);
	struct serial_rs485 rs = {};
	EXPECT_EQ(f.ioctl(TIOCSRS485, &rs), -ENOTTY);
	fakes[0].port.rs485_config = fx_rs485;
	{
		user_window w;
		EXPECT_EQ(f.ioctl(TIOCSRS485, w.at<char>(user_window_detail::PG_HOLE, 0).addr()), -EFAULT);
		EXPECT_EQ(f.ioctl(TIOCGRS485, w.at<char>(user_window_detail::PG_RO, 0).addr()), -EFAULT);
	}
	EXPECT_EQ(fakes[0].rs485_configs, 0);
	struct serial_iso7816 iso = {};
	EXPECT_EQ(f.ioctl(TIOCSISO7816, &iso), -ENOTTY);
	fakes[0].port.rs485_config = nullptr;
}

OVTEST(serial_config, redetection_and_line_status)
{
	uart_setup();
	open_uart f(0);
	ASSERT_EQ(f.error, 0);
	{
		unprivileged u;
		EXPECT_EQ(f.ioctl(TIOCSERCONFIG, 0ul), -EPERM);
	}
	{
		open_uart second(0);
		EXPECT_EQ(f.ioctl(TIOCSERCONFIG, 0ul), -EBUSY);
	}
	fakes[0].port.type = PORT_UNKNOWN;
	int startups = fakes[0].startups;
	EXPECT_EQ(f.ioctl(TIOCSERCONFIG, 0ul), 0);
	EXPECT_EQ(fakes[0].port.type, unsigned(PORT_16550A));
	// Restarted, and usable again through the same file.
	EXPECT_EQ(fakes[0].startups, startups + 1);
	EXPECT_FALSE(tty_io_error(f.tty()));

	unsigned int lsr = 0;
	EXPECT_EQ(f.ioctl(TIOCSERGETLSR, &lsr), 0);
	EXPECT_EQ(lsr, unsigned(TIOCSER_TEMT));
	// A flow-control character still to go: not empty.
	fakes[0].port.x_char = 0x13;
	EXPECT_EQ(f.ioctl(TIOCSERGETLSR, &lsr), 0);
	EXPECT_EQ(lsr, 0u);
	fakes[0].port.x_char = 0;
	user_window w;
	EXPECT_EQ(f.ioctl(TIOCSERGETLSR, w.at<char>(user_window_detail::PG_RO, 0).addr()), -EFAULT);
}

namespace {

uart_file f_w;
long res_w;

void modem_event(bool carrier)
{
	struct uart_port *port = &fakes[0].port;
	ovrin::spin_lock_irqsave_guard g(port->lock);
	if (carrier)
		uart_handle_dcd_change(port, true);
	else
		uart_handle_cts_change(port, true);
	wake_up_interruptible(&state(0)->port.delta_msr_wait);
}

} // namespace

OVTEST(serial_config, modem_status_wait)
{
	uart_setup();
	scene s;
	s.run(s.A, [] { res_w = f_w.open(0, O_RDWR | O_NOCTTY | O_NONBLOCK); });
	ASSERT_EQ(res_w, 0);
	res_w = 1;
	s.run(s.A, [] { res_w = f_w.ioctl(TIOCMIWAIT, TIOCM_CD); });
	EXPECT_TRUE(s.A.busy());
	EXPECT_GT(fakes[0].enable_ms, 0);
	// A CTS change is not what it waits for.
	modem_event(false);
	settle();
	EXPECT_TRUE(s.A.busy());
	modem_event(true);
	settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(res_w, 0);

	s.run(s.A, [] { res_w = f_w.ioctl(TIOCMIWAIT, TIOCM_CD); });
	EXPECT_TRUE(s.A.busy());
	stub_set_signal(s.A, true, false);
	wake_up_process(s.A);
	settle();
	EXPECT_EQ(res_w, -ERESTARTSYS);
	stub_set_signal(s.A, false, false);

	struct serial_icounter_struct ic = {};
	s.run(s.A, [] { f_w.close(); });
	open_uart f(0);
	ASSERT_EQ(f.ioctl(TIOCGICOUNT, &ic), 0);
	EXPECT_EQ(ic.dcd, 1);
	EXPECT_EQ(ic.cts, 1);
}

OVTEST(serial_console_helpers, option_text)
{
	static const struct {
		const char *text;
		int baud, parity, bits, flow;
	} cases[] = {
		{"9600", 9600, 'x', -1, 'x'}, // only the rate; the rest is left alone
		{"115200n8r", 115200, 'n', 8, 'r'},
		{"38400e7", 38400, 'e', 7, 'x'},
		{"1200o", 1200, 'o', -1, 'x'},
	};
	for (const auto &c : cases) {
		int baud = 0, parity = 'x', bits = -1, flow = 'x';
		uart_parse_options(c.text, &baud, &parity, &bits, &flow);
		EXPECT_EQ(baud, c.baud);
		EXPECT_EQ(parity, c.parity);
		EXPECT_EQ(bits, c.bits);
		EXPECT_EQ(flow, c.flow);
	}
}

OVTEST(serial_console_helpers, early_console_address_text)
{
	static const struct {
		const char *text;
		int result;
		unsigned char iotype;
		resource_size_t addr;
		const char *options;
	} cases[] = {
		{"mmio32,0x12000,115200n8", 0, UARTIO_MEM32, 0x12000, "115200n8"},
		{"mmio,0xf1012000", 0, UARTIO_MEM, 0xf1012000, nullptr},
		{"mmio16,4096,9600", 0, UARTIO_MEM16, 4096, "9600"},
		{"mmio32be,0x100", 0, UARTIO_MEM32BE, 0x100, nullptr},
		{"mmio32native,0x100,9600", 0, UARTIO_MEM32, 0x100, "9600"},
		{"io,0x3f8,9600n8", 0, UARTIO_PORT, 0x3f8, "9600n8"},
		{"0xf1012000,115200", 0, UARTIO_MEM, 0xf1012000, "115200"},
		{"uart,0x1000", -EINVAL, 0, 0, nullptr},
		{"", -EINVAL, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		char text[40];
		strscpy(text, c.text, sizeof text);
		unsigned char iotype = 0xee;
		resource_size_t addr = 0;
		char *options = text;
		EXPECT_EQ(uart_parse_earlycon(text, &iotype, &addr, &options), c.result);
		if (c.result)
			continue;
		EXPECT_EQ(iotype, c.iotype);
		EXPECT_EQ(addr, c.addr);
		if (c.options)
			EXPECT_STREQ(options, c.options);
		else
			EXPECT_EQ(options, nullptr);
	}
}

namespace {

char out[32];
int out_len;

void put_one(struct uart_port *, unsigned char c)
{
	if (out_len < int(sizeof out) - 1)
		out[out_len++] = char(c);
}

} // namespace

OVTEST(serial_console_helpers, console_output_and_settings)
{
	struct uart_port port = {};
	out_len = 0;
	uart_console_write(&port, "a\nb\n\n", 5, put_one);
	out[out_len] = '\0';
	EXPECT_STREQ(out, "a\r\nb\r\n\r\n");

	uart_setup();
	struct console co = {};
	EXPECT_EQ(uart_set_options(&fakes[0].port, &co, 115200, 'o', 7, 'r'), 0);
	EXPECT_EQ(fakes[0].baud, 115200u);
	EXPECT_EQ(fakes[0].termios_cflag & (CSIZE | PARENB | PARODD | CRTSCTS | CREAD | CLOCAL),
		  unsigned(CS7 | PARENB | PARODD | CRTSCTS | CREAD | CLOCAL));
	EXPECT_TRUE(fakes[0].port.mctrl & TIOCM_DTR);
	// Kept for the first open of the line.
	EXPECT_EQ(unsigned(co.cflag), fakes[0].termios_cflag);
	EXPECT_EQ(co.ospeed, 115200u);
}

OVTEST(serial_config, driver_report)
{
	uart_setup();
	fakes[1].port.type = PORT_UNKNOWN;
	fakes[0].port.icount.tx = 7;
	fakes[0].port.icount.rx = 3;
	fakes[0].port.icount.frame = 2;
	fakes[0].msr = TIOCM_CTS | TIOCM_CAR;
	fakes[0].port.mctrl = TIOCM_RTS | TIOCM_DTR;
	static char buf[1024];
	static const char expect[] = "serinfo:1.0 driver revision:\n"
				     "0: uart:16550A mmio:0xF1012000 irq:0 tx:7 rx:3 fe:2 RTS|CTS|DTR|CD\n"
				     "1: uart:unknown mmio:0xF1012100 irq:0\n"
				     "2: uart:16550A mmio:0xF1012200 irq:0 tx:0 rx:0 CTS|DSR|CD\n";
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	m.private_ = drv.tty_driver;
	EXPECT_EQ(uart_proc_show(&m, nullptr), 0);
	buf[m.count] = 0;
	// Line 3 as line 2; compare what comes before it.
	EXPECT_EQ(strncmp(buf, expect, sizeof expect - 1), 0);
	if (strncmp(buf, expect, sizeof expect - 1))
		pr_info("report:\n%s", buf);

	// The counters and lines are for administrators only.
	m.count = 0;
	stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
	uart_proc_show(&m, nullptr);
	stub_caps_denied = 0;
	buf[m.count] = 0;
	EXPECT_TRUE(strstr(buf, "0: uart:16550A mmio:0xF1012000 irq:0\n") != nullptr);
}
