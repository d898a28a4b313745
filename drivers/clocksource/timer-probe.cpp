// The device-tree timer probe: every available node of the timer table is
// started; a driver waiting for another one defers quietly.
#include <ovrin/clocksource.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>

extern "C" {

const struct of_device_id __timer_of_table[] = {
	{.compatible = "marvell,orion-timer", .data = reinterpret_cast<const void *>(orion_timer_init)},
	{},
};

void __init timer_probe(void)
{
	const struct of_device_id *match;
	unsigned int timers = 0;

	for (struct device_node *np = of_find_matching_node_and_match(nullptr, __timer_of_table, &match); np;
	     np = of_find_matching_node_and_match(np, __timer_of_table, &match)) {
		if (!of_device_is_available(np))
			continue;
		auto init = reinterpret_cast<int (*)(struct device_node *)>(const_cast<void *>(match->data));
		int ret = init(np);
		if (ret) {
			if (ret != -EPROBE_DEFER)
				pr_err("Failed to initialize '%pOF': %d\n", np, ret);
			continue;
		}
		timers++;
	}

	if (!timers)
		pr_crit("%s: no matching timers found\n", __func__);
}

} // extern "C"
