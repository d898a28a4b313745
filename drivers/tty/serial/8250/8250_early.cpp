// The 8250 early console: a 16550-class UART the boot loader left working,
// written one character at a time by polling, before the driver model and
// the 8250 driver run.  Every entry of the early-console table uses it.
#include <asm/io.h>
#include <ovrin/console.h>
#include <ovrin/earlycon.h>
#include <ovrin/errno.h>
#include <ovrin/serial_core.h>

#include "8250.h"

namespace {

// Registers by number, and the bits the set-up and the writes use.
constexpr int REG_TX = 0, REG_DLL = 0, REG_IER = 1, REG_DLM = 1, REG_FCR = 2, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5;
constexpr unsigned int LCR_WLEN8 = 0x03, LCR_DLAB = 0x80;
constexpr unsigned int IER_UUE = 0x40; // the UART-enable bit some parts keep in IER
constexpr unsigned int MCR_DTR_RTS = 0x03;
constexpr unsigned int LSR_BOTH_EMPTY = 0x60;

unsigned int serial8250_early_in(struct uart_port *port, int offset)
{
	offset <<= port->regshift;
	switch (port->iotype) {
	case UARTIO_MEM:
		return readb_relaxed(port->membase + offset);
	case UARTIO_MEM16:
		return readw_relaxed(port->membase + offset);
	case UARTIO_MEM32:
		return readl_relaxed(port->membase + offset);
	case UARTIO_MEM32BE:
		return __builtin_bswap32(readl_relaxed(port->membase + offset));
	case UARTIO_PORT:
		return serial8250_io_inb(port->iobase + unsigned(offset));
	case UARTIO_CALLBACK:
		return port->serial_in(port, offset);
	default:
		return 0;
	}
}

void serial8250_early_out(struct uart_port *port, int offset, unsigned int value)
{
	offset <<= port->regshift;
	switch (port->iotype) {
	case UARTIO_MEM:
		writeb_relaxed(u8(value), port->membase + offset);
		break;
	case UARTIO_MEM16:
		writew_relaxed(u16(value), port->membase + offset);
		break;
	case UARTIO_MEM32:
		writel_relaxed(value, port->membase + offset);
		break;
	case UARTIO_MEM32BE:
		writel_relaxed(__builtin_bswap32(value), port->membase + offset);
		break;
	case UARTIO_PORT:
		serial8250_io_outb(u8(value), port->iobase + unsigned(offset));
		break;
	case UARTIO_CALLBACK:
		port->serial_out(port, offset, int(value));
		break;
	default:
		break;
	}
}

// Waits for the transmitter without a time limit: nothing else can print.
void serial_putc(struct uart_port *port, unsigned char c)
{
	serial8250_early_out(port, REG_TX, c);
	while ((serial8250_early_in(port, REG_LSR) & LSR_BOTH_EMPTY) != LSR_BOTH_EMPTY)
		;
}

void early_serial8250_write(struct console *console, const char *s, unsigned int count)
{
	struct earlycon_device *device = static_cast<struct earlycon_device *>(console->data);
	uart_console_write(&device->port, s, count, serial_putc);
}

void init_port(struct earlycon_device *device)
{
	struct uart_port *port = &device->port;
	serial8250_early_out(port, REG_LCR, LCR_WLEN8);
	serial8250_early_out(port, REG_IER, serial8250_early_in(port, REG_IER) & IER_UUE);
	serial8250_early_out(port, REG_FCR, 0);
	serial8250_early_out(port, REG_MCR, MCR_DTR_RTS);
	if (port->uartclk) {
		unsigned int divisor = (port->uartclk + 8 * device->baud) / (16 * device->baud);
		unsigned int c = serial8250_early_in(port, REG_LCR);
		serial8250_early_out(port, REG_LCR, c | LCR_DLAB);
		serial8250_early_out(port, REG_DLL, divisor & 0xff);
		serial8250_early_out(port, REG_DLM, (divisor >> 8) & 0xff);
		serial8250_early_out(port, REG_LCR, c & ~LCR_DLAB);
	}
}

// The entries, in search order: one object, so that the link keeps it.
const struct earlycon_id early_8250_ids[] __used __section("__earlycon_table") __aligned(4) = {
	{"uart", 0, "snps,dw-apb-uart", early_serial8250_setup},
	{"uart", 0, "nvidia,tegra20-uart", early_serial8250_setup},
	{"ns16550a", 0, "ns16550a", early_serial8250_setup},
	{"ns16550", 0, "ns16550", early_serial8250_setup},
	{"uart", 0, "", early_serial8250_setup},
	{"uart8250", 0, "", early_serial8250_setup},
};

} // namespace

extern "C" int early_serial8250_setup(struct earlycon_device *device, const char *)
{
	struct uart_port *port = &device->port;
	if (!(device->port.membase || device->port.iobase))
		return -ENODEV;
	if (!device->baud) {
		// The boot loader's settings stay; only the interrupts go off.
		serial8250_early_out(port, REG_IER, serial8250_early_in(port, REG_IER) & IER_UUE);
	} else {
		init_port(device);
	}
	device->con->write = early_serial8250_write;
	device->con->read = nullptr;
	return 0;
}
