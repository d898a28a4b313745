// CPU hot-plug states on one CPU that is online from early start-up and
// never leaves: the state machine reduces to a registry whose startup
// callbacks run when a state is registered (for a CPU that has reached
// it) and whose teardown callbacks run when it is removed.  Also the CPU
// masks, the boot CPU's start-up, and the "mitigations" option.
#include <ovrin/bug.h>
#include <ovrin/cpu.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mutex.h>
#include <ovrin/poison.h>
#include <ovrin/printk.h>
#include <ovrin/smp.h>
#include <ovrin/string.h>
#include <ovrin/trace_cpuhp.h>

extern "C" {
constinit struct cpumask __cpu_possible_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit unsigned int __num_online_cpus = 0;
constinit enum cpu_mitigations cpu_mitigations = CPU_MITIGATIONS_AUTO;
constinit struct cpuhp_cpu_state cpuhp_boot_state = {};
}

namespace {

constexpr int CPUHP_STATES = CPUHP_ONLINE + 1;

union cpuhp_callback {
	cpuhp_single_fn single;
	cpuhp_multi_fn multi;
};

struct cpuhp_step {
	const char *name;
	union cpuhp_callback startup;
	union cpuhp_callback teardown;
	struct hlist_head list;
	bool cant_stop;
	bool multi_instance;
};

// Only the two ends are named from the start: the entry code stores their
// names with the bss, so that the table takes no room in the image.
constinit struct cpuhp_step cpuhp_table[CPUHP_STATES];
BSS_INIT_WORD(cpuhp_offline, reinterpret_cast<unsigned long *>(&cpuhp_table[CPUHP_OFFLINE].name),
	      reinterpret_cast<unsigned long>("offline"));
BSS_INIT_WORD(cpuhp_online, reinterpret_cast<unsigned long *>(&cpuhp_table[CPUHP_ONLINE].name),
	      reinterpret_cast<unsigned long>("online"));
constinit struct cpuhp_step *const cpuhp_hp_states = cpuhp_table;

constinit DEFINE_MUTEX(cpuhp_state_mutex);

bool valid_state(int state)
{
	return state > CPUHP_OFFLINE && state < CPUHP_ONLINE;
}

// The state's step for this direction, for the one CPU.
int cpuhp_issue_call(unsigned int cpu, int state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_step *step = &cpuhp_hp_states[state];
	union cpuhp_callback cb = bringup ? step->startup : step->teardown;
	if (!cb.single)
		return 0;
	struct cpuhp_cpu_state *st = &cpuhp_boot_state;
	int ret;
	if (!step->multi_instance) {
		trace_cpuhp_enter(cpu, st->target, state, reinterpret_cast<void *>(cb.single));
		ret = cb.single(cpu);
	} else if (node) {
		trace_cpuhp_multi_enter(cpu, st->target, state, reinterpret_cast<void *>(cb.multi));
		ret = cb.multi(cpu, node);
	} else {
		// Registering or removing the state itself, which has no
		// instances then: nothing to call.
		return 0;
	}
	trace_cpuhp_exit(cpu, st->state, state, ret);
	return ret;
}

// A teardown cannot be refused: nothing could undo it, so a failure is
// reported and the state goes anyway.
void cpuhp_teardown(unsigned int cpu, int state, struct hlist_node *node)
{
	int ret = cpuhp_issue_call(cpu, state, false, node);
	WARN(ret, "CPU hotplug: teardown of state %d (%s) failed: %d\n", state, cpuhp_hp_states[state].name, ret);
}

bool cpu_reached(int state)
{
	return cpuhp_boot_state.state >= state;
}

void clear_step(struct cpuhp_step *step)
{
	*step = {};
}

// The lowest free dynamic slot, or -ENOSPC.
int cpuhp_reserve_state(int state)
{
	int begin, end;
	if (state == CPUHP_AP_ONLINE_DYN) {
		begin = CPUHP_AP_ONLINE_DYN;
		end = CPUHP_AP_ONLINE_DYN_END;
	} else {
		begin = CPUHP_BP_PREPARE_DYN;
		end = CPUHP_BP_PREPARE_DYN_END;
	}
	for (int i = begin; i <= end; i++) {
		if (!cpuhp_hp_states[i].name)
			return i;
	}
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

int __init mitigations_parse_cmdline(char *arg)
{
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

} // namespace

namespace {

int setup_state(int state, const char *name, bool invoke, union cpuhp_callback startup, union cpuhp_callback teardown,
		bool multi_instance)
{
	if (!valid_state(state) || !name)
		return -EINVAL;
	ovrin::mutex_guard lock(cpuhp_state_mutex);

	int ret = 0;
	bool dynstate = state == CPUHP_AP_ONLINE_DYN;
	if (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = ret;
	}
	struct cpuhp_step *step = &cpuhp_hp_states[state];
	if (step->name)
		return -EBUSY;
	step->name = name;
	step->startup = startup;
	step->teardown = teardown;
	step->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&step->list);
	// A reserved online state reports 0 and is returned at the end; a
	// reserved prepare state is returned as it is, without the calls.
	if (dynstate)
		ret = 0;
	if (!ret && invoke && startup.single && cpu_reached(state)) {
		int err = cpuhp_issue_call(0, state, true, nullptr);
		if (err) {
			clear_step(step);
			return err;
		}
	}
	return (!ret && dynstate) ? state : ret;
}

} // namespace

extern "C" int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke, cpuhp_single_fn startup,
					      cpuhp_single_fn teardown, bool multi_instance)
{
	union cpuhp_callback up = {}, down = {};
	// A multi-instance state's callbacks take an instance: they come
	// through __cpuhp_setup_state_multi.
	if (!WARN_ON(multi_instance && (startup || teardown))) {
		up.single = startup;
		down.single = teardown;
	}
	return setup_state(state, name, invoke, up, down, multi_instance);
}

extern "C" int __cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_fn startup, cpuhp_multi_fn teardown)
{
	union cpuhp_callback up = {}, down = {};
	up.multi = startup;
	down.multi = teardown;
	return setup_state(state, name, false, up, down, true);
}

extern "C" int __cpuhp_setup_state(int state, const char *name, bool invoke, cpuhp_single_fn startup,
				   cpuhp_single_fn teardown, bool multi_instance)
{
	// The CPU-hotplug read lock: nothing can plug on this build.
	return __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
}

extern "C" void __cpuhp_remove_state_cpuslocked(int state, bool invoke)
{
	BUG_ON(!valid_state(state));
	ovrin::mutex_guard lock(cpuhp_state_mutex);
	struct cpuhp_step *step = &cpuhp_hp_states[state];
	if (step->multi_instance && !hlist_empty(&step->list)) {
		WARN(1, "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && step->teardown.single && cpu_reached(state)) {
		cpuhp_teardown(0, state, nullptr);
	}
	clear_step(step);
}

extern "C" void __cpuhp_remove_state(int state, bool invoke)
{
	__cpuhp_remove_state_cpuslocked(state, invoke);
}

extern "C" int __cpuhp_state_add_instance_cpuslocked(int state, struct hlist_node *node, bool invoke)
{
	if (!valid_state(state) || !cpuhp_hp_states[state].multi_instance)
		return -EINVAL;
	struct cpuhp_step *step = &cpuhp_hp_states[state];
	ovrin::mutex_guard lock(cpuhp_state_mutex);
	if (invoke && step->startup.multi && cpu_reached(state)) {
		int ret = cpuhp_issue_call(0, state, true, node);
		if (ret)
			return ret;
	}
	hlist_add_head(node, &step->list);
	return 0;
}

extern "C" int __cpuhp_state_add_instance(int state, struct hlist_node *node, bool invoke)
{
	return __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
}

extern "C" int __cpuhp_state_remove_instance(int state, struct hlist_node *node, bool invoke)
{
	BUG_ON(!valid_state(state));
	struct cpuhp_step *step = &cpuhp_hp_states[state];
	if (!step->multi_instance)
		return -EINVAL;
	ovrin::mutex_guard lock(cpuhp_state_mutex);
	if (invoke && step->teardown.multi && cpu_reached(state))
		cpuhp_teardown(0, state, node);
	hlist_del(node);
	return 0;
}

extern "C" void set_cpu_online(unsigned int cpu, bool online)
{
	ovrin::irq_save_guard irqs;
	bool was = cpumask_test_cpu(cpu, &__cpu_online_mask);
	if (online && !was) {
		cpumask_set_cpu(cpu, &__cpu_online_mask);
		__num_online_cpus++;
	} else if (!online && was) {
		cpumask_clear_cpu(cpu, &__cpu_online_mask);
		__num_online_cpus--;
	}
}

extern "C" void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}

extern "C" void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}

extern "C" void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
}

extern "C" void __init boot_cpu_init(void)
{
	set_cpu_online(0, true);
	cpumask_set_cpu(0, &__cpu_active_mask);
	cpumask_set_cpu(0, &__cpu_present_mask);
	cpumask_set_cpu(0, &__cpu_possible_mask);
}

extern "C" void __init boot_cpu_hotplug_init(void)
{
	ovrin::irq_save_guard irqs;
	cpuhp_boot_state.state = CPUHP_ONLINE;
	cpuhp_boot_state.target = CPUHP_ONLINE;
}

extern "C" bool cpu_mitigations_off(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

extern "C" bool cpu_mitigations_auto_nosmt(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}

extern "C" const char *cpuhp_state_name(int state)
{
	if (state < CPUHP_OFFLINE || state > CPUHP_ONLINE)
		return nullptr;
	return cpuhp_hp_states[state].name;
}
