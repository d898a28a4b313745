// A frequency driver over a table the test chooses, whose "hardware" is a
// variable: switching sets it, get reads it.  The core and the performance
// governor are brought up once (the test image runs no initcalls).
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/cpu_device.h>
#include <ovrin/cpufreq.h>
#include <ovrin/errno.h>
#include <ovrin/workqueue.h>

namespace cpufreq_test {

struct fake {
	struct cpufreq_frequency_table table[8];
	unsigned int hw;       // kHz the "hardware" runs at
	unsigned int switches; // target_index calls
	int fail_switch;       // error target_index returns
	bool get_fails;	       // get reports 0
};

inline fake the_fake;

inline unsigned int fake_get(unsigned int)
{
	return the_fake.get_fails ? 0 : the_fake.hw;
}

inline int fake_target_index(struct cpufreq_policy *, unsigned int index)
{
	the_fake.switches++;
	if (the_fake.fail_switch)
		return the_fake.fail_switch;
	the_fake.hw = the_fake.table[index].frequency;
	return 0;
}

inline int fake_init(struct cpufreq_policy *policy)
{
	cpufreq_generic_init(policy, the_fake.table, 5000);
	return 0;
}

inline struct cpufreq_driver make_driver(u16 flags = 0)
{
	return {
		.name = "fake",
		.flags = flags,
		.init = fake_init,
		.verify = cpufreq_generic_frequency_table_verify,
		.target_index = fake_target_index,
		.get = fake_get,
	};
}

inline void core_ready()
{
	static bool done;
	dmtest::cpu0();
	if (done)
		return;
	done = true;
	cpufreq_core_init();
	cpufreq_gov_performance_init();
}

// Sets the table and the boot frequency.
template <size_t N>
void set_table(const unsigned int (&freqs)[N], unsigned int boot)
{
	unsigned int i = 0;
	for (unsigned int f : freqs) {
		the_fake.table[i] = {0, i, f};
		i++;
	}
	the_fake.table[i] = {0, 0, CPUFREQ_TABLE_END};
	the_fake.hw = boot;
	the_fake.switches = 0;
	the_fake.fail_switch = 0;
	the_fake.get_fails = false;
}

// A registered fake driver for the length of a scope.
struct registered {
	struct cpufreq_driver drv;
	int ret;
	explicit registered(u16 flags = 0) : drv(make_driver(flags))
	{
		core_ready();
		ret = cpufreq_register_driver(&drv);
	}
	~registered()
	{
		if (!ret)
			cpufreq_unregister_driver(&drv);
	}
	struct cpufreq_policy *policy() { return cpufreq_cpu_get_raw(0); }
};

} // namespace cpufreq_test
