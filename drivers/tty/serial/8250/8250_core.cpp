// The 8250 core: the fixed table of ttyS ports every front end registers
// into, ports sharing one interrupt line, the polling and transmit-empty
// backup timers, the system console "ttyS" and the legacy platform driver.
#define MODULE_PARAM_PREFIX "8250."
#include "8250.h"

#include <ovrin/serial_mctrl_gpio.h>

#include <ovrin/console.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

extern "C" {
constinit unsigned int nr_uarts = 2;
constinit bool share_irqs;
constinit bool skip_txen_test;
}
module_param(nr_uarts, uint, 0644);
module_param(share_irqs, bool, 0644);
module_param(skip_txen_test, bool, 0644);

namespace {

constexpr unsigned int NR_IRQ_HASH = 32;
// A shared line is walked at most this many times round per interrupt.
constexpr int PASS_LIMIT = 512;

constinit struct hlist_head irq_lists[NR_IRQ_HASH];
DEFINE_MUTEX(hash_mutex);
DEFINE_MUTEX(serial_mutex);

constinit struct uart_8250_port serial8250_ports[UART_NR];
constinit struct uart_ops univ8250_port_ops;
constinit const struct uart_ops *base_ops;
constinit bool ports_initialised;
constinit struct platform_device *serial8250_isa_devs;
constinit void (*serial8250_isa_config)(int port, struct uart_port *up, u32 *capabilities);

constinit const struct uart_8250_ops univ8250_driver_ops = {
	.setup_irq = univ8250_setup_irq,
	.release_irq = univ8250_release_irq,
	.setup_timer = univ8250_setup_timer,
};

constinit struct console univ8250_console = {
	.name = "ttyS",
	.write = univ8250_console_write,
	.device = uart_console_device,
	.setup = univ8250_console_setup,
	.exit = univ8250_console_exit,
	.match = univ8250_console_match,
	.flags = CONS_REPLAY | CONS_OFFLINE_OK,
	.index = -1,
	.data = &serial8250_reg,
};

void serial_do_unlink(struct irq_info *i, struct uart_8250_port *up)
{
	ovrin::spin_lock_irqsave_guard lock(i->lock);
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		BUG_ON(i->head != &up->list);
		i->head = nullptr;
	}
}

unsigned long uart_poll_timeout(struct uart_port *port)
{
	unsigned long timeout = port->timeout;
	return timeout > 6 ? (timeout / 2 - 2) : 1;
}

// The ports on the legacy device's platform data (the boards' UARTs).
int serial8250_probe(struct platform_device *dev)
{
	auto *p = static_cast<struct plat_serial8250_port *>(dev_get_platdata(&dev->dev));
	unsigned long irqflag = share_irqs ? IRQREQ_SHARED : 0;
	if (!p)
		return 0;
	struct uart_8250_port uart = {};
	for (int i = 0; p && p->flags != 0; p++, i++) {
		uart = {};
		uart.port.iobase = p->iobase;
		uart.port.membase = static_cast<unsigned char __iomem *>(p->membase);
		// A line no interrupt can be had on (the board's controller does
		// not deliver it) leaves the port polled rather than unusable.
		uart.port.irq = p->irq && can_request_irq(p->irq, p->irqflags | irqflag) ? p->irq : 0;
		uart.port.irqflags = p->irqflags | irqflag;
		uart.port.uartclk = p->uartclk;
		uart.port.regshift = p->regshift;
		uart.port.iotype = p->iotype;
		uart.port.flags = p->flags;
		uart.port.mapbase = p->mapbase;
		uart.port.hub6 = p->hub6;
		uart.port.has_sysrq = p->has_sysrq;
		uart.port.private_data = p->private_data;
		uart.port.type = p->type;
		uart.port.dev = &dev->dev;
		int ret = serial8250_register_8250_port(&uart);
		if (ret < 0)
			dev_err(&dev->dev, "unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n", i,
				p->iobase, (unsigned long long)p->mapbase, p->irq, ret);
	}
	return 0;
}

int serial8250_remove(struct platform_device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];
		if (up->port.dev == &dev->dev)
			serial8250_unregister_port(int(i));
	}
	return 0;
}

constinit struct platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.driver =
		{
			.name = "serial8250",
		},
};

struct uart_8250_port *serial8250_find_match_or_unused(const struct uart_port *port)
{
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];
	if (port->line < nr_uarts) {
		struct uart_8250_port *up = &serial8250_ports[port->line];
		if (up->port.type == PORT_UNKNOWN && up->port.iobase == 0)
			return up;
	}
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];
	return nullptr;
}

void serial_8250_overrun_backoff_work(struct work_struct *work)
{
	struct uart_8250_port *up = container_of(to_delayed_work(work), struct uart_8250_port, overrun_backoff);
	struct uart_port *port = &up->port;
	ovrin::spin_lock_irqsave_guard lock(port->lock);
	up->ier |= UART_IER_RLSI | UART_IER_RDI;
	up->port.read_status_mask |= UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

} // namespace

extern "C" {

constinit struct uart_driver serial8250_reg = {
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.cons = &univ8250_console,
};

irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	auto *i = static_cast<struct irq_info *>(dev_id);
	struct list_head *l, *end = nullptr;
	int pass_counter = 0, handled = 0;

	pr_debug("%s(%d): start\n", "serial8250_interrupt", irq);
	ovrin::spin_lock_guard lock(i->lock);
	l = i->head;
	do {
		struct uart_8250_port *up = list_entry(l, struct uart_8250_port, list);
		struct uart_port *port = &up->port;
		if (port->handle_irq(port)) {
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}
		l = l->next;
		// A port that keeps asserting must not hold the processor for ever.
		if (l == i->head && pass_counter++ > PASS_LIMIT)
			break;
	} while (l != end);
	pr_debug("%s(%d): end\n", "serial8250_interrupt", irq);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

int univ8250_setup_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	if (!port->irq)
		return 0;
	struct irq_info *i = nullptr;
	{
		ovrin::mutex_guard g(hash_mutex);
		struct hlist_head *h = &irq_lists[port->irq % NR_IRQ_HASH];
		struct irq_info *it;
		hlist_for_each_entry(it, h, node) {
			if (it->irq == int(port->irq)) {
				i = it;
				break;
			}
		}
		if (!i) {
			i = static_cast<struct irq_info *>(kzalloc(sizeof *i, GFP_KERNEL));
			if (!i)
				return -ENOMEM;
			spin_lock_init(&i->lock);
			i->irq = int(port->irq);
			hlist_add_head(&i->node, h);
		}
	}
	{
		unsigned long flags;
		spin_lock_irqsave(&i->lock, flags);
		if (i->head) {
			list_add(&up->list, i->head);
			spin_unlock_irqrestore(&i->lock, flags);
			return 0;
		}
		INIT_LIST_HEAD(&up->list);
		i->head = &up->list;
		spin_unlock_irqrestore(&i->lock, flags);
	}
	int ret = request_irq(port->irq, serial8250_interrupt, port->irqflags, port->name, i);
	if (ret < 0)
		serial_do_unlink(i, up);
	return ret;
}

void univ8250_release_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	del_timer_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (!port->irq)
		return;
	ovrin::mutex_guard g(hash_mutex);
	struct hlist_head *h = &irq_lists[port->irq % NR_IRQ_HASH];
	struct irq_info *i = nullptr, *it;
	hlist_for_each_entry(it, h, node) {
		if (it->irq == int(port->irq)) {
			i = it;
			break;
		}
	}
	BUG_ON(!i || !i->head);
	if (list_empty(i->head))
		free_irq(port->irq, i);
	serial_do_unlink(i, up);
	if (!i->head) {
		hlist_del(&i->node);
		kfree(i);
	}
}

void serial8250_timeout(struct timer_list *t)
{
	struct uart_8250_port *up = from_timer(up, t, timer);
	up->port.handle_irq(&up->port);
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port));
}

void serial8250_backup_timeout(struct timer_list *t)
{
	struct uart_8250_port *up = from_timer(up, t, timer);
	struct uart_port *port = &up->port;
	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		unsigned int ier = 0;
		// Nothing else may raise the line while we look.
		if (port->irq) {
			ier = unsigned(serial_in(up, UART_IER));
			serial_out(up, UART_IER, 0);
		}
		unsigned int iir = unsigned(serial_in(up, UART_IIR));
		u16 lsr = serial_lsr_in(up);
		if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) &&
		    (!uart_circ_empty(&port->state->xmit) || port->x_char) && (lsr & UART_LSR_THRE)) {
			iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
			iir |= UART_IIR_THRI;
		}
		if (!(iir & UART_IIR_NO_INT))
			serial8250_tx_chars(up);
		if (port->irq)
			serial_out(up, UART_IER, int(ier));
	}
	mod_timer(&up->timer, jiffies + uart_poll_timeout(port) + HZ / 5);
}

void univ8250_setup_timer(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	if (up->bugs & UBUG_THRE) {
		pr_debug("%s - using backup timer\n", port->name);
		up->timer.function = serial8250_backup_timeout;
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port) + HZ / 5);
	}
	if (!port->irq)
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port));
}

void serial8250_isa_init_ports(void)
{
	if (ports_initialised)
		return;
	ports_initialised = true;
	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];
		struct uart_port *port = &up->port;
		port->line = i;
		serial8250_init_port(up);
		if (!base_ops)
			base_ops = port->ops;
		port->ops = &univ8250_port_ops;
		timer_setup(&up->timer, serial8250_timeout, 0);
		up->ops = &univ8250_driver_ops;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
		serial8250_set_defaults(up);
	}
	if (base_ops)
		univ8250_port_ops = *base_ops;
}

struct uart_8250_port *serial8250_get_port(int line)
{
	return &serial8250_ports[line];
}

void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, u32 *capabilities))
{
	serial8250_isa_config = v;
}

int early_serial_setup(struct uart_port *port)
{
	if (port->line >= UART_NR || nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	struct uart_8250_port *up = &serial8250_ports[port->line];
	struct uart_port *p = &up->port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->mapsize = port->mapsize;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;
	serial8250_set_defaults(up);
	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	if (port->handle_irq)
		p->handle_irq = port->handle_irq;
	return 0;
}

int serial8250_register_8250_port(const struct uart_8250_port *up)
{
	if (up->port.uartclk == 0)
		return -EINVAL;
	ovrin::mutex_guard g(serial_mutex);
	struct uart_8250_port *uart = serial8250_find_match_or_unused(&up->port);
	if (!uart || uart->port.type == PORT_8250_CIR)
		return -ENOSPC;

	if (uart->port.dev) {
		// The console goes on printing through the slot while its port
		// is replaced (the boot loader's UART by the same UART found
		// again): unregistered meanwhile, it would lose those lines.
		uart->port.cons = nullptr;
		uart_remove_one_port(&serial8250_reg, &uart->port);
	}

	uart->port.iobase = up->port.iobase;
	uart->port.membase = up->port.membase;
	uart->port.irq = up->port.irq;
	uart->port.irqflags = up->port.irqflags;
	uart->port.uartclk = up->port.uartclk;
	uart->port.fifosize = up->port.fifosize;
	uart->port.regshift = up->port.regshift;
	uart->port.iotype = up->port.iotype;
	uart->port.flags = up->port.flags | UARTF_BOOT_AUTOCONF;
	uart->bugs = up->bugs;
	uart->port.mapbase = up->port.mapbase;
	uart->port.mapsize = up->port.mapsize;
	uart->port.private_data = up->port.private_data;
	uart->tx_loadsz = up->tx_loadsz;
	uart->capabilities = up->capabilities;
	uart->port.throttle = up->port.throttle;
	uart->port.unthrottle = up->port.unthrottle;
	uart->port.rs485_config = up->port.rs485_config;
	uart->port.rs485_supported = up->port.rs485_supported;
	uart->port.rs485 = up->port.rs485;
	uart->rs485_start_tx = up->rs485_start_tx;
	uart->rs485_stop_tx = up->rs485_stop_tx;
	uart->dma = up->dma;
	if (uart->dma && !uart->dma->tx_dma)
		uart->dma->tx_dma = serial8250_tx_dma;
	if (uart->dma && !uart->dma->rx_dma)
		uart->dma->rx_dma = serial8250_rx_dma;
	if (uart->port.fifosize && !uart->tx_loadsz)
		uart->tx_loadsz = uart->port.fifosize;

	int ret = 0;
	if (up->port.dev) {
		uart->port.dev = up->port.dev;
		ret = uart_get_rs485_mode(&uart->port);
		if (ret)
			goto err;
	}
	// Modem lines the device carries on GPIOs, if it names any.
	if (uart->port.dev && !uart->gpios) {
		struct mctrl_gpios *gpios = mctrl_gpio_init(&uart->port, 0);
		if (IS_ERR(gpios)) {
			ret = int(PTR_ERR(gpios));
			goto err;
		}
		uart->gpios = gpios;
	}
	if (up->port.flags & UARTF_FIXED_TYPE)
		uart->port.type = up->port.type;

	serial8250_set_defaults(uart);
	if (up->port.serial_in)
		uart->port.serial_in = up->port.serial_in;
	if (up->port.serial_out)
		uart->port.serial_out = up->port.serial_out;
	if (up->port.handle_irq)
		uart->port.handle_irq = up->port.handle_irq;
	if (up->port.set_termios)
		uart->port.set_termios = up->port.set_termios;
	if (up->port.set_ldisc)
		uart->port.set_ldisc = up->port.set_ldisc;
	if (up->port.get_mctrl)
		uart->port.get_mctrl = up->port.get_mctrl;
	if (up->port.set_mctrl)
		uart->port.set_mctrl = up->port.set_mctrl;
	if (up->port.get_divisor)
		uart->port.get_divisor = up->port.get_divisor;
	if (up->port.set_divisor)
		uart->port.set_divisor = up->port.set_divisor;
	if (up->port.startup)
		uart->port.startup = up->port.startup;
	if (up->port.shutdown)
		uart->port.shutdown = up->port.shutdown;
	if (up->port.pm)
		uart->port.pm = up->port.pm;
	if (up->port.handle_break)
		uart->port.handle_break = up->port.handle_break;
	if (up->dl_read)
		uart->dl_read = up->dl_read;
	if (up->dl_write)
		uart->dl_write = up->dl_write;

	if (uart->port.type != PORT_8250_CIR) {
		if (serial8250_isa_config)
			serial8250_isa_config(0, &uart->port, &uart->capabilities);
		if (skip_txen_test)
			uart->port.quirks |= UQUIRK_NO_TXEN_TEST;
		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret)
			goto err;
		ret = int(uart->port.line);
	} else {
		pr_info("skipping CIR port at 0x%lx / 0x%llx, IRQ %d\n", uart->port.iobase,
			(unsigned long long)uart->port.mapbase, uart->port.irq);
		ret = 0;
	}

	if (up->overrun_backoff_time_ms > 0) {
		uart->overrun_backoff_time_ms = up->overrun_backoff_time_ms;
		INIT_DELAYED_WORK(&uart->overrun_backoff, serial_8250_overrun_backoff_work);
	} else {
		uart->overrun_backoff_time_ms = 0;
	}
	return ret;
err:
	uart->port.dev = nullptr;
	return ret;
}

void serial8250_unregister_port(int line)
{
	struct uart_8250_port *uart = &serial8250_ports[line];
	ovrin::mutex_guard g(serial_mutex);
	if (uart->em485) {
		ovrin::spin_lock_irqsave_guard lock(uart->port.lock);
		serial8250_em485_destroy(uart);
	}
	uart_remove_one_port(&serial8250_reg, &uart->port);
	// The lines went with the device.
	uart->gpios = nullptr;
	if (serial8250_isa_devs) {
		// Back to a dormant line that set-serial can configure.
		uart->port.flags &= ~UARTF_BOOT_AUTOCONF;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart->capabilities = 0;
		serial8250_init_port(uart);
		if (skip_txen_test)
			uart->port.quirks |= UQUIRK_NO_TXEN_TEST;
		uart_add_one_port(&serial8250_reg, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
}

void serial8250_suspend_port(int line)
{
	struct uart_8250_port *up = &serial8250_ports[line];
	struct uart_port *port = &up->port;
	// The console stays on across suspend: if its UART loses power
	// meanwhile, the lost canary tells the console output to reprogram it.
	if (uart_console(port) && port->type != PORT_8250) {
		unsigned char canary = 0xa5;
		serial_out(up, UART_SCR, canary);
		if (serial_in(up, UART_SCR) == canary)
			up->canary = canary;
	}
	uart_suspend_port(&serial8250_reg, port);
}

void serial8250_resume_port(int line)
{
	struct uart_8250_port *up = &serial8250_ports[line];
	struct uart_port *port = &up->port;
	up->canary = 0;
	if (up->capabilities & UCAP_NATSEMI) {
		serial_out(up, UART_LCR, 0xe0);
		serial_out(up, 0x04, (serial_in(up, 0x04) & 0x4f) | 0x10);
		serial_out(up, UART_LCR, 0);
		port->uartclk = 921600 * 16;
	}
	uart_resume_port(&serial8250_reg, port);
}

int univ8250_console_setup(struct console *co, char *options)
{
	if (co->index < 0 || unsigned(co->index) >= nr_uarts)
		co->index = 0;
	struct uart_8250_port *up = &serial8250_ports[co->index];
	struct uart_port *port = &up->port;
	port->cons = co;
	int retval = serial8250_console_setup(port, options, false);
	if (retval != 0)
		port->cons = nullptr;
	return retval;
}

int univ8250_console_exit(struct console *co)
{
	return serial8250_console_exit(&serial8250_ports[co->index].port);
}

void univ8250_console_write(struct console *co, const char *s, unsigned int count)
{
	serial8250_console_write(&serial8250_ports[co->index], s, count);
}

int univ8250_console_match(struct console *co, char *name, int idx, char *options)
{
	char match[] = "uart";
	unsigned char iotype;
	resource_size_t addr;
	if (strncmp(name, match, 4) != 0)
		return -ENODEV;
	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_port *port = &serial8250_ports[i].port;
		if (port->iotype != iotype)
			continue;
		if ((iotype == UARTIO_MEM || iotype == UARTIO_MEM16 || iotype == UARTIO_MEM32 ||
		     iotype == UARTIO_MEM32BE) &&
		    port->mapbase != addr)
			continue;
		if (iotype == UARTIO_PORT && port->iobase != addr)
			continue;
		co->index = short(i);
		port->cons = co;
		return serial8250_console_setup(port, options, true);
	}
	return -ENODEV;
}

int univ8250_console_init(void)
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	register_console(&univ8250_console);
	return 0;
}

int serial8250_init(void)
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	pr_info("Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", nr_uarts, share_irqs ? "en" : "dis");
	serial8250_reg.nr = UART_NR;
	int ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;
	serial8250_isa_devs = platform_device_alloc("serial8250", -1);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_uart_drv;
	}
	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];
		if (up->port.type == PORT_8250_CIR || up->port.dev)
			continue;
		up->port.dev = &serial8250_isa_devs->dev;
		if (skip_txen_test)
			up->port.quirks |= UQUIRK_NO_TXEN_TEST;
		uart_add_one_port(&serial8250_reg, &up->port);
	}
	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		return 0;
	platform_device_del(serial8250_isa_devs);
put_dev:
	platform_device_put(serial8250_isa_devs);
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
	return ret;
}

void serial8250_exit(void)
{
	struct platform_device *isa_dev = serial8250_isa_devs;
	serial8250_isa_devs = nullptr;
	platform_driver_unregister(&serial8250_isa_driver);
	platform_device_unregister(isa_dev);
	uart_unregister_driver(&serial8250_reg);
}

} // extern "C"

console_initcall(univ8250_console_init);
device_initcall(serial8250_init);
