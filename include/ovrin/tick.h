// The tick: the CPU's tick device (the clock-event device that produces
// the 250 Hz tick), the periodic tick that advances jiffies and the wall
// clock and runs the per-tick work, the switch to one-shot mode, and
// tickless idle: the tick stopped while the CPU is expected to stay idle
// (retained or restarted otherwise), jiffies caught up when an interrupt
// ends an idle period with the tick stopped, and the decision taken again
// when the interrupt leaves the idle task.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/types.h>

struct clock_event_device;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC,
	TICKDEV_MODE_ONESHOT,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

// tick_do_timer_cpu before the first device, and while nobody advances
// jiffies (the tick stopped in idle).
#define TICK_DO_TIMER_BOOT (-2)
#define TICK_DO_TIMER_NONE (-1)

__BEGIN_DECLS
extern struct tick_device tick_cpu_device;
// The CPU that advances jiffies.
extern int tick_do_timer_cpu;
// The time of the next tick that advances jiffies; under jiffies_seq.
extern ktime_t tick_next_period;

void tick_init(void);
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *newdev);
struct tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
// Programs the tick device in one-shot mode; KTIME_MAX stops it.
int tick_program_event(ktime_t expires, int force);
// 0, or -EINVAL (with a message) when the device cannot do one-shot.
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
int tick_init_highres(void);
int tick_oneshot_mode_active(void);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event);
void tick_resume_oneshot(void);
void tick_suspend(void);
void tick_resume(void);
void tick_suspend_local(void);
void tick_resume_local(void);
// -EBUSY when the tick device stops in deep idle, else 0.
int tick_broadcast_oneshot_control(int state);

// Tickless operation: whether the tick may switch to one-shot mode now
// (allow_nohz: also to tickless low-resolution mode), the notes that a
// one-shot device or a new clock source appeared, and the tick emulation
// of high-resolution mode.
int tick_check_oneshot_change(int allow_nohz);
void tick_oneshot_notify(void);
void tick_clock_notify(void);
void tick_setup_sched_timer(void);

// Tickless idle, around the idle loop and on the interrupt road.
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
// Whether this CPU's tick is stopped now.
bool tick_nohz_tick_stopped(void);
// What the idle governors ask: the expected sleep if the tick were stopped
// (the time to the next timer event; delta_next: to the next event with
// the tick running), whether the tick ended the last idle period, and the
// next high-resolution timer event.
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next);
bool tick_nohz_idle_got_tick(void);
ktime_t tick_nohz_get_next_hrtimer(void);
// Tickless idle allowed ("nohz=").
extern bool tick_nohz_enabled;
// The CPU's idle and I/O-wait time in µs (all ones until tickless mode is
// active); with last_update_time, the totals brought up to now, which is
// stored there.
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
__END_DECLS
