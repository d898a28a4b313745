// CPU hot-plug states: callbacks run as a processor comes up or goes down.
#pragma once

#include <ovrin/compiler.h>

// The softirq state's teardown, run after a processor went down.
#define CPUHP_SOFTIRQ_DEAD 15

// Asking for this state allocates a free dynamic state in the preparation
// section; the call returns its number.
#define CPUHP_BP_PREPARE_DYN 20
#define CPUHP_BP_PREPARE_DYN_END 40
// The CPU devices' topology directory.
#define CPUHP_TOPOLOGY_PREPARE 41
// Asking for this state allocates a free dynamic state among the steps run
// once a processor is online.
#define CPUHP_AP_ONLINE_DYN 60
#define CPUHP_AP_ONLINE_DYN_END 80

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

// Installs the callbacks and runs the start-up one for the processors
// already up; its failure undoes the installation.
static inline int cpuhp_setup_state(int state, const char *name, int (*startup)(unsigned int cpu),
				    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}
