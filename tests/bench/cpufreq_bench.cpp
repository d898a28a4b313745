// The table index for a target and a relation on the Kirkwood driver's
// two-entry descending table.
#include "bench.h"

#include <ovrin/cpufreq.h>

namespace {

constexpr unsigned rounds = 256;

} // namespace

OVTEST(bench, cpufreq_frequency_table_target)
{
	struct cpufreq_frequency_table table[] = {
		{0, 1, 1200000},
		{0, 2, 400000},
		{0, 0, CPUFREQ_TABLE_END},
	};
	struct cpufreq_policy policy = {};
	policy.freq_table = table;
	if (cpufreq_table_validate_and_sort(&policy))
		return;
	const unsigned int targets[] = {1200000, 400000, 700000, 800000};
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += cpufreq_frequency_table_target(&policy, targets[i % 4], i % 3);
	ovbench_stop("cpufreq.frequency_table_target", rounds, "lookup");
	ovbench_keep(sum);
}
