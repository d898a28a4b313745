// Edges on GPIO lines given to user space: the interrupts of v1 line
// events, and for v2 line requests the edge detectors, the debouncer and
// the event records with their sequence numbers.
#include <ovrin/anon_inodes.h>
#include <ovrin/atomic.h>
#include <ovrin/bitmap.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kfifo.h>
#include <ovrin/pinctrl.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

#include "gpiolib-cdev.h"
#include "gpiolib.h"

#include "gpiolib-cdev-lines.h"

namespace {

int debounce_setup(struct line *line, unsigned int debounce_period_us)
{
	int ret = gpiod_set_debounce(line->desc, debounce_period_us);
	if (!ret) {
		WRITE_ONCE(line->desc->debounce_period_us, debounce_period_us);
		return 0;
	}
	if (ret != -ENOTSUPP)
		return ret;
	if (debounce_period_us) {
		int level = gpiod_get_raw_value_cansleep(line->desc);
		if (level < 0)
			return level;
		int irq = gpiod_to_irq(line->desc);
		if (irq < 0)
			return -ENXIO;
		WRITE_ONCE(line->level, unsigned(level));
		WRITE_ONCE(line->desc->debounce_period_us, debounce_period_us);
		ret = request_irq(unsigned(irq), debounce_irq_handler, IRQ_TYPE_EDGE_BOTH, line->req->label, line);
		if (ret)
			return ret;
		WRITE_ONCE(line->sw_debounced, 1);
		line->irq = unsigned(irq);
	}
	return 0;
}

void linereq_put_event(struct linereq *lr, struct gpio_v2_line_event *le)
{
	bool overflow = false;
	{
		ovrin::spin_lock_irqsave_guard lock(lr->wait.lock);
		if (lr->events.in - lr->events.out > lr->events.mask) {
			overflow = true;
			lr->events.out++;
		}
		__kfifo_in(&lr->events, le, 1);
		if (!overflow)
			__wake_up_locked_key(&lr->wait, TASK_INTERRUPTIBLE, poll_key(EPOLLIN));
	}
	if (overflow)
		pr_debug_ratelimited("event FIFO is full - event dropped\n");
}

u32 next_req_seqno(struct line *line)
{
	return u32(atomic_inc_return(&line->req->seqno));
}

} // namespace

// --- v2 line requests.

void edge_detector_stop(struct line *line)
{
	if (line->irq) {
		free_irq(line->irq, line);
		line->irq = 0;
	}
	cancel_delayed_work_sync(&line->work);
	WRITE_ONCE(line->sw_debounced, 0);
	WRITE_ONCE(line->eflags, 0);
	if (line->desc)
		WRITE_ONCE(line->desc->debounce_period_us, 0);
}

int edge_detector_setup(struct line *line, const struct gpio_v2_line_config *lc, unsigned int line_idx, u64 eflags)
{
	struct linereq *req = line->req;
	if (eflags && !req->events.data) {
		struct __kfifo fifo;
		int ret = __kfifo_alloc(&fifo, req->event_buffer_size, sizeof(struct gpio_v2_line_event), GFP_KERNEL);
		if (ret)
			return ret;
		ovrin::spin_lock_irqsave_guard lock(req->wait.lock);
		req->events = fifo;
	}
	WRITE_ONCE(line->eflags, eflags);
	if (gpio_v2_line_config_debounced(lc, line_idx)) {
		u32 period = gpio_v2_line_config_debounce_period(lc, line_idx);
		int ret = debounce_setup(line, period);
		if (ret)
			return ret;
		WRITE_ONCE(line->desc->debounce_period_us, period);
	}
	if (!eflags || READ_ONCE(line->sw_debounced))
		return 0;
	int irq = gpiod_to_irq(line->desc);
	if (irq < 0)
		return -ENXIO;
	unsigned long flags = edge_trigger(line->desc, eflags & GPIO_V2_LINE_FLAG_EDGE_RISING,
					   eflags & GPIO_V2_LINE_FLAG_EDGE_FALLING);
	int ret = request_threaded_irq(unsigned(irq), edge_irq_handler, edge_irq_thread, flags, req->label, line);
	if (ret)
		return ret;
	line->irq = unsigned(irq);
	return 0;
}

int edge_detector_update(struct line *line, const struct gpio_v2_line_config *lc, unsigned int line_idx, u64 eflags,
			 bool polarity_change)
{
	unsigned int debounce_period_us = gpio_v2_line_config_debounce_period(lc, line_idx);
	if (line->eflags == eflags && !polarity_change &&
	    READ_ONCE(line->desc->debounce_period_us) == debounce_period_us)
		return 0;
	if (debounce_period_us && READ_ONCE(line->sw_debounced)) {
		WRITE_ONCE(line->eflags, eflags);
		WRITE_ONCE(line->desc->debounce_period_us, debounce_period_us);
		return 0;
	}
	if ((line->irq && !READ_ONCE(line->sw_debounced)) || READ_ONCE(line->sw_debounced))
		edge_detector_stop(line);
	return edge_detector_setup(line, lc, line_idx, eflags);
}

unsigned int debounced_value(const struct line *line)
{
	unsigned int value = READ_ONCE(line->level);
	if (test_bit(DESC_ACTIVE_LOW, &line->desc->flags))
		value = !value;
	return value;
}

irqreturn_t lineevent_irq_handler(int, void *p)
{
	auto *le = static_cast<struct lineevent_state *>(p);
	le->timestamp = line_event_timestamp();
	return IRQ_WAKE_THREAD;
}

irqreturn_t lineevent_irq_thread(int, void *p)
{
	auto *le = static_cast<struct lineevent_state *>(p);
	struct gpioevent_data ge;
	memset(&ge, 0, sizeof ge);
	ge.timestamp = le->timestamp ? le->timestamp : line_event_timestamp();
	le->timestamp = 0;
	if (le->eflags == GPIOEVENT_REQUEST_BOTH_EDGES)
		ge.id = gpiod_get_value_cansleep(le->desc) > 0 ? GPIOEVENT_EVENT_RISING_EDGE
							       : GPIOEVENT_EVENT_FALLING_EDGE;
	else if (le->eflags & GPIOEVENT_REQUEST_RISING_EDGE)
		ge.id = GPIOEVENT_EVENT_RISING_EDGE;
	else if (le->eflags & GPIOEVENT_REQUEST_FALLING_EDGE)
		ge.id = GPIOEVENT_EVENT_FALLING_EDGE;
	else
		return IRQ_NONE;
	bool stored;
	{
		ovrin::spin_lock_irqsave_guard lock(le->wait.lock);
		stored = __kfifo_in(&le->events, &ge, 1) == 1;
		if (stored)
			__wake_up_locked_key(&le->wait, TASK_INTERRUPTIBLE, poll_key(EPOLLIN));
	}
	if (!stored)
		pr_debug_ratelimited("event FIFO is full - event dropped\n");
	return IRQ_HANDLED;
}

irqreturn_t edge_irq_handler(int, void *p)
{
	auto *line = static_cast<struct line *>(p);
	WRITE_ONCE(line->timestamp_ns, line_event_timestamp());
	if (line->req->num_lines != 1)
		line->req_seqno = next_req_seqno(line);
	return IRQ_WAKE_THREAD;
}

irqreturn_t edge_irq_thread(int, void *p)
{
	auto *line = static_cast<struct line *>(p);
	struct linereq *lr = line->req;
	struct gpio_v2_line_event le;
	memset(&le, 0, sizeof le);
	u64 ts = READ_ONCE(line->timestamp_ns);
	if (ts) {
		le.timestamp_ns = ts;
	} else {
		le.timestamp_ns = line_event_timestamp();
		if (lr->num_lines != 1)
			line->req_seqno = next_req_seqno(line);
	}
	WRITE_ONCE(line->timestamp_ns, 0);
	u64 eflags = READ_ONCE(line->eflags);
	if (eflags == GPIO_V2_LINE_EDGE_FLAGS)
		le.id = gpiod_get_value_cansleep(line->desc) > 0 ? GPIO_V2_LINE_EVENT_RISING_EDGE
								 : GPIO_V2_LINE_EVENT_FALLING_EDGE;
	else if (eflags == GPIO_V2_LINE_FLAG_EDGE_RISING)
		le.id = GPIO_V2_LINE_EVENT_RISING_EDGE;
	else if (eflags == GPIO_V2_LINE_FLAG_EDGE_FALLING)
		le.id = GPIO_V2_LINE_EVENT_FALLING_EDGE;
	else
		return IRQ_NONE;
	line->line_seqno++;
	le.line_seqno = line->line_seqno;
	le.seqno = lr->num_lines == 1 ? le.line_seqno : line->req_seqno;
	le.offset = gpio_chip_hwgpio(line->desc);
	linereq_put_event(lr, &le);
	return IRQ_HANDLED;
}

irqreturn_t debounce_irq_handler(int, void *p)
{
	auto *line = static_cast<struct line *>(p);
	mod_delayed_work(system_wq, &line->work, usecs_to_jiffies(READ_ONCE(line->desc->debounce_period_us)));
	return IRQ_HANDLED;
}

void debounce_work_func(struct work_struct *work)
{
	struct line *line = container_of(to_delayed_work(work), struct line, work);
	int level = gpiod_get_raw_value_cansleep(line->desc);
	if (level < 0) {
		pr_debug("debouncer failed to read line value\n");
		return;
	}
	if (READ_ONCE(line->level) == unsigned(level))
		return;
	WRITE_ONCE(line->level, unsigned(level));
	u64 eflags = READ_ONCE(line->eflags);
	if (!eflags)
		return;
	if (test_bit(DESC_ACTIVE_LOW, &line->desc->flags))
		level = !level;
	if ((eflags == GPIO_V2_LINE_FLAG_EDGE_RISING && !level) || (eflags == GPIO_V2_LINE_FLAG_EDGE_FALLING && level))
		return;
	struct gpio_v2_line_event le;
	memset(&le, 0, sizeof le);
	le.timestamp_ns = line_event_timestamp();
	le.offset = gpio_chip_hwgpio(line->desc);
	line->line_seqno++;
	le.line_seqno = line->line_seqno;
	le.seqno = line->req->num_lines == 1 ? le.line_seqno : next_req_seqno(line);
	le.id = level ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
	linereq_put_event(line->req, &le);
}
