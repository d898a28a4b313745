// The reports of the serial lines: the /proc/tty/driver file of a UART
// driver and the sysfs attributes of every serial tty device.
#include <ovrin/console.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/tty_driver.h>
#include <uapi/ovrin/capability.h>

#include "serial_internal.h"

namespace {

void uart_line_info(struct seq_file *m, struct uart_driver *drv, int i)
{
	struct uart_state *state = drv->state + i;
	struct tty_port *port = &state->port;
	ovrin::mutex_guard g(port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return;

	bool mmio = uart_iotype_is_mmio(uport->iotype);
	const char *type = uport->ops->type ? uport->ops->type(uport) : nullptr;
	seq_printf(m, "%d: uart:%s %s%08llX irq:%d", int(uport->line), type ? type : "unknown",
		   mmio ? "mmio:0x" : "port:",
		   mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase, int(uport->irq));
	if (uport->type == PORT_UNKNOWN) {
		seq_putc(m, '\n');
		return;
	}

	if (capable(CAP_SYS_ADMIN)) {
		enum uart_pm_state pm_state = state->pm_state;
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, UART_PM_STATE_ON);
		unsigned int status;
		{
			ovrin::spin_lock_irqsave_guard lock(uport->lock);
			status = uport->ops->get_mctrl(uport);
		}
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, pm_state);

		seq_printf(m, " tx:%d rx:%d", int(uport->icount.tx), int(uport->icount.rx));
		if (uport->icount.frame)
			seq_printf(m, " fe:%d", int(uport->icount.frame));
		if (uport->icount.parity)
			seq_printf(m, " pe:%d", int(uport->icount.parity));
		if (uport->icount.brk)
			seq_printf(m, " brk:%d", int(uport->icount.brk));
		if (uport->icount.overrun)
			seq_printf(m, " oe:%d", int(uport->icount.overrun));
		if (uport->icount.buf_overrun)
			seq_printf(m, " bo:%d", int(uport->icount.buf_overrun));

		char stat_buf[32] = "";
		struct {
			unsigned int bit;
			const char *text;
			bool output;
		} constexpr lines[] = {
			{TIOCM_RTS, "|RTS", true},  {TIOCM_CTS, "|CTS", false}, {TIOCM_DTR, "|DTR", true},
			{TIOCM_DSR, "|DSR", false}, {TIOCM_CAR, "|CD", false},	{TIOCM_RNG, "|RI", false},
		};
		for (const auto &l : lines)
			if ((l.output ? uport->mctrl : status) & l.bit)
				strlcat(stat_buf, l.text, sizeof stat_buf);
		if (stat_buf[0])
			stat_buf[0] = ' ';
		seq_puts(m, stat_buf);
	}
	seq_putc(m, '\n');
}

struct tty_port *dev_tty_port(struct device *dev)
{
	return static_cast<struct tty_port *>(dev_get_drvdata(dev));
}

// Every attribute reads the line's serial-info record.
template <class F>
ssize_t info_show(struct device *dev, char *buf, F field)
{
	struct serial_struct tmp;
	uart_get_info(dev_tty_port(dev), &tmp);
	return field(tmp, buf);
}

#define SERIAL_ATTR(name, fmt, expr)                                                      \
	ssize_t name##_show(struct device *dev, struct device_attribute *, char *buf)     \
	{                                                                                 \
		return info_show(dev, buf, [](const struct serial_struct &tmp, char *b) { \
			return ssize_t(sysfs_emit(b, fmt "\n", expr));                    \
		});                                                                       \
	}                                                                                 \
	DEVICE_ATTR_RO(name)

SERIAL_ATTR(uartclk, "%d", tmp.baud_base * 16);
SERIAL_ATTR(type, "%d", tmp.type);
SERIAL_ATTR(line, "%d", tmp.line);
SERIAL_ATTR(port, "0x%lX", (unsigned long)tmp.port);
SERIAL_ATTR(irq, "%d", tmp.irq);
SERIAL_ATTR(flags, "0x%X", unsigned(tmp.flags));
SERIAL_ATTR(xmit_fifo_size, "%d", tmp.xmit_fifo_size);
SERIAL_ATTR(close_delay, "%d", int(tmp.close_delay));
SERIAL_ATTR(closing_wait, "%d", int(tmp.closing_wait));
SERIAL_ATTR(custom_divisor, "%d", tmp.custom_divisor);
SERIAL_ATTR(io_type, "%d", int(tmp.io_type));
SERIAL_ATTR(iomem_base, "0x%lX", (unsigned long)tmp.iomem_base);
SERIAL_ATTR(iomem_reg_shift, "%d", int(tmp.iomem_reg_shift));

ssize_t console_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct tty_port *port = dev_tty_port(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	bool console = false;
	{
		ovrin::mutex_guard g(port->mutex);
		struct uart_port *uport = uart_port_check(state);
		if (uport)
			console = uart_console(uport) && (uport->cons->flags & CONS_ENABLED);
	}
	return sysfs_emit(buf, "%c\n", console ? 'Y' : 'N');
}

ssize_t console_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct tty_port *port = dev_tty_port(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	bool user_wants;
	int ret = kstrtobool(buf, &user_wants);
	if (ret)
		return ret;

	ovrin::mutex_guard g(port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -ENXIO;
	bool enabled = uport->cons && (uport->cons->flags & CONS_ENABLED);
	if (enabled && !user_wants) {
		ret = unregister_console(uport->cons);
		if (ret < 0)
			return ret;
	} else if (!enabled && user_wants) {
		if (!uart_console(uport))
			return -ENOENT;
		uport->console_reinit = 1;
		register_console(uport->cons);
	}
	return ssize_t(count);
}
DEVICE_ATTR_RW(console);

constinit struct attribute *tty_dev_attrs[] = {
	&dev_attr_uartclk.attr,
	&dev_attr_type.attr,
	&dev_attr_line.attr,
	&dev_attr_port.attr,
	&dev_attr_irq.attr,
	&dev_attr_flags.attr,
	&dev_attr_xmit_fifo_size.attr,
	&dev_attr_close_delay.attr,
	&dev_attr_closing_wait.attr,
	&dev_attr_custom_divisor.attr,
	&dev_attr_io_type.attr,
	&dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr,
	&dev_attr_console.attr,
	nullptr,
};

} // namespace

extern "C" {

constinit const struct attribute_group tty_dev_attr_group = {
	.attrs = tty_dev_attrs,
};

int uart_proc_show(struct seq_file *m, void *)
{
	struct tty_driver *ttydrv = static_cast<struct tty_driver *>(m->private_);
	struct uart_driver *drv = static_cast<struct uart_driver *>(ttydrv->driver_state);
	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

} // extern "C"
