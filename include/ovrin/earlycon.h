// Early consoles: the link-time table of early UART set-ups, searched by
// name (the "earlycon" option) or by compatible (the device tree's stdout).
#pragma once

#include <ovrin/compiler.h>

struct earlycon_device;

struct earlycon_id {
	char name[15];
	char name_term; // keeps name terminated however long it is
	char compatible[128];
	int (*setup)(struct earlycon_device *device, const char *options);
};

__BEGIN_DECLS
extern const struct earlycon_id __earlycon_table[];
extern const struct earlycon_id __earlycon_table_end[];

// Starts the early console of `match` on the flat-tree node's UART.
int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options);
__END_DECLS

#define OF_EARLYCON_DECLARE(_name, compat, fn)                                                  \
	static const struct earlycon_id __earlycon_##_name##_##fn __used                         \
		__section("__earlycon_table") __aligned(4) = {#_name, 0, compat, fn}
