// Helpers of the consoles that UART drivers put on their ports: output
// with newline expansion, the "115200n8r" options, setting a port from
// them before its line is ever opened, the early console's address text,
// and finding the console's port and tty driver.
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tty.h>
#include <uapi/ovrin/termios.h>

#include "serial_internal.h"

extern "C" {

void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	*baud = int(simple_strtoul(s, nullptr, 10));
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

__cold int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	struct ktermios termios = {};
	static const struct ktermios dummy = {};

	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, unsigned(baud), unsigned(baud));
	termios.c_cflag |= bits == 7 ? CS7 : CS8;
	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		termios.c_cflag |= PARENB;
		break;
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	// DTR goes up with the first set_mctrl the driver makes.
	port->mctrl |= TIOCM_DTR;
	port->ops->set_termios(port, &termios, &dummy);

	// The first open of the line takes these settings over.
	if (co) {
		co->cflag = int(termios.c_cflag);
		co->ispeed = termios.c_ispeed;
		co->ospeed = termios.c_ospeed;
	}
	return 0;
}

__cold int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options)
{
	struct prefix {
		const char *text;
		unsigned char iotype;
	};
	static constexpr prefix prefixes[] = {
		// The longer names first: "mmio32" also starts "mmio".
		{"mmio32native,", UARTIO_MEM32}, {"mmio32be,", UARTIO_MEM32BE}, {"mmio32,", UARTIO_MEM32},
		{"mmio16,", UARTIO_MEM16},	 {"mmio,", UARTIO_MEM},		{"io,", UARTIO_PORT},
	};
	bool found = false;
	for (const prefix &pf : prefixes) {
		size_t n = strlen(pf.text);
		if (strncmp(p, pf.text, n) == 0) {
			*iotype = pf.iotype;
			p += n;
			found = true;
			break;
		}
	}
	if (!found) {
		if (strncmp(p, "0x", 2) != 0)
			return -EINVAL;
		*iotype = UARTIO_MEM;
	}

	*addr = resource_size_t(simple_strtoull(p, nullptr, 0));
	p = strchr(p, ',');
	if (p)
		p++;
	*options = p;
	return 0;
}

struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co)
{
	int idx = co->index;
	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr)) {
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
	}
	co->index = short(idx);
	return ports + idx;
}

struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = static_cast<struct uart_driver *>(co->data);
	*index = co->index;
	return p->tty_driver;
}

} // extern "C"
