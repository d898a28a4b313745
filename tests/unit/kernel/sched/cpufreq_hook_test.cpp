// The frequency governors' hook: one record at a time, and the classes
// reach it with the run-queue clock when utilisation changes; which
// policies the running CPU may update.
#include "sched_fixture.h"

#include <ovrin/cpufreq.h>

namespace {

struct recorder {
	struct update_util_data data;
	int calls;
	u64 time;
	unsigned int flags;
};

void record(struct update_util_data *data, u64 time, unsigned int flags)
{
	auto *r = container_of(data, struct recorder, data);
	r->calls++;
	r->time = time;
	r->flags = flags;
}

void other(struct update_util_data *, u64, unsigned int)
{
}

} // namespace

OVTEST(cpufreq_hook, one_record_at_a_time_and_the_classes_call_it)
{
	ASSERT_TRUE(cpufreq_update_util_data == nullptr);
	recorder first = {}, second = {};

	// A record without a function, or no record, is refused.
	ovtest_capture_start();
	cpufreq_add_update_util_hook(0, &first.data, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	EXPECT_TRUE(cpufreq_update_util_data == nullptr);

	cpufreq_add_update_util_hook(0, &first.data, record);
	EXPECT_TRUE(cpufreq_update_util_data == &first.data);
	// A second governor leaves the first in place.
	ovtest_capture_start();
	cpufreq_add_update_util_hook(0, &second.data, other);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	EXPECT_TRUE(cpufreq_update_util_data == &first.data);
	EXPECT_TRUE(second.data.func == nullptr);

	{
		unsigned long irqs = arch_local_irq_save();
		cpufreq_update_util(this_rq(), 1U); // as an I/O waker would
		arch_local_irq_restore(irqs);
	}
	EXPECT_EQ(first.calls, 1);
	EXPECT_EQ(first.flags, unsigned(1U));
	EXPECT_EQ(first.time, rq_clock(this_rq()));

	cpufreq_remove_update_util_hook(0);
	EXPECT_TRUE(cpufreq_update_util_data == nullptr);
	cpufreq_update_util(this_rq(), 0);
	EXPECT_EQ(first.calls, 1);
}

// The running CPU may update a policy it belongs to; one it does not
// belong to only when the policy takes changes from any CPU and a
// governor's hook is set.
OVTEST(cpufreq_hook, which_policies_this_cpu_may_update)
{
	ASSERT_TRUE(cpufreq_update_util_data == nullptr);
	recorder hook = {};
	static const struct {
		bool member, from_any, hooked, can;
	} rows[] = {
		{true, false, false, true},  {true, true, true, true},	  {false, false, false, false},
		{false, false, true, false}, {false, true, false, false}, {false, true, true, true},
	};
	for (const auto &r : rows) {
		struct cpufreq_policy policy = {};
		if (r.member)
			cpumask_set_cpu(0, &policy.cpus);
		policy.dvfs_possible_from_any_cpu = r.from_any;
		if (r.hooked)
			cpufreq_add_update_util_hook(0, &hook.data, record);
		EXPECT_EQ(cpufreq_this_cpu_can_update(&policy), r.can);
		cpufreq_remove_update_util_hook(0);
	}
}
