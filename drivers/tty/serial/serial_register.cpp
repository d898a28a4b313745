// UART drivers and their ports: registering a driver makes its tty driver
// and one line per port slot; attaching a port configures it, announces it
// and registers its terminal node; removing it hangs the line up and waits
// until no operation still uses the port.
#include <ovrin/console.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/tty_driver.h>
#include <uapi/ovrin/termios.h>

#include "serial_internal.h"

namespace {

// 9600 baud, 8 bits, receiver on, hang up on close, local line.
constexpr unsigned int UART_INIT_CFLAG = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
static_assert(UART_INIT_CFLAG == 0xcbd);

// Holds the console lock for the scope when the port is the console.
class console_lock_if {
public:
	explicit console_lock_if(bool take) : held_(take)
	{
		if (held_)
			console_lock();
	}
	~console_lock_if()
	{
		if (held_)
			console_unlock();
	}
	console_lock_if(const console_lock_if &) = delete;
	console_lock_if &operator=(const console_lock_if &) = delete;

private:
	bool held_;
};

void uart_report_port(struct uart_driver *, struct uart_port *port)
{
	char address[64];
	switch (port->iotype) {
	case UARTIO_PORT:
		snprintf(address, sizeof address, "I/O 0x%lx", port->iobase);
		break;
	case UARTIO_HUB6:
		snprintf(address, sizeof address, "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
		break;
	case UARTIO_MEM:
	case UARTIO_MEM16:
	case UARTIO_MEM32:
	case UARTIO_MEM32BE:
	case UARTIO_CALLBACK:
	case UARTIO_NONE:
		snprintf(address, sizeof address, "MMIO 0x%llx", (unsigned long long)port->mapbase);
		break;
	default:
		strscpy(address, "*unknown*", sizeof address);
		break;
	}
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;
	pr_info("%s%s%s at %s (irq = %d, base_baud = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
		port->dev ? ": " : "", port->name, address, int(port->irq), int(port->uartclk / 16),
		type ? type : "unknown");
}

void uart_configure_port(struct uart_driver *drv, struct uart_state *state, struct uart_port *port)
{
	// A port with no registers is a placeholder.
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	int flags = 0;
	if (port->flags & UARTF_AUTO_IRQ)
		flags |= UARTCFG_IRQ;
	if (port->flags & UARTF_BOOT_AUTOCONF) {
		if (!(port->flags & UARTF_FIXED_TYPE)) {
			port->type = PORT_UNKNOWN;
			flags |= UARTCFG_TYPE;
		}
		console_lock_if cl(uart_console(port));
		port->ops->config_port(port, flags);
	}

	if (port->type == PORT_UNKNOWN)
		return;
	uart_report_port(drv, port);
	{
		console_lock_if cl(uart_console(port));
		uart_change_pm(state, UART_PM_STATE_ON);
		// Only DTR stays up: a line that waits for an open must not look
		// ready to its peer.
		ovrin::spin_lock_irqsave_guard g(port->lock);
		port->mctrl &= TIOCM_DTR;
		if (!uart_rs485_enabled(port))
			port->ops->set_mctrl(port, port->mctrl);
		else if (port->rs485_config)
			port->rs485_config(port, &port->rs485);
	}
	if (port->cons && !(port->cons->flags & CONS_ENABLED))
		register_console(port->cons);
	// The console stays powered so that messages keep coming out.
	if (!uart_console(port))
		uart_change_pm(state, UART_PM_STATE_OFF);
}

} // namespace

extern "C" {

int uart_register_driver(struct uart_driver *drv)
{
	BUG_ON(drv->state);

	drv->state = static_cast<struct uart_state *>(kcalloc(size_t(drv->nr), sizeof(struct uart_state), GFP_KERNEL));
	if (!drv->state)
		return -ENOMEM;

	struct tty_driver *normal = tty_alloc_driver(unsigned(drv->nr), 0);
	if (IS_ERR(normal)) {
		kfree(drv->state);
		drv->state = nullptr;
		return -ENOMEM;
	}
	drv->tty_driver = normal;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = UART_INIT_CFLAG;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->flags = TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (int i = 0; i < drv->nr; i++) {
		struct tty_port *port = &drv->state[i].port;
		tty_port_init(port);
		port->ops = &uart_port_ops;
	}

	int retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;

	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	tty_driver_kref_put(normal);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
	return retval;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;
	tty_unregister_driver(p);
	tty_driver_kref_put(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	BUG_ON(in_interrupt());

	if (uport->line >= unsigned(drv->nr))
		return -EINVAL;
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;

	ovrin::mutex_guard global(port_mutex);
	ovrin::mutex_guard line(port->mutex);
	if (state->uart_port)
		return -EINVAL;

	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;
	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = unsigned(drv->tty_driver->minor_start) + uport->line;
	uport->name = kasprintf(GFP_KERNEL, "%s%d", drv->dev_name, drv->tty_driver->name_base + int(uport->line));
	if (!uport->name)
		return -ENOMEM;

	if (uport->cons && uport->dev)
		of_console_check(uport->dev->of_node, uport->cons->name, int(uport->line));

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);
	port->console = uart_console(uport) ? 1 : 0;

	size_t groups = 2 + (uport->attr_group ? 1 : 0);
	uport->tty_groups =
		static_cast<const struct attribute_group **>(kcalloc(groups, sizeof(*uport->tty_groups), GFP_KERNEL));
	if (!uport->tty_groups)
		return -ENOMEM;
	uport->tty_groups[0] = &tty_dev_attr_group;
	if (uport->attr_group)
		uport->tty_groups[1] = uport->attr_group;

	struct device *tty_dev = tty_port_register_device_attr_serdev(port, drv->tty_driver, uport->line, uport->dev,
								      port, uport->tty_groups);
	if (!IS_ERR(tty_dev))
		device_set_wakeup_capable(tty_dev, true);
	else
		dev_err(uport->dev, "Cannot register tty device on line %d\n", int(uport->line));

	uport->flags &= ~UARTF_DEAD;
	return 0;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	BUG_ON(in_interrupt());

	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;

	ovrin::mutex_guard global(port_mutex);
	mutex_lock(&port->mutex);
	struct uart_port *uart_port = uart_port_check(state);
	if (uart_port != uport)
		pr_alert("Removing wrong port: %p != %p\n", static_cast<void *>(uart_port), static_cast<void *>(uport));
	if (!uart_port) {
		mutex_unlock(&port->mutex);
		return -EINVAL;
	}
	// From here on opens fail.
	uport->flags |= UARTF_DEAD;
	mutex_unlock(&port->mutex);

	tty_port_unregister_device(port, drv->tty_driver, uport->line);
	struct tty_struct *tty = tty_port_tty_get(port);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}

	if (uart_console(uport))
		unregister_console(uport->cons);

	if (uport->type != PORT_UNKNOWN && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	uport->tty_groups = nullptr;
	kfree(uport->name);
	uport->name = nullptr;
	uport->type = PORT_UNKNOWN;

	// Wait for the operations that still hold a reference.
	ovrin::mutex_guard line(port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	wait_event(state->remove_wait, !atomic_read(&state->refcount));
	state->uart_port = nullptr;
	return 0;
}

int uart_match_port(const struct uart_port *port1, const struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return 0;
	switch (port1->iotype) {
	case UARTIO_PORT:
		return port1->iobase == port2->iobase;
	case UARTIO_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	default:
		return port1->mapbase == port2->mapbase;
	}
}

} // extern "C"
