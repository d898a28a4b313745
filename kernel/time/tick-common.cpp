// The tick device: the clock-event device that produces the 250 Hz tick.
// The layer takes the best registered device, runs it periodically (or
// emulates the period in one-shot mode), advances jiffies and the wall
// clock from it and runs the per-tick work, and switches it to one-shot
// mode for high resolution.  There is no broadcast device on one CPU.
#include <asm/ptrace.h>
#include <ovrin/clockchips.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>

namespace {

constexpr int THIS_CPU = 0;

bool tick_device_is_functional(const struct clock_event_device *dev)
{
	return !(dev->features & CLOCK_EVT_FEAT_DUMMY);
}

// Whether the tick interrupted user mode.
int user_tick(void)
{
	struct pt_regs *regs = get_irq_regs();
	return regs && user_mode(regs);
}

void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		write_seqcount_begin(&jiffies_seq);
		tick_next_period += TICK_NSEC;
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		update_wall_time();
	}
	update_process_times(user_tick());
}

bool tick_check_percpu(struct clock_event_device *, struct clock_event_device *newdev, int cpu)
{
	// One CPU: a device that can serve it is local to it.
	return cpumask_test_cpu(unsigned(cpu), newdev->cpumask);
}

bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	// Never trade one-shot capability away.
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	return !curdev || newdev->rating > curdev->rating;
}

void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		// The first device: this CPU advances jiffies from now on.
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		// The mode stays: the new device takes over handler and event.
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}
	td->evtdev = newdev;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

} // namespace

extern "C" {

constinit struct tick_device tick_cpu_device = {nullptr, TICKDEV_MODE_PERIODIC};
constinit int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
constinit ktime_t tick_next_period;

void tick_init(void)
{
}

struct tick_device *tick_get_device(int)
{
	return &tick_cpu_device;
}

int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT);
}

void tick_handle_periodic(struct clock_event_device *dev)
{
	ktime_t next = dev->next_event;

	tick_periodic(THIS_CPU);
	// The tick work switched to high resolution or tickless mode.
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;
	// A one-shot device emulates the period.  A programming failure means
	// the next tick has passed already: account it, when the clock source
	// can tell time without the tick, and try the one after.
	for (;;) {
		next += TICK_NSEC;
		if (!clockevents_program_event(dev, next, false))
			return;
		if (timekeeping_valid_for_hres())
			tick_periodic(THIS_CPU);
	}
}

void tick_setup_periodic(struct clock_event_device *dev, int)
{
	dev->event_handler = tick_handle_periodic;
	if (!tick_device_is_functional(dev))
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}
	unsigned int seq;
	ktime_t next;
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		next = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	while (clockevents_program_event(dev, next, false))
		next += TICK_NSEC;
}

bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, THIS_CPU))
		return false;
	return tick_check_preferred(curdev, newdev);
}

void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = &tick_cpu_device;
	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, THIS_CPU);
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_check_new_device(struct clock_event_device *newdev)
{
	struct tick_device *td = &tick_cpu_device;
	struct clock_event_device *curdev = td->evtdev;

	// A device the tick does not take stays registered and unused: there
	// is no broadcast device to make of it.
	if (!cpumask_test_cpu(THIS_CPU, newdev->cpumask))
		return;
	if (!tick_check_replacement(curdev, newdev))
		return;
	if (!try_module_get(newdev->owner))
		return;
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, THIS_CPU);
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

int tick_program_event(ktime_t expires, int force)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	if (unlikely(expires == KTIME_MAX)) {
		// Nothing wanted: stop the device, and say so.
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}
	if (unlikely(clockevent_state_oneshot_stopped(dev)))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return clockevents_program_event(dev, expires, force);
}

void tick_resume_oneshot(void)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *))
{
	struct tick_device *td = &tick_cpu_device;
	struct clock_event_device *dev = td->evtdev;
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || !tick_device_is_functional(dev)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (!tick_device_is_functional(dev))
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return 0;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}

int tick_oneshot_mode_active(void)
{
	ovrin::irq_save_guard g;
	return tick_cpu_device.mode == TICKDEV_MODE_ONESHOT;
}

void tick_suspend_local(void)
{
	if (tick_cpu_device.evtdev)
		clockevents_shutdown(tick_cpu_device.evtdev);
}

void tick_resume_local(void)
{
	struct tick_device *td = &tick_cpu_device;
	if (!td->evtdev)
		return;
	clockevents_tick_resume(td->evtdev);
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(td->evtdev, 0);
	else
		tick_resume_oneshot();
}

void tick_suspend(void)
{
	tick_suspend_local();
}

void tick_resume(void)
{
	tick_resume_local();
}

int tick_broadcast_oneshot_control(int)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	// No broadcast device can stand in for a tick that stops in deep idle.
	return dev && (dev->features & CLOCK_EVT_FEAT_C3STOP) ? -EBUSY : 0;
}

} // extern "C"
