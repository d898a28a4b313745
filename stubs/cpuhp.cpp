// Stand-in for CPU hot-plug until it is built: one processor that never goes
// away, so callbacks are recorded by state and never called.
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>

namespace {

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
};

cpuhp_step dyn_steps[CPUHP_BP_PREPARE_DYN_END - CPUHP_BP_PREPARE_DYN];

} // namespace

extern "C" int __cpuhp_setup_state(int state, const char *name, bool, int (*startup)(unsigned int),
				   int (*teardown)(unsigned int), bool)
{
	if (state != CPUHP_BP_PREPARE_DYN)
		return 0;
	for (unsigned i = 0; i < sizeof dyn_steps / sizeof dyn_steps[0]; i++) {
		if (!dyn_steps[i].name) {
			dyn_steps[i] = {name, startup, teardown};
			return CPUHP_BP_PREPARE_DYN + int(i);
		}
	}
	return -ENOSPC;
}
