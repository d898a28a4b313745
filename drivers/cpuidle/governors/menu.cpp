// The menu governor: predicts the coming stay from the time to the next
// timer event, corrected by how past stays compared with such a forecast,
// and from a run of recent stays that repeat; then picks the deepest
// state that pays off within the prediction and the latency limit.
#include <ovrin/cpuidle.h>
#include <ovrin/init.h>
#include <ovrin/math64.h>
#include <ovrin/sched.h>
#include <ovrin/tick.h>

namespace {

constexpr int BUCKETS = 12;
constexpr int INTERVALS = 8;
constexpr unsigned int RESOLUTION = 1024;
constexpr unsigned int DECAY = 8;
constexpr u64 MAX_INTERESTING = 50000000; // ns
constexpr u64 TICK_NSEC_250HZ = 4000000;
constexpr u64 NSEC_PER_USEC_ = 1000;

struct menu_device {
	int needs_update;
	int tick_wakeup;
	u64 next_timer_ns;
	unsigned int bucket;
	unsigned int correction_factor[BUCKETS];
	unsigned int intervals[INTERVALS];
	int interval_ptr;
};

constinit menu_device menu_devices;

unsigned int which_bucket(u64 duration_ns, unsigned int nr_iowaiters)
{
	unsigned int bucket = nr_iowaiters ? BUCKETS / 2 : 0;
	if (duration_ns < 10ULL * NSEC_PER_USEC_)
		return bucket;
	if (duration_ns < 100ULL * NSEC_PER_USEC_)
		return bucket + 1;
	if (duration_ns < 1000ULL * NSEC_PER_USEC_)
		return bucket + 2;
	if (duration_ns < 10000ULL * NSEC_PER_USEC_)
		return bucket + 3;
	if (duration_ns < 100000ULL * NSEC_PER_USEC_)
		return bucket + 4;
	return bucket + 5;
}

bool polling(const struct cpuidle_driver *drv, int i)
{
	return drv->states[i].flags & CPUIDLE_FLAG_POLLING;
}

// The average of recent stays when they repeat closely enough, dropping
// the largest as outliers; UINT_MAX when there is no such pattern.
unsigned int get_typical_interval(const menu_device *data, unsigned int predicted_us)
{
	unsigned int thresh = 0x7fffffff;
	for (;;) {
		unsigned int max = 0, min = 0xffffffff, divisor = 0;
		u64 sum = 0;
		for (unsigned int value : data->intervals) {
			if (value > thresh)
				continue;
			sum += value;
			divisor++;
			if (value > max)
				max = value;
			if (value < min)
				min = value;
		}
		if (min >= predicted_us)
			return 0xffffffff;
		u64 avg = divisor == INTERVALS ? sum >> 3 : div_u64(sum, divisor);
		u64 variance = 0;
		for (unsigned int value : data->intervals) {
			if (value > thresh)
				continue;
			s64 diff = static_cast<s64>(value) - static_cast<s64>(avg);
			variance += static_cast<u64>(diff * diff);
		}
		variance = divisor == INTERVALS ? variance >> 3 : div_u64(variance, divisor);
		if (variance <= 0xffffffffffffffffULL / 36) {
			if ((avg * avg > variance * 36 && divisor * 4 >= INTERVALS * 3) || variance <= 400)
				return static_cast<unsigned int>(avg);
		}
		if (divisor * 4 <= INTERVALS * 3)
			return 0xffffffff;
		thresh = max - 1;
	}
}

void menu_update(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	menu_device *data = &menu_devices;
	int last = dev->last_state_idx;
	struct cpuidle_state *target = &drv->states[last];
	u64 measured_ns;

	if (data->tick_wakeup && data->next_timer_ns > TICK_NSEC_250HZ) {
		// The tick ended the stay: it would have lasted, as far as anyone
		// knows, until the next timer; count most of the longest stay.
		measured_ns = 9 * MAX_INTERESTING / 10;
	} else if (polling(drv, last) && dev->poll_time_limit) {
		measured_ns = data->next_timer_ns;
	} else {
		measured_ns = dev->last_residency_ns;
		if (measured_ns > 2 * target->exit_latency_ns)
			measured_ns -= target->exit_latency_ns;
		else
			measured_ns /= 2;
	}
	if (measured_ns > data->next_timer_ns)
		measured_ns = data->next_timer_ns;

	unsigned int new_factor = data->correction_factor[data->bucket];
	new_factor -= new_factor / DECAY;
	if (data->next_timer_ns > 0 && measured_ns < MAX_INTERESTING)
		new_factor += static_cast<unsigned int>(div64_u64(RESOLUTION * measured_ns, data->next_timer_ns));
	else
		new_factor += RESOLUTION;
	data->correction_factor[data->bucket] = new_factor;

	data->intervals[data->interval_ptr++] = static_cast<unsigned int>(div_u64(measured_ns, NSEC_PER_USEC_));
	if (data->interval_ptr >= INTERVALS)
		data->interval_ptr = 0;
}

} // namespace

extern "C" {

int menu_select(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick)
{
	menu_device *data = &menu_devices;
	s64 latency_req = cpuidle_governor_latency_req(dev->cpu);
	u64 latency = static_cast<u64>(latency_req);

	if (data->needs_update) {
		menu_update(drv, dev);
		data->needs_update = 0;
	}

	ktime_t delta_next;
	data->next_timer_ns = static_cast<u64>(tick_nohz_get_sleep_length(&delta_next));
	u64 delta = static_cast<u64>(delta_next);
	unsigned int nr_iowaiters = nr_iowait_cpu(static_cast<int>(dev->cpu));
	data->bucket = which_bucket(data->next_timer_ns, nr_iowaiters);

	if (drv->state_count <= 1 || latency_req == 0 ||
	    (!dev->states_usage[0].disable &&
	     (data->next_timer_ns < drv->states[1].target_residency_ns || latency < drv->states[1].exit_latency_ns))) {
		// Nothing deeper than the first state could pay off.
		*stop_tick = !polling(drv, 0);
		return 0;
	}

	u64 predicted_us = div_u64(data->next_timer_ns * data->correction_factor[data->bucket] +
					   RESOLUTION * DECAY * NSEC_PER_USEC_ / 2,
				   RESOLUTION * DECAY * NSEC_PER_USEC_);
	unsigned int typical = get_typical_interval(data, static_cast<unsigned int>(predicted_us));
	u64 predicted_ns = (predicted_us < typical ? predicted_us : typical) * NSEC_PER_USEC_;

	bool tick_stopped = tick_nohz_tick_stopped();
	if (tick_stopped) {
		if (predicted_ns < TICK_NSEC_250HZ)
			predicted_ns = delta;
	} else {
		u64 limit = div64_u64(predicted_ns, 1 + 10 * u64(nr_iowaiters));
		if (latency > limit)
			latency = limit;
	}

	int idx = -1;
	for (int i = 0; i < drv->state_count; i++) {
		struct cpuidle_state *s = &drv->states[i];
		if (dev->states_usage[i].disable)
			continue;
		if (idx == -1)
			idx = i;
		if (s->target_residency_ns > predicted_ns) {
			if (polling(drv, idx) && s->exit_latency_ns <= latency &&
			    s->target_residency_ns <= data->next_timer_ns) {
				predicted_ns = s->target_residency_ns;
				idx = i;
				break;
			}
			// With the tick running, a stay of a tick or more still
			// stops it, shallow state or not: a tick kept running ends
			// every stay early, and the learning counts such stays as
			// 45 ms, a prediction no deeper state ever pays off for.
			if (predicted_ns < TICK_NSEC_250HZ || !tick_stopped)
				break;
			if (drv->states[idx].target_residency_ns < TICK_NSEC_250HZ && s->target_residency_ns <= delta)
				return i;
			return idx;
		}
		if (s->exit_latency_ns > latency)
			break;
		idx = i;
	}
	if (idx == -1)
		idx = 0;

	if ((polling(drv, idx) || predicted_ns < TICK_NSEC_250HZ) && !tick_stopped) {
		*stop_tick = false;
		if (idx > 0 && drv->states[idx].target_residency_ns > delta) {
			// The tick comes first: pick the state that pays off before it.
			for (int i = idx - 1; i >= 0; i--) {
				if (dev->states_usage[i].disable)
					continue;
				idx = i;
				if (drv->states[i].target_residency_ns <= delta)
					break;
			}
		}
	}
	return idx;
}

void menu_reflect(struct cpuidle_device *dev, int index)
{
	dev->last_state_idx = index;
	menu_devices.needs_update = 1;
	menu_devices.tick_wakeup = tick_nohz_idle_got_tick();
}

int menu_enable_device(struct cpuidle_driver *, struct cpuidle_device *)
{
	menu_devices = {};
	for (unsigned int &f : menu_devices.correction_factor)
		f = RESOLUTION * DECAY;
	return 0;
}

constinit struct cpuidle_governor menu_governor = {
	.name = "menu",
	.rating = 20,
	.enable = menu_enable_device,
	.select = menu_select,
	.reflect = menu_reflect,
};

int __init init_menu(void)
{
	return cpuidle_register_governor(&menu_governor);
}

} // extern "C"

postcore_initcall(init_menu);
