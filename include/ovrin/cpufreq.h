// CPU frequency scaling: the policy of CPU 0, the one frequency driver that
// sets its clock, the governors that choose the frequency, frequency tables
// and their transition statistics.  Frequencies are in kHz.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/cpumask.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/pm_qos.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct clk;
struct device;
struct module;
struct subsys_interface;
struct task_struct;
struct thermal_cooling_device;

#define CPUFREQ_NAME_LEN 16

// Frequency-table markers and sorting.
#define CPUFREQ_ENTRY_INVALID (~0u)
#define CPUFREQ_TABLE_END (~1u)
#define CPUFREQ_BOOST_FREQ (1u << 0)

enum cpufreq_table_sorting {
	CPUFREQ_TABLE_UNSORTED = 0,
	CPUFREQ_TABLE_SORTED_ASCENDING = 1,
	CPUFREQ_TABLE_SORTED_DESCENDING = 2,
};

// Request relations.
#define CPUFREQ_RELATION_L 0 // lowest at or above the target
#define CPUFREQ_RELATION_H 1 // highest at or below
#define CPUFREQ_RELATION_C 2 // closest

// Driver-chosen policies.
#define CPUFREQ_POLICY_UNKNOWN 0
#define CPUFREQ_POLICY_POWERSAVE 1
#define CPUFREQ_POLICY_PERFORMANCE 2

// Driver flags.
#define CPUFREQ_STICKY (1u << 0)
#define CPUFREQ_CONST_LOOPS (1u << 1)
#define CPUFREQ_HAVE_GOVERNOR_PER_POLICY (1u << 3)
#define CPUFREQ_ASYNC_NOTIFICATION (1u << 4)
#define CPUFREQ_NEED_INITIAL_FREQ_CHECK (1u << 5)
#define CPUFREQ_NO_AUTO_DYNAMIC_SWITCHING (1u << 6)
#define CPUFREQ_IS_COOLING_DEV (1u << 7)
#define CPUFREQ_NEED_UPDATE_LIMITS (1u << 8)

// Governor flags.
#define CPUFREQ_GOV_DYNAMIC_SWITCHING (1u << 0)
#define CPUFREQ_GOV_STRICT_TARGET (1u << 1)

// Notifier lists and events.
#define CPUFREQ_TRANSITION_NOTIFIER 0
#define CPUFREQ_POLICY_NOTIFIER 1
#define CPUFREQ_PRECHANGE 0
#define CPUFREQ_POSTCHANGE 1
#define CPUFREQ_CREATE_POLICY 0
#define CPUFREQ_REMOVE_POLICY 1

struct cpufreq_frequency_table {
	u32 flags;
	u32 driver_data;
	u32 frequency;
};

struct cpufreq_cpuinfo {
	unsigned int max_freq;
	unsigned int min_freq;
	unsigned int transition_latency; // ns
};

struct cpufreq_stats;
struct cpufreq_governor;

struct cpufreq_policy {
	cpumask_t cpus;
	cpumask_t related_cpus;
	cpumask_t real_cpus;
	unsigned int shared_type;
	unsigned int cpu;
	struct clk *clk;
	struct cpufreq_cpuinfo cpuinfo;
	unsigned int min;
	unsigned int max;
	unsigned int cur;
	unsigned int restore_freq;
	unsigned int suspend_freq;
	unsigned int policy;
	unsigned int last_policy;
	struct cpufreq_governor *governor;
	void *governor_data;
	char last_governor[CPUFREQ_NAME_LEN];
	struct work_struct update;
	struct freq_constraints constraints;
	struct freq_qos_request *min_freq_req;
	struct freq_qos_request *max_freq_req;
	struct cpufreq_frequency_table *freq_table;
	enum cpufreq_table_sorting freq_table_sorted;
	struct list_head policy_list;
	struct kobject kobj;
	struct completion kobj_unregister;
	struct rw_semaphore rwsem;
	bool fast_switch_possible;
	bool fast_switch_enabled;
	bool strict_target;
	unsigned int transition_delay_us;
	bool dvfs_possible_from_any_cpu;
	unsigned int cached_target_freq;
	unsigned int cached_resolved_idx;
	bool transition_ongoing;
	spinlock_t transition_lock;
	wait_queue_head_t transition_wait;
	struct task_struct *transition_task;
	struct cpufreq_stats *stats;
	void *driver_data;
	struct thermal_cooling_device *cdev;
	struct notifier_block nb_min;
	struct notifier_block nb_max;
};

// The candidate limits a driver's verify sees.
struct cpufreq_policy_data {
	struct cpufreq_cpuinfo cpuinfo;
	struct cpufreq_frequency_table *freq_table;
	unsigned int cpu;
	unsigned int min;
	unsigned int max;
};

struct freq_attr {
	struct attribute attr;
	ssize_t (*show)(struct cpufreq_policy *policy, char *buf);
	ssize_t (*store)(struct cpufreq_policy *policy, const char *buf, size_t count);
};

struct cpufreq_driver {
	char name[CPUFREQ_NAME_LEN + 1]; // 16 characters and the terminator
	u16 flags;
	void *driver_data;
	int (*init)(struct cpufreq_policy *policy);
	int (*verify)(struct cpufreq_policy_data *policy);
	int (*setpolicy)(struct cpufreq_policy *policy);
	int (*target)(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
	int (*target_index)(struct cpufreq_policy *policy, unsigned int index);
	unsigned int (*fast_switch)(struct cpufreq_policy *policy, unsigned int target_freq);
	unsigned int (*resolve_freq)(struct cpufreq_policy *policy, unsigned int target_freq);
	unsigned int (*get_intermediate)(struct cpufreq_policy *policy, unsigned int index);
	int (*target_intermediate)(struct cpufreq_policy *policy, unsigned int index);
	unsigned int (*get)(unsigned int cpu);
	void (*update_limits)(unsigned int cpu);
	int (*bios_limit)(int cpu, unsigned int *limit);
	int (*online)(struct cpufreq_policy *policy);
	int (*offline)(struct cpufreq_policy *policy);
	int (*exit)(struct cpufreq_policy *policy);
	void (*stop_cpu)(struct cpufreq_policy *policy);
	int (*suspend)(struct cpufreq_policy *policy);
	int (*resume)(struct cpufreq_policy *policy);
	void (*ready)(struct cpufreq_policy *policy);
	struct freq_attr **attr;
	bool boost_enabled;
	int (*set_boost)(struct cpufreq_policy *policy, int state);
};

struct cpufreq_freqs {
	struct cpufreq_policy *policy;
	unsigned int old;
	unsigned int new_freq; // "new" in the records' description
	u8 flags;
};

struct cpufreq_governor {
	char name[CPUFREQ_NAME_LEN];
	int (*init)(struct cpufreq_policy *policy);
	void (*exit)(struct cpufreq_policy *policy);
	int (*start)(struct cpufreq_policy *policy);
	void (*stop)(struct cpufreq_policy *policy);
	void (*limits)(struct cpufreq_policy *policy);
	ssize_t (*show_setspeed)(struct cpufreq_policy *policy, char *buf);
	int (*store_setspeed)(struct cpufreq_policy *policy, unsigned int freq);
	struct list_head governor_list;
	struct module *owner;
	u8 flags;
};

struct cpufreq_stats {
	unsigned int total_trans;
	unsigned long long last_time;
	unsigned int max_state;
	unsigned int state_num;
	unsigned int last_index;
	u64 *time_in_state;
	unsigned int *freq_table;
	unsigned int *trans_table;
	unsigned int reset_pending;
	unsigned long long reset_time;
};

// Valid entries of a table, with their index.
#define cpufreq_for_each_valid_entry_idx(pos, table, idx)                                         \
	for ((pos) = (table), (idx) = 0; (pos)->frequency != CPUFREQ_TABLE_END; (pos)++, (idx)++) \
		if ((pos)->frequency == CPUFREQ_ENTRY_INVALID) {                                  \
		} else

inline bool policy_is_inactive(const struct cpufreq_policy *policy)
{
	return cpumask_empty(&policy->cpus);
}

__BEGIN_DECLS
extern struct cpufreq_driver *cpufreq_driver;
extern struct kobject *cpufreq_global_kobject;
extern struct list_head cpufreq_policy_list;
extern struct cpufreq_policy *cpufreq_cpu_data;
extern bool cpufreq_suspended;
extern struct subsys_interface cpufreq_interface;
extern struct blocking_notifier_head cpufreq_policy_notifier_list;
extern struct srcu_notifier_head cpufreq_transition_notifier_list;
extern struct list_head cpufreq_governor_list;
extern struct mutex cpufreq_governor_mutex;
extern int cpufreq_fast_switch_count;
extern struct cpufreq_governor cpufreq_gov_performance;
extern struct freq_attr *cpufreq_generic_attr[];
extern struct freq_attr cpufreq_freq_attr_scaling_available_freqs;
extern struct freq_attr cpufreq_freq_attr_scaling_boost_freqs;

// Drivers and the policy's life.
int cpufreq_register_driver(struct cpufreq_driver *driver_data);
int cpufreq_unregister_driver(struct cpufreq_driver *driver);
void disable_cpufreq(void);
int cpufreq_core_init(void);
struct cpufreq_policy *cpufreq_cpu_get_raw(unsigned int cpu);
struct cpufreq_policy *cpufreq_cpu_get(unsigned int cpu);
void cpufreq_cpu_put(struct cpufreq_policy *policy);
struct cpufreq_policy *cpufreq_cpu_acquire(unsigned int cpu);
void cpufreq_cpu_release(struct cpufreq_policy *policy);
int cpufreq_add_dev(struct device *dev, struct subsys_interface *sif);
void cpufreq_remove_dev(struct device *dev, struct subsys_interface *sif);
int cpufreq_online(unsigned int cpu);
void __cpufreq_offline(unsigned int cpu, struct cpufreq_policy *policy);
int cpuhp_cpufreq_online(unsigned int cpu);
int cpuhp_cpufreq_offline(unsigned int cpu);
void cpufreq_policy_free(struct cpufreq_policy *policy);

// Transitions and governors.
int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
void cpufreq_freq_transition_begin(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs);
void cpufreq_freq_transition_end(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs, int transition_failed);
unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq);
unsigned int cpufreq_driver_fast_switch(struct cpufreq_policy *policy, unsigned int target_freq);
void cpufreq_enable_fast_switch(struct cpufreq_policy *policy);
void cpufreq_disable_fast_switch(struct cpufreq_policy *policy);
unsigned int cpufreq_verify_current_freq(struct cpufreq_policy *policy, bool update);
int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list);
int cpufreq_unregister_notifier(struct notifier_block *nb, unsigned int list);
int cpufreq_register_governor(struct cpufreq_governor *governor);
void cpufreq_unregister_governor(struct cpufreq_governor *governor);
struct cpufreq_governor *cpufreq_default_governor(void);
struct cpufreq_governor *cpufreq_fallback_governor(void);
int cpufreq_set_policy(struct cpufreq_policy *policy, struct cpufreq_governor *new_gov, unsigned int new_pol);
unsigned int cpufreq_parse_policy(const char *str);
struct cpufreq_governor *find_governor(const char *str);
struct cpufreq_governor *get_governor(const char *str);
void cpufreq_notify_transition(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs, unsigned int state);

// Limits, queries and system-wide operations.
const char *cpufreq_get_current_driver(void);
void *cpufreq_get_driver_data(void);
bool cpufreq_driver_test_flags(u16 flags);
bool have_governor_per_policy(void);
bool cpufreq_boost_enabled(void);
unsigned int cpufreq_quick_get(unsigned int cpu);
unsigned int cpufreq_quick_get_max(unsigned int cpu);
unsigned int cpufreq_get_hw_max_freq(unsigned int cpu);
unsigned int cpufreq_get(unsigned int cpu);
int cpufreq_get_policy(struct cpufreq_policy *policy, unsigned int cpu);
bool cpufreq_supports_freq_invariance(void);
void cpufreq_update_policy(unsigned int cpu);
void cpufreq_update_limits(unsigned int cpu);
void refresh_frequency_limits(struct cpufreq_policy *policy);
void handle_update(struct work_struct *work);
int cpufreq_notifier_min(struct notifier_block *nb, unsigned long freq, void *data);
int cpufreq_notifier_max(struct notifier_block *nb, unsigned long freq, void *data);
void cpufreq_generic_init(struct cpufreq_policy *policy, struct cpufreq_frequency_table *table,
			  unsigned int transition_latency);
unsigned int cpufreq_generic_get(unsigned int cpu);
int cpufreq_generic_suspend(struct cpufreq_policy *policy);
unsigned int cpufreq_policy_transition_delay_us(struct cpufreq_policy *policy);
u64 get_cpu_idle_time(unsigned int cpu, u64 *wall, int io_busy);
int cpufreq_enable_boost_support(void);
int cpufreq_boost_set_sw(struct cpufreq_policy *policy, int state);
int cpufreq_boost_trigger_state(int state);
void cpufreq_suspend(void);
void cpufreq_resume(void);
void adjust_jiffies(unsigned long val, struct cpufreq_freqs *ci);

// Frequency tables and statistics.
int cpufreq_frequency_table_cpuinfo(struct cpufreq_policy *policy, struct cpufreq_frequency_table *table);
int cpufreq_table_validate_and_sort(struct cpufreq_policy *policy);
int cpufreq_frequency_table_verify(struct cpufreq_policy_data *policy, struct cpufreq_frequency_table *table);
int cpufreq_generic_frequency_table_verify(struct cpufreq_policy_data *policy);
void cpufreq_verify_within_cpu_limits(struct cpufreq_policy_data *policy);
int cpufreq_frequency_table_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int cpufreq_table_index_unsorted(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int cpufreq_frequency_table_get_index(struct cpufreq_policy *policy, unsigned int freq);
bool policy_has_boost_freq(struct cpufreq_policy *policy);
ssize_t scaling_available_frequencies_show(struct cpufreq_policy *policy, char *buf);
ssize_t scaling_boost_frequencies_show(struct cpufreq_policy *policy, char *buf);
void cpufreq_stats_create_table(struct cpufreq_policy *policy);
void cpufreq_stats_free_table(struct cpufreq_policy *policy);
void cpufreq_stats_record_transition(struct cpufreq_policy *policy, unsigned int new_freq);
// The "stats" files' readers and the reset writer.
ssize_t cpufreq_stats_show_total_trans(struct cpufreq_policy *policy, char *buf);
ssize_t cpufreq_stats_show_time_in_state(struct cpufreq_policy *policy, char *buf);
ssize_t cpufreq_stats_store_reset(struct cpufreq_policy *policy, const char *buf, size_t count);
ssize_t cpufreq_stats_show_trans_table(struct cpufreq_policy *policy, char *buf);

// The performance governor.
void cpufreq_gov_performance_limits(struct cpufreq_policy *policy);
int cpufreq_gov_performance_init(void);
void cpufreq_gov_performance_exit(void);

// The policy directory's files (cpufreq sysfs).
extern const struct kobj_type ktype_cpufreq;
int create_boost_sysfs_file(void);
void remove_boost_sysfs_file(void);
int cpufreq_add_dev_interface(struct cpufreq_policy *policy);
ssize_t cpufreq_show_cpus(const struct cpumask *mask, char *buf);

// The Kirkwood driver.
unsigned int kirkwood_cpufreq_get_cpu_frequency(unsigned int cpu);
int kirkwood_cpufreq_target(struct cpufreq_policy *policy, unsigned int index);
int kirkwood_cpufreq_cpu_init(struct cpufreq_policy *policy);
int kirkwood_cpufreq_platform_driver_init(void);
void kirkwood_cpufreq_platform_driver_exit(void);
__END_DECLS
