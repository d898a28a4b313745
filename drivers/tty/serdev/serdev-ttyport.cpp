// The terminal-port controller of the serial device bus: it takes over a
// terminal port whose device-tree node describes a device, opens the
// line's tty from inside the kernel when that device's driver opens it,
// and sends the port's input and write wake-ups to the driver instead of
// a line discipline.
#include <ovrin/serdev.h>

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/tty.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <ovrin/wait.h>

#include <uapi/ovrin/termios.h>

namespace {

struct serport *serport_of(struct serdev_controller *ctrl)
{
	return static_cast<struct serport *>(serdev_controller_get_drvdata(ctrl));
}

bool active(const struct serport *serport)
{
	return test_bit(SERPORT_ACTIVE, &serport->flags);
}

// Port client operations: input and wake-ups go to the bus device.

int ttyport_receive_buf(struct tty_port *port, const unsigned char *cp, const char *, size_t count)
{
	auto *ctrl = static_cast<struct serdev_controller *>(port->client_data);
	struct serport *serport = serport_of(ctrl);
	if (!active(serport))
		return 0;
	struct serdev_device *serdev = ctrl->serdev;
	int ret = 0;
	if (serdev && serdev->ops && serdev->ops->receive_buf)
		ret = serdev->ops->receive_buf(serdev, cp, count);
	if (ret < 0 || size_t(ret) > count) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(true, "%s %s: receive_buf returns %d (count = %zu)\n", dev_driver_string(&ctrl->dev),
			     dev_name(&ctrl->dev), ret, count);
		}
		ret = ret < 0 ? 0 : int(count);
	}
	return ret;
}

void ttyport_write_wakeup(struct tty_port *port)
{
	auto *ctrl = static_cast<struct serdev_controller *>(port->client_data);
	struct serport *serport = serport_of(ctrl);
	struct tty_struct *tty = tty_port_tty_get(port);
	if (!tty)
		return;
	if (test_and_clear_bit(TTYF_WRITE_WAKEUP, &tty->flags) && active(serport)) {
		struct serdev_device *serdev = ctrl->serdev;
		if (serdev && serdev->ops && serdev->ops->write_wakeup)
			serdev->ops->write_wakeup(serdev);
	}
	// Waiters in tty_wait_until_sent.
	wake_up_interruptible(&tty->write_wait);
	tty_kref_put(tty);
}

constinit const struct tty_port_client_operations client_ops = {
	.receive_buf = ttyport_receive_buf,
	.write_wakeup = ttyport_write_wakeup,
};

// Controller operations on the opened line.

int ttyport_write_buf(struct serdev_controller *ctrl, const unsigned char *data, size_t len)
{
	struct serport *serport = serport_of(ctrl);
	struct tty_struct *tty = serport->tty;
	if (!active(serport))
		return 0;
	set_bit(TTYF_WRITE_WAKEUP, &tty->flags);
	return tty->ops->write(serport->tty, data, int(len));
}

void ttyport_write_flush(struct serdev_controller *ctrl)
{
	tty_driver_flush_buffer(serport_of(ctrl)->tty);
}

int ttyport_write_room(struct serdev_controller *ctrl)
{
	return int(tty_write_room(serport_of(ctrl)->tty));
}

int ttyport_open(struct serdev_controller *ctrl)
{
	struct serport *serport = serport_of(ctrl);
	struct tty_struct *tty = tty_init_dev(serport->tty_drv, serport->tty_idx);
	if (IS_ERR(tty))
		return int(PTR_ERR(tty));
	serport->tty = tty;
	int ret;
	if (!tty->ops->open || !tty->ops->close) {
		ret = -ENODEV;
		goto err_unlock;
	}
	ret = tty->ops->open(serport->tty, nullptr);
	if (ret)
		goto err_close;
	tty_unlock(serport->tty);

	// A known raw state: 8 data bits, no parity, no echo or processing,
	// modem status ignored, hardware flow control.
	{
		struct ktermios ktermios = tty->termios;
		ktermios.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
		ktermios.c_oflag &= ~OPOST;
		ktermios.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
		ktermios.c_cflag &= ~(CSIZE | PARENB);
		ktermios.c_cflag |= CS8 | CLOCAL | CRTSCTS;
		tty_set_termios(tty, &ktermios);
	}
	set_bit(SERPORT_ACTIVE, &serport->flags);
	return 0;

err_close:
	tty->ops->close(tty, nullptr);
err_unlock:
	tty_unlock(tty);
	tty_release_struct(tty, serport->tty_idx);
	return ret;
}

void ttyport_close(struct serdev_controller *ctrl)
{
	struct serport *serport = serport_of(ctrl);
	struct tty_struct *tty = serport->tty;
	clear_bit(SERPORT_ACTIVE, &serport->flags);
	tty_lock(tty);
	if (tty->ops->close)
		tty->ops->close(tty, nullptr);
	tty_unlock(tty);
	tty_release_struct(tty, serport->tty_idx);
}

unsigned int ttyport_set_baudrate(struct serdev_controller *ctrl, unsigned int speed)
{
	struct tty_struct *tty = serport_of(ctrl)->tty;
	struct ktermios ktermios = tty->termios;
	ktermios.c_cflag &= ~CBAUD;
	tty_termios_encode_baud_rate(&ktermios, speed, speed);
	tty_set_termios(tty, &ktermios);
	return ktermios.c_ospeed;
}

void ttyport_set_flow_control(struct serdev_controller *ctrl, bool enable)
{
	struct tty_struct *tty = serport_of(ctrl)->tty;
	struct ktermios ktermios = tty->termios;
	if (enable)
		ktermios.c_cflag |= CRTSCTS;
	else
		ktermios.c_cflag &= ~CRTSCTS;
	tty_set_termios(tty, &ktermios);
}

int ttyport_set_parity(struct serdev_controller *ctrl, enum serdev_parity parity)
{
	struct tty_struct *tty = serport_of(ctrl)->tty;
	struct ktermios ktermios = tty->termios;
	ktermios.c_cflag &= ~(PARENB | PARODD | CMSPAR);
	if (parity != SERDEV_PARITY_NONE) {
		ktermios.c_cflag |= PARENB;
		if (parity == SERDEV_PARITY_ODD)
			ktermios.c_cflag |= PARODD;
	}
	tty_set_termios(tty, &ktermios);
	// The driver may refuse what was asked.
	if ((tty->termios.c_cflag & (PARENB | PARODD | CMSPAR)) != (ktermios.c_cflag & (PARENB | PARODD | CMSPAR)))
		return -EINVAL;
	return 0;
}

void ttyport_wait_until_sent(struct serdev_controller *ctrl, long timeout)
{
	tty_wait_until_sent(serport_of(ctrl)->tty, timeout);
}

int ttyport_get_tiocm(struct serdev_controller *ctrl)
{
	struct tty_struct *tty = serport_of(ctrl)->tty;
	if (!tty->ops->tiocmget)
		return -ENOTSUPP;
	return tty->ops->tiocmget(tty);
}

int ttyport_set_tiocm(struct serdev_controller *ctrl, unsigned int set, unsigned int clear)
{
	struct tty_struct *tty = serport_of(ctrl)->tty;
	if (!tty->ops->tiocmset)
		return -ENOTSUPP;
	return tty->ops->tiocmset(tty, set, clear);
}

constinit const struct serdev_controller_ops ctrl_ops = {
	.write_buf = ttyport_write_buf,
	.write_flush = ttyport_write_flush,
	.write_room = ttyport_write_room,
	.open = ttyport_open,
	.close = ttyport_close,
	.set_flow_control = ttyport_set_flow_control,
	.set_parity = ttyport_set_parity,
	.set_baudrate = ttyport_set_baudrate,
	.wait_until_sent = ttyport_wait_until_sent,
	.get_tiocm = ttyport_get_tiocm,
	.set_tiocm = ttyport_set_tiocm,
};

} // namespace

extern "C" {

struct device *serdev_tty_port_register(struct tty_port *port, struct device *parent, struct tty_driver *drv, int idx)
{
	if (!port || !drv || !parent)
		return static_cast<struct device *>(ERR_PTR(-ENODEV));
	struct serdev_controller *ctrl = serdev_controller_alloc(parent, sizeof(struct serport));
	if (!ctrl)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));
	struct serport *serport = serport_of(ctrl);
	serport->port = port;
	serport->tty_idx = idx;
	serport->tty_drv = drv;
	ctrl->ops = &ctrl_ops;
	port->client_ops = &client_ops;
	port->client_data = ctrl;
	int ret = serdev_controller_add(ctrl);
	if (ret) {
		port->client_data = nullptr;
		port->client_ops = &tty_port_default_client_ops;
		put_device(&ctrl->dev);
		return static_cast<struct device *>(ERR_PTR(ret));
	}
	dev_info(&ctrl->dev, "tty port %s%d registered\n", drv->name, idx);
	return &ctrl->dev;
}

int serdev_tty_port_unregister(struct tty_port *port)
{
	auto *ctrl = static_cast<struct serdev_controller *>(port->client_data);
	if (port->client_ops != &client_ops || !ctrl || !serport_of(ctrl))
		return -ENODEV;
	serdev_controller_remove(ctrl);
	port->client_data = nullptr;
	port->client_ops = &tty_port_default_client_ops;
	put_device(&ctrl->dev);
	return 0;
}

} // extern "C"
