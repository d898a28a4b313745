// Port configuration of a serial line: the serial-info records of
// set-serial, re-detection, the modem-status wait, the line-status query,
// the interrupt counters and the RS485 and ISO 7816 settings, with RS485
// defaults from the device's properties.
#include <asm/param.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/irqdesc.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>

#include "serial_internal.h"

using serial_detail::port_ref;

namespace {

constexpr unsigned int RS485_MAX_RTS_DELAY = 100; // ms

// Each complaint has its own limit, so that one noisy caller does not
// silence the others.
constinit DEFINE_RATELIMIT_STATE(custom_speed_rs, 5 * HZ, 10);
constinit DEFINE_RATELIMIT_STATE(rs485_rs, 5 * HZ, 10);

int tty_port_users(struct tty_port *port)
{
	return port->count + port->blocked_open;
}

unsigned int to_centiseconds(unsigned int ticks)
{
	return jiffies_to_msecs(ticks) / 10;
}

int uart_set_info(struct tty_struct *tty, struct tty_port *port, struct uart_state *state,
		  struct serial_struct *new_info)
{
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -EIO;

	unsigned long new_port = unsigned(new_info->port);
	unsigned int close_delay = unsigned(msecs_to_jiffies(unsigned(new_info->close_delay) * 10));
	unsigned int closing_wait = new_info->closing_wait == TTY_PORT_CLOSING_WAIT_NONE
					    ? TTY_PORT_CLOSING_WAIT_NONE
					    : unsigned(msecs_to_jiffies(unsigned(new_info->closing_wait) * 10));
	unsigned int new_uartclk = unsigned(new_info->baud_base) * 16;

	bool change_irq = false, change_port = false;
	if (!(uport->flags & UARTF_FIXED_PORT)) {
		change_irq = new_info->irq != int(uport->irq);
		change_port = new_port != uport->iobase || resource_size_t(new_info->iomem_base) != uport->mapbase ||
			      new_info->hub6 != uport->hub6 || (unsigned char)new_info->io_type != uport->iotype ||
			      new_info->iomem_reg_shift != uport->regshift || unsigned(new_info->type) != uport->type;
		if (!new_uartclk)
			return -EINVAL;
	}

	upf_t old_flags = uport->flags;
	// The record carries the low 32 bits; the high ones are the port's own.
	upf_t new_flags = upf_t(s64(new_info->flags));
	unsigned int old_custom_divisor = uport->custom_divisor;
	int retval = 0;

	if (!capable(CAP_SYS_ADMIN)) {
		// Compared on the 32 bits the record has, so that what get-serial
		// gave back is accepted unchanged.
		u32 changed = u32(new_info->flags) ^ u32(old_flags);
		if (change_irq || change_port || unsigned(new_info->baud_base) != uport->uartclk / 16 ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (new_info->xmit_fifo_size && unsigned(new_info->xmit_fifo_size) != uport->fifosize) ||
		    (changed & ~u32(UARTF_USR_MASK)))
			return -EPERM;
		uport->flags = (uport->flags & ~UARTF_USR_MASK) | (new_flags & UARTF_USR_MASK);
		uport->custom_divisor = unsigned(new_info->custom_divisor);
	} else {
		if (change_irq || change_port) {
			retval = security_locked_down(LOCKDOWN_TIOCSSERIAL);
			if (retval)
				return retval;
		}
		if (uport->ops->verify_port)
			retval = uport->ops->verify_port(uport, new_info);
		if (new_info->irq >= nr_irqs || new_info->irq < 0 || new_info->baud_base < 9600)
			retval = -EINVAL;
		if (retval)
			return retval;

		if (change_port || change_irq) {
			// Another user would find the hardware moved under it.
			if (tty_port_users(port) > 1)
				return -EBUSY;
			uart_shutdown(tty, state);
		}

		if (change_port) {
			unsigned long old_iobase = uport->iobase;
			resource_size_t old_mapbase = uport->mapbase;
			unsigned int old_type = uport->type;
			unsigned char old_hub6 = uport->hub6;
			unsigned char old_iotype = uport->iotype;
			unsigned char old_shift = uport->regshift;

			if (old_type != PORT_UNKNOWN && uport->ops->release_port)
				uport->ops->release_port(uport);
			uport->iobase = new_port;
			uport->type = unsigned(new_info->type);
			uport->hub6 = (unsigned char)new_info->hub6;
			uport->iotype = (unsigned char)new_info->io_type;
			uport->regshift = (unsigned char)new_info->iomem_reg_shift;
			uport->mapbase = resource_size_t(new_info->iomem_base);

			if (uport->type != PORT_UNKNOWN && uport->ops->request_port)
				retval = uport->ops->request_port(uport);
			if (retval) {
				// Put the old port back, resources and all, if it had any.
				uport->iobase = old_iobase;
				uport->type = old_type;
				uport->hub6 = old_hub6;
				uport->iotype = old_iotype;
				uport->regshift = old_shift;
				uport->mapbase = old_mapbase;
				if (old_type == PORT_UNKNOWN)
					return retval;
				if (uport->ops->request_port && uport->ops->request_port(uport))
					uport->type = PORT_UNKNOWN;
				return -EBUSY;
			}
		}

		if (change_irq)
			uport->irq = unsigned(new_info->irq);
		if (!(uport->flags & UARTF_FIXED_PORT))
			uport->uartclk = new_uartclk;
		uport->flags = (uport->flags & ~UARTF_CHANGE_MASK) | (new_flags & UARTF_CHANGE_MASK);
		uport->custom_divisor = unsigned(new_info->custom_divisor);
		port->close_delay = close_delay;
		port->closing_wait = closing_wait;
		if (new_info->xmit_fifo_size)
			uport->fifosize = unsigned(new_info->xmit_fifo_size);
		port->low_latency = (uport->flags & UARTF_LOW_LATENCY) ? 1 : 0;
	}

	if (uport->type == PORT_UNKNOWN)
		return 0;
	if (tty_port_initialized(port)) {
		if (((old_flags ^ uport->flags) & UARTF_SPD_MASK) || old_custom_divisor != uport->custom_divisor) {
			if ((uport->flags & UARTF_SPD_MASK) && __ratelimit(&custom_speed_rs))
				pr_notice("%s sets custom speed on %s. This is deprecated.\n", current->comm,
					  tty_name(tty));
			uart_change_speed(tty, state, nullptr);
		}
		return 0;
	}
	retval = uart_startup(tty, state, true);
	if (retval == 0)
		tty_port_set_initialized(port, true);
	return retval > 0 ? 0 : retval;
}

// Re-detects the port of a line only its caller has open.
int uart_do_autoconfig(struct tty_struct *tty, struct uart_state *state)
{
	struct tty_port *port = &state->port;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	int ret;
	struct uart_port *uport = uart_port_check(state);
	if (!uport) {
		ret = -EIO;
	} else if (tty_port_users(port) != 1) {
		ret = -EBUSY;
	} else {
		uart_shutdown(tty, state);
		if (uport->type != PORT_UNKNOWN && uport->ops->release_port)
			uport->ops->release_port(uport);
		int flags = UARTCFG_TYPE;
		if (uport->flags & UARTF_AUTO_IRQ)
			flags |= UARTCFG_IRQ;
		if (uport->ops->config_port)
			uport->ops->config_port(uport, flags);
		ret = uart_startup(tty, state, true);
		if (ret == 0)
			tty_port_set_initialized(port, true);
		if (ret > 0)
			ret = 0;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

// Sleeps until one of the modem inputs in mask changes.
int uart_wait_modem_status(struct uart_state *state, unsigned long mask)
{
	port_ref uport(state);
	if (!uport)
		return -EIO;
	struct tty_port *port = &state->port;

	struct uart_icount cprev, cnow;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		cprev = uport->icount;
		if (uport->ops->enable_ms)
			uport->ops->enable_ms(uport.get());
	}

	struct wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	add_wait_queue(&port->delta_msr_wait, &wait);
	int ret;
	for (;;) {
		{
			ovrin::spin_lock_irqsave_guard g(uport->lock);
			cnow = uport->icount;
		}
		set_current_state(TASK_INTERRUPTIBLE);
		if (((mask & TIOCM_RNG) && cnow.rng != cprev.rng) || ((mask & TIOCM_DSR) && cnow.dsr != cprev.dsr) ||
		    ((mask & TIOCM_CD) && cnow.dcd != cprev.dcd) || ((mask & TIOCM_CTS) && cnow.cts != cprev.cts)) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		cprev = cnow;
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->delta_msr_wait, &wait);
	return ret;
}

int uart_get_lsr_info(struct tty_struct *tty, struct uart_state *state, user_ptr<unsigned int> value)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned int result = uport->ops->tx_empty ? uport->ops->tx_empty(uport) : 0;
	// Bytes still queued count as not sent, unless they cannot go out.
	if (uport->x_char || (uart_circ_chars_pending(&state->xmit) > 0 && !tty->stopped && !uport->hw_stopped))
		result &= ~TIOCSER_TEMT;
	return put_user(result, value);
}

void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485)
{
	u32 rts = rs485->flags & (SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND);
	if (rts == 0 || rts == (SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND)) {
		if (__ratelimit(&rs485_rs))
			pr_warn("%s (%d): invalid RTS setting, using RTS_ON_SEND instead\n", port->name,
				int(port->line));
		rs485->flags |= SER_RS485_RTS_ON_SEND;
		rs485->flags &= ~SER_RS485_RTS_AFTER_SEND;
	}
	if (rs485->delay_rts_before_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_before_send = RS485_MAX_RTS_DELAY;
		if (__ratelimit(&rs485_rs))
			pr_warn("%s (%d): RTS delay before sending clamped to %u ms\n", port->name, int(port->line),
				RS485_MAX_RTS_DELAY);
	}
	if (rs485->delay_rts_after_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_after_send = RS485_MAX_RTS_DELAY;
		if (__ratelimit(&rs485_rs))
			pr_warn("%s (%d): RTS delay after sending clamped to %u ms\n", port->name, int(port->line),
				RS485_MAX_RTS_DELAY);
	}
	memset(rs485->padding, 0, sizeof rs485->padding);
}

int uart_get_rs485_config(struct uart_port *port, user_ptr<struct serial_rs485> rs485)
{
	struct serial_rs485 aux;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		aux = port->rs485;
	}
	return copy_to_user(rs485, &aux, sizeof aux) ? -EFAULT : 0;
}

int uart_set_rs485_config(struct uart_port *port, user_ptr<struct serial_rs485> rs485_user)
{
	if (!port->rs485_config)
		return -ENOTTY;
	struct serial_rs485 rs485;
	if (copy_from_user(&rs485, rs485_user, sizeof rs485))
		return -EFAULT;
	uart_sanitize_serial_rs485(port, &rs485);

	int ret;
	struct serial_rs485 applied;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		ret = port->rs485_config(port, &rs485);
		if (!ret) {
			port->rs485 = rs485;
			// Leaving RS485: the modem lines are the line's own again.
			if (!(rs485.flags & SER_RS485_ENABLED))
				port->ops->set_mctrl(port, port->mctrl);
		}
		applied = port->rs485;
	}
	if (ret)
		return ret;
	return copy_to_user(rs485_user, &applied, sizeof applied) ? -EFAULT : 0;
}

int uart_get_iso7816_config(struct uart_port *port, user_ptr<struct serial_iso7816> iso7816)
{
	if (!port->iso7816_config)
		return -ENOTTY;
	struct serial_iso7816 aux;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		aux = port->iso7816;
	}
	return copy_to_user(iso7816, &aux, sizeof aux) ? -EFAULT : 0;
}

int uart_set_iso7816_config(struct uart_port *port, user_ptr<struct serial_iso7816> iso7816_user)
{
	if (!port->iso7816_config)
		return -ENOTTY;
	struct serial_iso7816 iso7816;
	if (copy_from_user(&iso7816, iso7816_user, sizeof iso7816))
		return -EFAULT;
	for (u32 word : iso7816.reserved)
		if (word)
			return -EINVAL;
	int ret;
	struct serial_iso7816 applied;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		ret = port->iso7816_config(port, &iso7816);
		applied = port->iso7816;
	}
	if (ret)
		return ret;
	return copy_to_user(iso7816_user, &applied, sizeof applied) ? -EFAULT : 0;
}

} // namespace

extern "C" {

int uart_get_info(struct tty_port *port, struct serial_struct *retinfo)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	memset(retinfo, 0, sizeof *retinfo);

	ovrin::mutex_guard g(port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport)
		return -ENODEV;
	retinfo->type = int(uport->type);
	retinfo->line = int(uport->line);
	retinfo->port = unsigned(uport->iobase);
	retinfo->irq = int(uport->irq);
	retinfo->flags = int(u32(uport->flags));
	retinfo->xmit_fifo_size = int(uport->fifosize);
	retinfo->baud_base = int(uport->uartclk / 16);
	retinfo->close_delay = (unsigned short)to_centiseconds(port->close_delay);
	retinfo->closing_wait = port->closing_wait == TTY_PORT_CLOSING_WAIT_NONE
					? (unsigned short)TTY_PORT_CLOSING_WAIT_NONE
					: (unsigned short)to_centiseconds(port->closing_wait);
	retinfo->custom_divisor = int(uport->custom_divisor);
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = char(uport->iotype);
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = unsigned(uport->mapbase);
	return 0;
}

int uart_get_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	return uart_get_info(tty->port, ss) < 0 ? -EIO : 0;
}

int uart_set_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = static_cast<struct uart_state *>(tty->driver_data);
	struct tty_port *port = &state->port;
	down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	int retval = uart_set_info(tty, port, state, ss);
	mutex_unlock(&port->mutex);
	up_write(&tty->termios_rwsem);
	return retval;
}

int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	port_ref uport(static_cast<struct uart_state *>(tty->driver_data));
	if (!uport)
		return -EIO;
	struct uart_icount cnow;
	{
		ovrin::spin_lock_irqsave_guard g(uport->lock);
		cnow = uport->icount;
	}
	icount->cts = int(cnow.cts);
	icount->dsr = int(cnow.dsr);
	icount->rng = int(cnow.rng);
	icount->dcd = int(cnow.dcd);
	icount->rx = int(cnow.rx);
	icount->tx = int(cnow.tx);
	icount->frame = int(cnow.frame);
	icount->overrun = int(cnow.overrun);
	icount->parity = int(cnow.parity);
	icount->brk = int(cnow.brk);
	icount->buf_overrun = int(cnow.buf_overrun);
	return 0;
}

int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct uart_state *state = static_cast<struct uart_state *>(tty->driver_data);
	struct tty_port *port = &state->port;

	if (cmd == TIOCSERCONFIG) {
		down_write(&tty->termios_rwsem);
		int ret = uart_do_autoconfig(tty, state);
		up_write(&tty->termios_rwsem);
		return ret;
	}
	if (tty_io_error(tty))
		return -EIO;
	if (cmd == TIOCMIWAIT)
		return uart_wait_modem_status(state, arg);

	ovrin::mutex_guard g(port->mutex);
	struct uart_port *uport = uart_port_check(state);
	if (!uport || tty_io_error(tty))
		return -EIO;
	switch (cmd) {
	case TIOCSERGETLSR:
		return uart_get_lsr_info(tty, state, user_ptr<unsigned int>(arg));
	case TIOCGRS485:
		return uart_get_rs485_config(uport, user_ptr<struct serial_rs485>(arg));
	case TIOCSRS485:
		return uart_set_rs485_config(uport, user_ptr<struct serial_rs485>(arg));
	case TIOCGISO7816:
		return uart_get_iso7816_config(uport, user_ptr<struct serial_iso7816>(arg));
	case TIOCSISO7816:
		return uart_set_iso7816_config(uport, user_ptr<struct serial_iso7816>(arg));
	default:
		if (uport->ops->ioctl)
			return uport->ops->ioctl(uport, cmd, arg);
		return -ENOIOCTLCMD;
	}
}

int uart_get_rs485_mode(struct uart_port *port)
{
	struct device *dev = port->dev;
	struct fwnode_handle *fwnode = dev ? dev_fwnode(dev) : nullptr;
	struct serial_rs485 *rs485conf = &port->rs485;

	u32 rs485_delay[2];
	if (fwnode && !fwnode_property_read_u32_array(fwnode, "rs485-rts-delay", rs485_delay, 2)) {
		rs485conf->delay_rts_before_send = rs485_delay[0];
		rs485conf->delay_rts_after_send = rs485_delay[1];
	} else {
		rs485conf->delay_rts_before_send = 0;
		rs485conf->delay_rts_after_send = 0;
	}

	rs485conf->flags &=
		~(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX | SER_RS485_TERMINATE_BUS);
	rs485conf->flags |= SER_RS485_RTS_ON_SEND;
	if (fwnode && fwnode_property_present(fwnode, "rs485-rx-during-tx"))
		rs485conf->flags |= SER_RS485_RX_DURING_TX;
	if (fwnode && fwnode_property_present(fwnode, "ovrin,rs485-enabled-at-boot-time"))
		rs485conf->flags |= SER_RS485_ENABLED;
	if (fwnode && fwnode_property_present(fwnode, "rs485-rts-active-low")) {
		rs485conf->flags &= ~SER_RS485_RTS_ON_SEND;
		rs485conf->flags |= SER_RS485_RTS_AFTER_SEND;
	}

	struct gpio_desc *desc = devm_gpiod_get_optional(dev, "rs485-term", GPIOD_OUT_LOW);
	if (IS_ERR(desc)) {
		port->rs485_term_gpio = nullptr;
		return dev_err_probe(dev, int(PTR_ERR(desc)), "Cannot get rs485-term-gpios\n");
	}
	port->rs485_term_gpio = desc;
	return 0;
}

} // extern "C"
