// The ladder governor: climbs one state deeper after a run of stays long
// enough to pay for the next state's exit latency, and steps back one
// state after a stay too short for the one it is in.
#include <ovrin/cpuidle.h>
#include <ovrin/init.h>
#include <ovrin/tick.h>

namespace {

constexpr unsigned int PROMOTION_COUNT = 4;
constexpr unsigned int DEMOTION_COUNT = 1;

struct ladder_device_state {
	struct {
		u32 promotion_count;
		u32 demotion_count;
		u64 promotion_time_ns;
		u64 demotion_time_ns;
	} threshold;
	struct {
		int promotion_count;
		int demotion_count;
	} stats;
};

struct ladder_device {
	struct ladder_device_state states[CPUIDLE_STATE_MAX];
};

constinit ladder_device ladder_devices;

int first_state(const struct cpuidle_driver *drv)
{
	return (drv->states[0].flags & CPUIDLE_FLAG_POLLING) ? 1 : 0;
}

int do_select(struct cpuidle_device *dev, int old_idx, int new_idx)
{
	ladder_device_state *old = &ladder_devices.states[old_idx];
	old->stats.promotion_count = 0;
	old->stats.demotion_count = 0;
	dev->last_state_idx = new_idx;
	return new_idx;
}

} // namespace

extern "C" {

int ladder_select_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *)
{
	ladder_device *ldev = &ladder_devices;
	int last = dev->last_state_idx;
	int first = first_state(drv);
	s64 latency_req = cpuidle_governor_latency_req(dev->cpu);
	u64 latency = static_cast<u64>(latency_req);

	if (!latency_req)
		return do_select(dev, last, 0);

	ladder_device_state *ls = &ldev->states[last];
	// Modulo 2^64: a stay shorter than the exit latency counts as long.
	u64 residency = dev->last_residency_ns - drv->states[last].exit_latency_ns;

	if (last < drv->state_count - 1 && !dev->states_usage[last + 1].disable &&
	    residency > ls->threshold.promotion_time_ns && drv->states[last + 1].exit_latency_ns <= latency) {
		ls->stats.promotion_count++;
		ls->stats.demotion_count = 0;
		if (static_cast<u32>(ls->stats.promotion_count) >= ls->threshold.promotion_count)
			return do_select(dev, last, last + 1);
		return last;
	}

	if (last > first && (dev->states_usage[last].disable || drv->states[last].exit_latency_ns > latency)) {
		int i = last - 1;
		while (i > first && drv->states[i].exit_latency_ns > latency)
			i--;
		return do_select(dev, last, i);
	}

	if (last > first && residency < ls->threshold.demotion_time_ns) {
		ls->stats.demotion_count++;
		ls->stats.promotion_count = 0;
		if (static_cast<u32>(ls->stats.demotion_count) >= ls->threshold.demotion_count)
			return do_select(dev, last, last - 1);
	}
	return last;
}

int ladder_enable_device(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	int first = first_state(drv);
	dev->last_state_idx = first;
	for (int i = first; i < drv->state_count; i++) {
		ladder_device_state *ls = &ladder_devices.states[i];
		ls->stats.promotion_count = 0;
		ls->stats.demotion_count = 0;
		ls->threshold.promotion_count = PROMOTION_COUNT;
		ls->threshold.demotion_count = DEMOTION_COUNT;
		if (i < drv->state_count - 1)
			ls->threshold.promotion_time_ns = drv->states[i].exit_latency_ns;
		if (i > first)
			ls->threshold.demotion_time_ns = drv->states[i].exit_latency_ns;
	}
	return 0;
}

void ladder_reflect(struct cpuidle_device *dev, int index)
{
	if (index > 0)
		dev->last_state_idx = index;
}

constinit struct cpuidle_governor ladder_governor = {
	.name = "ladder",
	.rating = 10,
	.enable = ladder_enable_device,
	.select = ladder_select_state,
	.reflect = ladder_reflect,
};

int __init init_ladder(void)
{
	// Without tickless idle the menu's predictions are capped by the tick:
	// the ladder does better.
	if (!tick_nohz_enabled)
		ladder_governor.rating = 25;
	return cpuidle_register_governor(&ladder_governor);
}

} // extern "C"

postcore_initcall(init_ladder);
