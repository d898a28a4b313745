// CPU hot-plug states: callbacks run as a processor comes up or goes down.
#pragma once

#include <ovrin/compiler.h>

// The softirq state's teardown, run after a processor went down.
#define CPUHP_SOFTIRQ_DEAD 15

// Asking for this state allocates a free dynamic state in the preparation
// section; the call returns its number.
#define CPUHP_BP_PREPARE_DYN 20
#define CPUHP_BP_PREPARE_DYN_END 40

__BEGIN_DECLS
int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance);
__END_DECLS

// Installs the callbacks without running them for the processors already up.
static inline int cpuhp_setup_state_nocalls(int state, const char *name, int (*startup)(unsigned int cpu),
					    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
