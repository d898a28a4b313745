// Suspend and resume of a serial port: a port that may wake the system
// stays up as a wake-up source; any other is drained and shut down, and
// brought back with its line's settings on resume.
#include <ovrin/console.h>
#include <ovrin/device.h>
#include <ovrin/interrupt.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>
#include <ovrin/tty_driver.h>

#include "serial_internal.h"

namespace {

int serial_match_port(struct device *dev, void *data)
{
	return dev->devt == *static_cast<dev_t *>(data);
}

// The line's tty device, if registered, with a reference.
struct device *uart_tty_device(struct uart_driver *drv, struct uart_port *uport)
{
	if (!uport->dev)
		return nullptr;
	dev_t devt = MKDEV(unsigned(drv->tty_driver->major), uport->minor);
	return device_find_child(uport->dev, &devt, serial_match_port);
}

} // namespace

extern "C" {

int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	ovrin::mutex_guard g(port->mutex);

	struct device *tty_dev = uart_tty_device(drv, uport);
	if (tty_dev) {
		bool wake = device_may_wakeup(tty_dev);
		put_device(tty_dev);
		if (wake) {
			irq_set_irq_wake(uport->irq, 1);
			return 0;
		}
	}

	// Without console suspension the console keeps printing.
	if (!console_suspend_enabled && uart_console(uport))
		return 0;

	uport->suspended = 1;
	if (tty_port_initialized(port)) {
		tty_port_set_suspended(port, true);
		tty_port_set_initialized(port, false);
		{
			ovrin::spin_lock_irqsave_guard lock(uport->lock);
			uport->ops->stop_tx(uport);
			if (!uart_rs485_enabled(uport))
				uport->ops->set_mctrl(uport, 0);
			uport->ops->stop_rx(uport);
		}
		// Give the transmitter up to 30 ms to drain.
		int tries = 3;
		while (uport->ops->tx_empty && !uport->ops->tx_empty(uport) && tries--)
			msleep(10);
		if (uport->ops->tx_empty && !uport->ops->tx_empty(uport))
			dev_err(uport->dev, "%s: Unable to drain transmitter\n", uport->name);
		uport->ops->shutdown(uport);
	}

	if (uart_console(uport))
		console_stop(uport->cons);
	uart_change_pm(state, UART_PM_STATE_OFF);
	return 0;
}

int uart_resume_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	ovrin::mutex_guard g(port->mutex);

	struct device *tty_dev = uart_tty_device(drv, uport);
	if (!uport->suspended && tty_dev && device_may_wakeup(tty_dev)) {
		irq_set_irq_wake(uport->irq, 0);
		put_device(tty_dev);
		return 0;
	}
	if (tty_dev)
		put_device(tty_dev);
	uport->suspended = 0;

	if (uart_console(uport)) {
		// The console's settings, or the open line's when it has none.
		struct ktermios termios = {};
		termios.c_cflag = unsigned(uport->cons->cflag);
		termios.c_ispeed = uport->cons->ispeed;
		termios.c_ospeed = uport->cons->ospeed;
		if (port->tty && termios.c_cflag == 0)
			termios = port->tty->termios;
		if (console_suspend_enabled)
			uart_change_pm(state, UART_PM_STATE_ON);
		uport->ops->set_termios(uport, &termios, nullptr);
		if (console_suspend_enabled)
			console_start(uport->cons);
	}

	if (tty_port_suspended(port)) {
		uart_change_pm(state, UART_PM_STATE_ON);
		{
			ovrin::spin_lock_irqsave_guard lock(uport->lock);
			if (!uart_rs485_enabled(uport))
				uport->ops->set_mctrl(uport, 0);
		}
		if (console_suspend_enabled || !uart_console(uport)) {
			struct tty_struct *tty = port->tty;
			int ret = uport->ops->startup(uport);
			if (ret == 0) {
				if (tty)
					uart_change_speed(tty, state, nullptr);
				{
					ovrin::spin_lock_irqsave_guard lock(uport->lock);
					if (!uart_rs485_enabled(uport))
						uport->ops->set_mctrl(uport, uport->mctrl);
					else if (uport->rs485_config)
						uport->rs485_config(uport, &uport->rs485);
					uport->ops->start_tx(uport);
				}
				tty_port_set_initialized(port, true);
			} else {
				// The line stays down and reports I/O errors.
				uart_shutdown(tty, state);
			}
		}
		tty_port_set_suspended(port, false);
	}
	return 0;
}

} // extern "C"
