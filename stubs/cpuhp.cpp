// Stand-in for CPU hot-plug until it is built: one processor that is up
// from the start and never goes away, so callbacks are recorded by state;
// a start-up callback installed with invoke runs once for CPU 0.
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>

namespace {

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
};

cpuhp_step dyn_steps[CPUHP_BP_PREPARE_DYN_END - CPUHP_BP_PREPARE_DYN];
cpuhp_step online_steps[CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN];

template <size_t N>
int take_slot(cpuhp_step (&steps)[N], int base, const cpuhp_step &step)
{
	for (size_t i = 0; i < N; i++) {
		if (!steps[i].name) {
			steps[i] = step;
			return base + int(i);
		}
	}
	return -ENOSPC;
}

} // namespace

extern "C" int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int),
				   int (*teardown)(unsigned int), bool)
{
	if (invoke && startup) {
		int ret = startup(0);
		if (ret)
			return ret;
	}
	if (state == CPUHP_BP_PREPARE_DYN)
		return take_slot(dyn_steps, CPUHP_BP_PREPARE_DYN, {name, startup, teardown});
	if (state == CPUHP_AP_ONLINE_DYN)
		return take_slot(online_steps, CPUHP_AP_ONLINE_DYN, {name, startup, teardown});
	return 0;
}
