// The CPU idle framework: the one idle driver with its table of states,
// the CPU's idle device with its statistics, and the governors, one of
// which picks the state of every idle period.  The idle loop asks for the
// driver, lets the governor choose, enters the state through the core and
// reports the stay back.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct cpumask;
struct device;
struct kobject;
struct module;
struct mutex;

#define CPUIDLE_STATE_MAX 10
#define CPUIDLE_NAME_LEN 16
#define CPUIDLE_DESC_LEN 32

// State flags.
#define CPUIDLE_FLAG_POLLING (1U << 0)
#define CPUIDLE_FLAG_TIMER_STOP (1U << 2)
#define CPUIDLE_FLAG_UNUSABLE (1U << 3)
#define CPUIDLE_FLAG_OFF (1U << 4)

// Bits of a state's disable word.
#define CPUIDLE_STATE_DISABLED_BY_USER (1ULL << 0)
#define CPUIDLE_STATE_DISABLED_BY_DRIVER (1ULL << 1)

struct cpuidle_device;
struct cpuidle_driver;

struct cpuidle_state {
	char name[CPUIDLE_NAME_LEN];
	char desc[CPUIDLE_DESC_LEN];
	u64 exit_latency_ns;
	u64 target_residency_ns;
	unsigned int flags;
	unsigned int exit_latency;     // µs, as the driver declares it
	int power_usage;	       // mW
	unsigned int target_residency; // µs, as the driver declares it
	// The index entered, or a negative errno when none was.
	int (*enter)(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
	int (*enter_dead)(struct cpuidle_device *dev, int index);
	int (*enter_s2idle)(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
};

struct cpuidle_state_usage {
	unsigned long long disable;
	unsigned long long usage;
	u64 time_ns;
	unsigned long long above; // stays too short for the state
	unsigned long long below; // stays a deeper state would have paid for
	unsigned long long rejected;
};

struct cpuidle_device {
	unsigned int registered : 1;
	unsigned int enabled : 1;
	unsigned int poll_time_limit : 1;
	unsigned int cpu;
	s64 next_hrtimer;
	int last_state_idx;
	u64 last_residency_ns;
	u64 poll_limit_ns;
	// Set by idle injection: every pass takes the deepest state within it.
	u64 forced_idle_latency_limit_ns;
	struct cpuidle_state_usage states_usage[CPUIDLE_STATE_MAX];
	struct kobject *kobjs[CPUIDLE_STATE_MAX];
	struct kobject *kobj_driver;
	struct kobject *kobj_dev;
	struct list_head device_list;
};

struct cpuidle_driver {
	const char *name;
	struct module *owner;
	unsigned int bctimer : 1;
	struct cpuidle_state states[CPUIDLE_STATE_MAX];
	int state_count;
	int safe_state_index;
	struct cpumask *cpumask;
	const char *governor;
};

struct cpuidle_governor {
	char name[CPUIDLE_NAME_LEN];
	struct list_head governor_list;
	unsigned int rating;
	int (*enable)(struct cpuidle_driver *drv, struct cpuidle_device *dev);
	void (*disable)(struct cpuidle_driver *drv, struct cpuidle_device *dev);
	int (*select)(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick);
	void (*reflect)(struct cpuidle_device *dev, int index);
};

__BEGIN_DECLS
extern struct cpuidle_device *cpuidle_devices;
extern struct cpuidle_device cpuidle_dev;
extern struct cpuidle_driver *cpuidle_curr_driver;
extern struct cpuidle_governor *cpuidle_curr_governor;
extern struct cpuidle_governor *cpuidle_prev_governor;
extern struct list_head cpuidle_governors;
extern struct list_head cpuidle_detected_devices;
extern struct mutex cpuidle_lock;
// "cpuidle.off" and "cpuidle.governor".
extern int cpuidle_off;
extern char cpuidle_param_governor[CPUIDLE_NAME_LEN];
extern int cpuidle_initialized;
extern int cpuidle_enabled_devices;

// The idle loop's calls, in the order of one idle period.
struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev);
bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int cpuidle_select(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick);
int cpuidle_find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, u64 latency_limit_ns);
// Blocks until an interrupt; the state entered or an error, with
// interrupts enabled.
int cpuidle_enter(struct cpuidle_driver *drv, struct cpuidle_device *dev, int index);
int cpuidle_enter_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
void cpuidle_reflect(struct cpuidle_device *dev, int index);
void cpuidle_use_deepest_state(u64 latency_limit_ns);

s64 cpuidle_governor_latency_req(unsigned int cpu);
u64 cpuidle_poll_time(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int cpuidle_play_dead(void);

int cpuidle_register_driver(struct cpuidle_driver *drv);
void cpuidle_unregister_driver(struct cpuidle_driver *drv);
struct cpuidle_driver *cpuidle_get_driver(void);
void cpuidle_driver_state_disabled(struct cpuidle_driver *drv, int idx, bool disable);

int cpuidle_register_device(struct cpuidle_device *dev);
void cpuidle_unregister_device(struct cpuidle_device *dev);
int cpuidle_enable_device(struct cpuidle_device *dev);
void cpuidle_disable_device(struct cpuidle_device *dev);
int cpuidle_register(struct cpuidle_driver *drv, const struct cpumask *coupled_cpus);
void cpuidle_unregister(struct cpuidle_driver *drv);

int cpuidle_register_governor(struct cpuidle_governor *gov);
struct cpuidle_governor *cpuidle_find_governor(const char *name);
int cpuidle_switch_governor(struct cpuidle_governor *gov);

void cpuidle_pause_and_lock(void);
void cpuidle_resume_and_unlock(void);
void cpuidle_pause(void);
void cpuidle_resume(void);
void cpuidle_install_idle_handler(void);
void cpuidle_uninstall_idle_handler(void);
int cpuidle_disabled(void);
void disable_cpuidle(void);
int cpuidle_init(void);

// The sysfs view of the core.
int cpuidle_add_interface(struct device *dev);
void cpuidle_remove_interface(struct device *dev);
int cpuidle_add_sysfs(struct cpuidle_device *dev);
void cpuidle_remove_sysfs(struct cpuidle_device *dev);
int cpuidle_add_device_sysfs(struct cpuidle_device *dev);
void cpuidle_remove_device_sysfs(struct cpuidle_device *dev);

// The governors.
int ladder_enable_device(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int ladder_select_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *dummy);
void ladder_reflect(struct cpuidle_device *dev, int index);
int menu_enable_device(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int menu_select(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick);
void menu_reflect(struct cpuidle_device *dev, int index);
extern struct cpuidle_governor ladder_governor;
extern struct cpuidle_governor menu_governor;
int init_ladder(void);
int init_menu(void);

// The Kirkwood driver.
extern struct cpuidle_driver kirkwood_idle_driver;
int kirkwood_enter_idle(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
int kirkwood_cpuidle_driver_init(void);
void kirkwood_cpuidle_driver_exit(void);
__END_DECLS
