// The sampling-governor framework under a governor of the test's own: its
// tunables made at init with the shortest sampling interval, the
// scheduler hook installed at start, "sampling_rate" limits, the load from
// idle time (with one repeat of a busy load after a long idle spell), and
// global tunables refused to a driver with per-policy governors.
#include "cpufreq_fixture.h"

#include <ovrin/cpufreq_governor.h>

using namespace cpufreq_test;

namespace {

unsigned int updates;

unsigned int sampler_update(struct cpufreq_policy *)
{
	updates++;
	return 10000;
}

struct policy_dbs_info *sampler_alloc(void)
{
	return static_cast<struct policy_dbs_info *>(kzalloc(sizeof(struct policy_dbs_info), GFP_KERNEL));
}

void sampler_free(struct policy_dbs_info *p)
{
	kfree(p);
}

int sampler_init(struct dbs_data *)
{
	return 0;
}

void sampler_exit(struct dbs_data *)
{
}

void sampler_start(struct cpufreq_policy *)
{
}

void kobj_release(struct kobject *)
{
}

struct dbs_governor sampler;

void make_sampler()
{
	sampler = {};
	strscpy(sampler.gov.name, "sampler", CPUFREQ_NAME_LEN);
	sampler.gov.init = cpufreq_dbs_governor_init;
	sampler.gov.exit = cpufreq_dbs_governor_exit;
	sampler.gov.start = cpufreq_dbs_governor_start;
	sampler.gov.stop = cpufreq_dbs_governor_stop;
	sampler.gov.limits = cpufreq_dbs_governor_limits;
	sampler.gov.flags = CPUFREQ_GOV_DYNAMIC_SWITCHING;
	sampler.kobj_type.release = kobj_release;
	sampler.gov_dbs_update = sampler_update;
	sampler.alloc = sampler_alloc;
	sampler.free = sampler_free;
	sampler.init = sampler_init;
	sampler.exit = sampler_exit;
	sampler.start = sampler_start;
}

int switch_to(struct cpufreq_policy *policy, struct cpufreq_governor *gov)
{
	down_write(&policy->rwsem);
	int ret = cpufreq_set_policy(policy, gov, 0);
	up_write(&policy->rwsem);
	return ret;
}

} // namespace

OVTEST(cpufreq_governor, tunables_hook_and_load)
{
	set_table({400000, 1200000}, 1200000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	make_sampler();
	ASSERT_EQ(cpufreq_register_governor(&sampler.gov), 0);
	ASSERT_EQ(switch_to(policy, &sampler.gov), 0);
	auto *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	ASSERT_TRUE(policy_dbs != nullptr);
	struct dbs_data *dbs_data = policy_dbs->dbs_data;
	EXPECT_EQ(dbs_data->sampling_rate, 8000u); // the 5000 ns latency asks for less
	EXPECT_EQ(sampler.gdbs_data, dbs_data);
	EXPECT_EQ(cpufreq_update_util_data, &cpu_dbs[0].update_util);
	EXPECT_EQ(policy_dbs->sample_delay_ns, 0); // the start's limits call asks for a sample at once

	EXPECT_EQ(store_sampling_rate(&dbs_data->attr_set, "7999", 4), -EINVAL);
	EXPECT_EQ(store_sampling_rate(&dbs_data->attr_set, "fast", 4), -EINVAL);
	EXPECT_EQ(store_sampling_rate(&dbs_data->attr_set, "8000", 4), 4);
	EXPECT_EQ(policy_dbs->sample_delay_ns, 0);
	EXPECT_EQ(store_sampling_rate(&dbs_data->attr_set, "20000", 5), 5);

	// 30,000 µs idle out of 40,000: a load of 25 %.  The clocks stand
	// still in the test image, so the references are set back instead.
	struct cpu_dbs_info *c = &cpu_dbs[0];
	u64 wall;
	u64 idle = get_cpu_idle_time(0, &wall, 0);
	const struct {
		u64 elapsed, idle;
		unsigned int prev_load, load, prev_after;
	} rows[] = {
		{40000, 30000, 0, 25, 25},
		{60000, 50000, 60, 60, 0}, // idle past two periods: the busy load once
		{60000, 50000, 0, 16, 16}, // then afresh
		{40000, 50000, 0, 0, 0},   // more idle than time: no load
	};
	for (const auto &row : rows) {
		c->prev_update_time = wall - row.elapsed;
		c->prev_cpu_idle = idle - row.idle;
		c->prev_load = row.prev_load;
		EXPECT_EQ(dbs_update(policy), row.load);
		EXPECT_EQ(c->prev_load, row.prev_after);
	}

	// Limits below the current frequency move it at once.
	down_write(&policy->rwsem);
	policy->max = 400000;
	cpufreq_dbs_governor_limits(policy);
	up_write(&policy->rwsem);
	EXPECT_EQ(policy->cur, 400000u);
	policy->max = 1200000;

	EXPECT_EQ(switch_to(policy, &cpufreq_gov_performance), 0);
	EXPECT_EQ(cpufreq_update_util_data, nullptr);
	EXPECT_EQ(sampler.gdbs_data, nullptr);
	EXPECT_EQ(policy->cur, 1200000u);
	cpufreq_unregister_governor(&sampler.gov);
}

OVTEST(cpufreq_governor, global_tunables_refused_per_policy)
{
	set_table({400000, 1200000}, 1200000);
	registered r(CPUFREQ_HAVE_GOVERNOR_PER_POLICY);
	ASSERT_EQ(r.ret, 0);
	make_sampler();
	static struct dbs_data global;
	sampler.gdbs_data = &global;
	ASSERT_EQ(cpufreq_register_governor(&sampler.gov), 0);
	ovtest_capture_start();
	EXPECT_EQ(switch_to(r.policy(), &sampler.gov), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(r.policy()->governor, &cpufreq_gov_performance);
	EXPECT_EQ(r.policy()->governor_data, nullptr);
	cpufreq_unregister_governor(&sampler.gov);
}
