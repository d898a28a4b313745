// Clock-event devices: programmable timers that raise an interrupt at a
// requested time, periodically or once.  A driver describes its timer and
// registers it; the tick layer takes the best device for the tick and
// installs the event handler the driver's interrupt handler calls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cpumask.h>
#include <ovrin/ktime.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct module;
struct device;
struct device_attribute;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED,
	CLOCK_EVT_STATE_SHUTDOWN,
	CLOCK_EVT_STATE_PERIODIC,
	CLOCK_EVT_STATE_ONESHOT,
	CLOCK_EVT_STATE_ONESHOT_STOPPED,
};

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
// Takes absolute times (set_next_ktime).
#define CLOCK_EVT_FEAT_KTIME 0x000004
// Stops in deep idle states.
#define CLOCK_EVT_FEAT_C3STOP 0x000008
// No hardware behind it: states are recorded, nothing is called.
#define CLOCK_EVT_FEAT_DUMMY 0x000010

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *);
	int (*set_next_event)(unsigned long evt, struct clock_event_device *);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *);
	// KTIME_MAX when no event is programmed.
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	// ticks = ns * mult >> shift
	u32 mult;
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries;
	int (*set_state_periodic)(struct clock_event_device *);
	int (*set_state_oneshot)(struct clock_event_device *);
	int (*set_state_oneshot_stopped)(struct clock_event_device *);
	int (*set_state_shutdown)(struct clock_event_device *);
	int (*tick_resume)(struct clock_event_device *);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *);
	void (*resume)(struct clock_event_device *);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list;
	struct module *owner;
};

inline enum clock_event_state clockevent_get_state(const struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}

inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}

inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}

inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}

inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}

inline bool clockevent_state_oneshot_stopped(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

__BEGIN_DECLS
// Sets the conversion for freq Hz (one-shot devices) and registers.
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
void clockevents_register_device(struct clock_event_device *dev);
int clockevents_update_freq(struct clock_event_device *dev, u32 freq);
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt);
void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
// 0, or -ETIME when the time has passed (and force did not help).
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev);
void clockevents_handle_noop(struct clock_event_device *dev);
void clockevents_suspend(void);
void clockevents_resume(void);
int clockevents_unbind_device(struct clock_event_device *ced, int cpu);

// The files of /sys/devices/system/clockevents/clockevent0.
ssize_t sysfs_show_current_tick_dev(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t sysfs_unbind_tick_dev(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
__END_DECLS
