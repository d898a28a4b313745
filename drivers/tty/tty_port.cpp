// Terminal ports: set-up with the flip buffers, the link from a driver's
// line to its port and its device node, the port's tty, the default client
// that hands received bytes to the line discipline, and the open, close,
// hangup and carrier-wait behaviour every driver shares.
#include <asm/param.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/serdev.h>
#include <ovrin/slab.h>
#include <ovrin/timer.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <uapi/ovrin/fcntl.h>

#include "tty_internal.h"

namespace {

int tty_port_default_receive_buf(struct tty_port *port, const unsigned char *p, const char *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	if (!tty)
		return 0;
	struct tty_ldisc *disc = tty_ldisc_ref(tty);
	if (!disc)
		return 0;
	int ret = tty_ldisc_receive_buf(disc, p, f, int(count));
	tty_ldisc_deref(disc);
	return ret;
}

void tty_port_default_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);
	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

void tty_port_destructor(struct kref *kref)
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);
	// A tty still installed would be left pointing at freed memory: keep
	// the port.
	if (WARN_ON(port->itty))
		return;
	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

// The hardware goes down at the last close or a hangup; a console's never
// does, so that kernel messages keep reaching it.
void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	ovrin::mutex_guard g(port->mutex);
	if (port->console)
		return;
	if (!tty_port_initialized(port))
		return;
	tty_port_set_initialized(port, false);
	if (tty && (tty->termios.c_cflag & TTY_HUPCL))
		tty_port_lower_dtr_rts(port);
	if (port->ops && port->ops->shutdown)
		port->ops->shutdown(port);
}

// The extra drain time at close: drain_delay character times (ten per unit
// at this tick rate), at least 25 ticks; slow or unknown rates get 2 s.
void tty_port_drain_delay(struct tty_port *port, struct tty_struct *tty)
{
	unsigned int bps = tty_termios_baud_rate(&tty->termios);
	long timeout;
	if (bps > 1200) {
		timeout = long((2500u * unsigned(port->drain_delay)) / bps);
		if (timeout < 25)
			timeout = 25;
	} else {
		timeout = 2 * HZ;
	}
	schedule_timeout_interruptible(timeout);
}

} // namespace

extern "C" {

constinit const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.write_wakeup = tty_port_default_wakeup,
};

void tty_port_init(struct tty_port *port)
{
	*port = {};
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = 125;
	port->closing_wait = 7500;
	port->client_ops = &tty_port_default_client_ops;
	kref_init(&port->kref);
}

void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	ovrin::spin_lock_irqsave_guard g(port->lock);
	return tty_kref_get(port->tty);
}

void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	ovrin::spin_lock_irqsave_guard g(port->lock);
	tty_kref_put(port->tty);
	port->tty = tty_kref_get(tty);
}

void tty_port_tty_wakeup(struct tty_port *port)
{
	port->client_ops->write_wakeup(port);
}

struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
					struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver, unsigned index,
					     struct device *device, void *drvdata,
					     const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver, unsigned index,
					       struct device *device)
{
	return tty_port_register_device_attr_serdev(port, driver, index, device, nullptr, nullptr);
}

struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver, unsigned index,
						    struct device *device, void *drvdata,
						    const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	// A serial device on the port takes it: no terminal node then.
	struct device *dev = serdev_tty_port_register(port, device, driver, int(index));
	if (PTR_ERR(dev) != -ENODEV)
		return dev;
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (serdev_tty_port_unregister(port) == 0)
		return;
	tty_unregister_device(driver, index);
}

int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	ovrin::mutex_guard g(port->buf_mutex);
	if (!port->xmit_buf)
		port->xmit_buf = reinterpret_cast<unsigned char *>(get_zeroed_page(GFP_KERNEL));
	return port->xmit_buf ? 0 : -ENOMEM;
}

void tty_port_free_xmit_buf(struct tty_port *port)
{
	ovrin::mutex_guard g(port->buf_mutex);
	free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	port->xmit_buf = nullptr;
}

void tty_port_put(struct tty_port *port)
{
	if (!port)
		return;
	kref_put(&port->kref, tty_port_destructor);
}

void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	struct tty_struct *tty = tty_port_tty_get(port);
	if (tty && (!check_clocal || !(tty->termios.c_cflag & TTY_CLOCAL)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

int tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

void tty_port_hangup(struct tty_port *port)
{
	struct tty_struct *tty;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		port->count = 0;
		tty = port->tty;
		if (tty)
			set_bit(TTYF_IO_ERROR, &tty->flags);
		port->tty = nullptr;
	}
	tty_port_set_active(port, false);
	tty_port_shutdown(port, tty);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	// A line that already failed, or an open that does not wait, is ready.
	if (tty_io_error(tty)) {
		tty_port_set_active(port, true);
		return 0;
	}
	if (!filp || (filp->f_flags & O_NONBLOCK)) {
		if (tty->termios.c_cflag & TTY_CBAUD)
			tty_port_raise_dtr_rts(port);
		tty_port_set_active(port, true);
		return 0;
	}
	bool do_clocal = tty->termios.c_cflag & TTY_CLOCAL;

	// The waiter is not counted as a user while it waits: a close meanwhile
	// must see the last real user go.
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		port->count--;
		port->blocked_open++;
	}

	int retval = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		if ((tty->termios.c_cflag & TTY_CBAUD) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !tty_port_initialized(port)) {
			retval = (port->flags & TTY_PORT_HUPNOTIFY) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		// A hangup meanwhile already reset the count.
		if (!tty_hung_up_p(filp))
			port->count++;
		port->blocked_open--;
	}
	if (retval == 0)
		tty_port_set_active(port, true);
	return retval;
}

int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_hung_up_p(filp))
		return 0;

	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		if (tty->count == 1 && port->count != 1) {
			pr_warn("%s %s: %s: tty->count = 1 port count = %d\n", tty_driver_name(tty), tty_name(tty),
				"tty_port_close_start", port->count);
			port->count = 1;
		}
		if (--port->count < 0) {
			pr_warn("%s %s: %s: bad port count (%d)\n", tty_driver_name(tty), tty_name(tty),
				"tty_port_close_start", port->count);
			port->count = 0;
		}
		if (port->count)
			return 0;
	}

	tty->closing = 1;

	if (tty_port_initialized(port)) {
		// Output on a stopped line would never drain: drop it.
		if (tty->flow_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != TTY_PORT_CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, long(port->closing_wait));
		if (port->drain_delay)
			tty_port_drain_delay(port, tty);
	}
	tty_ldisc_flush(tty);
	return 1;
}

void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	tty_ldisc_flush(tty);
	tty->closing = 0;

	bool blocked;
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		blocked = port->blocked_open;
	}
	if (blocked) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		wake_up_interruptible(&port->open_wait);
	}
	tty_port_set_active(port, false);
}

void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port, tty);
	if (!port->console)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	{
		ovrin::spin_lock_irqsave_guard g(port->lock);
		++port->count;
	}
	tty_port_tty_set(port, tty);

	{
		ovrin::mutex_guard g(port->mutex);
		if (!tty_port_initialized(port)) {
			clear_bit(TTYF_IO_ERROR, &tty->flags);
			if (port->ops && port->ops->activate) {
				// The count stays raised: the tty's close undoes it.
				int retval = port->ops->activate(port, tty);
				if (retval)
					return retval;
			}
			tty_port_set_initialized(port, true);
		}
	}
	return tty_port_block_til_ready(port, tty, filp);
}

} // extern "C"
