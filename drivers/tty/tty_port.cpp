// The part of the terminal port the core needs: set-up with the flip
// buffers, the link from a driver's line to its port, the port's tty and
// the default client that hands received bytes to the line discipline.
// Opening, closing and carrier handling come with the serial drivers.
#include <ovrin/slab.h>
#include <ovrin/tty_port.h>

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

} // extern "C"
