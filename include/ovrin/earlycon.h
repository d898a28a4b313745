// Early consoles: the link-time table of early UART set-ups, searched by
// name (the "earlycon" option) or by compatible (the device tree's stdout),
// and the one early console they fill: a UART the boot loader left working,
// written by polling until the real driver's console takes over.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/serial_core.h>

struct console;

struct earlycon_device {
	struct console *con;
	struct uart_port port;
	char options[16];
	unsigned int baud;
};

struct earlycon_id {
	char name[15];
	char name_term; // keeps name terminated however long it is
	char compatible[128];
	int (*setup)(struct earlycon_device *device, const char *options);
};

__BEGIN_DECLS
extern const struct earlycon_id __earlycon_table[];
extern const struct earlycon_id __earlycon_table_end[];

// The "earlycon" boot option: its value names the entry and the UART,
// none means the device tree's stdout; a name that matches nothing, or a
// second option, is no error.
int param_setup_earlycon(char *buf);
// An early console from an option value such as
// "uart8250,mmio32,0xf1012000,115200n8": 0, -EINVAL for no text,
// -EALREADY while one runs, -ENOENT for an unknown name, or the set-up's
// error.
int setup_earlycon(char *buf);
// Starts the early console of `match` on the flat-tree node's UART.
int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options);
// The set-up of every entry: the 8250 early console.
int early_serial8250_setup(struct earlycon_device *device, const char *options);
__END_DECLS
