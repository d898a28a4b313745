// CPU hot-plug states: numbered steps a processor passes as it comes up
// (startup callbacks) or goes down (teardown callbacks).  This build's one
// CPU is online from early start-up and never leaves, so registering a
// state runs its startup callback for it at once (when asked) and
// removing one runs the teardown.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

// The steps this build names; the others of the numbering stay free.
enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_SLUB_DEAD = 11,
	CPUHP_MM_WRITEBACK_DEAD = 13,
	CPUHP_SOFTIRQ_DEAD = 15,
	CPUHP_IRQ_POLL_DEAD = 20,
	CPUHP_BLOCK_SOFTIRQ_DEAD = 21,
	CPUHP_BLK_MQ_DEAD = 24,
	CPUHP_FS_BUFF_DEAD = 25,
	CPUHP_PRINTK_DEAD = 26,
	CPUHP_RADIX_DEAD = 29,
	CPUHP_PAGE_ALLOC_DEAD = 30,
	CPUHP_NET_DEV_DEAD = 31,
	CPUHP_TOPOLOGY_PREPARE = 56,
	CPUHP_TRACE_RB_PREPARE = 59,
	// Asking for this state takes the lowest free one up to the end
	// mark; the call returns its number.
	CPUHP_BP_PREPARE_DYN = 67,
	CPUHP_BP_PREPARE_DYN_END = 87,
	CPUHP_AP_ARM_VFP_STARTING = 110,
	CPUHP_AP_PERF_ARM_STARTING = 114,
	CPUHP_AP_BLK_MQ_ONLINE = 152,
	CPUHP_AP_BASE_CACHEINFO_ONLINE = 185,
	// The same among the steps run once a processor is online.
	CPUHP_AP_ONLINE_DYN = 186,
	CPUHP_AP_ONLINE_DYN_END = 216,
	CPUHP_ONLINE = 220,
};

// Where the CPU stands: its state, and the one it is heading for.
struct cpuhp_cpu_state {
	enum cpuhp_state state;
	enum cpuhp_state target;
};

typedef int (*cpuhp_single_fn)(unsigned int cpu);
typedef int (*cpuhp_multi_fn)(unsigned int cpu, struct hlist_node *node);

__BEGIN_DECLS
// The one CPU's record (CPUHP_OFFLINE until boot_cpu_hotplug_init).
extern struct cpuhp_cpu_state cpuhp_boot_state;
// Registers a state (startup and teardown may be null; a multi-instance
// state takes its callbacks through __cpuhp_setup_state_multi): 0, the
// number of a dynamic state, or -EINVAL (state out of 1..219, no name),
// -EBUSY (taken), -ENOSPC (no dynamic state left), or the startup
// callback's error.  With invoke, the startup callback runs for the CPU
// if it has reached the state.
int __cpuhp_setup_state(int state, const char *name, bool invoke, cpuhp_single_fn startup, cpuhp_single_fn teardown,
			bool multi_instance);
int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke, cpuhp_single_fn startup,
				   cpuhp_single_fn teardown, bool multi_instance);
int __cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_fn startup, cpuhp_multi_fn teardown);
// Frees a state, running its teardown first with invoke.
void __cpuhp_remove_state(int state, bool invoke);
void __cpuhp_remove_state_cpuslocked(int state, bool invoke);
// Instances of a multi-instance state: 0, -EINVAL for a single-instance
// state, or the startup callback's error (the node is then not added).
int __cpuhp_state_add_instance(int state, struct hlist_node *node, bool invoke);
int __cpuhp_state_add_instance_cpuslocked(int state, struct hlist_node *node, bool invoke);
int __cpuhp_state_remove_instance(int state, struct hlist_node *node, bool invoke);
// Start-up: CPU 0 online, active, present and possible; then its state
// online, so that states registered from then on run their callbacks.
void boot_cpu_init(void);
void boot_cpu_hotplug_init(void);
// The name a state was registered under, or null when it is free.
const char *cpuhp_state_name(int state);
__END_DECLS

// Installs the callbacks without running them for the processors already up.
inline int cpuhp_setup_state_nocalls(int state, const char *name, cpuhp_single_fn startup, cpuhp_single_fn teardown)
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

// Installs the callbacks and runs the start-up one for the processors
// already up; its failure undoes the installation.
inline int cpuhp_setup_state(int state, const char *name, cpuhp_single_fn startup, cpuhp_single_fn teardown)
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

// A state whose callbacks run per instance.
inline int cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_fn startup, cpuhp_multi_fn teardown)
{
	return __cpuhp_setup_state_multi(state, name, startup, teardown);
}

inline void cpuhp_remove_state(int state)
{
	__cpuhp_remove_state(state, true);
}

inline void cpuhp_remove_state_nocalls(int state)
{
	__cpuhp_remove_state(state, false);
}

inline void cpuhp_remove_multi_state(int state)
{
	__cpuhp_remove_state(state, false);
}

inline int cpuhp_state_add_instance(int state, struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, true);
}

inline int cpuhp_state_add_instance_nocalls(int state, struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, false);
}

inline int cpuhp_state_remove_instance(int state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, true);
}

inline int cpuhp_state_remove_instance_nocalls(int state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, false);
}
