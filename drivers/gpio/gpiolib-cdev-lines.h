// What the GPIO character device's files share: the limits and flag sets
// of requests, the records of a chip's open file, of v1 line handles and
// events and of v2 line requests, and the edge detection and debouncing
// of v2 lines (gpiolib-cdev-edge.cpp).
#pragma once

#include <ovrin/kfifo.h>
#include <ovrin/mutex.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

#include "gpiolib.h"

constexpr unsigned LINEINFO_FIFO_SIZE = 32;
constexpr unsigned LINEEVENT_FIFO_SIZE = 16;
constexpr u32 LINEREQ_BUFFER_MAX = 1024;

constexpr u32 GPIOHANDLE_REQUEST_VALID_FLAGS = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT |
					       GPIOHANDLE_REQUEST_ACTIVE_LOW | GPIOHANDLE_REQUEST_BIAS_PULL_UP |
					       GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE |
					       GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE;
constexpr u64 GPIO_V2_LINE_BIAS_FLAGS =
	GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr u64 GPIO_V2_LINE_DIRECTION_FLAGS = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr u64 GPIO_V2_LINE_DRIVE_FLAGS = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr u64 GPIO_V2_LINE_EDGE_FLAGS = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr u64 GPIO_V2_LINE_VALID_FLAGS = GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_DIRECTION_FLAGS |
					 GPIO_V2_LINE_DRIVE_FLAGS | GPIO_V2_LINE_EDGE_FLAGS | GPIO_V2_LINE_BIAS_FLAGS;

static inline void *poll_key(__poll_t mask)
{
	return reinterpret_cast<void *>(uintptr_t(mask));
}

// One open of a chip's file: its watches and their change records.
struct gpio_chardev_data {
	struct gpio_device *gdev;
	struct wait_queue_head wait; // its lock guards events
	struct __kfifo events;
	struct gpio_v2_line_info_changed events_buf[LINEINFO_FIFO_SIZE];
	struct notifier_block lineinfo_changed_nb;
	unsigned long *watched_lines;
	atomic_t watch_abi_version;
};

struct linehandle_state {
	struct gpio_device *gdev;
	const char *label;
	struct gpio_desc *descs[GPIOHANDLES_MAX];
	u32 num_descs;
};

struct lineevent_state {
	struct gpio_device *gdev;
	const char *label;
	struct gpio_desc *desc;
	u32 eflags;
	int irq;
	struct wait_queue_head wait;
	struct __kfifo events;
	struct gpioevent_data events_buf[LINEEVENT_FIFO_SIZE];
	u64 timestamp;
};

struct linereq;

struct line {
	struct gpio_desc *desc;
	struct linereq *req;
	unsigned int irq;
	u64 eflags;
	u64 timestamp_ns;
	u32 req_seqno;
	u32 line_seqno;
	struct delayed_work work;
	unsigned int sw_debounced;
	unsigned int level;
};

struct linereq {
	struct gpio_device *gdev;
	const char *label;
	u32 num_lines;
	struct wait_queue_head wait; // its lock guards events
	u32 event_buffer_size;
	struct __kfifo events;
	atomic_t seqno;
	struct mutex config_mutex;
	struct line lines[];
};

// Monotonic time in nanoseconds for the event records.
static inline u64 line_event_timestamp()
{
	return ktime_get_ns();
}

// The trigger that gives the logical edges asked for: rising and falling
// change places on an active-low line.
static inline unsigned long edge_trigger(struct gpio_desc *desc, bool rising, bool falling)
{
	bool low = test_bit(DESC_ACTIVE_LOW, &desc->flags);
	unsigned long flags = IRQREQ_ONESHOT;
	if (rising)
		flags |= low ? IRQ_TYPE_EDGE_FALLING : IRQ_TYPE_EDGE_RISING;
	if (falling)
		flags |= low ? IRQ_TYPE_EDGE_RISING : IRQ_TYPE_EDGE_FALLING;
	return flags;
}

__BEGIN_DECLS
void edge_detector_stop(struct line *line);
int edge_detector_setup(struct line *line, const struct gpio_v2_line_config *lc, unsigned int line_idx, u64 eflags);
int edge_detector_update(struct line *line, const struct gpio_v2_line_config *lc, unsigned int line_idx, u64 eflags,
			 bool polarity_change);
unsigned int debounced_value(const struct line *line);
__END_DECLS
