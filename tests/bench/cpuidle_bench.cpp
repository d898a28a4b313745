// One idle period through the idle core without the wait itself: the
// governor's choice, the entry with its accounting and the report back,
// with the ladder and with the menu over the Kirkwood states.  The
// states' entry returns at once, so only the framework's work counts.
#include "bench.h"

#include <ovrin/cpu_device.h>
#include <ovrin/cpuidle.h>
#include <ovrin/irqflags.h>
#include <ovrin/list.h>
#include <ovrin/tick.h>

namespace {

constexpr unsigned rounds = 256;

int enter_at_once(struct cpuidle_device *, struct cpuidle_driver *, int index)
{
	return index;
}

void idle_periods(struct cpuidle_governor *gov, const char *figure)
{
	// The core as the test image has it: nothing registered.
	struct cpuidle_driver drv = {};
	drv.name = "bench_idle";
	const unsigned int lat[] = {1, 10}, res[] = {1, 100000};
	for (int i = 0; i < 2; i++) {
		drv.states[i].exit_latency = lat[i];
		drv.states[i].target_residency = res[i];
		drv.states[i].enter = enter_at_once;
	}
	drv.state_count = 2;
	// The idle device's directory goes under the CPU device.
	static struct cpu cpu0;
	ovbench_driver_model();
	if (!get_cpu_device(0) && register_cpu(&cpu0, 0))
		return;
	cpuidle_param_governor[0] = 0;
	if (cpuidle_register_governor(gov) || cpuidle_register(&drv, nullptr))
		return;
	struct cpuidle_device *dev = cpuidle_devices;

	int sum = 0;
	// The governors ask the tick inside an idle period.
	tick_nohz_idle_enter();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		bool stop_tick = true;
		arch_local_irq_disable();
		int next = cpuidle_select(&drv, dev, &stop_tick);
		int entered = cpuidle_enter(&drv, dev, next);
		cpuidle_reflect(dev, entered);
		sum += entered;
	}
	ovbench_stop(figure, rounds, "period");
	ovbench_keep(sum);
	tick_nohz_idle_exit();

	cpuidle_unregister(&drv);
	list_del_init(&gov->governor_list);
	cpuidle_curr_governor = nullptr;
	cpuidle_dev = {};
}

} // namespace

OVTEST(bench, cpuidle_period)
{
	idle_periods(&ladder_governor, "cpuidle.ladder_period");
	idle_periods(&menu_governor, "cpuidle.menu_period");
}
