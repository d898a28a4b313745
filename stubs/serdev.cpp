// Stand-in for the serial device bus until it is built: no serial device
// sits on any terminal port, so every port gets its terminal node.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/serdev.h>

extern "C" {

struct device *serdev_tty_port_register(struct tty_port *, struct device *, struct tty_driver *, int)
{
	return static_cast<struct device *>(ERR_PTR(-ENODEV));
}

int serdev_tty_port_unregister(struct tty_port *)
{
	return -ENODEV;
}

} // extern "C"
