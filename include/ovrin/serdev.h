// The serial device bus: a device wired to a UART, described as a child of
// the UART's device-tree node, that a kernel driver drives through the
// line's terminal port instead of a terminal node.  One controller per
// line taken over, at most one device on it.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>

struct tty_driver;
struct tty_port;
struct tty_struct;
struct serdev_controller;
struct serdev_device;
struct module;

struct serdev_device_ops {
	// The bytes consumed (the rest stays in the line's buffer).
	int (*receive_buf)(struct serdev_device *serdev, const unsigned char *buf, size_t count);
	void (*write_wakeup)(struct serdev_device *serdev);
};

struct serdev_device {
	struct device dev;
	int nr;
	struct serdev_controller *ctrl;
	const struct serdev_device_ops *ops;
	struct completion write_comp;
	struct mutex write_lock;
};

struct serdev_device_driver {
	struct device_driver driver;
	int (*probe)(struct serdev_device *serdev);
	void (*remove)(struct serdev_device *serdev);
};

enum serdev_parity {
	SERDEV_PARITY_NONE,
	SERDEV_PARITY_EVEN,
	SERDEV_PARITY_ODD,
};

struct serdev_controller_ops {
	int (*write_buf)(struct serdev_controller *ctrl, const unsigned char *buf, size_t count);
	void (*write_flush)(struct serdev_controller *ctrl);
	int (*write_room)(struct serdev_controller *ctrl);
	int (*open)(struct serdev_controller *ctrl);
	void (*close)(struct serdev_controller *ctrl);
	void (*set_flow_control)(struct serdev_controller *ctrl, bool enable);
	int (*set_parity)(struct serdev_controller *ctrl, enum serdev_parity parity);
	unsigned int (*set_baudrate)(struct serdev_controller *ctrl, unsigned int speed);
	void (*wait_until_sent)(struct serdev_controller *ctrl, long timeout);
	int (*get_tiocm)(struct serdev_controller *ctrl);
	int (*set_tiocm)(struct serdev_controller *ctrl, unsigned int set, unsigned int clear);
};

struct serdev_controller {
	struct device dev;
	unsigned int nr;
	struct serdev_device *serdev;
	const struct serdev_controller_ops *ops;
};

// The terminal-port controller's private area.
struct serport {
	struct tty_port *port;
	struct tty_struct *tty;
	struct tty_driver *tty_drv;
	int tty_idx;
	unsigned long flags;
};

// serport flags: the controller is open and passes data.
#define SERPORT_ACTIVE 1

inline struct serdev_device *to_serdev_device(struct device *d)
{
	return container_of(d, struct serdev_device, dev);
}

inline struct serdev_device_driver *to_serdev_device_driver(struct device_driver *d)
{
	return container_of(d, struct serdev_device_driver, driver);
}

inline struct serdev_controller *to_serdev_controller(struct device *d)
{
	return container_of(d, struct serdev_controller, dev);
}

inline void *serdev_controller_get_drvdata(const struct serdev_controller *ctrl)
{
	return ctrl ? dev_get_drvdata(&ctrl->dev) : nullptr;
}

inline void serdev_device_set_client_ops(struct serdev_device *serdev, const struct serdev_device_ops *ops)
{
	serdev->ops = ops;
}

__BEGIN_DECLS
extern struct bus_type serdev_bus_type;
extern const struct device_type serdev_device_type;
extern const struct device_type serdev_ctrl_type;

int serdev_init(void);
void serdev_exit(void);

// Drivers of bus devices.
int __serdev_device_driver_register(struct serdev_device_driver *sdrv, struct module *owner);
void serdev_device_driver_unregister(struct serdev_device_driver *sdrv);
int serdev_device_open(struct serdev_device *serdev);
void serdev_device_close(struct serdev_device *serdev);
int devm_serdev_device_open(struct device *dev, struct serdev_device *serdev);
int serdev_device_write_buf(struct serdev_device *serdev, const unsigned char *buf, size_t count);
int serdev_device_write(struct serdev_device *serdev, const unsigned char *buf, size_t count, long timeout);
void serdev_device_write_wakeup(struct serdev_device *serdev);
void serdev_device_write_flush(struct serdev_device *serdev);
int serdev_device_write_room(struct serdev_device *serdev);
unsigned int serdev_device_set_baudrate(struct serdev_device *serdev, unsigned int speed);
void serdev_device_set_flow_control(struct serdev_device *serdev, bool enable);
int serdev_device_set_parity(struct serdev_device *serdev, enum serdev_parity parity);
void serdev_device_wait_until_sent(struct serdev_device *serdev, long timeout);
int serdev_device_get_tiocm(struct serdev_device *serdev);
int serdev_device_set_tiocm(struct serdev_device *serdev, unsigned int set, unsigned int clear);

// Controllers and devices.
struct serdev_controller *serdev_controller_alloc(struct device *parent, size_t size);
int serdev_controller_add(struct serdev_controller *ctrl);
void serdev_controller_remove(struct serdev_controller *ctrl);
struct serdev_device *serdev_device_alloc(struct serdev_controller *ctrl);
int serdev_device_add(struct serdev_device *serdev);
void serdev_device_remove(struct serdev_device *serdev);

// Offers a terminal port to the bus: the device of its controller, or
// ERR_PTR(-ENODEV) when no serial device sits on it (the port then gets its
// terminal node as usual).
struct device *serdev_tty_port_register(struct tty_port *port, struct device *parent, struct tty_driver *drv, int idx);
// 0 when the bus had the port, -ENODEV when it did not.
int serdev_tty_port_unregister(struct tty_port *port);
__END_DECLS
