// Terminal ports: the part of a line that outlives its opens, holding the
// flip buffers that carry received characters to the line discipline.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/llist.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct attribute_group;
struct device;
struct file;
struct tty_driver;
struct tty_port;
struct tty_struct;

// One flip buffer: the header, then size characters and (unless
// chars-only) their flag bytes.
struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	int used;
	int size;
	int commit;
	int read;
	int flags;
};

#define TTYB_NORMAL 1 // chars-only: no flag bytes

// Flag bytes of received characters.
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_FRAME 2
#define TTY_PARITY 3
#define TTY_OVERRUN 4

#define TTY_BUFFER_PAGE 0x700 // at most this many characters per insertion step
#define TTYB_DEFAULT_MEM_LIMIT 0xa0000
#define TTYB_ALIGN_MASK 255
#define TTYB_MEM_LIMIT_MIN 256

struct tty_bufhead {
	struct tty_buffer *head;
	struct work_struct work;
	struct mutex lock;
	atomic_t priority;
	struct tty_buffer sentinel;
	struct llist_head free;
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail;
};

struct tty_port_operations {
	int (*carrier_raised)(struct tty_port *port);
	void (*dtr_rts)(struct tty_port *port, int raise);
	void (*shutdown)(struct tty_port *port);
	int (*activate)(struct tty_port *port, struct tty_struct *tty);
	void (*destruct)(struct tty_port *port);
};

struct tty_port_client_operations {
	int (*receive_buf)(struct tty_port *port, const unsigned char *cp, const char *fp, size_t count);
	void (*write_wakeup)(struct tty_port *port);
};

// Internal port flags (iflags), by bit number.
#define PORTF_INITIALIZED 0
#define PORTF_SUSPENDED 1
#define PORTF_ACTIVE 2
#define PORTF_KOPENED 5

// User-settable port flags (flags).
#define TTY_PORT_HUPNOTIFY (1ul << 0) // a blocking open cut short by a hangup fails with -EAGAIN

// closing_wait: do not wait for output at close.
#define TTY_PORT_CLOSING_WAIT_NONE 65535

struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;
	struct tty_struct *itty;
	const struct tty_port_operations *ops;
	const struct tty_port_client_operations *client_ops;
	spinlock_t lock;
	int blocked_open;
	int count;
	wait_queue_head_t open_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;
	unsigned char console : 1;
	unsigned char low_latency : 1;
	struct mutex mutex;
	struct mutex buf_mutex;
	unsigned char *xmit_buf;
	unsigned int close_delay;
	unsigned int closing_wait;
	int drain_delay;
	struct kref kref;
	void *client_data;
};

__BEGIN_DECLS
extern const struct tty_port_client_operations tty_port_default_client_ops;
void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
void tty_port_destroy(struct tty_port *port);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
void tty_port_tty_wakeup(struct tty_port *port);
void tty_port_tty_hangup(struct tty_port *port, bool check_clocal);
struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
					struct device *device);
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver, unsigned index,
					     struct device *device, void *drvdata,
					     const struct attribute_group **attr_grp);
struct device *tty_port_register_device_serdev(struct tty_port *port, struct tty_driver *driver, unsigned index,
					       struct device *device);
struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver, unsigned index,
						    struct device *device, void *drvdata,
						    const struct attribute_group **attr_grp);
void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
// Drops a reference on a port the driver allocated; the last one frees it.
void tty_port_put(struct tty_port *port);

// Carrier and modem lines through the driver's hooks.
int tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);

// Open, close and hangup, for drivers' open, close and hangup operations.
int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp);
// 1 when this was the port's last user and the caller shuts the hardware
// down.
int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty_struct *tty);
void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_hangup(struct tty_port *port);

// Flip buffers: the producer side never sleeps.
void tty_buffer_init(struct tty_port *port);
int tty_buffer_set_limit(struct tty_port *port, int limit);
unsigned int tty_buffer_space_avail(struct tty_port *port);
void tty_buffer_lock_exclusive(struct tty_port *port);
void tty_buffer_unlock_exclusive(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
void tty_buffer_restart_work(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);
void tty_buffer_set_lock_subclass(struct tty_port *port);
int tty_buffer_request_room(struct tty_port *port, size_t size);
int __tty_buffer_request_room(struct tty_port *port, size_t size, int flags);
int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars, char flag, size_t size);
int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars, const char *flags, size_t size);
int __tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag);
int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size);
void tty_flip_buffer_push(struct tty_port *port);
int tty_insert_flip_string_and_push_buffer(struct tty_port *port, const unsigned char *chars, size_t size);
__END_DECLS

inline bool tty_port_initialized(const struct tty_port *port)
{
	return test_bit(PORTF_INITIALIZED, &port->iflags);
}

inline void tty_port_set_initialized(struct tty_port *port, bool val)
{
	if (val)
		set_bit(PORTF_INITIALIZED, &port->iflags);
	else
		clear_bit(PORTF_INITIALIZED, &port->iflags);
}

inline bool tty_port_active(const struct tty_port *port)
{
	return test_bit(PORTF_ACTIVE, &port->iflags);
}

inline void tty_port_set_active(struct tty_port *port, bool val)
{
	if (val)
		set_bit(PORTF_ACTIVE, &port->iflags);
	else
		clear_bit(PORTF_ACTIVE, &port->iflags);
}

inline bool tty_port_suspended(const struct tty_port *port)
{
	return test_bit(PORTF_SUSPENDED, &port->iflags);
}

inline void tty_port_set_suspended(struct tty_port *port, bool val)
{
	if (val)
		set_bit(PORTF_SUSPENDED, &port->iflags);
	else
		clear_bit(PORTF_SUSPENDED, &port->iflags);
}

inline int tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag)
{
	return __tty_insert_flip_char(port, ch, flag);
}

inline int tty_insert_flip_string(struct tty_port *port, const unsigned char *chars, size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, size);
}
