// Benchmark of device frequency scaling: one polling monitor round whose
// governor asks for the frequency the device already runs at (the range,
// the driver's call, the transition notices and the statistics, the next
// round queued).
#include "bench.h"

#include <ovrin/device.h>
#include <ovrin/devfreq.h>
#include <ovrin/err.h>
#include <ovrin/pm_opp.h>

namespace {

constexpr unsigned rounds = 256;
constexpr unsigned long MHz = 1000000;

int same_freq(struct devfreq *df, unsigned long *freq)
{
	*freq = df->previous_freq;
	return 0;
}

int start_stop(struct devfreq *df, unsigned int event, void *)
{
	if (event == DEVFREQ_GOV_START)
		devfreq_monitor_start(df);
	else if (event == DEVFREQ_GOV_STOP)
		devfreq_monitor_stop(df);
	return 0;
}

struct devfreq_governor bench_gov = {
	.name = "bench_gov",
	.get_target_freq = same_freq,
	.event_handler = start_stop,
};

int keep_target(struct device *, unsigned long *, u32)
{
	return 0;
}

} // namespace

OVTEST(bench, devfreq_monitor_round)
{
	ovbench_driver_model();
	if (!devfreq_class) {
		ASSERT_TRUE(devfreq_init() == 0);
	}
	ASSERT_TRUE(devfreq_add_governor(&bench_gov) == 0);
	struct device *parent = root_device_register("bench-devfreq");
	ASSERT_TRUE(!IS_ERR_OR_NULL(parent));
	for (unsigned long mhz = 100; mhz <= 400; mhz += 100)
		ASSERT_TRUE(dev_pm_opp_add(parent, mhz * MHz, 1000000) == 0);
	struct devfreq_dev_profile profile = {};
	profile.initial_freq = 200 * MHz;
	profile.polling_ms = 10000;
	profile.target = keep_target;
	struct devfreq *df = devfreq_add_device(parent, &profile, "bench_gov", nullptr);
	ASSERT_TRUE(!IS_ERR(df));
	work_func_t round = df->work.work.func;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		round(&df->work.work);
	ovbench_stop("devfreq.monitor_round_unchanged", rounds, "round");
	ovbench_keep(df->stats.total_trans);
	devfreq_remove_device(df);
	devfreq_remove_governor(&bench_gov);
	dev_pm_opp_remove_all_dynamic(parent);
	root_device_unregister(parent);
}
