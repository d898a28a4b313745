// The 8250 driver on the simulator's UART1: the system console's polled
// output per character; received characters from the interrupt service to
// a canonical N_TTY read, per character; and 4 KiB written to the line and
// sent by the transmit interrupt, per byte.
#include "bench.h"
#include "../unit/drivers/tty/tty_fixture.h"

#include <ovrin/serial_8250.h>
#include <ovrin/string.h>
#include <uapi/ovrin/termios.h>

namespace {

constexpr unsigned long SIM_UART1 = 0xf1012100;

constinit struct uart_8250_port bench_port;

void sim_uart1(struct uart_8250_port *up)
{
	serial8250_init_port(up);
	up->port.iotype = UARTIO_MEM32;
	up->port.regshift = 2;
	up->port.mapbase = SIM_UART1;
	up->port.membase = reinterpret_cast<unsigned char __iomem *>(SIM_UART1);
	up->port.uartclk = 200000000;
	up->port.type = PORT_16550A;
	up->port.flags = UARTF_FIXED_TYPE;
	serial8250_set_defaults(up);
}

// A serial driver of the benchmarks' own, with the simulator's UART1 as
// its one line, attached once.
constexpr int BENCH_MAJOR = 204;

constinit struct uart_driver bench_driver = {
	.driver_name = "bench-serial",
	.dev_name = "ttyBS",
	.major = BENCH_MAJOR,
	.minor = 0,
	.nr = 1,
};

constinit struct uart_8250_port line_port;

int noirq_setup(struct uart_8250_port *)
{
	return 0;
}
void noirq_release(struct uart_8250_port *)
{
}
void no_timer(struct uart_8250_port *)
{
}
constinit const struct uart_8250_ops bench_ops = {
	.setup_irq = noirq_setup,
	.release_irq = noirq_release,
	.setup_timer = no_timer,
};

struct uart_8250_port *attached_line()
{
	static bool done;
	if (!done) {
		setup(); // the disciplines
		BUG_ON(uart_register_driver(&bench_driver));
		sim_uart1(&line_port);
		line_port.ops = &bench_ops;
		line_port.mcr_mask = 0xff;
		line_port.port.line = 0;
		// Configured at attach as the driver's front ends do: FIFO on.
		line_port.port.flags |= UARTF_BOOT_AUTOCONF;
		BUG_ON(uart_add_one_port(&bench_driver, &line_port.port));
		done = true;
	}
	return &line_port;
}

} // namespace

OVTEST(bench, uart8250_console_write)
{
	if (ovtest_platform_on_qemu())
		return;
	struct uart_8250_port *up = &bench_port;
	*up = {};
	sim_uart1(up);
	static char text[1024];
	for (unsigned int i = 0; i < sizeof text; i++)
		text[i] = (i % 64) == 63 ? '\n' : char('a' + i % 26);
	ovbench_start();
	serial8250_console_write(up, text, sizeof text);
	ovbench_stop("uart8250.console_write", sizeof text, "char");
}

// Characters come in by loopback, a FIFO's worth (the trigger of 14 a
// 115200-baud line raises an interrupt at) per interrupt; the service
// reads them into the flip buffer and the flip work hands them to N_TTY,
// whose canonical read returns each line.
OVTEST(bench, uart8250_receive_to_n_tty)
{
	if (ovtest_platform_on_qemu())
		return;
	struct uart_8250_port *up = attached_line();
	open_file f(0, O_RDWR | O_NONBLOCK, MKDEV(BENCH_MAJOR, 0));
	ASSERT_EQ(f.error, 0);
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag &= ~ECHO; });
	serial_out(up, UART_MCR, up->mcr | UART_MCR_LOOP);
	constexpr int LINES = 32, PER_IRQ = 14;
	char buf[64];
	ssize_t total = 0;
	ovbench_start();
	for (int l = 0; l < LINES; l++) {
		for (int i = 0; i < PER_IRQ; i++)
			serial_out(up, UART_TX, i == PER_IRQ - 1 ? '\n' : 'a' + i);
		up->port.handle_irq(&up->port);
		rcu_test::run_workers();
		total += f.read(buf, sizeof buf);
	}
	ovbench_stop("uart8250.receive_to_n_tty", LINES * PER_IRQ, "char");
	serial_out(up, UART_MCR, up->mcr);
	EXPECT_EQ(total, ssize_t(LINES * PER_IRQ));
}

// A 4 KiB write queues what the ring takes and starts transmission; each
// transmit interrupt sends a FIFO load.
OVTEST(bench, uart8250_write_4k)
{
	if (ovtest_platform_on_qemu())
		return;
	struct uart_8250_port *up = attached_line();
	open_file f(0, O_RDWR | O_NONBLOCK, MKDEV(BENCH_MAJOR, 0));
	ASSERT_EQ(f.error, 0);
	change_termios(f.tty(), [](struct ktermios &k) { k.c_oflag &= ~OPOST; });
	static char text[4096];
	for (unsigned int i = 0; i < sizeof text; i++)
		text[i] = char('a' + i % 26);
	size_t sent = 0;
	int rounds = 0;
	ovbench_start();
	while (sent < sizeof text && rounds < 10000) {
		ssize_t n = f.write(text + sent, sizeof text - sent);
		if (n > 0)
			sent += size_t(n);
		while (!uart_circ_empty(&up->port.state->xmit) && rounds++ < 10000)
			up->port.handle_irq(&up->port);
	}
	ovbench_stop("uart8250.write_4k", sizeof text, "byte");
	EXPECT_EQ(sent, sizeof text);
}
