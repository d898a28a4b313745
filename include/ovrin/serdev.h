// The serial device bus: devices wired to a UART that the kernel drives
// through the UART's terminal port instead of a terminal node.
#pragma once

#include <ovrin/compiler.h>

struct device;
struct tty_driver;
struct tty_port;

__BEGIN_DECLS
// Offers a terminal port to the bus: the device of its controller, or
// ERR_PTR(-ENODEV) when no serial device sits on it (the port then gets its
// terminal node as usual).
struct device *serdev_tty_port_register(struct tty_port *port, struct device *parent, struct tty_driver *drv,
					int idx);
// 0 when the bus had the port, -ENODEV when it did not.
int serdev_tty_port_unregister(struct tty_port *port);
__END_DECLS
