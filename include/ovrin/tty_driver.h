// Terminal drivers: the driver object describing a range of lines, its
// operations, the registration calls and the line-to-device-number rules.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/tty.h>
#include <ovrin/types.h>

struct attribute_group;
struct cdev;
struct device;
struct file;
struct module;
struct seq_file;
struct serial_icounter_struct;
struct serial_struct;
struct tty_port;

struct tty_operations {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *filp, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	int (*write)(struct tty_struct *tty, const unsigned char *buf, int count);
	int (*put_char)(struct tty_struct *tty, unsigned char ch);
	void (*flush_chars)(struct tty_struct *tty);
	unsigned int (*write_room)(struct tty_struct *tty);
	unsigned int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, char ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct tty_winsize *ws);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	int (*get_serial)(struct tty_struct *tty, struct serial_struct *p);
	int (*set_serial)(struct tty_struct *tty, struct serial_struct *p);
	void (*show_fdinfo)(struct tty_struct *tty, struct seq_file *m);
	int (*proc_show)(struct seq_file *m, void *driver);
};

// Driver flags.
#define TTYDRV_INSTALLED 0x1
#define TTYDRV_RESET_TERMIOS 0x2
#define TTYDRV_REAL_RAW 0x4
#define TTYDRV_DYNAMIC_DEV 0x8
#define TTYDRV_DEVPTS_MEM 0x10
#define TTYDRV_HARDWARE_BREAK 0x20
#define TTYDRV_DYNAMIC_ALLOC 0x40
#define TTYDRV_UNNUMBERED_NODE 0x80

// Driver types the core tests.
#define TTY_DRIVER_TYPE_SYSTEM 0x0001
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define TTY_DRIVER_TYPE_PTY 0x0004
#define SERIAL_TYPE_NORMAL 1
#define PTY_TYPE_MASTER 0x0001
#define PTY_TYPE_SLAVE 0x0002

struct tty_driver {
	int magic;
	struct kref kref;
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	unsigned int num;
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;
	void *proc_entry;
	struct tty_driver *other;
	struct tty_struct **ttys;
	struct tty_port **ports;
	struct ktermios **termios;
	void *driver_state;
	const struct tty_operations *ops;
	struct list_head tty_drivers;
};

__BEGIN_DECLS
extern struct list_head tty_drivers;
extern struct class_ *tty_class;

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags);
void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op);
void tty_driver_kref_put(struct tty_driver *driver);
void put_tty_driver(struct tty_driver *driver);
int tty_register_driver(struct tty_driver *driver);
int tty_unregister_driver(struct tty_driver *driver);
struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *device);
struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device, void *drvdata,
					const struct attribute_group **attr_grp);
void tty_unregister_device(struct tty_driver *driver, unsigned index);
int tty_dev_name_to_number(const char *name, dev_t *number);
struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index);
struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx);
void tty_line_name(struct tty_driver *driver, int index, char *p);

// The /proc/tty entries of a driver.
void proc_tty_register_driver(struct tty_driver *driver);
void proc_tty_unregister_driver(struct tty_driver *driver);
// A new open file of a pseudo-terminal master's slave, in a new descriptor
// with the open flags given (-EIO for any other terminal).
int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags);
__END_DECLS

#define tty_alloc_driver(lines, flags) __tty_alloc_driver(lines, nullptr, flags)

inline struct tty_driver *tty_driver_kref_get(struct tty_driver *d)
{
	kref_get(&d->kref);
	return d;
}

inline bool tty_is_pty_master(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}

inline bool tty_is_pty(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY;
}
