// The performance governor, the default and fall-back one: the CPU runs at
// the policy's maximum.
#include <ovrin/cpufreq.h>
#include <ovrin/init.h>

extern "C" {

void cpufreq_gov_performance_limits(struct cpufreq_policy *policy)
{
	__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
}

// Filled from the template on first use (the core asks for its name
// before the governor registers): the image's initialised data stays small.
constinit struct cpufreq_governor cpufreq_gov_performance;

} // extern "C"

namespace {

constexpr struct cpufreq_governor performance_template = {
	.name = "performance",
	.limits = cpufreq_gov_performance_limits,
	.owner = nullptr,
	.flags = CPUFREQ_GOV_STRICT_TARGET,
};

struct cpufreq_governor *performance()
{
	if (!cpufreq_gov_performance.name[0])
		cpufreq_gov_performance = performance_template;
	return &cpufreq_gov_performance;
}

} // namespace

extern "C" {

struct cpufreq_governor *cpufreq_default_governor(void)
{
	return performance();
}

struct cpufreq_governor *cpufreq_fallback_governor(void)
{
	return performance();
}

int __init cpufreq_gov_performance_init(void)
{
	return cpufreq_register_governor(performance());
}

void cpufreq_gov_performance_exit(void)
{
	cpufreq_unregister_governor(&cpufreq_gov_performance);
}

} // extern "C"

core_initcall(cpufreq_gov_performance_init);
